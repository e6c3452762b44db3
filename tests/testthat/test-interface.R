test_that("the eight entry points are registered in their fixed order", {
    routines <- getDLLRegisteredRoutines("Peakweaver")
    calls <- routines$.Call
    expect_identical(names(calls), c(
        "_Peakweaver_brute_force_const", "_Peakweaver_annotate_spectra",
        "_Peakweaver_combn_cpp", "_Peakweaver_mz_vec_aggregate",
        "_Peakweaver_get_range", "_Peakweaver_match_tables",
        "_Peakweaver_mz_ppm", "_Peakweaver_mz_range"))
    expect_identical(unname(vapply(calls, `[[`, 0L, "numParameters")),
                     c(7L, 2L, 2L, 2L, 3L, 5L, 2L, 2L))
    expect_length(routines$.C, 0)
    expect_length(routines$.External, 0)
})

test_that("R refuses a call with the wrong number of arguments", {
    expect_error(call_entry("mz_range", 100),
                 "Incorrect number of arguments (1), expecting 2", fixed = TRUE)
    expect_error(call_entry("match_tables", 1, 2, 3),
                 "Incorrect number of arguments (3), expecting 5", fixed = TRUE)
})

test_that("conversion failures become classed R conditions", {
    cases <- list(
        list(args = list(c(1, 2), 10), msg = "Expecting a single value: [extent=2]."),
        list(args = list(NULL, 10),    msg = "Expecting a single value: [extent=0]."),
        list(args = list(numeric(0), 10), msg = "Expecting a single value: [extent=0]."),
        list(args = list("100", 10),
             msg = "Not compatible with requested type: [type=character; target=double]."),
        list(args = list(list(1), 10),
             msg = "Not compatible with requested type: [type=list; target=double].")
    )
    for (case in cases) {
        e <- caught(do.call(call_entry, c("mz_range", case$args)))
        expect_identical(conditionMessage(e), case$msg)
        expect_identical(class(e), c("Rcpp::not_compatible", "C++Error", "error",
                                     "condition"))
        expect_identical(names(unclass(e)), c("message", "call", "cppstack"))
        expect_null(e$cppstack)
    }
})

test_that("arguments are converted from the last to the first", {
    e <- caught(call_entry("mz_range", "a", c(1, 2)))
    expect_identical(conditionMessage(e), "Expecting a single value: [extent=2].")
    e <- caught(call_entry("mz_range", c(1, 2), "a"))
    expect_match(conditionMessage(e), "type=character; target=double", fixed = TRUE)
})

test_that("logical, integer, raw and complex scalars are coerced to double", {
    expect_identical(call_entry("mz_ppm", 100L, 101L), call_entry("mz_ppm", 100, 101))
    expect_identical(call_entry("mz_ppm", TRUE, FALSE), 2e6)
    expect_identical(call_entry("mz_range", as.raw(100), 10L), c(99.999, 100.001))
    expect_identical(call_entry("mz_range", NA, 10), c(NA_real_, NA_real_))
})

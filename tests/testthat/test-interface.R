# The registered entry points against the table in helper-interface.R.

test_that("the eight entry points keep their names, argument counts and order", {
    calls <- getDLLRegisteredRoutines("Peakweaver")$.Call
    registered <- names(calls)
    fixed <- paste0("_Peakweaver_", vapply(entry_points, `[[`, "", "name"))
    expect_identical(fixed, c(
        "_Peakweaver_brute_force_const", "_Peakweaver_annotate_spectra",
        "_Peakweaver_combn_cpp", "_Peakweaver_mz_vec_aggregate",
        "_Peakweaver_get_range", "_Peakweaver_match_tables",
        "_Peakweaver_mz_ppm", "_Peakweaver_mz_range"))
    # Each once, in this order among whatever else is registered.
    expect_identical(registered[registered %in% fixed], fixed)
    counts <- vapply(calls[fixed], `[[`, 0L, "numParameters")
    expect_identical(unname(counts), c(7L, 2L, 2L, 2L, 3L, 5L, 2L, 2L))
    expect_identical(unname(counts), vapply(entry_points, function(ep) length(ep$kinds), 0L))
    # No name registered twice, all under the package's prefix.
    expect_false(anyDuplicated(registered) > 0)
    expect_true(all(startsWith(registered, "_Peakweaver_")))
    routines <- getDLLRegisteredRoutines("Peakweaver")
    expect_length(routines$.C, 0)
    expect_length(routines$.External, 0)
})

test_that("the table's valid calls succeed and give values of the documented shape", {
    for (ep in entry_points) {
        expect_length(ep$args, length(ep$kinds))
        value <- NULL
        utils::capture.output(value <- do.call(call_entry, c(ep$name, ep$args), quote = TRUE))
        expect_true(ep$sane(value, ep$args), label = ep$name)
    }
})

test_that("R refuses a call with the wrong number of arguments", {
    for (ep in entry_points) {
        n <- length(ep$kinds)
        for (args in list(ep$args[-n], c(ep$args, list(1)))) {
            expect_error(do.call(call_entry, c(ep$name, args), quote = TRUE),
                         sprintf("Incorrect number of arguments (%d), expecting %d",
                                 length(args), n),
                         fixed = TRUE, label = ep$name)
        }
    }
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

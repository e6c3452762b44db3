test_that("mz_range gives the ppm window, ends unsorted", {
    cases <- list(
        list(mz = 100,  ppm = 10,  want = c(99.999, 100.001)),
        list(mz = 500,  ppm = 5,   want = c(499.9975, 500.0025)),
        list(mz = 250,  ppm = 0,   want = c(250, 250)),
        list(mz = 100,  ppm = -10, want = c(100.001, 99.999)),
        list(mz = -100, ppm = 10,  want = c(-99.999, -100.001)),
        list(mz = Inf,  ppm = 10,  want = c(NaN, Inf)),
        list(mz = Inf,  ppm = 0,   want = c(NaN, NaN))
    )
    for (case in cases) {
        got <- call_entry("mz_range", case$mz, case$ppm)
        expect_identical(got, case$want,
                         label = sprintf("mz_range(%g, %g)", case$mz, case$ppm))
    }
})

test_that("mz_range divides by 1e6 rather than multiplying by 1e-6", {
    set.seed(1)
    mz <- c(runif(2000, 50, 2000), 123.456789, 999.999999)
    ppm <- c(runif(2000, 0.1, 50), 3, 7)
    got <- t(mapply(function(m, p) call_entry("mz_range", m, p), mz, ppm))
    half <- ppm * mz / 1000000
    expect_identical(unname(got), cbind(mz - half, mz + half))
})

test_that("mz_range passes NA and NaN through", {
    for (args in list(c(NA, 10), c(NaN, 10), c(100, NA), c(100, NaN))) {
        got <- call_entry("mz_range", args[1], args[2])
        expect_length(got, 2)
        expect_true(all(is.na(got)))
    }
})

test_that("mz_ppm is symmetric and relative to the mean", {
    expect_equal(call_entry("mz_ppm", 100, 100.001), 9.99995, tolerance = 1e-9)
    expect_identical(call_entry("mz_ppm", 100, 100.001),
                     call_entry("mz_ppm", 100.001, 100))
    # The window is relative to its centre, the spread to the mean.
    ends <- call_entry("mz_range", 100, 10)
    expect_lt(call_entry("mz_ppm", 100, ends[2]), 10)
    expect_gt(call_entry("mz_ppm", 100, ends[1]), 10)
    expect_equal(call_entry("mz_ppm", -100, -100.001), -9.99995, tolerance = 1e-9)
})

test_that("mz_ppm degenerate values", {
    expect_identical(call_entry("mz_ppm", 123.4, 123.4), 0)
    expect_identical(call_entry("mz_ppm", 0, 0), NaN)
    expect_identical(call_entry("mz_ppm", 0, 1), 2e6)
    expect_identical(call_entry("mz_ppm", 1, -1), Inf)
    expect_identical(call_entry("mz_ppm", Inf, 1), NaN)
    # The mean is summed in long double: the sum leaves the double range.
    # Only where long double has a wider range than double (not under
    # valgrind, which computes it in double precision).
    if (is.finite(sum(c(1.7e308, 1.7e308, -1.7e308)))) {
        expect_equal(call_entry("mz_ppm", 1.5e308, 1.7e308), 125000, tolerance = 1e-12)
    }
    for (args in list(c(NA, 1), c(1, NA), c(NaN, 1), c(1, NaN))) {
        expect_true(is.na(call_entry("mz_ppm", args[1], args[2])))
    }
})

test_that("mz_ppm matches the plain formula for finite values", {
    set.seed(2)
    a <- runif(500, 50, 2000)
    b <- a * (1 + runif(500, -1e-4, 1e-4))
    got <- mapply(function(x, y) call_entry("mz_ppm", x, y), a, b)
    expect_equal(got, abs(a - b) / ((a + b) / 2) * 1e6, tolerance = 1e-12)
})

test_that("the wrappers recycle a single value and shape their results", {
    mz <- c(100, 200, 500)
    expected <- cbind(low = c(99.9995, 199.999, 499.9975), high = c(100.0005, 200.001, 500.0025))
    expect_identical(mz_range(mz, 5), cbind(low = mz - 5 * mz / 1e6, high = mz + 5 * mz / 1e6))
    expect_equal(mz_range(mz, 5), expected)
    expect_identical(mz_range(100, c(5, 10)),
                     rbind(c(low = 99.9995, high = 100.0005), c(low = 99.999, high = 100.001)))
    expect_identical(mz_range(mz, c(1, 2, 3))[2, ], c(low = 199.9996, high = 200.0004))
    expect_identical(mz_range(numeric(0), 5), cbind(low = numeric(0), high = numeric(0)))
    expect_identical(mz_range(100L, 10L), call_entry("mz_range", 100, 10))
    expect_identical(mz_range(NA, 10), c(NA_real_, NA_real_))
    expect_identical(mz_range(matrix(c(100, 200)), 10)[, "high"], c(100.001, 200.002))

    expect_identical(mz_ppm(c(100.001, 100, 99.999), 100),
                     vapply(c(100.001, 100, 99.999), call_entry, 0, name = "mz_ppm", 100))
    expect_identical(mz_ppm(100, c(100.001, 100)), mz_ppm(c(100.001, 100), 100))
    expect_identical(mz_ppm(numeric(0), 1), numeric(0))
    expect_identical(mz_ppm(c(NA, 1, NaN), c(1, NaN, NA)), c(NA, NaN, NaN))
})

test_that("the wrappers refuse what is not numbers and lengths that do not recycle", {
    cases <- list(
        list(quote(mz_range(c(100, 200), c(1, 2, 3))),
             "`ppm` must have length 1 or the length of `mz` (2), not length 3."),
        list(quote(mz_ppm(numeric(0), c(1, 2))),
             "`mz2` must have length 1 or the length of `mz1` (0), not length 2."),
        list(quote(mz_range(factor(100), 5)), "`mz` must be a numeric vector, not a factor"),
        list(quote(mz_range(100, "10")), "`ppm` must be a numeric vector, not the string"),
        list(quote(mz_ppm(NULL, 1)), "`mz1` must be a numeric vector, not NULL."),
        list(quote(mz_ppm(1, list(2))), "`mz2` must be a numeric vector, not a list"),
        list(quote(mz_ppm(Sys.time(), 1)), "`mz1` must be a numeric vector, not a date-time")
    )
    for (case in cases) {
        expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, label = case[[2]])
    }
})

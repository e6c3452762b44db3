test_that("mz_vec_aggregate numbers the groups of the sorted values", {
    cases <- list(
        list(name = "empty", x = numeric(), tol = 1,
             sorted = numeric(), groups = numeric()),
        list(name = "single value", x = 7.5, tol = 1, sorted = 7.5, groups = 1),
        list(name = "gap equal to the tolerance joins", x = c(1, 1.5, 2.5), tol = 0.5,
             sorted = c(1, 1.5, 2.5), groups = c(1, 1, 2)),
        list(name = "unsorted input", x = c(3, 1, 2), tol = 0.5,
             sorted = c(1, 2, 3), groups = c(1, 2, 3)),
        list(name = "last value apart", x = c(5, 1, 1.1), tol = 0.5,
             sorted = c(1, 1.1, 5), groups = c(1, 1, 2)),
        list(name = "groups chain", x = c(11.2, 10.4, 10, 10.8), tol = 0.5,
             sorted = c(10, 10.4, 10.8, 11.2), groups = c(1, 1, 1, 1)),
        list(name = "ties with zero tolerance", x = c(2, 1, 2, 1), tol = 0,
             sorted = c(1, 1, 2, 2), groups = c(1, 1, 2, 2)),
        list(name = "negative tolerance", x = c(2, 1, 2, 1), tol = -1,
             sorted = c(1, 1, 2, 2), groups = c(1, 2, 3, 4)),
        list(name = "NaN tolerance", x = c(300, 100, 200), tol = NaN,
             sorted = c(100, 200, 300), groups = c(1, 1, 1)),
        list(name = "negatives and signed zeros", x = c(0, -2, -0, 1e-300, -1e-300), tol = 0.5,
             sorted = c(-2, -1e-300, 0, 0, 1e-300), groups = c(1, 2, 2, 2, 2)),
        list(name = "equal infinities share a group", x = c(Inf, 5, -Inf, Inf, -Inf), tol = 1,
             sorted = c(-Inf, -Inf, 5, Inf, Inf), groups = c(1, 1, 2, 3, 3)),
        list(name = "infinite tolerance", x = c(Inf, 5, -Inf, 1e308), tol = Inf,
             sorted = c(-Inf, 5, 1e308, Inf), groups = c(1, 1, 1, 1)),
        list(name = "missing values last, own group", x = c(NA, 2, NaN, 1), tol = 5,
             sorted = c(1, 2, NA, NaN), groups = c(1, 1, 2, 2)),
        list(name = "one number and a missing value", x = c(NaN, 4), tol = 1,
             sorted = c(4, NaN), groups = c(1, 2)),
        list(name = "only missing values", x = c(NaN, NA), tol = 1,
             sorted = c(NaN, NA), groups = c(1, 1))
    )
    for (case in cases) {
        x <- case$x + 0
        groups <- call_entry("mz_vec_aggregate", x, case$tol)
        expect_identical(groups, case$groups, label = paste(case$name, "groups"))
        expect_identical(x, case$sorted, label = paste(case$name, "sorted values"))
    }
})

test_that("mz_vec_aggregate agrees with the R oracle on seeded random inputs", {
    for (seed in 1:60) {
        input <- aggregate_inputs(seed)
        want <- aggregate_oracle(input$x, input$tol)
        x <- input$x
        groups <- call_entry("mz_vec_aggregate", x, input$tol)
        label <- sprintf("seed %d (n = %d, tol = %g)", seed, length(x), input$tol)
        # identical() tells NA from NaN, so their order is checked as well.
        expect_identical(x, want$sorted, label = paste(label, "sorted values"))
        expect_identical(groups, want$groups, label = paste(label, "groups"))
    }
})

test_that("a double vector is sorted in place, converted vectors are not", {
    x <- c(3, 1, 2)
    expect_identical(call_entry("mz_vec_aggregate", x, 0.5), c(1, 2, 3))
    expect_identical(x, c(1, 2, 3))

    whole <- c(3L, 1L, 2L)
    expect_identical(call_entry("mz_vec_aggregate", whole, 0.5), c(1, 2, 3))
    expect_identical(whole, c(3L, 1L, 2L))

    flags <- c(TRUE, FALSE, TRUE)
    expect_identical(call_entry("mz_vec_aggregate", flags, 0.5), c(1, 2, 2))
    expect_identical(flags, c(TRUE, FALSE, TRUE))
})

test_that("the wrapper leaves the caller's data alone unless asked to sort in place", {
    peaks <- data.frame(mz = c(250.3004, 100.002, 250.3, 100), rt = c(1, 2, 3, 4))
    alias <- peaks
    column <- peaks$mz
    expect_identical(mz_vec_aggregate(peaks$mz, 0.001), c(1, 2, 3, 3))
    expect_identical(mz_vec_aggregate(column, 0.001), c(1, 2, 3, 3))
    unchanged <- data.frame(mz = c(250.3004, 100.002, 250.3, 100), rt = c(1, 2, 3, 4))
    expect_identical(peaks, unchanged)
    expect_identical(alias, unchanged)
    expect_identical(column, unchanged$mz)

    # the same groups as the registered routine, NA and NaN included
    for (seed in 1:20) {
        input <- aggregate_inputs(seed)
        kept <- input$x + 0
        expect_identical(mz_vec_aggregate(input$x, input$tol),
                         aggregate_oracle(kept, input$tol)$groups,
                         label = sprintf("seed %d", seed))
        expect_identical(input$x, kept, label = sprintf("seed %d: input kept", seed))
    }

    mz <- c(250.3004, 100.002, 250.3, 100)
    groups <- mz_vec_aggregate(mz, 0.001, in_place = TRUE)
    expect_identical(mz, c(100, 100.002, 250.3, 250.3004))
    expect_identical(groups, c(1, 2, 3, 3))

    whole <- c(30L, 10L, 20L)
    expect_identical(mz_vec_aggregate(whole, 10, in_place = TRUE), c(1, 1, 1))
    expect_identical(whole, c(30L, 10L, 20L))

    # bundled data stay as they are
    before <- unserialize(serialize(effluent_peaks, NULL))
    mz_vec_aggregate(effluent_peaks$mz, 0.002)
    group_mz(effluent_peaks$mz, ppm = 5)
    expect_identical(effluent_peaks, before)
})

test_that("sorting a vector R records as ordered leaves no stale record", {
    # sort() returns a wrapper that records "decreasing"; writing through it
    # clears the record, so sort() and is.unsorted() stay right afterwards.
    x <- sort(c(3, 1, 2, NA), decreasing = TRUE, na.last = TRUE)
    expect_identical(call_entry("mz_vec_aggregate", x, 0.5), c(1, 2, 3, 4))
    expect_identical(x, c(1, 2, 3, NA))
    expect_identical(sort(x), c(1, 2, 3))
    expect_false(is.unsorted(x, na.rm = TRUE))

    # A compact sequence keeps its record, so it is refused untouched.
    countdown <- as.numeric(5:1)
    err <- tryCatch(call_entry("mz_vec_aggregate", countdown, 0.5), error = identity)
    expect_s3_class(err, "Rcpp::exception")
    expect_match(conditionMessage(err), "Cannot sort this vector in place", fixed = TRUE)
    expect_identical(sort(countdown), c(1, 2, 3, 4, 5))
    expect_identical(countdown + 0, c(5, 4, 3, 2, 1))

    # An ascending one is already in order and goes through.
    countup <- as.numeric(1:5)
    expect_identical(call_entry("mz_vec_aggregate", countup, 1), c(1, 1, 1, 1, 1))
})

test_that("the entry point reports bad arguments through Rcpp's conversions", {
    err <- tryCatch(call_entry("mz_vec_aggregate", c("a", "b"), 1), error = identity)
    expect_identical(conditionMessage(err),
                     "Not compatible with requested type: [type=character; target=double].")
    expect_identical(class(err)[1:2], c("Rcpp::not_compatible", "C++Error"))
    expect_error(call_entry("mz_vec_aggregate", c(1, 2), c(1, 2)),
                 "Expecting a single value: [extent=2].", fixed = TRUE)
})

test_that("the wrapper refuses arguments the routine would mishandle", {
    cases <- list(
        list(mz = letters, tolerance = 1,
             message = "`mz` must be a numeric vector, not a character vector of length 26"),
        list(mz = NULL, tolerance = 1,
             message = "`mz` must be a numeric vector, not NULL."),
        list(mz = list(1, 2), tolerance = 1,
             message = "`mz` must be a numeric vector, not a list of length 2"),
        list(mz = c(a = 2, b = 1), tolerance = 1, in_place = TRUE,
             message = "`mz` must not have names when sorted in place"),
        list(mz = c(2, 1), tolerance = NA,
             message = "`tolerance` must be a single number of 0 or more, not NA."),
        list(mz = c(2, 1), tolerance = -0.5,
             message = "`tolerance` must be a single number of 0 or more, not -0.5."),
        list(mz = c(2, 1), tolerance = c(1, 2),
             message = "`tolerance` must be a single number of 0 or more, not a numeric vector of length 2."),
        list(mz = c(2, 1), tolerance = "0.1",
             message = "`tolerance` must be a single number of 0 or more, not the string \"0.1\""),
        list(mz = c(2, 1), tolerance = 1, in_place = NA,
             message = "`in_place` must be TRUE or FALSE, not NA."),
        list(mz = factor(c(2, 1)), tolerance = 1,
             message = "`mz` must be a numeric vector, not a factor")
    )
    for (case in cases) {
        mz <- case$mz
        in_place <- if (is.null(case$in_place)) FALSE else case$in_place
        expect_error(mz_vec_aggregate(mz, case$tolerance, in_place = in_place),
                     case$message, fixed = TRUE)
        expect_identical(mz, case$mz, label = paste("mz left alone:", case$message))
    }
})

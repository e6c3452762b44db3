cols <- function(...) c(..., "mass", "ppm", "iteration")
p24 <- mz_ppm(24, 24)

test_that("small searches give their matches and candidate numbers", {
    cases <- list(
        "C H, target 24" = list(
            args = list(24, 10, c(12, 1), names = c("C", "H")),
            rows = rbind(c(2, 0, 24, p24, 2), c(1, 12, 24, p24, 3), c(0, 24, 24, p24, 4))),
        "limit 2" = list(
            args = list(24, 10, c(12, 1), names = c("C", "H"), max_iterations = 2L),
            rows = rbind(c(2, 0, 24, p24, 2))),
        "maxima 2 and 5" = list(
            args = list(24, 10, c(12, 1), c(2, 5), names = c("C", "H")),
            rows = rbind(c(2, 0, 24, p24, 2))),
        "C H O, target 28" = list(
            args = list(28, 1, c(12, 1, 16), names = c("C", "H", "O")),
            rows = cbind(rbind(c(2, 4, 0), c(1, 16, 0), c(1, 0, 1), c(0, 28, 0), c(0, 12, 1)),
                         28, mz_ppm(28, 28), c(3, 8, 24, 25, 41))),
        "fractional maximum, recorded truncated" = list(
            args = list(42, 0, c(12, 1), c(2.5, 30), names = c("C", "H")),
            rows = cbind(rbind(c(3, 0), c(2, 12), c(1, 24)), 42, mz_ppm(42, 42), 1:3)),
        "one element steps through every count" = list(
            args = list(24, 10, 12, names = "C"),
            rows = rbind(c(2, 24, p24, 2))),
        "no candidate in the window" = list(
            args = list(24.5, 1, c(12, 1), names = c("C", "H")),
            rows = matrix(numeric(0), 0, 5))
    )
    for (name in names(cases)) {
        case <- cases[[name]]
        expected <- case$rows
        dimnames(expected) <- list(NULL, cols(case$args$names))
        expect_identical(do.call(bf_call, case$args), expected, info = name)
    }
})

test_that("the walk visits the documented candidates in order", {
    trace <- bf_run(28, 1, c(12, 1, 16), names = c("C", "H", "O"), verbose = 2L)$text
    visited <- regmatches(trace, gregexpr("(?<=Cur Iter: )[0-9 ]+(?= mass)", trace, perl = TRUE))[[1]]
    expect_identical(head(visited, 9),
                     c("4 0 0", "3 0 0", "2 4 0", "2 3 0", "2 2 0", "2 1 0", "2 0 0",
                       "1 16 0", "1 15 0"))
    # remaining 8 over 16 is exactly a half: rounded up to 1
    expect_true("1 8 1" %in% visited)
    expect_length(visited, 53)
    expect_match(trace, "Found: 5 match in 53 iterations.\n", fixed = TRUE)

    fractional <- bf_run(24, 10, c(12, 1), c(2.5, 30), names = c("C", "H"), verbose = 2L)$text
    expect_match(fractional, paste0("Cur Iter: 3.5 0 mass: 42 0\nCur Iter: 2.5 0 mass: 30 0\n",
                                    "Cur Iter: 1.5 6 mass: 24 1\nCur Iter: 0.5 18 mass: 24 1\n"),
                 fixed = TRUE)
})

test_that("the window ends belong to it and 0 ppm keeps exact sums only", {
    # 20 +/- 5e4 ppm is exactly 19 to 21
    ends <- bf_call(20, 5e4, c(19, 21, 1000), c(1, 1, 0))
    expect_identical(unname(ends[, "mass"]), c(19, 21))
    exact <- bf_call(2.5, 0, c(1, 0.5))
    expect_true(all(exact[, "mass"] == 2.5))
    expect_identical(nrow(exact), 3L)
})

test_that("the result is a plain numeric matrix with the names as passed", {
    x <- bf_call(24, 10, c(12, 1), names = c("C 12", NA))
    expect_identical(names(attributes(x)), c("dim", "dimnames"))
    expect_type(x, "double")
    expect_identical(dimnames(x), list(NULL, c("C 12", NA, "mass", "ppm", "iteration")))
    empty <- bf_call(24.5, 1, c(12, 1), names = c("C", "H"))
    expect_identical(dim(empty), c(0L, 5L))
    expect_identical(colnames(empty), cols("C", "H"))
})

test_that("console output of every level is exact", {
    header <- paste0("Element names:\n\"C\" \"H\"\nMass-range target: 23.9998-24.0002\n",
                     "Starting: 3 0\n")
    cases <- list(
        list(verbose = 3L, args = list(),
             text = paste0(header, "\n\r\n\nFound: 3 match in 4 iterations.\n")),
        list(verbose = NA_integer_, args = list(),
             text = paste0(header, "\n\r\n\nFound: 3 match in 4 iterations.\n")),
        list(verbose = -1L, args = list(max_iterations = 2L),
             text = paste0(header, "\n\r\n\nFound: 1 match in 2 iterations.\n")),
        list(verbose = 1L, args = list(max_iterations = 2L),
             text = paste0(header, "\riter: 0 cnt: 3 0\riter: 1 cnt: 2 0 OK\n",
                           "\riter: 2 cnt: 1 12\n\r\n\nFound: 1 match in 2 iterations.\n")),
        list(verbose = 1L, args = list(),
             text = paste0(header, "\riter: 0 cnt: 3 0\riter: 1 cnt: 2 0 OK\n",
                           "\riter: 2 cnt: 1 12 OK\n\riter: 3 cnt: 0 24 OK\n",
                           "\n\r\n\nFound: 3 match in 4 iterations.\n")),
        list(verbose = 2L, args = list(max_counts = c(2, 5)),
             text = paste0(header, "Cur Iter: 3 0 mass: 36 0\nCur Iter: 2 0 mass: 24 1\n",
                           "Cur Iter: 1 5 mass: 17 0\nCur Iter: 0 5 mass: 5 0\n",
                           "\n\r\n\nFound: 1 match in 4 iterations.\n")),
        list(verbose = 0L, args = list(), text = "")
    )
    for (case in cases) {
        args <- c(list(24, 10, c(12, 1), names = c("C", "H"), verbose = case$verbose), case$args)
        expect_identical(do.call(bf_run, args)$text, case$text,
                         info = paste("verbose", case$verbose, deparse(case$args)))
    }
    big <- bf_run(1e6, 1, c(12, 1), c(0, 0), names = c("C", "H"), verbose = 2L)$text
    expect_match(big, "Mass-range target: 999999-1e+06\nStarting: 1 0\n", fixed = TRUE)
})

test_that("matches, candidate numbers and iterations agree with a literal walk", {
    set.seed(20240605)
    for (i in 1:120) {
        a <- random_search()
        expected <- oracle_search(a$target, a$ppm, a$masses, a$max_counts,
                                  max_iterations = a$max_iterations)
        got <- bf_run(a$target, a$ppm, a$masses, a$max_counts, verbose = 7L,
                      max_iterations = a$max_iterations)
        info <- paste(deparse(a), collapse = "")
        expect_identical(got$value, expected$value, info = info)
        expect_match(got$text, sprintf(" in %.0f iterations", expected$iterations),
                     fixed = TRUE, info = info)
    }
})

test_that("progress text of levels 1 and 2 agrees with a literal walk", {
    set.seed(7)
    for (i in 1:25) {
        a <- random_search()
        verbose <- sample(c(1L, 2L), 1)
        expected <- oracle_search(a$target, a$ppm, a$masses, a$max_counts, verbose = verbose,
                                  max_iterations = a$max_iterations)
        got <- bf_run(a$target, a$ppm, a$masses, a$max_counts, verbose = verbose,
                      max_iterations = a$max_iterations)
        info <- paste(verbose, paste(deparse(a), collapse = ""))
        expect_identical(got$text, expected$text, info = info)
        expect_identical(got$value, expected$value, info = info)
    }
})

test_that("the counted walk and the printing walk agree at the edges", {
    cases <- list(
        "refill quotient beyond 32 bits" = list(1e7, 0, c(1e7, 1e-3), c(0, 1e12)),
        "limit inside a block" = list(100, 1e4, c(12, 1, 16, 14), max_iterations = 1234L),
        "infinite window" = list(40, 1e308, c(12, 1, 16)),
        "negative tolerance" = list(40, -5, c(12, 1, 16)),
        "negative target" = list(-30, 5, c(12, 1, 16)),
        "negative target, maxima given" = list(-30, 5, c(12, 1, 16), c(3, 4, 5)),
        "zero target and tolerance" = list(0, 0, c(12, 1, 16)),
        "fractional maxima stop the walk early" = list(50, 5, c(12, 1, 16), c(4, 3.5, 4.5)),
        "fractional last maximum" = list(50, 1e4, c(12, 1, 16, 14), c(4, 30, 3, 4.5)),
        "tiny masses, large runs" = list(40, 50, c(1, 1.1, 1.3))
    )
    for (name in names(cases)) {
        args <- cases[[name]]
        counted <- do.call(bf_run, c(args, verbose = 3L))
        printed <- do.call(bf_run, c(args, verbose = 2L))
        expect_identical(counted$value, printed$value, info = name)
        expect_identical(sub(".*Found", "", counted$text), sub(".*Found", "", printed$text),
                         info = name)
    }
    clamped <- bf_run(1e7, 0, c(1e7, 1e-3), c(0, 1e12), verbose = 2L)$text
    expect_match(clamped, "Cur Iter: 0 2.14748e+09 mass: 2.14748e+06 0", fixed = TRUE)
})

test_that("recorded counts beyond 32 bits are clamped", {
    x <- bf_call(3e9 + 1, 0, 1, 3e9, max_iterations = 1L)
    expect_identical(unname(x[1, ]), c(2147483647, 3e9 + 1, 0, 1))
})

test_that("one element is stepped through every count", {
    x <- bf_call(24, 10, 12, names = "C")
    expect_identical(unname(x[, "C"]), 2)
    text <- bf_run(24, 0, 7, 2.5, names = "X", verbose = 2L)$text
    expect_match(text, paste0("Starting: 3.5\nCur Iter: 3.5 mass: 24.5 0\nCur Iter: 2.5 mass: 17.5 0\n",
                              "Cur Iter: 1.5 mass: 10.5 0\nCur Iter: 0.5 mass: 3.5 0\n\n\r\n\n",
                              "Found: 0 match in 4 iterations."), fixed = TRUE)
})

test_that("inputs the walk cannot survive are refused before anything is written", {
    cases <- list(
        list(list(24, 10, numeric(0), NULL, character(0)), "`element_masses` must hold at least one"),
        list(list(24, 10, c(12, 1), NULL, "C"), "`element_names` must have one name per element mass: 1 names for 2 masses"),
        list(list(24, 10, c(12, 1), c(1, 2, 3), c("C", "H")), "`max_counts` must have one value per element mass, or be NULL: 3 values for 2 masses"),
        list(list(24, 10, c(12, 0), NULL, c("C", "H")), "`element_masses` must be positive finite numbers; element 2 is 0"),
        list(list(24, 10, c(-12, 1), NULL, c("C", "H")), "element 1 is -12"),
        list(list(24, 10, c(12, NA), NULL, c("C", "H")), "element 2 is NA"),
        list(list(24, 10, c(NaN, 1), NULL, c("C", "H")), "element 1 is NaN"),
        list(list(24, 10, c(12, Inf), NULL, c("C", "H")), "element 2 is Inf"),
        list(list(24, 10, c(12, 1), c(1, -1), c("C", "H")), "`max_counts` must be non-negative finite numbers; element 2 is -1"),
        list(list(24, 10, c(12, 1), c(NA, 1), c("C", "H")), "`max_counts` .* element 1 is NA"),
        list(list(24, 10, c(12, 1), c(1, Inf), c("C", "H")), "`max_counts` .* element 2 is Inf"),
        list(list(NA_real_, 10, c(12, 1), NULL, c("C", "H")), "`target_mass` must be a single finite number, not NA"),
        list(list(Inf, 10, c(12, 1), NULL, c("C", "H")), "`target_mass` .* not Inf"),
        list(list(24, NaN, c(12, 1), NULL, c("C", "H")), "`tolerance_ppm` must be a single finite number, not NaN"),
        list(list(24, -Inf, c(12, 1), NULL, c("C", "H")), "`tolerance_ppm` .* not -Inf"),
        list(list(1e6, 10, c(12, 1e-310), NULL, c("C", "H")), "default maximum count of element 2 .* give `max_counts`"),
        # counts this large never step down: the walk would not end
        list(list(24, 10, c(12, 1), c(2^53, 1), c("C", "H")), "`max_counts` must be below 2\\^53; element 1 is 9.0072e\\+15"),
        list(list(1e17, 10, c(12, 1), NULL, c("C", "H")), "default maximum count of element 2 .* not below 2\\^53")
    )
    for (case in cases) {
        args <- c(case[[1]], list(3L, 0L))
        out <- capture.output(
            expect_error(do.call(.Call, c("_Peakweaver_brute_force_const", args, PACKAGE = "Peakweaver")),
                         case[[2]], class = "Rcpp::exception", info = case[[2]]))
        expect_identical(out, character(0), info = case[[2]])
    }
    out <- capture.output(expect_error(bf_call(24, 10, c(12, 1), c("a", "b"), verbose = 3L),
                                       "Not compatible with requested type: [type=character; target=double].",
                                       fixed = TRUE))
    expect_identical(out, character(0))
    expect_identical(bf_call(24, 10, c(12, 1), c(2L, 5L)), bf_call(24, 10, c(12, 1), c(2, 5)))
    expect_identical(nrow(bf_call(24, 10, c(12, 1), NULL, max_iterations = NA_integer_)), 3L)
})

test_that("the wrapper names its arguments in its errors", {
    masses <- c(C = 12, H = 1)
    cases <- list(
        list(list("24", 10, masses), "`target_mass` must be a single finite number, not the string \"24\""),
        list(list(24, NA, masses), "`tolerance_ppm` must be a single finite number, not NA."),
        list(list(24, 10, list(12, 1)), "`element_masses` must be a numeric vector"),
        list(list(24, 10, numeric(0)), "`element_masses` must hold at least one element mass."),
        list(list(24, 10, c(12, 1)), "`element_names` must be given when `element_masses` has no names."),
        list(list(24, 10, masses, element_names = 1:2), "`element_names` must be a character vector"),
        list(list(24, 10, masses, element_names = "C"), "`element_names` must have one name per element mass: 1 names for 2 masses."),
        list(list(24, 10, c(C = 12, H = -1)), "`element_masses` must be positive finite numbers; element 2 is -1."),
        list(list(24, 10, masses, max_counts = c(1, NA)), "`max_counts` must be non-negative finite numbers; element 2 is NA."),
        list(list(24, 10, masses, max_counts = 1), "`max_counts` must have one value per element mass, or be NULL: 1 values for 2 masses."),
        list(list(24, 10, masses, max_counts = "a"), "`max_counts` must be a numeric vector"),
        list(list(1e300, 10, c(C = 12, H = 1e-10)), "give `max_counts`"),
        list(list(1e17, 10, c(C = 12, H = 1)), "not all finite and below 2^53; give `max_counts`"),
        list(list(24, 10, masses, max_counts = c(2^53, 1)), "`max_counts` must be below 2^53; element 1 is 9.007199e+15."),
        list(list(24, 10, masses, verbose = NA), "`verbose` must be a single whole number"),
        list(list(24, 10, masses, max_iterations = 1.5), "`max_iterations` must be a single whole number"),
        list(list(24, 10, masses, max_iterations = 3e9), "`max_iterations` must be a single whole number")
    )
    for (case in cases) {
        expect_error(do.call(brute_force_const, case[[1]]), case[[2]], fixed = TRUE, info = case[[2]])
    }
})

test_that("the wrapper takes named masses and gives what the entry point gives", {
    masses <- c(C = 12, H = 1.00782503207, O = 15.99491461956)
    expect_identical(brute_force_const(28, 1, masses),
                     bf_call(28, 1, unname(masses), names = c("C", "H", "O")))
    expect_identical(brute_force_const(24, 10, c(12, 1), element_names = c("C", "H"),
                                       max_counts = c(2L, 5L), max_iterations = 3),
                     bf_call(24, 10, c(12, 1), c(2, 5), c("C", "H"), max_iterations = 3L))
    expect_output(brute_force_const(24, 10, c(C = 12, H = 1), verbose = TRUE),
                  "iter: 3 cnt: 0 24 OK")
    caffeine <- brute_force_const(194.080376, 5, c(masses[c("C", "H")], N = 14.0030740048,
                                                   masses["O"]))
    expect_true(any(caffeine[, "C"] == 8 & caffeine[, "H"] == 10 & caffeine[, "N"] == 4 &
                        caffeine[, "O"] == 2))
})

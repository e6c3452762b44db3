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

test_that("the wrapper returns exactly the compositions an exhaustive search predicts", {
    set.seed(20240605)
    for (i in 1:80) {
        a <- random_search(narrow = TRUE)
        n <- length(a$masses)
        names(a$masses) <- paste0("E", seq_len(n))
        expected <- exhaustive_search(a$target, a$ppm, a$masses, a$max_counts)
        got <- brute_force_const(a$target, a$ppm, a$masses, a$max_counts)
        info <- paste(deparse(a), collapse = "")
        expect_identical(got[, -(n + 3L), drop = FALSE], expected, info = info)
    }
    # a wide window: all in-window vectors whose last count is not the
    # refill are missing, so compare with the refill subset by hand
    wide <- brute_force_const(36, 5e5, c(C = 12, H = 1, O = 16))
    all_in_window <- exhaustive_search(36, 5e5, c(12, 1, 16))
    expect_true(nrow(wide) < nrow(all_in_window))
    expect_true(all(do.call(paste, as.data.frame(wide[, 1:3])) %in%
                        do.call(paste, as.data.frame(all_in_window[, 1:3]))))
})

test_that("the counted walk and the printing walk give the same candidates", {
    set.seed(7)
    for (i in 1:120) {
        a <- random_search()
        counted <- bf_run(a$target, a$ppm, a$masses, a$max_counts, verbose = 3L,
                          max_iterations = a$max_iterations)
        printed <- bf_run(a$target, a$ppm, a$masses, a$max_counts, verbose = 2L,
                          max_iterations = a$max_iterations)
        info <- paste(deparse(a), collapse = "")
        expect_identical(counted$value, printed$value, info = info)
        expect_identical(sub(".*Found", "", counted$text), sub(".*Found", "", printed$text),
                         info = info)
    }
})

test_that("progress text of levels 1 and 2 lists every candidate and flags the matches", {
    set.seed(8)
    for (i in 1:25) {
        a <- random_search()
        info <- paste(deparse(a), collapse = "")
        level2 <- bf_run(a$target, a$ppm, a$masses, a$max_counts, verbose = 2L,
                         max_iterations = a$max_iterations)
        level1 <- bf_run(a$target, a$ppm, a$masses, a$max_counts, verbose = 1L,
                         max_iterations = a$max_iterations)
        expect_identical(level1$value, level2$value, info = info)
        lines <- regmatches(level2$text, gregexpr("Cur Iter: [^\n]*", level2$text))[[1]]
        visited <- sub("Cur Iter: (.*) mass: .*", "\\1", lines)
        flagged <- endsWith(lines, " 1")
        iterations <- as.numeric(sub(".* in ([0-9]+) iterations.*", "\\1", level2$text))
        expect_length(lines, iterations)
        expect_identical(which(flagged), as.integer(level2$value[, "iteration"]), info = info)
        # matched candidates as printed (%g), truncated as recorded
        printed <- matrix(trunc(as.numeric(unlist(strsplit(visited[flagged], " ")))),
                          ncol = length(a$masses), byrow = TRUE)
        expect_equal(printed, unname(level2$value[, seq_along(a$masses), drop = FALSE]),
                     tolerance = 1e-5, info = info)
        progress <- regmatches(level1$text, gregexpr("\riter: [0-9]+ cnt: [^\r\n]*( OK\n)?",
                                                     level1$text))[[1]]
        # one line per candidate, and one more before the limit ends the walk
        expect_length(progress, iterations + (a$max_iterations > 0 && iterations == a$max_iterations))
        expect_identical(sub(" OK\n$", "", sub("^\riter: [0-9]+ cnt: ", "", progress))[seq_along(visited)],
                         visited, info = info)
        expect_identical(endsWith(progress, " OK\n")[seq_along(visited)], flagged, info = info)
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
        list(list(24, 10, c(12, 0), NULL, c("C", "H")), "`element_masses` must be positive finite numbers, not 0 (element 2).", TRUE),
        list(list(24, 10, c(-12, 1), NULL, c("C", "H")), "not -12 (element 1)", TRUE),
        list(list(24, 10, c(12, NA), NULL, c("C", "H")), "not NA (element 2)", TRUE),
        list(list(24, 10, c(NaN, 1), NULL, c("C", "H")), "not NaN (element 1)", TRUE),
        list(list(24, 10, c(12, Inf), NULL, c("C", "H")), "not Inf (element 2)", TRUE),
        list(list(24, 10, c(12, 1), c(NA, 1), c("C", "H")), "`max_counts` must be finite numbers below 2^53, not NA (element 1).", TRUE),
        list(list(24, 10, c(12, 1), c(1, Inf), c("C", "H")), "`max_counts` .* not Inf \\(element 2\\)"),
        list(list(NA_real_, 10, c(12, 1), NULL, c("C", "H")), "`target_mass` must be a single finite number, not NA"),
        list(list(Inf, 10, c(12, 1), NULL, c("C", "H")), "`target_mass` .* not Inf"),
        list(list(1e6, 10, c(12, 1e-310), NULL, c("C", "H")), "`max_counts` must be given when `target_mass` over an element mass is not below 2^53, as for element 2.", TRUE),
        # counts this large never step down: the walk would not end
        list(list(24, 10, c(12, 1), c(2^53, 1), c("C", "H")), "`max_counts` must be finite numbers below 2^53, not 9007199254740992 (element 1).", TRUE),
        list(list(1e17, 10, c(12, 1), NULL, c("C", "H")), "as for element 2", TRUE)
    )
    for (case in cases) {
        args <- c(case[[1]], list(3L, 0L))
        out <- capture.output(
            expect_error(do.call(.Call, c("_Peakweaver_brute_force_const", args, PACKAGE = "Peakweaver")),
                         case[[2]], fixed = isTRUE(case[3][[1]]), class = "Rcpp::exception",
                         info = case[[2]]))
        expect_identical(out, character(0), info = case[[2]])
    }
    out <- capture.output(expect_error(bf_call(24, 10, c(12, 1), c("a", "b"), verbose = 3L),
                                       "Not compatible with requested type: [type=character; target=double].",
                                       fixed = TRUE))
    expect_identical(out, character(0))
    expect_identical(bf_call(24, 10, c(12, 1), c(2L, 5L)), bf_call(24, 10, c(12, 1), c(2, 5)))
    expect_identical(nrow(bf_call(24, 10, c(12, 1), NULL, max_iterations = NA_integer_)), 3L)
})

test_that("the registered routine lets tolerances and maxima that end the walk through", {
    # no tolerance lets the walk run on: a NaN window holds nothing, -Inf
    # ppm gives an empty window, negative maxima end their counts at once
    expect_identical(nrow(bf_call(24, NaN, c(12, 1))), 0L)
    expect_identical(nrow(bf_call(24, -Inf, c(12, 1))), 0L)
    expect_identical(nrow(bf_call(24, Inf, c(12, 1))), 4L)
    expect_identical(bf_call(24, 10, c(12, 1), c(1, -1), max_iterations = 0L),
                     bf_run(24, 10, c(12, 1), c(1, -1), verbose = 2L)$value)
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
        list(list(24, 10, c(C = 12, H = -1)), "`element_masses` must be positive finite numbers, not -1 (element 2)."),
        list(list(24, 10, masses, max_counts = c(1, NA)), "`max_counts` must be non-negative finite numbers below 2^53, not NA (element 2)."),
        list(list(24, 10, masses, max_counts = 1), "`max_counts` must have one value per element mass, or be NULL: 1 values for 2 masses."),
        list(list(24, 10, masses, max_counts = "a"), "`max_counts` must be a numeric vector"),
        list(list(24, 10, masses, max_counts = c(1, -1)), "`max_counts` must be non-negative finite numbers below 2^53, not -1 (element 2)."),
        list(list(24, 10, masses, max_counts = list(C = 1, H = 1:2)), "`max_counts` must be a numeric vector or a list of single numbers, not a list of length 2."),
        list(list(24, 10, masses, max_counts = c(C = 1, X = 2)), "`max_counts` must be named by the element names (\"C\", \"H\"), not by \"C\", \"X\": \"X\" is not an element; \"H\" has no value."),
        list(list(24, 10, masses, max_counts = c(C = 1, H = 2, C = 3)), "\"C\" is named more than once."),
        list(list(24, 10, masses, max_counts = c(C = 1, 2)), "\"\" is not an element"),
        list(list(24, 10, c(12, 1), max_counts = c(C = 1, C = 2), element_names = c("C", "C")), "`max_counts` must be unnamed when the element names (\"C\", \"C\") are not distinct"),
        list(list(1e300, 10, c(C = 12, H = 1e-10)), "`max_counts` must be given when `target_mass` over an element mass is not below 2^53, as for element 1."),
        list(list(1e17, 10, c(C = 12, H = 1)), "as for element 2."),
        list(list(24, 10, masses, max_counts = c(2^53, 1)), "`max_counts` must be non-negative finite numbers below 2^53, not 9007199254740992 (element 1)."),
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

test_that("named maxima are matched to the element names, in any order", {
    masses <- c(C = 12, H = 1.00782503207, N = 14.0030740048, O = 15.99491461956)
    positional <- brute_force_const(194.080376, 20, masses, max_counts = c(10, 20, 5, 5))
    expect_gt(nrow(positional), 0)
    for (given in list(c(O = 5, N = 5, H = 20, C = 10), c(C = 10, H = 20, N = 5, O = 5),
                       list(H = 20, O = 5L, C = 10, N = 5))) {
        expect_identical(brute_force_const(194.080376, 20, masses, max_counts = given), positional,
                         info = deparse(given))
    }
    # names are those of element_names when given, not those of the masses
    expect_identical(brute_force_const(194.080376, 20, unname(masses), c(o = 5, n = 5, h = 20, c = 10),
                                       element_names = c("c", "h", "n", "o")),
                     `colnames<-`(positional, c("c", "h", "n", "o", "mass", "ppm", "iteration")))
    # before, names were ignored and this found nothing
    expect_error(brute_force_const(194.080376, 20, masses, c(O = 5, N = 5, H = 20, X = 10)),
                 "\"X\" is not an element; \"C\" has no value", fixed = TRUE)
})

test_that("the wrapper drops the walk's first candidate when it lies above the maxima", {
    cases <- list(
        # first candidate C2 (maximum 1) in the window of 24
        list(args = list(24, 10, c(C = 12, H = 1), c(1, 24)), dropped = c(2, 0)),
        # default maxima 2 and 24: the first candidate C3 is in a 50% window
        list(args = list(24, 5e5, c(C = 12, H = 1)), dropped = c(3, 0)),
        # fractional maximum 2.5: the first candidate 3.5 is recorded as 3
        list(args = list(42, 0, c(C = 12, H = 1), c(2.5, 30)), dropped = c(3, 0)),
        # one element
        list(args = list(24, 5e5, c(C = 12), 1), dropped = 2)
    )
    for (case in cases) {
        a <- case$args
        n <- length(a[[3]])
        walked <- bf_call(a[[1]], a[[2]], unname(a[[3]]), if (length(a) > 3) a[[4]],
                          names = names(a[[3]]))
        expect_identical(unname(walked[1, seq_len(n)]), case$dropped)
        expect_identical(walked[1, "iteration"], c(iteration = 1))
        got <- do.call(brute_force_const, a)
        expect_identical(got, walked[-1, , drop = FALSE], info = deparse(a))
        maxima <- if (length(a) > 3) a[[4]] else ceiling(a[[1]] / a[[3]])
        expect_true(all(t(got[, seq_len(n), drop = FALSE]) <= maxima))
    }
    # C61 at 732 Da with at most 60 carbons
    c60 <- brute_force_const(732, 10, c(C = 12, H = 1.00782503207), c(60, 10))
    expect_false(any(c60[, "C"] > 60))
    expect_identical(nrow(c60), nrow(bf_call(732, 10, c(12, 1.00782503207), c(60, 10))) - 1L)
})

test_that("a user interrupt stops a long search within about a second", {
    skip_on_cran()
    skip_on_os("windows")
    # Even masses give even sums: no candidate lies in the window around an
    # odd target, so the walk keeps no matches however long it runs, and its
    # lookups find nothing, so it visits candidates at a steady pace.
    masses <- stats::setNames(seq(2, 20, by = 2), paste0("E", 1:10))
    search <- function(limit) brute_force_const(1001, 5, masses, max_iterations = limit)
    # The limit at which the search, left alone, would end after twenty
    # seconds at the pace of its first candidates (later ones come faster:
    # here it ends after five to ten): a missed signal fails the test
    # instead of hanging it.
    probe <- 1e7
    took <- system.time(expect_identical(nrow(search(probe)), 0L))[["elapsed"]]
    limit <- min(.Machine$integer.max, floor(probe * 20 / max(took, 0.001)))
    # The signal comes from a shell in the background after a second.
    stopped <- interrupted(function() search(limit))
    expect_identical(stopped$result, "stopped")
    expect_lt(stopped$elapsed, 5)
    # and the next search runs as before
    expect_identical(nrow(brute_force_const(24, 10, c(C = 12, H = 1))), 3L)
})

test_that("the wrapper stops at max_rows matches; the registered routine keeps no limit", {
    chnops <- c(C = 12, H = 1.00782503207, N = 14.0030740048, O = 15.99491461956,
                P = 30.97376163, S = 31.97207100)
    # millions of matches at 20000 Da: stopped after the first thousand
    expect_error(brute_force_const(20000, 5, chnops, max_rows = 1000),
                 "stopped at 1001 rows, more than `max_rows` \\(1000\\)")
    masses <- c(C = 12, H = 1.00782503207)
    all <- brute_force_const(600, 100, masses)
    n <- nrow(all)
    expect_gt(n, 2L)
    expect_identical(brute_force_const(600, 100, masses, max_rows = n), all)
    expect_error(brute_force_const(600, 100, masses, max_rows = n - 1), "`max_rows`")
    with_options(list(Peakweaver.max_rows = n - 1),
                 expect_error(brute_force_const(600, 100, masses), "`max_rows`"))
    expect_error(brute_force_const(600, 100, masses, max_rows = -1),
                 "`max_rows` must be a single whole number")
    with_options(list(Peakweaver.max_rows = 1),
                 expect_identical(bf_call(600, 100, unname(masses), names = c("C", "H")), all))
})

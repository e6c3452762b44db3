test_that("get_range finds the inclusive 0-based range and clamps at the ends", {
    cases <- list(
        list(x = c(1, 2, 3), lo = 1.5, hi = 2.5, range = c(1L, 1L)),
        list(x = c(1, 2, 3), lo = 2, hi = 2, range = c(1L, 1L)),
        list(x = c(1, 2, 3), lo = 0, hi = 10, range = c(0L, 2L)),
        list(x = c(1, 2, 3), lo = 5, hi = 10, range = c(2L, 2L)),
        list(x = c(1, 2, 3), lo = -5, hi = 0, range = c(0L, 0L)),
        list(x = c(1, 2, 3), lo = 2.5, hi = 2.6, range = c(2L, 1L)),
        list(x = c(1, 2, 3), lo = 3, hi = 1, range = c(2L, 0L)),
        list(x = c(1, 2, 2, 2, 3), lo = 2, hi = 2, range = c(1L, 3L)),
        list(x = c(1, 2, 3, 10), lo = 4, hi = 5, range = c(3L, 2L)),
        list(x = c(1, 2, 3, 10), lo = NaN, hi = NaN, range = c(0L, 3L)),
        list(x = c(1, 2, 3), lo = -Inf, hi = Inf, range = c(0L, 2L)),
        list(x = numeric(), lo = 1, hi = 2, range = c(0L, 0L)),
        list(x = 1:5, lo = 2L, hi = 4L, range = c(1L, 3L))
    )
    for (case in cases) {
        label <- sprintf("x = (%s), lo = %s, hi = %s",
                         toString(case$x), case$lo, case$hi)
        expect_identical(call_entry("get_range", case$x, case$lo, case$hi), case$range,
                         label = label)
    }
})

test_that("get_range agrees with a linear scan on random sorted vectors", {
    set.seed(31)
    for (i in 1:200) {
        x <- sort(sample(c(0:20, 0:20 / 2), sample(1:30, 1), replace = TRUE))
        bounds <- sample(c(-1:21, 0:40 / 2), 2, replace = TRUE)
        n <- length(x)
        first <- if (any(x >= bounds[1])) which(x >= bounds[1])[1] - 1L else n - 1L
        last <- if (any(x <= bounds[2])) max(which(x <= bounds[2])) - 1L else 0L
        expect_identical(call_entry("get_range", x, bounds[1], bounds[2]),
                         as.integer(c(first, last)),
                         label = sprintf("run %d", i))
    }
})

test_that("get_range gives 1-based positions on request, and integer(0) for no value", {
    cases <- list(
        list(x = c(1, 2, 3), lo = 1.5, hi = 2.5, range = c(2L, 2L)),
        list(x = c(1, 2, 2, 2, 3), lo = 2, hi = 2, range = c(2L, 4L)),
        list(x = c(1, 2, 3), lo = -Inf, hi = Inf, range = c(1L, 3L)),
        list(x = c(1, 2, 3), lo = 3, hi = 3, range = c(3L, 3L)),
        list(x = c(1, 2, 3), lo = 1, hi = 1, range = c(1L, 1L)),
        # no value inside: between two values and beyond either end, where
        # the 0-based answer looks like a one-value range
        list(x = c(1, 2, 3), lo = 2.5, hi = 2.6, range = integer(0)),
        list(x = c(1, 2, 3), lo = 5, hi = 10, range = integer(0)),
        list(x = c(1, 2, 3), lo = -5, hi = 0, range = integer(0)),
        list(x = c(1, 2, 3), lo = 3, hi = 1, range = integer(0)),
        list(x = numeric(), lo = 1, hi = 2, range = integer(0))
    )
    for (case in cases) {
        label <- sprintf("x = (%s), lower = %s, upper = %s",
                         toString(case$x), case$lo, case$hi)
        expect_identical(get_range(case$x, case$lo, case$hi, one_based = TRUE),
                         case$range, label = label)
    }
    set.seed(32)
    for (i in 1:200) {
        x <- sort(sample(c(0:20, 0:20 / 2), sample(0:30, 1), replace = TRUE))
        bounds <- sample(c(-1:21, 0:40 / 2), 2, replace = TRUE)
        inside <- which(x >= bounds[1] & x <= bounds[2])
        expected <- if (length(inside)) range(inside) else integer(0)
        expect_identical(get_range(x, bounds[1], bounds[2], one_based = TRUE),
                         expected, label = sprintf("run %d", i))
    }
})

test_that("get_range wrapper refuses what it cannot answer correctly", {
    expect_identical(get_range(c(1, 2, 2, 2, 3), 2, 2), c(1L, 3L))
    cases <- list(
        list(args = list("a", 1, 2), message = "`x` must be a numeric vector"),
        list(args = list(c(1, NA), 1, 2), message = "`x` must not contain NA or NaN."),
        list(args = list(c(2, 1), 1, 2), message = "`x` must be sorted in ascending order."),
        list(args = list(1:3, NA, 2), message = "`lower` must be a single number, not NA."),
        list(args = list(1:3, 1, c(2, 3)), message = "`upper` must be a single number"),
        list(args = list(1:3, 1, 2, NA), message = "`one_based` must be TRUE or FALSE, not NA.")
    )
    for (case in cases) {
        expect_error(do.call(get_range, case$args), case$message, fixed = TRUE,
                     label = case$message)
    }
})

worked_db <- data.frame(mz = c(300, 200), rt = c(10, 20))
worked_exp <- data.frame(mz = c(200.001, 300.002, 199.9), rt = c(20.3, 10, 20))
worked_trace <- c(
    "Getting ref: 1 rt: 19.5-20.5 mz: 199.998-200.002",
    "   exp it: 0 mz: 199.9 rt: 20",
    "   exp it: 1 mz: 200.001 rt: 20.3 new start: 1 >= mzmin  x < mzmax  in rtrange ",
    "   exp it: 2 mz: 300.002 rt: 10 >= mzmin  > mzmax ",
    "Getting ref: 0 rt: 9.5-10.5 mz: 299.997-300.003",
    "   exp it: 1 mz: 200.001 rt: 20.3",
    "   exp it: 2 mz: 300.002 rt: 10 new start: 2 >= mzmin  x < mzmax  in rtrange "
)

test_that("a two-table example matches in both argument orders with the same trace", {
    expect_identical(call_match_tables(worked_db, worked_exp, 10, 0.5),
                     data.frame(dbid = c(2L, 1L), expid = c(1L, 2L)))
    expect_identical(call_match_tables(worked_exp, worked_db, 10, 0.5),
                     data.frame(dbid = c(1L, 2L), expid = c(2L, 1L)))

    trace <- capture.output(
        result <- call_match_tables(worked_db, worked_exp, 10, 0.5, TRUE))
    expect_identical(trace, worked_trace)
    expect_identical(result, data.frame(dbid = c(2L, 1L), expid = c(1L, 2L)))
    # The smaller table stays the reference, so the trace does not change.
    expect_identical(capture.output(invisible(call_match_tables(worked_exp, worked_db, 10, 0.5, TRUE))),
                     worked_trace)
    # A logical NA flag counts as set.
    expect_identical(capture.output(invisible(call_match_tables(worked_db, worked_exp, 10, 0.5, NA))),
                     worked_trace)
})

test_that("the trace shows NaN ranked after every number and ties by row", {
    db <- data.frame(mz = c(NA, 200), rt = c(1, 20))
    exp <- data.frame(mz = c(200, NaN, 200, 100), rt = c(20, 5, 21, 1))
    trace <- capture.output(result <- call_match_tables(db, exp, 0, 0.5, TRUE))
    # The sign a platform gives a NaN is no concern of the trace.
    expect_identical(gsub("(?<=[ -])-nan", "nan", trace, perl = TRUE), c(
        "Getting ref: 1 rt: 19.5-20.5 mz: 200-200",
        "   exp it: 0 mz: 100 rt: 1",
        "   exp it: 1 mz: 200 rt: 20 new start: 1 >= mzmin  x < mzmax  in rtrange ",
        "   exp it: 2 mz: 200 rt: 21 >= mzmin  x < mzmax ",
        "   exp it: 3 mz: nan rt: 5",
        "Getting ref: 0 rt: 0.5-1.5 mz: nan-nan",
        "   exp it: 1 mz: 200 rt: 20",
        "   exp it: 2 mz: 200 rt: 21",
        "   exp it: 3 mz: nan rt: 5"
    ))
    expect_identical(result, data.frame(dbid = 2L, expid = 1L))
})

test_that("match_tables equals the brute-force pairing, in order, on random tables", {
    for (seed in 1:300) {
        case <- random_tables(seed, with_nan = seed > 150)
        expected <- match_tables_oracle(case$db, case$exp, case$ppm, case$rt_tol)
        label <- sprintf("seed %d", seed)
        expect_identical(call_match_tables(case$db, case$exp, case$ppm, case$rt_tol),
                         expected, label = label)
        # The traced sweep visits every rank; the quiet one skips ahead.
        capture.output(traced <- call_match_tables(case$db, case$exp, case$ppm,
                                                   case$rt_tol, TRUE))
        expect_identical(traced, expected, label = paste(label, "with trace"))
    }
})

test_that("large tables with long runs of ties, negatives and infinities sort and match fully", {
    set.seed(7)
    values <- c(runif(40, 100, 1000), rep(c(250, 250.001, -3, 0, -0, Inf, -Inf), 5))
    draw <- function(n) {
        data.frame(mz = sample(values, n, replace = TRUE),
                   rt = sample(0:3, n, replace = TRUE))
    }
    db <- draw(1500)
    exp <- draw(2500)
    exp$mz[sample(2500, 100)] <- NaN
    result <- call_match_tables(db, exp, 10, 1)
    expect_gt(nrow(result), 0)
    expect_identical(result, match_tables_oracle(db, exp, 10, 1))
})

test_that("tables of thousands of spread, clustered and tied values rank and match fully", {
    # ppm 0 pairs equal values only, so every rank of both tables shows in
    # the order of the pairs; 5 ppm pairs across neighbouring keys.
    cases <- data.frame(shape = c("mixed", "mixed", "ulps", "signs"),
                        rows = c(3000, 1000, 600, 300), ppm = c(0, 5, 5, 0))
    for (i in seq_len(nrow(cases))) {
        case <- cases[i, ]
        values <- bucket_sort_values(i, case$rows, case$shape)
        n_db <- case$rows * 2 / 5
        db <- data.frame(mz = values[seq_len(n_db)], rt = 0)
        exp <- data.frame(mz = c(sample(values[seq_len(n_db)]), values[-seq_len(n_db)]),
                          rt = sample(0:1, case$rows, replace = TRUE))
        exp$mz[sample(case$rows, case$rows / 100)] <- NaN
        label <- sprintf("%s values, ppm %g", case$shape, case$ppm)
        result <- call_match_tables(db, exp, case$ppm, 0.5)
        expect_gt(nrow(result), n_db / 3, label = label)
        expect_identical(result, match_tables_oracle(db, exp, case$ppm, 0.5), label = label)
    }
})

test_that("a table crowded into few buckets by an outlier ranks its ties by row", {
    # 150,000 m/z values and a zero: the sort splits its largest buckets
    # again. At ppm 0 the pairs of each reference row list its equal search
    # rows in rank order, so the order of the ties shows.
    set.seed(12)
    search_mz <- sample(c(runif(150000, 100, 1000), 0, rep(c(512, 700.25, 999.5), 30)))
    exp <- data.frame(mz = search_mz, rt = 0)
    db <- data.frame(mz = c(512, 700.25, 999.5, 0, sample(search_mz, 60)), rt = 0)
    result <- call_match_tables(db, exp, 0, 0)
    expect_gt(nrow(result), 150)
    expect_identical(result, match_tables_oracle(db, exp, 0, 0))
})

test_that("NaN m/z sorts last and hides no pair of the other rows", {
    for (seed in 1:50) {
        # The db table stays the smaller one, so the roles do not change
        # when the NaN rows are dropped.
        case <- random_tables(seed + 1000, rows = c(20, 40))
        db <- case$db
        exp <- case$exp
        db$mz[seq_len(nrow(db)) %% 3 == 0] <- NaN
        exp$mz[seq_len(nrow(exp)) %% 4 == 1] <- NA
        kept_db <- which(!is.na(db$mz))
        kept_exp <- which(!is.na(exp$mz))
        without <- call_match_tables(db[kept_db, ], exp[kept_exp, ], case$ppm, case$rt_tol)
        expect_identical(call_match_tables(db, exp, case$ppm, case$rt_tol),
                         data.frame(dbid = kept_db[without$dbid],
                                    expid = kept_exp[without$expid]),
                         label = sprintf("seed %d", seed))
    }
})

test_that("the windows come from the table with fewer rows, db_table on a tie", {
    # 110.5 lies within 10% of 100 only when the window is centred on 110.5.
    db <- data.frame(mz = 100, rt = 1)
    exp <- data.frame(mz = 110.5, rt = 1)
    expect_identical(nrow(call_match_tables(db, exp, 1e5, 0)), 0L)
    db_two <- data.frame(mz = c(100, 5000), rt = c(1, 1))
    expect_identical(call_match_tables(db_two, exp, 1e5, 0),
                     data.frame(dbid = 1L, expid = 1L))
})

test_that("empty tables, negative and NaN tolerances give an empty result and no trace", {
    empty <- data.frame(dbid = integer(), expid = integer())
    cases <- list(
        list(db = worked_db[0, ], exp = worked_exp, ppm = 10, rt_tol = 0.5),
        list(db = worked_db, exp = worked_exp[0, ], ppm = 10, rt_tol = 0.5),
        list(db = worked_db, exp = worked_exp, ppm = -10, rt_tol = 0.5),
        list(db = worked_db, exp = worked_exp, ppm = 10, rt_tol = -0.5),
        list(db = worked_db, exp = worked_exp, ppm = NaN, rt_tol = 0.5),
        list(db = worked_db, exp = worked_exp, ppm = 10, rt_tol = NaN)
    )
    for (case in cases) {
        label <- sprintf("%d x %d rows, ppm %s, rt_tol %s", nrow(case$db),
                         nrow(case$exp), case$ppm, case$rt_tol)
        expect_identical(call_match_tables(case$db, case$exp, case$ppm, case$rt_tol),
                         empty, label = label)
    }
    expect_identical(capture.output(invisible(call_match_tables(worked_db[0, ], worked_exp, 10, 0.5, TRUE))),
                     character())
})

test_that("lists, integer and logical columns are converted on the way in", {
    as_list <- list(mz = c(200.001, 300.002, 199.9), rt = c(20.3, 10, 20))
    expect_identical(call_match_tables(worked_db, as_list, 10, 0.5),
                     data.frame(dbid = c(2L, 1L), expid = c(1L, 2L)))
    integers <- data.frame(mz = c(300L, 200L), rt = c(TRUE, FALSE), other = "a")
    expect_identical(call_match_tables(integers, data.frame(mz = 200, rt = 0), 0, 0),
                     data.frame(dbid = 2L, expid = 1L))
})

test_that("missing, unnamed and non-numeric columns fail before any output", {
    no_names <- structure(list(c(1, 2), c(3, 4)), class = "data.frame", row.names = 1:2)
    three <- worked_exp
    # Columns are looked up as search mz, reference mz, search rt, reference rt;
    # the three-row table is the search table in every case.
    cases <- list(
        list(db = worked_db, exp = three["rt"], message = "Index out of bounds: [index='mz'].",
             class = "Rcpp::index_out_of_bounds"),
        list(db = worked_db["mz"], exp = three["mz"], message = "Index out of bounds: [index='rt'].",
             class = "Rcpp::index_out_of_bounds"),
        list(db = worked_db["rt"], exp = three["mz"], message = "Index out of bounds: [index='mz'].",
             class = "Rcpp::index_out_of_bounds"),
        list(db = no_names, exp = three, message = "Object was created without names.",
             class = "Rcpp::index_out_of_bounds"),
        list(db = worked_db["rt"], exp = transform(three, mz = as.character(mz)),
             message = "Not compatible with requested type: [type=character; target=double].",
             class = "Rcpp::not_compatible"),
        list(db = worked_db["mz"], exp = transform(three, rt = as.character(rt)),
             message = "Not compatible with requested type: [type=character; target=double].",
             class = "Rcpp::not_compatible"),
        list(db = three["rt"], exp = worked_db, message = "Index out of bounds: [index='mz'].",
             class = "Rcpp::index_out_of_bounds")
    )
    for (i in seq_along(cases)) {
        case <- cases[[i]]
        output <- capture.output(
            condition <- tryCatch(call_match_tables(case$db, case$exp, 10, 0.5, TRUE),
                                  error = identity))
        label <- sprintf("case %d", i)
        expect_identical(conditionMessage(condition), case$message, label = label)
        expect_identical(class(condition), c(case$class, "C++Error", "error", "condition"),
                         label = label)
        expect_identical(output, character(), label = label)
    }
})

test_that("match_tables wrapper gives the routine's result and checks its arguments", {
    expect_identical(match_tables(worked_db, worked_exp, 10, 0.5),
                     data.frame(dbid = c(2L, 1L), expid = c(1L, 2L)))
    expect_identical(capture.output(invisible(match_tables(worked_db, worked_exp, 10, 0.5, TRUE))),
                     worked_trace)
    expect_identical(match_tables(as.matrix(worked_db), as.list(worked_exp), 10, 0.5),
                     data.frame(dbid = c(2L, 1L), expid = c(1L, 2L)))
    cases <- list(
        list(args = list("a", worked_exp, 10, 0.5),
             message = "`db_table` must be a data frame, not the string \"a\"."),
        list(args = list(worked_db, list(mz = 1:2, rt = 1:3), 10, 0.5),
             message = "`exp_table` cannot be turned into a data frame"),
        list(args = list(worked_db["mz"], worked_exp, 10, 0.5),
             message = "`db_table` must have a column \"rt\"."),
        list(args = list(worked_db, transform(worked_exp, mz = factor(mz)), 10, 0.5),
             message = "`exp_table$mz` must be a numeric vector"),
        list(args = list(worked_db, worked_exp, NA, 0.5),
             message = "`ppm` must be a single finite number from 0 to 1e6, not NA."),
        list(args = list(worked_db, worked_exp, -1, 0.5),
             message = "`ppm` must be a single finite number from 0 to 1e6, not -1."),
        list(args = list(worked_db, worked_exp, 10, NA),
             message = "`rt_tolerance` must be a single number of 0 or more, not NA."),
        list(args = list(worked_db, worked_exp, 10, -2),
             message = "`rt_tolerance` must be a single number of 0 or more, not -2."),
        list(args = list(worked_db, worked_exp, 10, 0.5, NA),
             message = "`verbose` must be TRUE or FALSE, not NA.")
    )
    for (case in cases) {
        expect_error(do.call(match_tables, case$args), case$message, fixed = TRUE,
                     label = case$message)
    }
    expect_identical(match_tables(worked_db, worked_exp, 10, Inf),
                     data.frame(dbid = c(2L, 1L), expid = c(1L, 2L)))
})

test_that("pairs a sweep that only moves forward would skip are found", {
    # Each case: after the first reference row the search start has moved
    # past a search row that lies in a later reference row's window, whose
    # lower end is lower.
    falling <- falling_lower_ends(999999)
    cases <- list(
        list(name = "lower ends falling one ulp apart at ppm 999999",
             db = data.frame(mz = falling$mz, rt = 0),
             exp = data.frame(mz = c(falling$low[2], falling$low[1], 3), rt = 0),
             ppm = 999999, wrapper = TRUE,
             pairs = data.frame(dbid = c(1L, 1L, 2L, 2L, 2L), expid = c(2L, 3L, 1L, 2L, 3L))),
        list(name = "ppm * mz overflows: the window of 1e303 is everything",
             db = data.frame(mz = c(10, 1e303), rt = 0),
             exp = data.frame(mz = c(1, 10, 1000), rt = 0),
             ppm = 5e5, wrapper = TRUE,
             pairs = data.frame(dbid = c(1L, 2L, 2L, 2L), expid = c(2L, 1L, 2L, 3L))),
        list(name = "ppm above 1e6: the windows turn over",
             db = data.frame(mz = c(2, 1), rt = 0),
             exp = data.frame(mz = c(3, 0, -3), rt = 0),
             ppm = 3e6, wrapper = FALSE,
             pairs = data.frame(dbid = c(2L, 2L, 1L, 1L, 1L), expid = c(2L, 1L, 3L, 2L, 1L)))
    )
    for (case in cases) {
        expect_identical(match_tables_oracle(case$db, case$exp, case$ppm, 0), case$pairs,
                         label = paste(case$name, "(oracle)"))
        expect_identical(call_match_tables(case$db, case$exp, case$ppm, 0), case$pairs,
                         label = case$name)
        capture.output(traced <- call_match_tables(case$db, case$exp, case$ppm, 0, TRUE))
        expect_identical(traced, case$pairs, label = paste(case$name, "with trace"))
        if (case$wrapper) {
            expect_identical(match_tables(case$db, case$exp, case$ppm, 0), case$pairs,
                             label = paste(case$name, "through the wrapper"))
        }
    }
})

test_that("match_tables equals the all-pairs oracle on adversarial tables", {
    # The registered routine takes any ppm; the wrapper 0 to 1e6.
    routine_ppm <- c(0, 5, 5e5, 999999, 1e6, 1.5e6, 3e6, 1e12, -5, -2e6, Inf)
    for (seed in 1:400) {
        case <- adversarial_tables(seed, routine_ppm)
        expected <- match_tables_oracle(case$db, case$exp, case$ppm, case$rt_tol)
        label <- sprintf("seed %d, ppm %g, %d x %d rows", seed, case$ppm,
                         nrow(case$db), nrow(case$exp))
        expect_identical(call_match_tables(case$db, case$exp, case$ppm, case$rt_tol),
                         expected, label = label)
        capture.output(traced <- call_match_tables(case$db, case$exp, case$ppm,
                                                   case$rt_tol, TRUE))
        expect_identical(traced, expected, label = paste(label, "with trace"))
        if (case$ppm >= 0 && case$ppm <= 1e6) {
            expect_identical(match_tables(case$db, case$exp, case$ppm, case$rt_tol),
                             expected, label = paste(label, "through the wrapper"))
        }
    }
})

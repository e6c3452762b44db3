#' Index range of an ascending vector between two bounds
#'
#' Finds, by two binary searches, the first position of `x` whose value is at
#' least `lower` and the last position whose value is at most `upper`. Both
#' bounds are inclusive.
#'
#' Positions are **0-based**: the first element of `x` is position 0, so add 1
#' before using them as R indices.
#'
#' The two positions are clamped to the vector: when every value lies below
#' `lower` the first position is `length(x) - 1`, and when every value lies
#' above `upper` the last position is 0. A range that holds no value shows as
#' a first position greater than the last when it falls between two values;
#' at the two ends of `x` it looks like a one-value range, so check the value
#' at the position when that matters.
#'
#' @param x A numeric vector sorted in ascending order, without `NA` or
#'   `NaN`. It is copied, not changed.
#' @param lower,upper Single numbers, the inclusive bounds (in the unit of
#'   `x`; `-Inf` and `Inf` are allowed).
#' @return An integer vector of length 2: the 0-based first and last
#'   positions. An empty `x` gives `c(0L, 0L)`.
#' @examples
#' get_range(c(1, 2, 2, 2, 3), 2, 2)     # 1 3: the whole run of 2s
#' get_range(c(1, 2, 3), 1.5, 2.5)       # 1 1
#' get_range(c(1, 2, 3), 2.5, 2.6)       # 2 1: nothing in between
#' @export
get_range <- function(x, lower, upper) {
    check_numeric_vector(x, "x")
    if (anyNA(x)) {
        stop("`x` must not contain NA or NaN.", call. = FALSE)
    }
    if (is.unsorted(x)) {
        stop("`x` must be sorted in ascending order.", call. = FALSE)
    }
    check_bound(lower, "lower")
    check_bound(upper, "upper")
    .get_range(x, lower, upper)
}

#' Match two feature tables by m/z and retention time
#'
#' Pairs every row of `db_table` with every row of `exp_table` whose m/z
#' values agree within `ppm` parts per million and whose retention times
#' agree within `rt_tolerance`. Both tables are sorted by m/z once and swept
#' together, so the cost is that of the two sorts plus the pairs visited.
#'
#' The table with fewer rows is the reference table (`db_table` when both
#' have as many rows); its rows are visited in ascending m/z, and the windows
#' are built around **its** values: `mz +/- ppm * mz / 1e6` (see
#' [mz_range()]) and `rt +/- rt_tolerance`. A row of the other table matches
#' when its m/z and its retention time lie in these closed windows. The ppm
#' window is relative to the smaller table's m/z whichever argument that
#' table is: for tables of different sizes, swapping the two arguments only
#' swaps the columns of the result.
#'
#' The result rows come by ascending m/z of the reference table and, within
#' one reference row, by ascending m/z of the other table; rows with
#' equal m/z come in row order.
#'
#' `NA` and `NaN` in an `"mz"` or `"rt"` column never match. They are sorted
#' after every number, so they do not hide any pair of the other rows: the
#' result is the same as with those rows removed (numbered as in the full
#' tables). With `ppm` above 0, a reference row with a negative m/z has an
#' empty window and matches nothing.
#'
#' @param db_table,exp_table Data frames (or lists of equal-length columns,
#'   or matrices with column names) with numeric columns `"mz"` and `"rt"`.
#'   Other columns are ignored. Neither table is changed.
#' @param ppm A single number from 0 to 1e6: the m/z tolerance in parts per
#'   million of the reference table's m/z.
#' @param rt_tolerance A single non-negative number: the absolute retention
#'   time tolerance, in the unit of the `"rt"` columns. `Inf` ignores
#'   retention times (any two finite times match).
#' @param verbose `TRUE` to write a trace of the sweep to the console: one
#'   line per reference row (named by its 0-based row index) and one per
#'   visited row of the other table (named by its 0-based rank in m/z order).
#' @return A data frame with integer columns `dbid` and `expid`, one row per
#'   matched pair: the **1-based** row numbers in `db_table` and `exp_table`.
#'   With no match it has zero rows.
#' @examples
#' db <- data.frame(mz = c(300, 200), rt = c(10, 20))
#' features <- data.frame(mz = c(200.001, 300.002, 199.9),
#'                        rt = c(20.3, 10, 20))
#' match_tables(db, features, ppm = 10, rt_tolerance = 0.5)
#' match_tables(db, features, ppm = 10, rt_tolerance = 0.5, verbose = TRUE)
#' @export
match_tables <- function(db_table, exp_table, ppm, rt_tolerance, verbose = FALSE) {
    db_table <- as_feature_table(db_table, "db_table")
    exp_table <- as_feature_table(exp_table, "exp_table")
    check_scalar_number(ppm, "ppm", finite = TRUE)
    if (ppm < 0 || ppm > 1e6) {
        stop(sprintf("`ppm` must be between 0 and 1e6, not %s.", format(ppm)),
             call. = FALSE)
    }
    check_scalar_number(rt_tolerance, "rt_tolerance")
    if (is.na(rt_tolerance) || rt_tolerance < 0) {
        stop(sprintf("`rt_tolerance` must be zero or positive, not %s.",
                     format(rt_tolerance)), call. = FALSE)
    }
    check_flag(verbose, "verbose")
    .match_tables(db_table, exp_table, ppm, rt_tolerance, verbose)
}

# A single number that may be infinite but not NA.
check_bound <- function(x, name) {
    check_scalar_number(x, name)
    if (is.na(x)) {
        stop(sprintf("`%s` must be a single number, not NA.", name), call. = FALSE)
    }
    invisible(x)
}

# The table as a data frame whose "mz" and "rt" columns are numeric and as
# long as the table. Lists and matrices are turned into data frames here, so
# that failures name the argument.
as_feature_table <- function(x, name) {
    if (!is.data.frame(x)) {
        if (!is.list(x) && !is.matrix(x)) {
            stop(sprintf("`%s` must be a data frame, not %s.", name, describe(x)),
                 call. = FALSE)
        }
        x <- tryCatch(as.data.frame(x), error = function(e) {
            stop(sprintf("`%s` cannot be turned into a data frame: %s", name,
                         conditionMessage(e)), call. = FALSE)
        })
    }
    for (column in c("mz", "rt")) {
        values <- x[[column]]
        if (is.null(values)) {
            stop(sprintf("`%s` must have a column \"%s\".", name, column),
                 call. = FALSE)
        }
        check_numeric_vector(values, sprintf("%s$%s", name, column))
        if (length(values) != nrow(x)) {
            stop(sprintf("`%s$%s` has %d values for %d rows.", name, column,
                         length(values), nrow(x)), call. = FALSE)
        }
    }
    x
}

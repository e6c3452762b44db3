#' Index range of an ascending vector between two bounds
#'
#' Finds, by two binary searches, the first position of `x` whose value is at
#' least `lower` and the last position whose value is at most `upper`. Both
#' bounds are inclusive.
#'
#' @section Positions are 0-based unless you ask for 1-based ones:
#' By default the answer is the one of the registered routine: **0-based**
#' positions (the first element of `x` is position 0), clamped to the
#' vector. When every value lies below `lower` the first position is
#' `length(x) - 1`, and when every value lies above `upper` the last position
#' is 0, so an empty range at either end of `x` looks like a one-value range;
#' between two values it shows as a first position greater than the last.
#'
#' With `one_based = TRUE` the answer is what R indexing uses: the 1-based
#' positions `c(first, last)` of the first and the last value inside the
#' bounds, so that `x[first:last]` are exactly those values; when no value
#' lies inside the bounds (or `x` is empty) the answer is `integer(0)`.
#'
#' @param x A numeric vector sorted in ascending order, without `NA` or
#'   `NaN`. It is copied, not changed.
#' @param lower,upper Single numbers, the inclusive bounds (in the unit of
#'   `x`; `-Inf` and `Inf` are allowed).
#' @param one_based `FALSE` (the default) for the routine's 0-based, clamped
#'   pair; `TRUE` for 1-based positions and `integer(0)` for an empty range.
#' @return An integer vector: with `one_based = FALSE`, the 0-based first and
#'   last positions (an empty `x` gives `c(0L, 0L)`); with `one_based = TRUE`,
#'   the 1-based first and last positions, or `integer(0)`.
#' @examples
#' get_range(c(1, 2, 2, 2, 3), 2, 2)     # 1 3: the whole run of 2s, 0-based
#' get_range(c(1, 2, 2, 2, 3), 2, 2, one_based = TRUE)   # 2 4
#' get_range(c(1, 2, 3), 2.5, 2.6)       # 2 1: nothing in between
#' get_range(c(1, 2, 3), 2.5, 2.6, one_based = TRUE)     # integer(0)
#' get_range(c(1, 2, 3), 5, 10)          # 2 2, although no value is >= 5
#' get_range(c(1, 2, 3), 5, 10, one_based = TRUE)        # integer(0)
#' @export
get_range <- function(x, lower, upper, one_based = FALSE) {
    check_numeric_vector(x, "x")
    if (anyNA(x)) {
        stop("`x` must not contain NA or NaN.", call. = FALSE)
    }
    if (is.unsorted(x)) {
        stop("`x` must be sorted in ascending order.", call. = FALSE)
    }
    lower <- check_number(lower, "lower")
    upper <- check_number(upper, "upper")
    one_based <- check_flag(one_based, "one_based")
    range <- .get_range(x, lower, upper)
    if (!one_based) return(range)
    first <- range[[1L]] + 1L
    last <- range[[2L]] + 1L
    if (length(x) == 0L || first > last || x[[first]] < lower || x[[last]] > upper) {
        return(integer(0))
    }
    c(first, last)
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
#' Every pair inside its windows is found, whatever the values: the sweep
#' moves forward through the other table while the windows' lower ends rise
#' with m/z, and looks back where they do not (a `ppm` of 1e6, negative or
#' infinite m/z, or an m/z so large that `ppm * mz` overflows, which makes
#' the window everything).
#'
#' For a table of analyst's features (columns named as you like, m/z alone,
#' signed errors in the result, a window always around the reference table)
#' see [match_features()].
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
    ppm <- check_number(ppm, "ppm", min = 0, max = 1e6, finite = TRUE)
    rt_tolerance <- check_number(rt_tolerance, "rt_tolerance", min = 0)
    verbose <- check_flag(verbose, "verbose")
    .match_tables(db_table, exp_table, ppm, rt_tolerance, verbose)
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

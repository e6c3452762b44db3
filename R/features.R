#' Match the features of a table against a reference table
#'
#' Pairs every row of `x` with every row of `ref` whose m/z value lies within
#' the tolerance window around the reference value and, when retention times
#' are used, whose retention time lies within `rt_tolerance` of the
#' reference's. Both tables are sorted by m/z once and swept together, so the
#' cost is that of the two sorts plus the pairs found.
#'
#' A row of `x` matches a row of `ref` when
#' `abs(x_mz - ref_mz) <= ppm * ref_mz / 1e6 + mz_tolerance` and, unless
#' `rt_tolerance` is `Inf` or the retention-time columns are `NULL`,
#' `abs(x_rt - ref_rt) <= rt_tolerance`. The window is always around the
#' reference value, whichever table is larger, so swapping the sizes of the
#' tables never changes which pairs match. `NA` and `NaN` m/z values never
#' match; when retention times are used, neither do `NA` retention times
#' (when they are not used, their columns are not read at all).
#'
#' @section Retention times:
#' Retention times must be plain numbers, in any one unit, with
#' `rt_tolerance` in the same unit. Date-times (`POSIXct`) and durations
#' (`difftime`) are refused with a message that shows the conversion to use,
#' for instance `as.numeric(rt, units = "mins")`: the unit of the tolerance
#' is then the one you chose, not one this function guessed.
#'
#' @param x A data frame (or a list of equal-length columns, a tibble or a
#'   data.table) of features. It is not changed.
#' @param ref The reference data frame (a database, a list of suspects),
#'   likewise; the tolerance windows are built around its m/z values.
#' @param ppm A single number from 0 to 1e6: the m/z tolerance in parts per
#'   million of the reference m/z.
#' @param mz_tolerance A single non-negative finite number: an absolute m/z
#'   tolerance added to the ppm one.
#' @param rt_tolerance A single non-negative number: the largest retention
#'   time difference, in the unit of the retention-time columns. `Inf` (the
#'   default) matches by m/z alone.
#' @param mz_col,rt_col Names of the m/z and retention-time columns of `x`.
#'   `rt_col = NULL` matches by m/z alone.
#' @param ref_mz_col,ref_rt_col Names of the m/z and retention-time columns
#'   of `ref`; by default the same as in `x`.
#' @param duplicates `"all"` (the default) for every pair; `"closest"` for
#'   one pair per row of `x`: the one with the smallest absolute ppm error
#'   (ties: the smallest `ref_row`).
#' @param keep,ref_keep Columns of `x` and of `ref` to carry into the result
#'   (an id, a sample, a label): `NULL` (the default) for none, `TRUE` for
#'   every column whose name the result does not have, or column names.
#'   Those of `ref` are named with the prefix `ref_`. A name the result
#'   already has is an error.
#' @return A data frame (of class `peakweaver_table`, see
#'   [peakweaver_table]) with one row per pair and the columns `row` (the
#'   1-based row in `x`), `ref_row` (the 1-based row in `ref`), `mz` and
#'   `ref_mz` (both measured values, of `x` and of `ref`), `ppm` (the signed
#'   error of `mz` against `ref_mz`, `(mz - ref_mz) / ref_mz * 1e6`), and,
#'   when retention times are used, `rt`, `ref_rt` and `rt_diff`
#'   (`rt - ref_rt`). Rows are ordered by `row`, then by absolute `ppm`, then
#'   by `ref_row`. With no pair it has zero rows and the same columns.
#' @seealso [match_tables()], the registered routine with its fixed column
#'   names and row-number pairs.
#' @examples
#' features <- data.frame(mzmed = c(200.001, 300.002, 199.9),
#'                        rtmed = c(20.3, 10, 20))
#' database <- data.frame(mass = c(300, 200), rt = c(10, 20))
#' match_features(features, database, ppm = 10, mz_col = "mzmed",
#'                ref_mz_col = "mass")
#' match_features(features, database, ppm = 10, rt_tolerance = 0.5,
#'                mz_col = "mzmed", rt_col = "rtmed", ref_mz_col = "mass",
#'                ref_rt_col = "rt")
#' @export
match_features <- function(x, ref, ppm = 5, mz_tolerance = 0, rt_tolerance = Inf,
                           mz_col = "mz", rt_col = "rt", ref_mz_col = mz_col,
                           ref_rt_col = rt_col, duplicates = c("all", "closest"),
                           keep = NULL, ref_keep = NULL) {
    ppm <- check_number(ppm, "ppm", min = 0, max = 1e6, finite = TRUE)
    mz_tolerance <- check_number(mz_tolerance, "mz_tolerance", min = 0, finite = TRUE)
    rt_tolerance <- check_number(rt_tolerance, "rt_tolerance", min = 0)
    duplicates <- check_choice(duplicates, "duplicates", c("all", "closest"))
    if (is.null(rt_col) != is.null(ref_rt_col)) {
        stop("`rt_col` and `ref_rt_col` must both name columns or both be NULL, ",
             "not ", if (is.null(rt_col)) "NULL and a name" else "a name and NULL",
             ".", call. = FALSE)
    }
    use_rt <- is.finite(rt_tolerance) && !is.null(rt_col)
    x_mz <- check_numeric_column(x, "x", mz_col, "mz_col")
    ref_mz <- check_numeric_column(ref, "ref", ref_mz_col, "ref_mz_col")
    x_rt <- ref_rt <- NULL
    if (use_rt) {
        x_rt <- check_numeric_column(x, "x", rt_col, "rt_col")
        ref_rt <- check_numeric_column(ref, "ref", ref_rt_col, "ref_rt_col")
    }
    columns <- .match_features(x_mz, ref_mz, x_rt, ref_rt, ppm, mz_tolerance,
                               rt_tolerance, use_rt, duplicates == "closest", TRUE)
    out <- structure(columns, class = "data.frame",
                     row.names = .set_row_names(length(columns[[1L]])))
    out <- keep_columns(out, x, out$row, keep, "keep", "x")
    peakweaver_table(keep_columns(out, ref, out$ref_row, ref_keep, "ref_keep", "ref",
                                  prefix = "ref_"))
}

#' Group m/z values, answering in the order of the input
#'
#' Sorts the m/z values (in a copy; `mz` is never changed) and walks them in
#' ascending order: a value joins the group of the value before it when the
#' two are equal or when the gap between them is at most
#' `ppm * larger / 1e6 + tolerance`, where `larger` is the larger of the two;
#' any larger gap opens the next group. Groups chain, so a group may span more
#' than one tolerance as long as no gap inside it is larger.
#'
#' The answer has one group number per element of `mz`, in the order of
#' `mz`, so it can go straight beside the rows of a table:
#' `transform(peaks, group = group_mz(mz, ppm = 5))`. Groups are numbered 1,
#' 2, ... from the smallest values up, without gaps.
#'
#' @section The second argument is `ppm`:
#' As in the package's other functions that take m/z values and a ppm
#' tolerance ([mz_range()], [find_formulas()]), the second argument is the
#' tolerance in ppm, and it has no default. Up to Peakweaver 0.2.0 the second argument was the absolute
#' `tolerance`: a call such as `group_mz(mz, 5)`, which grouped by gaps of up
#' to 5 m/z units, now groups within 5 ppm. Calls that name their arguments
#' (`group_mz(mz, ppm = 5)`, `group_mz(mz, ppm = 0, tolerance = 0.001)`) read
#' the same as before.
#'
#' @section Missing and infinite values:
#' `NA` and `NaN` get an `NA` group. `-Inf` and `Inf` join no finite value:
#' each forms a group of its own (equal infinities share it).
#'
#' @param mz A numeric vector of m/z values (at most 2^31 - 1 of them).
#' @param ppm A single number from 0 to 1e6: the relative part of the largest
#'   gap, in parts per million of the larger of the two neighbours. `0` groups
#'   by the absolute `tolerance` alone.
#' @param tolerance A single non-negative number: the absolute part of the
#'   largest gap inside a group, in the unit of `mz` (not in ppm).
#' @return An integer vector as long as `mz`, with the names of `mz`: the
#'   group of each value, `NA` for missing values.
#' @seealso [mz_vec_aggregate()], which answers in sorted order.
#' @examples
#' mz <- c(100.002, 250.3, 100.000, 100.0005, 250.3004, NA)
#' group_mz(mz, 4)                      # 4 ppm of 100 is 0.0004: 3 4 1 2 4 NA
#' group_mz(mz, 0, tolerance = 0.001)   # 0.001 m/z units: 2 3 1 1 3 NA
#' @export
group_mz <- function(mz, ppm, tolerance = 0) {
    check_numeric_vector(mz, "mz")
    if (missing(ppm)) {
        stop("`ppm` must be given: a single finite number from 0 to 1e6 ",
             "(0 to group by the absolute `tolerance` alone).", call. = FALSE)
    }
    ppm <- check_number(ppm, "ppm", min = 0, max = 1e6, finite = TRUE)
    tolerance <- check_number(tolerance, "tolerance", min = 0)
    groups <- .group_mz(mz, ppm, tolerance)
    if (!is.null(names(mz))) names(groups) <- names(mz)
    groups
}


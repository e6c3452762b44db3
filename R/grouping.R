#' Group m/z values that lie within a tolerance of their neighbours
#'
#' Sorts the m/z values ascending and numbers the groups that form when the
#' sorted values are walked in order: a value whose gap to the value before it
#' is greater than `tolerance` opens the next group; a gap equal to
#' `tolerance` or smaller joins the current one. Groups chain, so a group may
#' span more than `tolerance` as long as no gap inside it is larger.
#'
#' The group numbers come in **sorted order**: element `i` is the group of the
#' `i`-th smallest value, that is of `sort(mz, na.last = TRUE)`, not of
#' `mz[i]`. To put a group number beside each row of a table, use
#' [group_mz()], which answers in the order of the input.
#'
#' @section The caller's vector is left alone unless `in_place = TRUE`:
#' By default the values are read, not changed. With `in_place = TRUE` a
#' double `mz` is sorted in its own storage, as the registered routine does:
#' **the caller's variable is left sorted after the call**, and so is every
#' other variable bound to the same vector (after `y <- x`, sorting `x` this
#' way sorts `y` too, and a column of a data frame is sorted apart from the
#' other columns). This saves the memory of one copy of `mz`. An integer or
#' logical `mz` is converted to a new double vector first, and that copy is
#' sorted instead. A compact sequence that R records as decreasing, such as
#' `as.numeric(5:1)`, is refused rather than left with a stale record of its
#' order.
#'
#' @section Missing and infinite values:
#' `-Inf` sorts first and `Inf` after every finite value. Two equal infinite
#' values share a group (their gap, `Inf - Inf`, is `NaN`, and a comparison
#' with `NaN` joins). `NA` and `NaN` sort after every number, keeping the order
#' they had among themselves, and together form one last group of their own:
#' a missing m/z value is near no other value, and counting it in the group
#' of the largest values would spoil that group's summaries. A `-0` sorted in
#' place is written back as `0`.
#'
#' @param mz A numeric vector of m/z values. With `in_place = TRUE` it must
#'   have no names (the names would not follow the values).
#' @param tolerance A single non-negative number: the largest gap between
#'   neighbouring values inside a group, as an absolute m/z distance in the
#'   unit of `mz` (not in ppm).
#' @param in_place `FALSE` (the default) to leave `mz` unchanged; `TRUE` to
#'   sort a double `mz` in its own storage (see above).
#' @return A double vector as long as `mz` holding whole group numbers,
#'   1-based, without gaps, rising with the sorted values: element `i` is the
#'   group of the `i`-th smallest value.
#' @seealso [group_mz()] for group numbers in the order of the input, with a
#'   tolerance in ppm as well.
#' @examples
#' mz <- c(100.002, 250.3, 100.000, 100.0005, 250.3004)
#' mz_vec_aggregate(mz, 0.001)          # 1 1 2 3 3, for sort(mz)
#' mz                                   # unchanged
#' split(sort(mz), mz_vec_aggregate(mz, 0.001))
#'
#' # sorting in place saves a copy, and changes the caller's vector
#' sorted_in_place <- c(3, 1, 2)
#' mz_vec_aggregate(sorted_in_place, 0.5, in_place = TRUE)
#' sorted_in_place                      # now 1 2 3
#' @export
mz_vec_aggregate <- function(mz, tolerance, in_place = FALSE) {
    check_numeric_vector(mz, "mz")
    tolerance <- check_number(tolerance, "tolerance", min = 0)
    in_place <- check_flag(in_place, "in_place")
    if (!in_place) {
        return(.mz_vec_aggregate_copy(mz, tolerance))
    }
    if (!is.null(names(mz))) {
        stop("`mz` must not have names when sorted in place: the names would ",
             "no longer match the values. Use `unname(mz)`, or `in_place = FALSE`.",
             call. = FALSE)
    }
    .mz_vec_aggregate(mz, tolerance)
}

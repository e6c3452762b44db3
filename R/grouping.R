#' Group m/z values that lie within a tolerance of their neighbours
#'
#' Sorts the m/z values ascending and numbers the groups that form when the
#' sorted values are walked in order: a value whose gap to the value before it
#' is greater than `tolerance` opens the next group; a gap equal to
#' `tolerance` or smaller joins the current one. Groups chain, so a group may
#' span more than `tolerance` as long as no gap inside it is larger.
#'
#' @section A double `mz` is sorted in place:
#' When `mz` is a double vector, the routine sorts that very vector instead of
#' a copy, so **the caller's variable is left sorted after the call**, and so
#' is every other variable bound to the same vector (after `y <- x`, sorting
#' `x` this way sorts `y` too). The group numbers returned line up element by
#' element with that sorted vector, not with the original order. This saves a
#' copy of what may be tens of millions of values; pass `x + 0` or
#' `sort(x)` if the original order must survive. An integer or logical `mz`
#' is converted to a new double vector first: that copy is sorted and the
#' caller's vector stays as it was (the sorted values are then not available;
#' call `sort(mz)` for them). A compact sequence that R records as
#' decreasing, such as `as.numeric(5:1)`, is refused with an error rather
#' than left with a stale record of its order; pass `mz + 0` instead.
#'
#' @section Missing and infinite values:
#' `-Inf` sorts first and `Inf` after every finite value. Two equal infinite
#' values share a group (their gap, `Inf - Inf`, is `NaN`, and a comparison
#' with `NaN` joins). `NA` and `NaN` sort after every number, keeping the order
#' they had among themselves, and together form one last group of their own:
#' a missing m/z value is near no other value, and counting it in the group
#' of the largest values would spoil that group's summaries.
#'
#' @param mz A numeric vector of m/z values, without names (the names would
#'   not follow the values when they are sorted in place). Double vectors are
#'   sorted in place; see the section above.
#' @param tolerance A single non-negative number: the largest gap between
#'   neighbouring values inside a group, as an absolute m/z distance in the
#'   unit of `mz` (not in ppm).
#' @return A double vector as long as `mz` holding whole group numbers,
#'   1-based, without gaps, rising with the sorted values: element `i` is the
#'   group of the `i`-th smallest value.
#' @examples
#' mz <- c(100.002, 250.3, 100.000, 100.0005, 250.3004)
#' groups <- mz_vec_aggregate(mz, 0.001)
#' groups          # 1 1 2 3 3
#' mz              # now sorted: 100.0000 100.0005 100.0020 250.3000 250.3004
#' split(mz, groups)
#'
#' # keep the original vector by passing a copy
#' original <- c(3, 1, 2)
#' mz_vec_aggregate(original + 0, 0.5)
#' original        # still 3 1 2
#' @export
mz_vec_aggregate <- function(mz, tolerance) {
    check_numeric_vector(mz, "mz")
    if (!is.null(names(mz))) {
        stop("`mz` must not have names: its values are sorted in place and ",
             "the names would no longer match them. Use `unname(mz)`.",
             call. = FALSE)
    }
    check_scalar_number(tolerance, "tolerance")
    if (is.na(tolerance) || tolerance < 0) {
        shown <- if (is.na(tolerance)) "NA" else format(tolerance)
        stop(sprintf("`tolerance` must be a single non-negative number, not %s.",
                     shown), call. = FALSE)
    }
    .mz_vec_aggregate(mz, tolerance)
}

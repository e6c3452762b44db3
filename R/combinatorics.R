#' All combinations of k values, with the gap of the first two
#'
#' Lists every choice of `k` distinct positions of `x`, positions taken in
#' ascending order, as the rows of a matrix. Row `r` holds the values at the
#' positions of the `r`-th combination in lexicographic order of positions
#' (for four values and `k = 2`: positions 1 2, 1 3, 1 4, 2 3, 2 4, 3 4),
#' followed by one extra column: `abs(value1 - value2)` when `k >= 2`, 0 when
#' `k` is 0 or 1.
#'
#' Positions, not values, are combined: repeated values give repeated rows.
#' `NA` and `NaN` values are copied as they are, and an extra column built
#' from one of them is `NA` or `NaN`. For `1 <= k <= length(x)` the first
#' `k` columns equal
#' `matrix(x[utils::combn(length(x), k)], ncol = k, byrow = TRUE)`.
#'
#' @param x A numeric (or logical) vector. It is not changed.
#' @param k A single whole number of 0 or more: the combination size.
#' @return A double matrix of `choose(length(x), k)` rows and `k + 1`
#'   columns, without dimnames. `k = 0` gives a 1 x 1 matrix holding 0 (the
#'   empty combination, also for an empty `x`); `k > length(x)` gives a matrix
#'   with no rows and `k + 1` columns. A result with more than
#'   `.Machine$integer.max` rows, or one whose memory cannot be had, is an
#'   error rather than a partial result.
#' @examples
#' combn_cpp(c(10, 12, 15), 2)
#' # rows (10, 12, 2), (10, 15, 5), (12, 15, 3)
#' combn_cpp(c(8, 3), 2)   # the gap is absolute: 5
#' combn_cpp(1:4, 0)       # 1 x 1 matrix holding 0
#' dim(combn_cpp(1:3, 5))  # 0 6
#' @export
combn_cpp <- function(x, k) {
    check_numeric_vector(x, "x")
    .combn_cpp(x, check_whole_number(k, "k", min = 0))
}

#' Print the pairwise differences of a vector's values
#'
#' Prints, for every pair of 0-based positions `first < second` with both
#' from 1 to `length(x) - 1`, a line `second:first=difference`, where the
#' difference is `x[second] - x[first]` (in R's 1-based indexing,
#' `x[second + 1] - x[first + 1]`): the later value minus the earlier one,
#' so it is negative where the values fall. Pairs come in ascending order of
#' `first`, then of `second`.
#'
#' The listing begins with the starting pair's two positions, `1 2 ` (each
#' followed by a blank, with no line break), and that starting pair gets no
#' difference line of its own; so the first difference line continues the
#' console line of the two numbers. Position 0 (R's `x[1]`) never takes part.
#' Vectors of three values or fewer print only `1 2 `. Differences are
#' written with six significant digits (35, 0.333333, 1.23457e+06).
#'
#' @param x A numeric (or logical) vector. It is not changed.
#' @param print `TRUE` to print the difference lines, `FALSE` to print only
#'   the two starting positions.
#' @return `x` itself, invisibly (an integer or logical `x` comes back as a
#'   double vector).
#' @examples
#' annotate_spectra(c(10, 20, 35, 55, 80))
#' # 1 2 3:1=35
#' # 4:1=60
#' # 3:2=20
#' # 4:2=45
#' # 4:3=25
#' annotate_spectra(c(5, 9, 4, 1))
#' annotate_spectra(c(10, 20, 35, 55, 80), print = FALSE)
#' @export
annotate_spectra <- function(x, print = TRUE) {
    check_numeric_vector(x, "x")
    check_flag(print, "print")
    invisible(.annotate_spectra(x, print))
}

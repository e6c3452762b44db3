#' ppm window around an m/z value
#'
#' Gives the closed window of values that lie within `ppm` parts per million
#' of `mz`: `mz - mz * ppm / 1e6` and `mz + mz * ppm / 1e6`.
#'
#' @param mz A single m/z value (any unit; the window is in the same unit).
#' @param ppm A single tolerance in parts per million of `mz`.
#' @return A double vector of length 2: the lower end, then the upper end.
#'   The two are not sorted: with a negative `ppm` or a negative `mz` the
#'   first element is the larger. `NA`, `NaN` and infinite inputs are not
#'   refused; they propagate through the arithmetic.
#' @seealso [mz_ppm()] for the spread of two values in ppm.
#' @examples
#' mz_range(100, 10)      # 99.999 100.001
#' mz_range(500.1234, 5)
#' @export
mz_range <- function(mz, ppm) {
    check_scalar_number(mz, "mz")
    check_scalar_number(ppm, "ppm")
    .mz_range(mz, ppm)
}

#' Spread of two m/z values in ppm
#'
#' Gives `abs(mz1 - mz2) / mean(c(mz1, mz2)) * 1e6`: how far apart two m/z
#' values are, in parts per million of their mean. The result does not
#' change when the arguments swap places.
#'
#' Because the spread is taken relative to the mean and [mz_range()]
#' relative to its centre, the ends of `mz_range(x, p)` are not both exactly
#' `p` ppm away by `mz_ppm()`.
#'
#' @param mz1,mz2 Single m/z values.
#' @return A single double: the spread in ppm. It carries the sign of the
#'   mean (two negative values give a negative result); two zeros give `NaN`,
#'   and `NA` or `NaN` in either argument gives `NA` or `NaN`.
#' @examples
#' mz_ppm(100, 100.001)   # about 9.99995
#' mz_ppm(100.001, 100)   # the same
#' @export
mz_ppm <- function(mz1, mz2) {
    check_scalar_number(mz1, "mz1")
    check_scalar_number(mz2, "mz2")
    .mz_ppm(mz1, mz2)
}

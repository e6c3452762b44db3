#' ppm window around m/z values
#'
#' Gives the closed window of values that lie within `ppm` parts per million
#' of `mz`: `mz - mz * ppm / 1e6` and `mz + mz * ppm / 1e6`.
#'
#' Both arguments are vectorised: a single value is recycled to the length of
#' the other; otherwise their lengths must be equal. For one value and one
#' tolerance the result is the pair of ends, as for [range()]; for any other
#' length it is a matrix with one row per value. The arithmetic is that of
#' the package's compiled code, to the last bit.
#'
#' @param mz m/z values (any unit; the window is in the same unit).
#' @param ppm Tolerances in parts per million of `mz`: one for all values,
#'   or one per value.
#' @return For a single `mz` and `ppm`, a double vector of length 2: the
#'   lower end, then the upper end. Otherwise a double matrix with columns
#'   `low` and `high` and one row per value (no rows for empty input).
#'   The two ends are not sorted: with a negative `ppm` or a negative `mz`
#'   `low` is the larger. `NA`, `NaN` and infinite values are not refused;
#'   they propagate through the arithmetic.
#' @seealso [mz_ppm()] for the spread of two values in ppm.
#' @examples
#' mz_range(100, 10)      # 99.999 100.001
#' mz_range(500.1234, 5)
#' mz_range(c(100, 200, 500), 5)           # one row per value
#' mz_range(195.08765, c(1, 3, 5, 10))     # one row per tolerance
#' @export
mz_range <- function(mz, ppm) {
    check_recycling(mz, ppm, "mz", "ppm")
    .mz_range_each(as.double(mz), as.double(ppm))
}

#' Spread of two m/z values in ppm
#'
#' Gives `abs(mz1 - mz2) / mean(c(mz1, mz2)) * 1e6`: how far apart two m/z
#' values are, in parts per million of their mean. The result does not
#' change when the arguments swap places.
#'
#' Both arguments are vectorised: a single value is recycled to the length of
#' the other; otherwise their lengths must be equal, and the spread is taken
#' element by element. The arithmetic is that of the package's compiled code,
#' to the last bit (the mean is taken as [mean()] takes it, in extended
#' precision, so that two values near the largest double have a finite mean).
#'
#' Because the spread is taken relative to the mean and [mz_range()]
#' relative to its centre, the ends of `mz_range(x, p)` are not both exactly
#' `p` ppm away by `mz_ppm()`.
#'
#' @param mz1,mz2 m/z values: one, or one per pair.
#' @return A double vector with one spread in ppm per pair. A spread carries
#'   the sign of the mean (two negative values give a negative result); two
#'   zeros give `NaN`, and `NA` or `NaN` in either argument gives `NA` or
#'   `NaN`.
#' @examples
#' mz_ppm(100, 100.001)   # about 9.99995
#' mz_ppm(100.001, 100)   # the same
#' mz_ppm(c(100.0005, 100.001, 100.002), 100)   # about 5, 10 and 20
#' @export
mz_ppm <- function(mz1, mz2) {
    check_recycling(mz1, mz2, "mz1", "mz2")
    .mz_ppm_each(as.double(mz1), as.double(mz2))
}

# Two numeric arguments whose lengths recycle: equal, or one of them 1 (the
# other's length is then the result's, 0 included).
check_recycling <- function(x, y, x_name, y_name) {
    check_numeric_vector(x, x_name)
    check_numeric_vector(y, y_name)
    nx <- length(x)
    ny <- length(y)
    if (nx != ny && nx != 1L && ny != 1L) {
        stop(sprintf("`%s` must have length 1 or the length of `%s` (%.0f), not length %.0f.",
                     y_name, x_name, nx, ny), call. = FALSE)
    }
    invisible(NULL)
}

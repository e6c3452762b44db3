#' Result tables and how they print
#'
#' The tables that [find_formulas()], [screen_suspects()],
#' [match_features()], [score_isotopes()], [isotope_pattern()],
#' [group_isotopes()], [group_adducts()], [find_components()] and
#' [find_homologues()] return are
#' data frames of class `c("peakweaver_table", "data.frame")`. The class
#' changes only how they print: m/z values and masses with five decimals,
#' ppm errors with two. The stored values are not rounded; every data frame
#' operation works as on a plain data frame.
#'
#' @section Column names:
#' One vocabulary across these results: `mz` is always a measured m/z (a
#' feature's or peak's), `ion_mz` the theoretical m/z of an ion, `ppm` the
#' signed error `(mz - ion_mz) / ion_mz * 1e6`, and `adduct` the adduct's
#' notation (`"[M+H]+"`) wherever an adduct is involved. [match_features()]
#' pairs two measured values, `mz` and `ref_mz`, and its `ppm` is `(mz -
#' ref_mz) / ref_mz * 1e6`; the `ppm` of [group_isotopes()] is that of the
#' peak's `mz` against `ion_mz`, the m/z its group's monoisotopic peak and
#' the isotope spacing predict.
#'
#' @section Subsetting:
#' `[` keeps the class when the result is a data frame (rows or several
#' columns), so a subset prints the same way; a single column is a plain
#' vector. `as.data.frame()` gives the plain data frame, with the same
#' values. Tables given as tibbles or data.tables to the functions that
#' return their input with columns added ([group_isotopes()] and
#' relatives) come back as data frames of this class.
#'
#' @param x A table of this class.
#' @param ... Passed on to [format.data.frame()] or [print.data.frame()].
#' @return `format()`: a data frame of text, as [format.data.frame()] gives
#'   it, with the m/z, mass and ppm columns rounded for display. `print()`:
#'   `x`, invisibly.
#' @name peakweaver_table
#' @examples
#' found <- find_formulas(195.08773, ppm = 3,
#'                        elements = c(C = 20, H = 40, N = 6, O = 6))
#' found                        # ion_mz 195.08765, ppm 0.40
#' found$ppm                    # the value as computed
#' class(as.data.frame(found))  # "data.frame"
NULL

# Columns shown with five decimals (m/z values and masses) and with two
# (ppm errors), whatever other columns a table has.
mz_display_columns <- c("mz", "ion_mz", "ref_mz", "mass", "neutral_mass")
ppm_display_columns <- c("ppm")

# A result data frame marked for rounded printing. Tibbles, data.tables and
# other data frame classes are left as they are, with their own printing.
peakweaver_table <- function(x) {
    if (identical(class(x), "data.frame")) class(x) <- c("peakweaver_table", "data.frame")
    x
}

# The plain data frame of a result.
plain_table <- function(x) {
    class(x) <- "data.frame"
    x
}

# `x` as a plain data frame whose m/z and ppm columns are text with a fixed
# number of decimals, for display only.
display_table <- function(x) {
    x <- plain_table(x)
    digits <- c(rep(5L, length(mz_display_columns)), rep(2L, length(ppm_display_columns)))
    names(digits) <- c(mz_display_columns, ppm_display_columns)
    for (column in intersect(names(x), names(digits))) {
        values <- x[[column]]
        if (!is.double(values) || !is.null(dim(values))) next
        rounded <- round(values, digits[[column]])
        rounded[rounded == 0] <- 0  # no "-0.00"
        x[[column]] <- formatC(rounded, format = "f", digits = digits[[column]])
    }
    x
}

#' @rdname peakweaver_table
#' @export
format.peakweaver_table <- function(x, ...) {
    format(display_table(x), ...)
}

#' @rdname peakweaver_table
#' @export
print.peakweaver_table <- function(x, ...) {
    print(display_table(x), ...)
    invisible(x)
}

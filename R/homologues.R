# Homologous series: peaks spaced by a repeating unit such as CH2.

#' Find homologous series in a peak list
#'
#' Finds series of peaks whose m/z values are spaced by a repeating unit
#' (`"CH2"`, `"C2H4O"`, `"CF2"`, ...), such as the `[M+H]+` ions of the
#' members of a surfactant or perfluorinated family, with retention times
#' that do not fall along the series when `rt_rise` is `TRUE` (a longer
#' chain is less polar and elutes later in reversed phase).
#'
#' A peak q follows a peak p in a series of unit u when the m/z difference
#' minus the unit's monoisotopic mass ([formula_mass()]) is within the sum
#' of the two peaks' windows: \eqn{|mz_q - mz_p - m_u| \le}{|mz_q - mz_p -
#' m_u| <=} `ppm` \eqn{\times (mz_p + mz_q) / 10^6}{* (mz_p + mz_q) / 1e6}.
#' Each m/z is measured within `ppm` of itself, so their difference is
#' known within the sum of both windows. With `rt_rise`, p must elute no
#' later than q.
#'
#' @section The algorithm and its ties:
#' The peaks are sorted once by m/z. For each unit, every peak gets the
#' longest chain ending at it (dynamic programming over the m/z order, each
#' predecessor found by binary search): of the peaks it may follow, the one
#' with the longest chain, then the smallest sum of |spacing errors| (u),
#' then the lowest m/z. These chains are the longest there are.
#' A peak belongs to one series at most. The chains of at least
#' `min_length` peaks, of all units, are taken longest first (then of the
#' smaller summed error, the earlier unit in `units`, the lower last m/z); a
#' chain that runs into a peak already taken is cut before that peak, and
#' what is left of it takes its turn again if it still has `min_length`
#' peaks. Series are numbered by the m/z of their first peak. With n peaks
#' and k units it takes time of order k n log n.
#'
#' @section Missing values:
#' A peak whose m/z is `NA`, `NaN`, infinite or not above 0, or (with
#' `rt_rise`) whose retention time is `NA`, `NaN` or infinite, belongs to
#' no series.
#'
#' @param peaks A data frame of peaks, one per row. It is not changed.
#' @param units The repeating units, as formulas ([formula_mass()]), without
#'   repeats.
#' @param ppm A single number from 0 to 1e5: the tolerance of each m/z in
#'   ppm of it (see above).
#' @param min_length A single whole number of 2 or more: the fewest peaks
#'   of a series.
#' @param rt_rise `TRUE` or `FALSE`: whether retention times may not fall
#'   along a series.
#' @param mz_col,rt_col Names of the columns of `peaks` that hold the m/z
#'   and the retention time; `rt_col` is read only with `rt_rise`, and
#'   `rt_col = NULL` takes every peak as eluting at the same time.
#' @param threads A whole number from 1 to 1024: the number of native
#'   threads. The result does not depend on it.
#' @return `peaks` as a data frame (of class `peakweaver_table`, see
#'   [peakweaver_table]) with these columns added (or replaced):
#'   \describe{
#'     \item{series}{The series' number (integer), from 1 by the m/z of its
#'       first peak; `NA` for a peak in none.}
#'     \item{unit}{The series' unit, as given in `units`; `NA` outside
#'       series.}
#'     \item{position}{The peak's place along its series by m/z (integer,
#'       1 for the lightest); `NA` outside series.}
#'   }
#' @examples
#' # the [M+H]+ ions of six members of an ethoxylate family and two others
#' members <- paste0("C", 12 + 2 * 0:5, "H", 26 + 4 * 0:5, "O", 2 + 0:5)
#' peaks <- data.frame(mz = c(ion_mz(formula_mass(members), "[M+H]+"), 250.1, 301.2),
#'                     rt = c(5 + 0:5 / 2, 3, 4))
#' find_homologues(peaks)
#'
#' series <- find_homologues(effluent_peaks)
#' table(series$unit[series$position == 1])
#' @export
find_homologues <- function(peaks, units = c("CH2", "C2H4O", "CF2", "C2F4"), ppm = 3,
                            min_length = 5, rt_rise = TRUE, mz_col = "mz", rt_col = "rt",
                            threads = getOption("Peakweaver.threads", 1L)) {
    rt_rise <- check_flag(rt_rise, "rt_rise")
    read <- peak_columns(peaks, mz_col, if (rt_rise) rt_col, NULL, intensities = FALSE)
    if (!is.character(units) || length(units) == 0L || anyNA(units) || anyDuplicated(units)) {
        fail("units", "distinct formulas such as \"CH2\"", units)
    }
    mass <- tryCatch(formula_mass(units), error = function(e) {
        stop(sub("`x`", "`units`", conditionMessage(e), fixed = TRUE), call. = FALSE)
    })
    if (anyNA(mass) || any(mass <= 0)) {
        fail("units", "formulas of a mass above 0", units[is.na(mass) | mass <= 0])
    }
    ppm <- check_number(ppm, "ppm", min = 0, max = 1e5, finite = TRUE)
    min_length <- check_whole_number(min_length, "min_length", min = 2)
    threads <- check_threads(threads)
    columns <- .find_homologues(read$mz, read$rt, as.double(mass), units, ppm, min_length,
                                threads)
    out <- as.data.frame(peaks, stringsAsFactors = FALSE, optional = TRUE)
    out[names(columns)] <- columns
    peakweaver_table(out)
}

#' Systematic m/z error, estimated from confident hits, and its correction
#'
#' `mass_error()` estimates the systematic error of an instrument's m/z
#' values from hits whose ions are known, such as those of
#' [screen_suspects()]: the median of their signed ppm errors, and, with
#' `by = "mz"` or `by = "rt"`, a smooth of the error against m/z or
#' retention time (a robust locally weighted regression, [stats::lowess()]
#' with three robustness iterations, so that a few false hits do not pull
#' it). `recalibrate()` divides each feature's m/z by the estimated error,
#' `mz / (1 + error / 1e6)`, so that a hit's error falls to about zero and a
#' narrower window can be used.
#'
#' The error of a feature between two hits is interpolated along the
#' smooth; beyond the first or last hit it is the error there (no
#' extrapolation).
#'
#' @param hits A data frame with a column `ppm` (the signed error `(mz -
#'   ion_mz) / ion_mz * 1e6`, as [screen_suspects()] and [find_formulas()]
#'   give it, or `(mz - ref_mz) / ref_mz * 1e6` of [match_features()]) and,
#'   for `by = "mz"` or `"rt"`, a column `mz` (the measured m/z) or `rt`.
#'   Rows with a missing or infinite error or position are left out.
#' @param by `"none"` (the default): one error for all; `"mz"` or `"rt"`:
#'   an error that varies with m/z or with retention time.
#' @param span The share of hits that each point of the smooth leans on,
#'   from 0 to 1 (`f` of [stats::lowess()]).
#' @return `mass_error()`: a list of class `peakweaver_mass_error` with
#'   `median_ppm` (the median error), `mad_ppm` (its median absolute
#'   deviation, scaled as [stats::mad()]), `hits` (the number used), `by`,
#'   and `x`, `ppm` (the points of the smooth, ordered by `x`; empty for
#'   `by = "none"`). It prints as a short summary and plots as the errors of
#'   the hits with the smooth.
#' @examples
#' hits <- screen_suspects(effluent_peaks, micropollutants, ppm = 5)
#' error <- mass_error(hits, by = "mz")
#' error
#' corrected <- recalibrate(effluent_peaks, error)
#' summary(screen_suspects(corrected, micropollutants, ppm = 5)$ppm)
#' @export
mass_error <- function(hits, by = c("none", "mz", "rt"), span = 2 / 3) {
    if (!is.data.frame(hits)) fail("hits", "a data frame with a column ppm", hits)
    by <- check_choice(by, "by", c("none", "mz", "rt"))
    span <- check_number(span, "span", min = 0, max = 1, finite = TRUE)
    if (span == 0) fail("span", "a single number above 0 and at most 1", 0)
    ppm <- as.double(check_numeric_column(hits, "hits", "ppm", "hits"))
    x <- if (by == "none") rep(0, length(ppm)) else
        as.double(check_numeric_column(hits, "hits", by, "by"))
    use <- is.finite(ppm) & is.finite(x)
    ppm <- ppm[use]
    x <- x[use]
    if (length(ppm) == 0L) {
        stop("`hits` must have at least one hit with a finite `ppm`", if (by != "none")
                 sprintf(" and `%s`", by), ".", call. = FALSE)
    }
    out <- list(median_ppm = stats::median(ppm), mad_ppm = stats::mad(ppm), hits = length(ppm),
                by = by, x = numeric(0), ppm = numeric(0), data = list(x = x, ppm = ppm))
    if (by != "none") {
        smooth <- if (length(unique(x)) >= 3L) stats::lowess(x, ppm, f = span, iter = 3L) else
            list(x = x, y = rep(out$median_ppm, length(x)))
        # lowess gives one point per hit; ties in x have the same fitted value
        keep <- !duplicated(smooth$x)
        out$x <- smooth$x[keep]
        out$ppm <- smooth$y[keep]
    }
    structure(out, class = "peakweaver_mass_error")
}

#' @rdname mass_error
#' @param features A data frame of features whose m/z values to correct.
#' @param correction The result of `mass_error()`, or a single number: the
#'   error in ppm to remove from every m/z value.
#' @param mz_col,rt_col The m/z and retention-time columns of `features`
#'   (the latter read only for a correction by retention time).
#' @return `recalibrate()`: `features` with the m/z column corrected and the
#'   values as given kept in a column named `mz_col` followed by
#'   `"_uncorrected"`.
#' @export
recalibrate <- function(features, correction, mz_col = "mz", rt_col = "rt") {
    if (!is.data.frame(features)) fail("features", "a data frame", features)
    mz <- as.double(check_numeric_column(features, "features", mz_col, "mz_col"))
    error <- if (inherits(correction, "peakweaver_mass_error")) {
        if (correction$by == "none") {
            rep(correction$median_ppm, length(mz))
        } else {
            at <- if (correction$by == "mz") mz else
                as.double(check_numeric_column(features, "features", rt_col, "rt_col"))
            if (length(correction$x) == 1L) rep(correction$ppm, length(at)) else
                stats::approx(correction$x, correction$ppm, xout = at, rule = 2, ties = "ordered")$y
        }
    } else {
        rep(check_number(correction, "correction", finite = TRUE), length(mz))
    }
    original <- paste0(mz_col, "_uncorrected")
    if (original %in% names(features)) {
        stop(sprintf("`features` has a column \"%s\" already: the m/z values were corrected before.",
                     original), call. = FALSE)
    }
    features[[original]] <- features[[mz_col]]
    features[[mz_col]] <- mz / (1 + error / 1e6)
    features
}

#' @export
print.peakweaver_mass_error <- function(x, ...) {
    cat(sprintf("m/z error of %d hits: median %+.2f ppm, MAD %.2f ppm", x$hits, x$median_ppm,
                x$mad_ppm))
    if (x$by != "none" && length(x$ppm)) {
        cat(sprintf("; along %s from %+.2f to %+.2f ppm", x$by, min(x$ppm), max(x$ppm)))
    }
    cat("\n")
    invisible(x)
}

#' @export
plot.peakweaver_mass_error <- function(x, ...) {
    along <- if (x$by == "none") seq_along(x$data$ppm) else x$data$x
    graphics::plot(along, x$data$ppm, xlab = if (x$by == "none") "hit" else x$by,
                   ylab = "m/z error (ppm)", pch = 19, col = "grey40", ...)
    graphics::abline(h = 0, col = "grey70")
    if (x$by == "none") {
        graphics::abline(h = x$median_ppm, col = "firebrick", lwd = 2)
    } else {
        graphics::lines(x$x, x$ppm, col = "firebrick", lwd = 2)
    }
    invisible(x)
}

#' Plot the m/z errors of suspect hits
#'
#' Draws the m/z error (ppm) of each hit against its retention time on the
#' current device: the colour of a point is its adduct, its size the
#' intensity of the peak (log scale) when `hits` has an `intensity` column.
#' Every hit is named where a label fits: beside its point, or up to 40
#' lines above or below it with a leader line, never over another label or
#' labelled point and always inside the plot region; hits of larger absolute
#' error are named first.
#'
#' The legends of adducts and intensities go in the top margin, which
#' should hold four lines (R's default margins do).
#'
#' @param hits A data frame of hits such as [screen_suspects()] returns,
#'   with numeric columns `rt` (retention time) and `ppm`, a column
#'   `adduct`, and optionally `intensity`. Often one row per suspect, e.g.
#'   its most intense hit.
#' @param limits `NULL` (the default) or a single number from 0 to 1e6: the
#'   screening tolerance in ppm, drawn as dashed lines at `-limits` and
#'   `+limits`.
#' @param labels The column of `hits` that names each point (`"suspect"`
#'   by default), or `NULL` for no labels.
#' @param ... Further graphical parameters for [graphics::plot()], such as
#'   `xlim`, `ylim`, `xlab`, `main` or `xaxs`.
#' @return Invisibly, a logical vector with one value per row of `hits`:
#'   `TRUE` where the label was placed.
#' @seealso [plot_peak_map()], [plot_candidates()].
#' @examples
#' hits <- screen_suspects(effluent_peaks, micropollutants,
#'                         adducts = c("[M+H]+", "[M+Na]+"), ppm = 3)
#' best <- hits[order(hits$suspect, -hits$intensity), ]
#' best <- best[!duplicated(best$suspect), ]
#' file <- file.path(tempdir(), "mass-errors.png")
#' grDevices::png(file, width = 7, height = 6, units = "in", res = 120)
#' labelled <- plot_mass_errors(best, limits = 3)
#' grDevices::dev.off()
#' all(labelled)
#' @export
plot_mass_errors <- function(hits, limits = NULL, labels = "suspect", ...) {
    check_plot_table(hits, "hits", c("rt", "ppm", "adduct"))
    rt <- check_numeric_column(hits, "hits", "rt", "hits")
    ppm <- check_numeric_column(hits, "hits", "ppm", "hits")
    if (!is.null(limits)) limits <- check_number(limits, "limits", min = 0, max = 1e6)
    text <- check_label_column(hits, "hits", labels, "labels")
    intensity <- if ("intensity" %in% names(hits)) {
        check_numeric_column(hits, "hits", "intensity", "hits")
    }
    adduct_col <- adduct_colours(hits$adduct)
    sizes <- intensity_sizes(intensity, nrow(hits))

    ok <- is.finite(rt) & is.finite(ppm)
    reach <- max(abs(c(ppm[ok], limits)), 0.5)
    draw_frame(rt[ok], ppm[ok], list(...),
               xlim = padded_range(rt[ok]), ylim = c(-1, 1) * reach * 7 / 6,
               las = 1, xlab = "retention time (min)", ylab = "m/z error (ppm)",
               .name = "hits")
    graphics::abline(h = 0, col = "grey85")
    if (!is.null(limits)) {
        graphics::abline(h = c(-limits, limits), lty = 2, col = "grey40")
        graphics::text(graphics::par("usr")[2], c(-limits, limits),
                       sprintf(c("-%s ppm", "+%s ppm"), format(limits)),
                       adj = c(1.1, -0.4), cex = 0.7, col = "grey30")
    }
    placed <- rep(FALSE, nrow(hits))
    if (!is.null(text)) {
        placed <- place_labels(rt, ppm, text, priority = -abs(ppm))$placed
    }
    graphics::points(rt, ppm, pch = 21, col = "white",
                     bg = adduct_col$colour, cex = sizes$size)
    if (length(adduct_col$adduct)) {
        margin_legend("left", adduct_col$adduct, pch = 21, col = "white",
                      pt.bg = adduct_col$palette, pt.cex = 1.3, title = "hit as")
    }
    if (!is.null(intensity) && length(sizes$keys)) {
        margin_legend("right", sprintf("1e%d", sizes$keys), pch = 21, col = "white",
                      pt.bg = "grey55", pt.cex = sizes$key_size, title = "intensity")
    }
    invisible(placed)
}

#' Plot a peak map with the hits named
#'
#' Draws every feature by retention time and m/z (a logarithmic m/z axis)
#' on the current device, and the hits over them, coloured by adduct and
#' named where a label fits: beside the point or up to two lines above or
#' below it, on a pale box, never over another label, hit or the legend and
#' always inside the plot region. Hits are named in the order of the rows
#' of `hits`.
#'
#' @param features A data frame of features with numeric columns `rt`
#'   (retention time) and `mz`, such as [effluent_peaks]. Features with a
#'   missing retention time or an m/z that is not positive are left out.
#' @param hits `NULL` (the default) or a data frame of hits such as
#'   [screen_suspects()] returns, with numeric columns `rt` and `mz`, and
#'   columns `suspect` (the labels) and, optionally, `adduct`.
#' @param ... Further graphical parameters for [graphics::plot()], such as
#'   `xlim`, `xlab` or `main`. The y axis is `log10(mz)`: a `ylim` is given
#'   in those units.
#' @return Invisibly, a logical vector with one value per row of `hits`:
#'   `TRUE` where the label was placed (a vector of length 0 without hits).
#' @seealso [plot_mass_errors()], which names every hit.
#' @examples
#' hits <- screen_suspects(effluent_peaks, micropollutants, adducts = "[M+H]+",
#'                         ppm = 3)
#' best <- hits[order(hits$suspect, -hits$intensity), ]
#' best <- best[!duplicated(best$suspect), ]
#' file <- file.path(tempdir(), "peak-map.png")
#' grDevices::png(file, width = 7, height = 6.5, units = "in", res = 120)
#' labelled <- plot_peak_map(effluent_peaks, best)
#' grDevices::dev.off()
#' best$suspect[!labelled]
#' @export
plot_peak_map <- function(features, hits = NULL, ...) {
    check_plot_table(features, "features", c("rt", "mz"))
    rt <- check_numeric_column(features, "features", "rt", "features")
    mz <- check_numeric_column(features, "features", "mz", "features")
    if (!is.null(hits)) {
        check_plot_table(hits, "hits", c("rt", "mz", "suspect"))
        hit_rt <- check_numeric_column(hits, "hits", "rt", "hits")
        hit_mz <- check_numeric_column(hits, "hits", "mz", "hits")
        text <- check_label_column(hits, "hits", "suspect")
    }
    ok <- is.finite(rt) & is.finite(mz) & mz > 0
    log_mz <- log10(mz[ok])
    draw_frame(rt[ok], log_mz, list(...),
               xlim = padded_range(rt[ok]), ylim = padded_range(log_mz, empty = c(2, 3)),
               pch = 16, cex = 0.3, col = "grey75", yaxt = "n",
               xlab = "retention time (min)", ylab = "m/z (log scale)", .points = TRUE,
               .name = "features")
    usr <- graphics::par("usr")
    ticks <- c(1, 1.5, 2, 3, 4, 6, 8) * rep(10^(floor(usr[3]) + 0:3), each = 7)
    ticks <- ticks[log10(ticks) >= usr[3] & log10(ticks) <= usr[4]]
    graphics::axis(2, at = log10(ticks), labels = ticks, las = 1)
    if (is.null(hits)) {
        graphics::legend("topright", legend = "peak", pch = 16, col = "grey75",
                         bg = "white", cex = 0.8)
        return(invisible(logical(0)))
    }
    adduct_col <- if ("adduct" %in% names(hits)) adduct_colours(hits$adduct) else
        list(adduct = character(0), palette = "#1b6ca8",
             colour = rep("#1b6ca8", nrow(hits)))
    key <- list(legend = c("peak", if (length(adduct_col$adduct)) {
                               paste("hit as", adduct_col$adduct)
                           } else "hit"),
                pch = c(16, rep(21, length(adduct_col$palette))),
                col = c("grey75", rep("white", length(adduct_col$palette))),
                pt.bg = c(NA, adduct_col$palette), bg = "white", cex = 0.8)
    box <- do.call(graphics::legend, c(list("topright", plot = FALSE), key))$rect
    y <- log10(ifelse(hit_mz > 0, hit_mz, NA))
    placed <- place_labels(hit_rt, y, text, cex = 0.65, col = "grey20",
                           bg = grDevices::adjustcolor("white", 0.8), max_steps = 2,
                           blocked = c(box$left, box$left + box$w,
                                       box$top - box$h, box$top))$placed
    graphics::points(hit_rt, y, pch = 21, col = "white",
                     bg = adduct_col$colour, cex = 1.1)
    do.call(graphics::legend, c(list("topright"), key))
    invisible(placed)
}

#' Plot the candidate formulas of one peak
#'
#' Draws the candidate formulas of one peak from [find_formulas()] by their
#' m/z error (ppm) and their ring-plus-double-bond equivalent (RDBE) on the
#' current device, each named where a label fits (those of smaller absolute
#' error first). When the candidates are scored by their isotope peaks
#' (columns `isotope_score` and `rank`), the colour and the size of a point
#' show its score and the rank-1 candidate is ringed in red.
#'
#' @param candidates A data frame of candidates such as [find_formulas()]
#'   returns, with columns `query`, `formula`, `ppm` and `rdbe`, and
#'   optionally `isotope_score` and `rank`.
#' @param query `NULL` (the default) or a single value of
#'   `candidates$query`: the peak to plot. `NULL` takes the peak with the
#'   most candidates (the smallest query on a tie).
#' @param limits `NULL` (the default) or a single number from 0 to 1e6: the
#'   search tolerance in ppm, drawn as dashed lines at `-limits` and
#'   `+limits`.
#' @param groups `NULL` (the default) or a vector with one value per row of
#'   `candidates`: a group for each candidate (say, the rules it passes),
#'   shown by its symbol and listed in a legend: filled for the first group
#'   (the first level of a factor, else the first value of the peak's rows),
#'   open for the second, then other shapes.
#' @param peaks `NULL` (the default), or the peak list the candidates were
#'   scored against by [score_isotopes()] (columns `mz`, `rt` and
#'   `intensity`; `query` is its row). With scored candidates, the device is
#'   then split: beside the candidates, one panel for each of the `top`
#'   best ranked shows the peaks observed within `rt_tolerance` of the
#'   peak (sticks up, relative to it) against the centroids the candidate
#'   predicts (sticks down, at 70,000, placed on the observed peak).
#' @param top The number of best ranked candidates drawn with `peaks`.
#' @param rt_tolerance With `peaks`, the retention time window of the
#'   observed peaks drawn, in the unit of `peaks$rt`.
#' @param ... Further graphical parameters for [graphics::plot()], such as
#'   `xlim`, `ylim`, `main` or `cex.main`.
#' @return Invisibly, a logical vector with one value per row of
#'   `candidates`: `TRUE` where the label was placed (`FALSE` for the rows
#'   of other peaks).
#' @seealso [plot_mass_errors()], [score_isotopes()].
#' @examples
#' candidates <- find_formulas(c(195.08773, 302.1497), ppm = 3,
#'                             elements = c(C = 25, H = 50, N = 6, O = 6, S = 1),
#'                             progress = FALSE)
#' file <- file.path(tempdir(), "candidates.png")
#' grDevices::png(file, width = 7, height = 5, units = "in", res = 120)
#' plot_candidates(candidates, limits = 3)
#' grDevices::dev.off()
#'
#' # the ten most intense peaks, their candidates scored by the isotope
#' # peaks beside them; the peak with the most candidates
#' top <- order(effluent_peaks$intensity, decreasing = TRUE)[1:10]
#' found <- find_formulas(effluent_peaks$mz[top], ppm = 3,
#'                        rules = c("rdbe", "senior"), progress = FALSE)
#' found$query <- top[found$query]
#' ranked <- score_isotopes(found, effluent_peaks)
#' grDevices::png(file, width = 7, height = 5, units = "in", res = 120)
#' plot_candidates(ranked, limits = 3)
#' grDevices::dev.off()
#'
#' # with the observed and predicted isotope peaks of the best three
#' grDevices::png(file, width = 10, height = 6, units = "in", res = 120)
#' plot_candidates(ranked, limits = 3, peaks = effluent_peaks)
#' grDevices::dev.off()
#' @export
plot_candidates <- function(candidates, query = NULL, limits = NULL, groups = NULL,
                            peaks = NULL, top = 3, rt_tolerance = 0.05, ...) {
    check_plot_table(candidates, "candidates", c("query", "formula", "ppm", "rdbe"))
    queries <- check_numeric_column(candidates, "candidates", "query", "candidates")
    ppm <- check_numeric_column(candidates, "candidates", "ppm", "candidates")
    rdbe <- check_numeric_column(candidates, "candidates", "rdbe", "candidates")
    text <- check_label_column(candidates, "candidates", "formula")
    if (!any(!is.na(queries))) {
        stop("`candidates` has no candidates to plot.", call. = FALSE)
    }
    if (is.null(query)) {
        counts <- table(queries)
        query <- as.numeric(names(counts)[which.max(counts)])
    } else {
        query <- check_number(query, "query")
        if (is.na(query) || !query %in% queries) {
            fail("query", sprintf("one of the queries of `candidates` (%s)",
                                  paste(utils::head(unique(queries[!is.na(queries)]), 5),
                                        collapse = ", ")), query)
        }
    }
    if (!is.null(limits)) limits <- check_number(limits, "limits", min = 0, max = 1e6)
    if (!is.null(groups) && (!is.atomic(groups) || length(groups) != nrow(candidates))) {
        fail("groups", sprintf("NULL or a vector of %d values, one per candidate",
                               nrow(candidates)), groups)
    }
    scored <- all(c("isotope_score", "rank") %in% names(candidates))
    if (scored) {
        score <- check_numeric_column(candidates, "candidates", "isotope_score", "candidates")
        rank <- check_numeric_column(candidates, "candidates", "rank", "candidates")
    }

    if (!is.null(peaks)) {
        check_plot_table(peaks, "peaks", c("mz", "rt", "intensity"))
        top <- check_number(top, "top", min = 1, max = 20, finite = TRUE)
        rt_tolerance <- check_number(rt_tolerance, "rt_tolerance", min = 0)
        if (query != trunc(query) || query < 1 || query > nrow(peaks)) {
            fail("query", sprintf("a row of `peaks` (1 to %d), as score_isotopes() takes it",
                                  nrow(peaks)), query)
        }
    }

    rows <- which(queries == query)
    if (!is.null(peaks) && scored) {
        leaders <- rows[order(rank[rows])][seq_len(min(top, length(rows)))]
        old <- graphics::par(no.readonly = TRUE)
        on.exit(graphics::par(old))
        graphics::layout(matrix(c(rep(1L, length(leaders)), seq_along(leaders) + 1L),
                                ncol = 2L),
                         widths = c(3, 2))
    }
    x <- ppm[rows]
    y <- rdbe[rows]
    ok <- is.finite(x) & is.finite(y)
    reach <- max(abs(c(x[ok], limits)), 0.5)
    draw_frame(x[ok], y[ok], list(...),
               xlim = c(-1, 1) * reach * 7 / 6, ylim = range(0, y[ok]) + c(-1, 2), las = 1,
               xlab = "m/z error (ppm)", ylab = "rings plus double bonds (RDBE)",
               main = sprintf("Candidate formulas of peak %s", format(query)),
               cex.main = 0.9, font.main = 1, .name = "candidates")
    if (!is.null(limits)) graphics::abline(v = c(-limits, limits), lty = 2, col = "grey40")

    key <- list(legend = character(0), pch = numeric(0), col = character(0),
                pt.cex = numeric(0), lwd = numeric(0))
    add_key <- function(legend, pch, col, pt.cex = 1.2, lwd = 1) {
        n <- length(legend)
        key$legend <<- c(key$legend, legend)
        key$pch <<- c(key$pch, rep_len(pch, n))
        key$col <<- c(key$col, rep_len(col, n))
        key$pt.cex <<- c(key$pt.cex, rep_len(pt.cex, n))
        key$lwd <<- c(key$lwd, rep_len(lwd, n))
    }
    pch <- rep(19, length(rows))
    col <- rep("#1b6ca8", length(rows))
    cex <- rep(1.2, length(rows))
    if (!is.null(groups)) {
        kinds <- if (is.factor(groups)) levels(groups[rows, drop = TRUE]) else
            unique(as.character(groups[rows]))
        group <- as.character(groups[rows])
        symbols <- rep_len(c(19, 1, 17, 2, 15, 0), length(kinds))
        colours <- rep_len(c("#1b6ca8", "grey35", "#d95f02", "#7570b3"), length(kinds))
        pch <- symbols[match(group, kinds)]
        if (!scored) col <- colours[match(group, kinds)]
        add_key(kinds, symbols, if (scored) "grey35" else colours, pt.cex = 1)
    }
    if (scored) {
        s <- score[rows]
        palette <- grDevices::hcl.colors(7, "Blues 3", rev = TRUE)[3:7]
        level <- findInterval(s, c(0.2, 0.4, 0.6, 0.8)) + 1L
        col <- ifelse(is.na(s), "grey60", palette[level])
        cex <- ifelse(is.na(s), 0.8, 0.8 + 1.2 * pmin(pmax(s, 0), 1))
        add_key(c("isotope score 0", "0.5", "1"), 19, palette[c(1, 3, 5)],
                pt.cex = c(0.8, 1.4, 2))
        add_key("rank 1", 1, "firebrick", pt.cex = 2.4, lwd = 2)
    }
    box <- NULL
    if (length(key$legend)) {
        legend_args <- list("topleft", legend = key$legend, pch = key$pch, col = key$col,
                            pt.cex = key$pt.cex, pt.lwd = key$lwd, bg = "white", cex = 0.8)
        box <- do.call(graphics::legend, c(legend_args, plot = FALSE))$rect
        box <- c(box$left, box$left + box$w, box$top - box$h, box$top)
    }
    placed <- rep(FALSE, nrow(candidates))
    placed[rows] <- place_labels(x, y, text[rows], cex = 0.75, priority = abs(x),
                                 blocked = box)$placed
    graphics::points(x, y, pch = pch, col = col, cex = cex)
    if (scored) {
        best <- which(rank[rows] == 1)
        graphics::points(x[best], y[best], pch = 1, col = "firebrick", cex = 2.4, lwd = 2)
    }
    if (length(key$legend)) do.call(graphics::legend, legend_args)
    if (!is.null(peaks) && scored) {
        adduct <- if (is.character(candidates$adduct)) candidates$adduct[leaders] else
            rep("[M+H]+", length(leaders))
        for (j in seq_along(leaders)) {
            i <- leaders[j]
            draw_isotope_sticks(peaks, query, text[i], adduct[j], rt_tolerance,
                                sprintf("%d. %s, score %s, %+.2f ppm", rank[i], text[i],
                                        format(round(score[i], 2)), ppm[i]))
        }
    }
    invisible(placed)
}

# One panel of sticks: the peaks of `peaks` within `rt_tolerance` of the
# peak `row`, from 0.5 below it to 0.5 above the last predicted centroid,
# up, relative to that peak; the centroids of `formula` with `adduct`
# (70,000), down, relative to their monoisotopic centroid, which is placed
# on the peak. The axis zooms on the isotope peaks; taller sticks are cut
# and labelled with their height.
draw_isotope_sticks <- function(peaks, row, formula, adduct, rt_tolerance, title) {
    predicted <- isotope_pattern(formula, adduct = adduct, resolution = 7e4)
    mono <- which(predicted$shift == 0L)[1L]
    mz <- peaks$mz[row]
    shift <- predicted$ion_mz - predicted$ion_mz[mono]
    height <- predicted$probability / predicted$probability[mono]
    reach <- max(shift, 2) + 0.5
    near <- which(abs(peaks$rt - peaks$rt[row]) <= rt_tolerance &
                      peaks$mz > mz - 0.5 & peaks$mz < mz + reach)
    observed <- peaks$intensity[near] / peaks$intensity[row]
    # zoomed on the isotope peaks: M (1) and anything taller is cut at the
    # top of the panel and marked there
    small <- c(observed[near != row], height[-mono])
    top <- max(0.02, small[small < 0.999]) * 1.2
    graphics::par(mar = c(3, 3.5, 1.8, 0.5), mgp = c(1.9, 0.6, 0))
    graphics::plot(NA, xlim = c(-0.5, reach), ylim = c(-1.1, 1.1) * top, las = 1,
                   xlab = sprintf("m/z - %.4f", mz), ylab = "intensity relative to M",
                   cex.axis = 0.75, cex.lab = 0.8)
    graphics::title(title, cex.main = 0.8, font.main = 1)
    graphics::abline(h = 0, col = "grey60")
    sticks <- function(x, y, col) {
        graphics::segments(x, 0, x, pmax(-top, pmin(top, y)), col = col, lwd = 2, lend = 1)
        cut <- abs(y) > top
        graphics::text(x[cut], sign(y[cut]) * top, sprintf("%.2g", abs(y[cut])),
                       pos = 4, cex = 0.65, col = col)
    }
    sticks(peaks$mz[near] - mz, observed, "#1b6ca8")
    sticks(shift, -height, "#d95f02")
    graphics::legend("topright", c("observed", "predicted"), col = c("#1b6ca8", "#d95f02"),
                     lwd = 2, bty = "n", cex = 0.7)
}

# Labels for points (x, y) on the current plot, drawn where they fit (see
# label_layout()), with a leader line from each point to a label that moved
# off its line, in `col`, and a box of colour `bg` behind each label unless
# `bg` is NA. Returns the layout invisibly.
place_labels <- function(x, y, labels, cex = 0.7, priority = seq_along(x),
                         col = "grey45", bg = NA, max_steps = 40, blocked = NULL) {
    at <- label_layout(x, y, labels, cex = cex, priority = priority,
                       max_steps = max_steps, blocked = blocked)
    moved <- at$placed & at$y != y
    if (!is.na(bg)) {
        with(at[at$placed, ], graphics::rect(x0, y0, x1, y1, col = bg, border = NA))
    }
    graphics::segments(x[moved], y[moved], at$x[moved], at$y[moved], col = col, lwd = 0.7)
    for (i in which(at$placed)) {
        graphics::text(at$x[i], at$y[i], labels[i], adj = c(1 - at$right[i], 0.5), cex = cex)
    }
    invisible(at)
}

# Where the labels of points (x, y) go on the current plot. Each label is
# tried beside its point, right then left, then 1, -1, 2, -2, ... up to
# `max_steps` lines above or below; it takes the first box that lies inside
# the plot region and overlaps no label placed before, no other point (a
# margin of about a character around each) and no rectangle of `blocked`
# (rows of x0, x1, y0, y1 in user coordinates). Points go in the order of
# `priority`, smallest first; a point with a coordinate that is not finite
# gets no label and blocks nothing. Text sizes come from the current
# device. Returns a data frame, one row per point: placed, x and y (the
# text's anchor: its left end when right is TRUE, else its right end),
# right, and the box x0, x1, y0, y1 (NA where not placed).
label_layout <- function(x, y, labels, cex = 0.7, priority = seq_along(x),
                         max_steps = 40, blocked = NULL) {
    usr <- graphics::par("usr")
    n <- length(x)
    labels <- as.character(labels)
    labels[is.na(labels)] <- ""
    w <- graphics::strwidth(labels, cex = cex)
    h <- 1.25 * graphics::strheight("Mg", cex = cex)
    off <- 0.6 * graphics::strwidth("m", cex = cex) + graphics::strwidth(" ", cex = cex)
    px <- 1.2 * graphics::strwidth("m", cex = cex)
    py <- 0.7 * graphics::strheight("M", cex = cex)
    finite <- is.finite(x) & is.finite(y)
    taken <- matrix(as.numeric(blocked), ncol = 4)
    free <- function(b, i) {
        others <- finite & seq_len(n) != i
        b[1] >= usr[1] && b[2] <= usr[2] && b[3] >= usr[3] && b[4] <= usr[4] &&
            !any(b[1] < taken[, 2] & b[2] > taken[, 1] &
                     b[3] < taken[, 4] & b[4] > taken[, 3]) &&
            !any(b[1] < x[others] + px & b[2] > x[others] - px &
                     b[3] < y[others] + py & b[4] > y[others] - py)
    }
    none <- rep(NA_real_, n)
    at <- data.frame(placed = rep(FALSE, n), x = none, y = none, right = rep(NA, n),
                     x0 = none, x1 = none, y0 = none, y1 = none)
    steps <- c(0, rbind(seq_len(max_steps), -seq_len(max_steps)))
    for (i in order(priority)) {
        if (!finite[i] || !nzchar(labels[i])) next
        for (k in steps) {
            ly <- y[i] + k * h
            right <- c(x[i] + off, x[i] + off + w[i], ly - h / 2, ly + h / 2)
            left <- c(x[i] - off - w[i], x[i] - off, ly - h / 2, ly + h / 2)
            is_right <- free(right, i)
            if (!is_right && !free(left, i)) next
            b <- if (is_right) right else left
            taken <- rbind(taken, b)
            at[i, ] <- list(TRUE, if (is_right) b[1] else b[2], ly, is_right,
                            b[1], b[2], b[3], b[4])
            break
        }
    }
    at
}

# Opens the plot of points (x, y) on the current device, with the graphical
# parameters `...` of the plot's own defaults overridden by those of the
# caller in `dots`. Draws the points themselves when `.points` is TRUE,
# else only the frame and axes. Values too far apart for the default axis
# limits are an error that names the table `.name`.
draw_frame <- function(x, y, dots, ..., .points = FALSE, .name) {
    args <- list(...)
    if (!all(is.finite(c(diff(args$xlim), diff(args$ylim))))) {
        stop(sprintf("`%s` holds values too far apart to plot.", .name), call. = FALSE)
    }
    args[names(dots)] <- dots
    if (!.points) args$type <- "n"
    if (!length(x)) {
        x <- args$xlim
        y <- args$ylim
        args$type <- "n"
    }
    do.call(graphics::plot, c(list(x, y), args))
}

# The range of the finite values x widened by `pad` of its width on each
# side; `empty` when there are none, one unit around a single value.
padded_range <- function(x, pad = 0, empty = c(0, 1)) {
    x <- x[is.finite(x)]
    if (!length(x)) return(empty)
    r <- range(x)
    if (r[1] == r[2]) return(r + c(-1, 1) * max(abs(r[1]) * 0.05, 0.5))
    r + c(-1, 1) * pad * diff(r)
}

# Refuses `table` unless it is a data frame with the columns `columns`.
check_plot_table <- function(table, name, columns) {
    if (!is.data.frame(table)) fail(name, "a data frame", table)
    absent <- setdiff(columns, names(table))
    if (length(absent)) {
        stop(sprintf("`%s` has no column %s; %s.", name, quote_values(absent),
                     describe_columns(table)), call. = FALSE)
    }
}

# The column `column` of `table` as text, one value per row; NULL when
# `column` is NULL. `arg` names the argument that gave the column name.
check_label_column <- function(table, name, column, arg = name) {
    if (is.null(column)) return(NULL)
    check_column_name(column, arg)
    check_plot_table(table, name, column)
    values <- table[[column]]
    if (!is.atomic(values) || length(values) != nrow(table)) {
        fail(sprintf("%s$%s", name, column),
             sprintf("a vector of %d labels, one per row", nrow(table)), values)
    }
    as.character(values)
}

# Colours of the adducts of hits: the distinct adducts (in the order of the
# levels of a factor, else sorted), their colours, and the colour of each
# row (grey for a missing adduct).
adduct_colours <- function(adduct) {
    if (!is.atomic(adduct)) fail("hits$adduct", "a vector of adducts", adduct)
    kinds <- if (is.factor(adduct)) levels(adduct) else sort(unique(adduct[!is.na(adduct)]))
    kinds <- as.character(kinds)
    palette <- rep_len(c("#1b6ca8", "#d95f02", "#1b9e77", "#7570b3", "#e7298a",
                         "#66a61e", "#e6ab02", "#a6761d"), length(kinds))
    index <- match(as.character(adduct), kinds)
    list(adduct = kinds, palette = palette,
         colour = ifelse(is.na(index), "grey50", palette[index]))
}

# Point sizes for intensities on a log scale: 0.5 at the power of ten at or
# below the smallest, 1.85 at the power of ten at or below the largest (at
# least one decade higher); and the powers of ten for a legend (at most 7)
# with their sizes.
intensity_sizes <- function(intensity, n) {
    positive <- intensity[is.finite(intensity) & intensity > 0]
    if (is.null(intensity) || !length(positive)) {
        return(list(size = rep(1.2, n), keys = integer(0), key_size = numeric(0)))
    }
    lo <- floor(log10(min(positive)))
    hi <- max(floor(log10(max(positive))), lo + 1)
    keys <- unique(round(seq(lo, hi, length.out = min(hi - lo + 1, 7))))
    scale <- function(v) 0.5 + 1.35 * (v - lo) / (hi - lo)
    size <- ifelse(is.finite(intensity) & intensity > 0,
                   scale(log10(pmax(intensity, 10^lo))), 0.5)
    list(size = size, keys = as.integer(keys), key_size = scale(keys))
}

# A horizontal legend without a box in the top margin of the plot, at its
# left or right end, its top 2.8 lines above the plot region.
margin_legend <- function(side, legend, ...) {
    usr <- graphics::par("usr")
    per_line <- graphics::par("mai")[3] / graphics::par("mar")[3]
    top <- graphics::grconvertY(graphics::grconvertY(usr[4], "user", "inches") +
                                    2.8 * per_line, "inches", "user")
    graphics::legend(if (side == "left") usr[1] else usr[2], top, legend = legend,
                     xjust = if (side == "left") 0 else 1, yjust = 1, xpd = NA,
                     horiz = TRUE, bty = "n", cex = 0.8, ...)
}

## Peakweaver's main job on the bundled data: annotate the LC-HRMS peak list
## of a wastewater treatment plant effluent (effluent_peaks, rt in minutes).
##  1. suspect screening of the micropollutants list as [M+H]+ and [M+Na]+;
##  2. m/z groups (5 ppm) as a column beside the peak list;
##  3. candidate formulas, with rules, for the most intense peaks that no
##     suspect explains;
##  4. three figures, written as PNG files to the working directory.
library(Peakweaver)

cat(nrow(effluent_peaks), "peaks,", nrow(micropollutants), "suspects\n")

## 1. Suspect screening: every suspect ion within 3 ppm, by m/z alone (the
## list has no reference retention times). The most intense peak of each
## suspect is its hit.
hits <- screen_suspects(effluent_peaks, micropollutants,
                        adducts = c("[M+H]+", "[M+Na]+"), ppm = 3)
best <- hits[order(hits$suspect, -hits$intensity), ]
best <- best[!duplicated(best$suspect), ]
best <- best[order(best$rt), ]
cat(nrow(hits), "matching peaks;", nrow(best), "of", nrow(micropollutants),
    "suspects found\n")
print(best[, c("suspect", "adduct", "rt", "mz", "ppm", "intensity")],
      row.names = FALSE, digits = 6)
cat("not found:", paste(setdiff(micropollutants$name, best$suspect),
                        collapse = ", "), "\n")

## 2. m/z groups beside the rows; the bundled data stay as they are.
grouped <- transform(effluent_peaks, group = group_mz(mz, ppm = 5))
size <- table(grouped$group)
cat(length(size), "m/z groups within 5 ppm;", sum(size > 1),
    "of them hold more than one peak\n")
stopifnot(identical(grouped[names(effluent_peaks)], effluent_peaks))

## 3. Candidate formulas (C H N O P S, [M+H]+, 3 ppm) for the ten most
## intense peaks that match no suspect ion, with four rules.
unexplained <- setdiff(seq_len(nrow(effluent_peaks)), hits$row)
top <- unexplained[order(effluent_peaks$intensity[unexplained],
                         decreasing = TRUE)][1:10]
candidates <- find_formulas(effluent_peaks$mz[top], ppm = 3,
                            rules = c("rdbe", "senior", "hnops", "ratios"),
                            progress = FALSE)
unknowns <- effluent_peaks[top, ]
unknowns$candidates <- tabulate(candidates$query, nbins = length(top))
unknowns$best <- candidates$formula[match(seq_along(top), candidates$query)]
cat("\nThe ten most intense unexplained peaks, with the number of candidate",
    "formulas\nand the one of smallest error:\n")
print(unknowns, row.names = FALSE)
cat("\nCandidates:\n")
candidates$peak_mz <- effluent_peaks$mz[top][candidates$query]
print(candidates[, c("peak_mz", "formula", "mz", "ppm", "rdbe")],
      row.names = FALSE)

## Which formula? The isotope peaks beside each unknown (same retention
## time, the spacings and relative intensities its formula predicts) rank
## its candidates; the best three of each, with their scores.
by_row <- candidates
by_row$query <- top[by_row$query]
ranked <- score_isotopes(by_row, effluent_peaks)
top_three <- ranked[ranked$rank <= 3, ]
top_three$peak_mz <- effluent_peaks$mz[top_three$query]
cat("\nThe best three candidates of each unknown by isotope fit (isotope peaks\n",
    "expected above the noise, found, and the M+1 ratio observed / predicted):\n", sep = "")
print(data.frame(peak_mz = top_three$peak_mz, rank = top_three$rank,
                 formula = top_three$formula, ppm = round(top_three$ppm, 2),
                 score = round(top_three$isotope_score, 2),
                 expected = top_three$isotopes_expected, found = top_three$isotopes_found,
                 m1 = round(top_three$m1_ratio, 2)), row.names = FALSE)

## 4. Figures. Labels go beside their points, or a few lines up or down
## with a leader line, never over another label or point.
place_labels <- function(x, y, labels, cex = 0.7, priority = seq_along(x),
                         col = "grey45", bg = NA, max_steps = 40) {
    usr <- par("usr")
    w <- strwidth(labels, cex = cex)
    h <- 1.25 * strheight("Mg", cex = cex)
    off <- 0.6 * strwidth("m", cex = cex) + strwidth(" ", cex = cex)
    px <- 1.2 * strwidth("m", cex = cex)      # other points: keep clear
    py <- 0.7 * strheight("M", cex = cex)
    taken <- matrix(numeric(0), 0, 4)         # x0, x1, y0, y1 of labels
    free <- function(b) {
        b[1] >= usr[1] && b[2] <= usr[2] && b[3] >= usr[3] && b[4] <= usr[4] &&
            !any(b[1] < taken[, 2] & b[2] > taken[, 1] &
                     b[3] < taken[, 4] & b[4] > taken[, 3]) &&
            !any(b[1] < x + px & b[2] > x - px & b[3] < y + py & b[4] > y - py &
                     seq_along(x) != i)
    }
    at <- matrix(NA_real_, length(x), 3)      # label x, label y, right?
    for (i in order(priority)) {
        for (k in c(0, rbind(seq_len(max_steps), -seq_len(max_steps)))) {
            ly <- y[i] + k * h
            right <- c(x[i] + off, x[i] + off + w[i], ly - h / 2, ly + h / 2)
            left <- c(x[i] - off - w[i], x[i] - off, ly - h / 2, ly + h / 2)
            if (free(right)) b <- right else if (free(left)) b <- left else next
            taken <- rbind(taken, b)
            at[i, ] <- c(if (identical(b, right)) b[1] else b[2], ly,
                         identical(b, right))
            break
        }
    }
    ok <- !is.na(at[, 1])
    moved <- ok & at[, 2] != y
    if (!is.na(bg)) {
        rect(taken[, 1], taken[, 3], taken[, 2], taken[, 4], col = bg,
             border = NA)
    }
    segments(x[moved], y[moved], at[moved, 1], at[moved, 2], col = col,
             lwd = 0.7)
    for (i in which(ok)) {
        text(at[i, 1], at[i, 2], labels[i], adj = c(1 - at[i, 3], 0.5),
             cex = cex)
    }
    invisible(ok)
}

adduct_col <- c("[M+H]+" = "#1b6ca8", "[M+Na]+" = "#d95f02")
point_size <- function(intensity) 0.5 + 0.45 * (log10(intensity) - 4)
figure <- function(file, height, draw) {
    png(file, width = 7, height = height, units = "in", res = 120)
    on.exit(dev.off())
    draw()
    cat("Wrote", file, "\n")
}

# (a) m/z error against retention time, every hit named, intensity as size
figure("peakweaver-mass-errors.png", 6, function() {
    par(mar = c(4.5, 4.5, 4.5, 1))
    plot(best$rt, best$ppm, type = "n", xlim = c(0, 16), ylim = c(-3.5, 3.5),
         xaxs = "i", las = 1, xlab = "retention time (min)",
         ylab = "m/z error (ppm)")
    abline(h = 0, col = "grey85")
    abline(h = c(-3, 3), lty = 2, col = "grey40")
    text(16, c(-3, 3), c("-3 ppm", "+3 ppm"), adj = c(1.1, -0.4), cex = 0.7,
         col = "grey30")
    labelled <- place_labels(best$rt, best$ppm, best$suspect,
                             priority = -abs(best$ppm))
    stopifnot(all(labelled))
    points(best$rt, best$ppm, pch = 21, col = "white",
           bg = adduct_col[best$adduct], cex = point_size(best$intensity))
    legend("topleft", inset = c(0, -0.13), xpd = NA, horiz = TRUE, bty = "n",
           legend = names(adduct_col), pch = 21, col = "white",
           pt.bg = adduct_col, pt.cex = 1.3, cex = 0.8, title = "hit as")
    legend("topright", inset = c(0, -0.13), xpd = NA, horiz = TRUE, bty = "n",
           legend = c("1e4", "1e5", "1e6", "1e7"), pch = 21, col = "white",
           pt.bg = "grey55", pt.cex = point_size(10^(4:7)), cex = 0.8,
           title = "intensity")
})

# (b) the peak map with the hits, named where a label fits near its point
figure("peakweaver-peak-map.png", 6.5, function() {
    par(mar = c(4.5, 4.5, 1, 1))
    plot(effluent_peaks$rt, log10(effluent_peaks$mz), pch = 16, cex = 0.3,
         col = "grey75", yaxt = "n", xlab = "retention time (min)",
         ylab = "m/z (log scale)")
    ticks <- c(100, 150, 200, 300, 400, 600, 800, 1000)
    axis(2, at = log10(ticks), labels = ticks, las = 1)
    place_labels(best$rt, log10(best$mz), best$suspect, cex = 0.65,
                 col = "grey20", bg = adjustcolor("white", 0.8), max_steps = 2)
    points(best$rt, log10(best$mz), pch = 21, col = "white",
           bg = adduct_col[best$adduct], cex = 1.1)
    legend("topright", legend = c("peak", paste("hit as", names(adduct_col))),
           pch = c(16, 21, 21), col = c("grey75", "white", "white"),
           pt.bg = c(NA, adduct_col), bg = "white", cex = 0.8)
})

# (c) the candidates of the unknown with the most of them: ppm error and RDBE
pick <- which.max(unknowns$candidates)
unknown <- unknowns[pick, ]
all_rdbe <- find_formulas(unknown$mz, ppm = 3, rules = "rdbe", progress = FALSE)
passes <- all_rdbe$formula %in% candidates$formula[candidates$query == pick]
figure("peakweaver-candidates.png", 5, function() {
    par(mar = c(4.5, 4.5, 2.5, 1))
    plot(all_rdbe$ppm, all_rdbe$rdbe, type = "n", xlim = c(-3.5, 3.5),
         ylim = range(0, all_rdbe$rdbe) + c(-1, 2), las = 1,
         xlab = "m/z error (ppm)", ylab = "rings plus double bonds (RDBE)",
         main = sprintf("Candidate formulas for m/z %.4f at %.2f min, [M+H]+",
                        unknown$mz, unknown$rt), cex.main = 0.9, font.main = 1)
    abline(v = c(-3, 3), lty = 2, col = "grey40")
    place_labels(all_rdbe$ppm, all_rdbe$rdbe, all_rdbe$formula, cex = 0.75,
                 priority = abs(all_rdbe$ppm))
    points(all_rdbe$ppm, all_rdbe$rdbe, pch = ifelse(passes, 19, 1),
           col = ifelse(passes, "#1b6ca8", "grey35"), cex = 1.2)
    legend("topleft", c("passes all four rules", "RDBE rule only"),
           pch = c(19, 1), col = c("#1b6ca8", "grey35"), bg = "white",
           cex = 0.8)
})

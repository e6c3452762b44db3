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

## The peaks of one compound: isotope peaks and adduct ions grouped into
## components, so that an isotope peak is not taken for an unknown.
components <- find_components(effluent_peaks, ppm = 3)
isotope_peak <- !is.na(components$peaks$isotope_role) & components$peaks$isotope_role != "M"
cat(nrow(components$components), "components;", sum(components$components$members > 1),
    "of them hold more than one peak;", sum(isotope_peak), "peaks are isotope peaks\n")

## 3. Candidate formulas (C H N O P S, [M+H]+, 3 ppm) for the ten most
## intense peaks that match no suspect ion and are no isotope peak of
## another, with four rules.
unexplained <- setdiff(which(!isotope_peak), hits$row)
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
cat("\nCandidates (mz measured, ion_mz theoretical):\n")
print(candidates[, c("mz", "adduct", "formula", "ion_mz", "ppm", "rdbe")],
      row.names = FALSE)

## Which formula? The isotope peaks beside each unknown (same retention
## time, the spacings and relative intensities its formula predicts) rank
## its candidates; the best three of each, with their scores.
by_row <- candidates
by_row$query <- top[by_row$query]
ranked <- score_isotopes(by_row, effluent_peaks)
top_three <- ranked[ranked$rank <= 3, ]
cat("\nThe best three candidates of each unknown by isotope fit (isotope peaks\n",
    "expected above the noise, found, and the M+1 ratio observed / predicted):\n", sep = "")
print(data.frame(peak_mz = top_three$mz, rank = top_three$rank,
                 formula = top_three$formula, ppm = round(top_three$ppm, 2),
                 score = round(top_three$isotope_score, 2),
                 expected = top_three$isotopes_expected, found = top_three$isotopes_found,
                 m1 = round(top_three$m1_ratio, 2)), row.names = FALSE)

## 4. Figures, drawn by plot_mass_errors(), plot_peak_map() and
## plot_candidates(). Labels go beside their points, or a few lines up or
## down with a leader line, never over another label or point.
figure <- function(file, height, draw) {
    png(file, width = 7, height = height, units = "in", res = 120)
    on.exit(dev.off())
    draw()
    cat("Wrote", file, "\n")
}

# (a) m/z error against retention time, every hit named, intensity as size
figure("peakweaver-mass-errors.png", 6, function() {
    par(mar = c(4.5, 4.5, 4.5, 1))
    labelled <- plot_mass_errors(best, limits = 3, xlim = c(0, 16), xaxs = "i")
    stopifnot(all(labelled))
})

# (b) the peak map with the hits, named where a label fits near its point
figure("peakweaver-peak-map.png", 6.5, function() {
    par(mar = c(4.5, 4.5, 1, 1))
    plot_peak_map(effluent_peaks, best)
})

# (c) the candidates of the unknown with the most of them: ppm error and
# RDBE, searched again with the RDBE rule alone
pick <- which.max(unknowns$candidates)
unknown <- unknowns[pick, ]
all_rdbe <- find_formulas(unknown$mz, ppm = 3, rules = "rdbe", progress = FALSE)
passes <- all_rdbe$formula %in% candidates$formula[candidates$query == pick]
figure("peakweaver-candidates.png", 5, function() {
    par(mar = c(4.5, 4.5, 2.5, 1))
    plot_candidates(all_rdbe, limits = 3,
                    groups = factor(passes, c(TRUE, FALSE),
                                    c("passes all four rules", "RDBE rule only")),
                    main = sprintf("Candidate formulas for m/z %.4f at %.2f min, [M+H]+",
                                   unknown$mz, unknown$rt))
})

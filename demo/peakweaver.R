## Peakweaver's main job on the bundled data: annotate the LC-HRMS peak list
## of a wastewater treatment plant effluent (effluent_peaks, rt in minutes).
##  1. the peaks of one compound (isotope peaks, adduct ions, in-source
##     fragments) grouped into components, and how many peaks the grouping explains;
##  2. suspect screening of the micropollutants list as [M+H]+ and [M+Na]+,
##     once per component, at its main ion with its known adduct;
##  3. m/z groups (5 ppm) as a column beside the peak list;
##  4. candidate formulas, with rules, for the most intense components that
##     no suspect explains, ranked by their own isotope peaks;
##  5. three figures, written as PNG files to the working directory.
library(Peakweaver)

cat(nrow(effluent_peaks), "peaks,", nrow(micropollutants), "suspects\n")

## 1. Components: the isotope peaks, adduct ions and in-source fragments of
## each compound, so that none of them is taken for an unknown.
losses <- c("H2O", "NH3", "CO2", "HCOOH")
components <- find_components(effluent_peaks, ppm = 3, losses = losses)
grouped <- components$peaks
members <- components$components$members
isotope_peak <- !is.na(grouped$isotope_role) & grouped$isotope_role != "M"
fragment <- !isotope_peak &
    grepl(sprintf("-(%s)(\\]|$)", paste(losses, collapse = "|")), grouped$role)
cat(sprintf("%d components, %d of them with more than one peak\n", length(members),
            sum(members > 1)))
cat(sprintf("%d of %d peaks are isotopologues, adduct ions or in-source fragments of another peak (%d isotope peaks, %d further adduct ions, %d fragments)\n",
            sum(members) - length(members), nrow(grouped), sum(isotope_peak),
            sum(members) - length(members) - sum(isotope_peak) - sum(fragment),
            sum(fragment)))

## 2. Suspect screening: every suspect ion within 3 ppm, by m/z alone (the
## list has no reference retention times), once per component. The most
## intense hit of each suspect is its hit.
hits <- screen_suspects(grouped, micropollutants, adducts = c("[M+H]+", "[M+Na]+"),
                        ppm = 3, keep = "component")
best <- hits[order(hits$suspect, -hits$intensity), ]
best <- best[!duplicated(best$suspect), ]
best <- best[order(best$rt), ]
cat(nrow(hits), "matching components;", nrow(best), "of", nrow(micropollutants),
    "suspects found\n")
print(best[, c("suspect", "adduct", "rt", "mz", "ppm", "intensity")],
      row.names = FALSE, digits = 6)
cat("not found:", paste(setdiff(micropollutants$name, best$suspect),
                        collapse = ", "), "\n")

## 3. m/z groups beside the rows; the bundled data stay as they are.
by_mz <- transform(effluent_peaks, group = group_mz(mz, ppm = 5))
size <- table(by_mz$group)
cat(length(size), "m/z groups within 5 ppm;", sum(size > 1),
    "of them hold more than one peak\n")
stopifnot(identical(by_mz[names(effluent_peaks)], effluent_peaks))

## 4. Candidate formulas (C H N O P S, 3 ppm) for the ten most intense
## components that no suspect explains, each searched once at its main ion
## with its own adduct where the grouping found one ([M+H]+ otherwise),
## with four rules, and ranked by the component's isotope peaks (same
## retention time, the spacings and relative intensities each formula
## predicts).
by_component <- components$components
unexplained <- by_component[!by_component$component %in% hits$component, ]
top <- unexplained$component[order(effluent_peaks$intensity[unexplained$main_ion],
                                   decreasing = TRUE)][1:10]
chosen <- grouped[grouped$component %in% top, ]
candidates <- find_formulas(chosen, ppm = 3, rules = c("rdbe", "senior", "hnops", "ratios"),
                            keep = "component", progress = FALSE)
unknowns <- grouped[by_component$main_ion[top], c("mz", "intensity", "rt", "component",
                                                  "adduct")]
unknowns$members <- by_component$members[top]
unknowns$candidates <- tabulate(match(candidates$component, top), nbins = length(top))
unknowns$best <- candidates$formula[match(top, candidates$component)]
cat("\nThe ten most intense components that no suspect explains, with the number",
    "of\ncandidate formulas and the best by isotope fit:\n")
print(unknowns, row.names = FALSE)

top_three <- candidates[candidates$rank <= 3, ]
cat("\nThe best three candidates of each by isotope fit (isotope peaks expected\n",
    "above the noise, found, and the M+1 ratio observed / predicted):\n", sep = "")
print(data.frame(peak_mz = top_three$mz, adduct = top_three$adduct,
                 rank = top_three$rank, formula = top_three$formula,
                 ppm = round(top_three$ppm, 2), score = round(top_three$isotope_score, 2),
                 expected = top_three$isotopes_expected, found = top_three$isotopes_found,
                 m1 = round(top_three$m1_ratio, 2)), row.names = FALSE)

## 5. Figures, drawn by plot_mass_errors(), plot_peak_map() and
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
# RDBE, searched again with the RDBE rule alone and scored by their isotope
# peaks; beside them, the peaks observed with it (up) against those the
# best three candidates predict (down)
pick <- which.max(unknowns$candidates)
unknown <- unknowns[pick, ]
ion <- if (is.na(unknown$adduct)) "[M+H]+" else unknown$adduct
all_rdbe <- find_formulas(unknown$mz, ppm = 3, rules = "rdbe", adduct = ion, progress = FALSE)
all_rdbe$query <- rep(by_component$main_ion[top[pick]], nrow(all_rdbe))
all_rdbe <- score_isotopes(all_rdbe, effluent_peaks)
passes <- all_rdbe$formula %in% candidates$formula[candidates$component == unknown$component]
figure("peakweaver-candidates.png", 6, function() {
    par(mar = c(4.5, 4.5, 2.5, 1))
    plot_candidates(all_rdbe, limits = 3, peaks = effluent_peaks,
                    groups = factor(passes, c(TRUE, FALSE),
                                    c("passes all four rules", "RDBE rule only")),
                    main = sprintf("Candidate formulas for m/z %.4f at %.2f min, %s",
                                   unknown$mz, unknown$rt, ion))
})

# group_isotopes() on a simulated peak list: the [M+H]+ isotope patterns of
# known compounds (the micropollutants plus some halogenated and sulfur
# compounds), centroided at a resolving power of 70,000 (Orbitrap scaling),
# with 10 % intensity noise and m/z errors of up to 2 ppm, peaks under the
# detection limit of effluent_peaks removed, mixed into effluent_peaks.
# Prints the precision and recall of the isotope assignments, and the times
# of group_isotopes(), group_adducts() and find_components() on
# effluent_peaks alone. Run from the package root
# after installing:
#   Rscript bench/components.R
library(Peakweaver)
source("bench/common.R")

set.seed(1)
formulas <- unique(c(micropollutants$formula,
                     "C6H4Cl2", "C12H8Cl2O", "C9H7Br2N", "C10H15BrS", "C7H5Cl3O",
                     "C14H9Cl5", "C13H11BrN2O", "C15H22N2O3S"))
height <- 10^runif(length(formulas), 4.5, 7)
rt <- runif(length(formulas), 1, 20)
pattern <- isotope_pattern(formulas, adduct = "[M+H]+", threshold = 1e-3,
                           resolution = 70000)
# abundance relative to the compound's monoisotopic peak
mono <- pattern$abundance[pattern$shift == 0][match(pattern$query,
                                                    pattern$query[pattern$shift == 0])]
simulated <- data.frame(
    mz = pattern$ion_mz * (1 + runif(nrow(pattern), -2e-6, 2e-6)),
    intensity = height[pattern$query] * pattern$abundance / mono *
        (1 + rnorm(nrow(pattern), sd = 0.1)),
    rt = rt[pattern$query],
    compound = pattern$query, shift = pattern$shift,
    relative = pattern$abundance / mono)
simulated <- simulated[simulated$intensity >= min(effluent_peaks$intensity), ]
background <- data.frame(effluent_peaks, compound = NA, shift = NA, relative = NA)
peaks <- rbind(background, simulated)

# Recall: the simulated isotopologues (all, or those of at least 5 % of
# their compound's monoisotopic peak) put in the group of that peak.
# Precision: of the isotopologue roles given to a simulated peak or with a
# simulated parent, those right (same compound, parent its monoisotopic
# peak); roles among background peaks alone have no known truth and are
# left out.
measure <- function(ppm) {
    found <- group_isotopes(peaks, ppm = ppm)
    sim <- which(!is.na(peaks$compound))
    mono_row <- sim[peaks$shift[sim] == 0][match(peaks$compound[sim],
                                                 peaks$compound[sim][peaks$shift[sim] == 0])]
    isotopologue <- sim[peaks$shift[sim] > 0]
    truth_parent <- setNames(mono_row[peaks$shift[sim] > 0], isotopologue)
    # assignments of an isotopologue role that involve a simulated peak
    assigned <- which(!is.na(found$isotope_role) & found$isotope_role != "M" &
                          (!is.na(peaks$compound) | !is.na(peaks$compound[found$parent])))
    correct <- !is.na(truth_parent[as.character(assigned)]) &
        truth_parent[as.character(assigned)] %in% found$parent[assigned] &
        truth_parent[as.character(assigned)] == found$parent[assigned]
    rows <- list()
    for (floor in c(0, 0.05)) {
        keep <- isotopologue[peaks$relative[isotopologue] >= floor]
        hit <- !is.na(found$parent[keep]) & found$parent[keep] == truth_parent[as.character(keep)]
        strong <- assigned[is.na(peaks$relative[assigned]) | peaks$relative[assigned] >= floor]
        ok <- correct[match(strong, assigned)]
        rows[[length(rows) + 1L]] <- data.frame(
            ppm = ppm, isotopologues = sprintf(">= %g of M", floor),
            true = length(keep), found = sum(hit), assigned = length(strong),
            recall = round(mean(hit), 3), precision = round(mean(ok), 3))
    }
    do.call(rbind, rows)
}
cat(sprintf("%d compounds, %d simulated peaks among %d peaks of effluent_peaks\n",
            length(formulas), nrow(simulated), nrow(effluent_peaks)))
print(do.call(rbind, lapply(c(3, 5), measure)), row.names = FALSE)

times <- time_alternately(list(group_isotopes = function() group_isotopes(effluent_peaks),
                               group_adducts = function() group_adducts(effluent_peaks),
                               find_components = function() find_components(effluent_peaks)),
                          reps = 7)
cat(sprintf("\non effluent_peaks (%d peaks), median of %d runs:\n", nrow(effluent_peaks),
            nrow(times)))
print(data.frame(routine = colnames(times), seconds = apply(times, 2, median)),
      row.names = FALSE)
cat(machine_line(), "\n")

## Peakweaver on the bundled data: a real LC-HRMS peak list of a wastewater
## treatment plant effluent (effluent_peaks, rt in minutes) and a suspect
## list of common micropollutants with their [M+H]+ m/z (micropollutants).
library(Peakweaver)

cat(nrow(effluent_peaks), "peaks,", nrow(micropollutants), "suspects\n")

## ppm windows and spreads
mz_range(195.08765, 5)           # the 5 ppm window around caffeine's [M+H]+
mz_ppm(195.08765, 195.08770)     # spread of two m/z values, in ppm

## Group repeated m/z values: peaks whose m/z differ by at most 0.002 from
## their neighbour. mz_vec_aggregate() sorts a double vector in place, so it
## gets a sorted copy here and the group numbers line up with it.
mz <- sort(effluent_peaks$mz)
groups <- mz_vec_aggregate(mz, 0.002)
sizes <- table(groups)
cat(max(groups), "m/z groups;", sum(sizes > 1), "of them hold more than one peak\n")
head(split(mz, groups)[sizes > 2], 3)

## Suspect screening: match the suspects' [M+H]+ m/z within 3 ppm. The list
## carries no reference retention times, so the retention-time window covers
## the whole 0-25.5 min run.
suspects <- data.frame(micropollutants, rt = 12.75)
pairs <- match_tables(suspects, effluent_peaks, ppm = 3, rt_tolerance = 12.75)
hits <- data.frame(
    compound  = suspects$name[pairs$dbid],
    mz        = effluent_peaks$mz[pairs$expid],
    rt        = effluent_peaks$rt[pairs$expid],
    intensity = effluent_peaks$intensity[pairs$expid],
    ppm_error = (effluent_peaks$mz[pairs$expid] - suspects$mz[pairs$dbid]) /
        suspects$mz[pairs$dbid] * 1e6)
hits <- hits[order(hits$compound, -hits$intensity), ]
cat(length(unique(hits$compound)), "of", nrow(suspects), "suspects have a peak within 3 ppm\n")
print(hits[!duplicated(hits$compound), ], row.names = FALSE, digits = 7)

## Binary range search in the sorted m/z values (0-based positions)
get_range(mz, 195.0870, 195.0884)

## Combinations of three m/z values and the gap of the first two
combn_cpp(c(120.0555, 134.0712, 195.0877, 237.1024), 3)

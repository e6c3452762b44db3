# match_features() at 100,000 x 200,000 rows (5 ppm, rt 10) against the
# data.table non-equi join route giving the same data frame, and against
# R's order() on both m/z columns.
# Run from the package root after installing: Rscript bench/match_features.R
suppressPackageStartupMessages({
    library(Peakweaver)
    library(data.table)
})
source("bench/common.R")

set.seed(20240608)
features <- random_table(100000)
reference <- random_table(200000)
ppm <- 5
rt_tolerance <- 10

x_dt <- as.data.table(features)[, row := .I]
ref_dt <- as.data.table(reference)[, ref_row := .I]
data_table_route <- function() {
    windows <- ref_dt[, .(ref_row, ref_mz = mz, ref_rt = rt,
                          lo = mz - (ppm * mz / 1e6), hi = mz + (ppm * mz / 1e6))]
    joined <- x_dt[windows, on = .(mz >= lo, mz <= hi), nomatch = NULL,
                   .(row = x.row, ref_row = i.ref_row, mz = x.mz, ref_mz = i.ref_mz,
                     rt = x.rt, ref_rt = i.ref_rt)]
    joined <- joined[abs(mz - ref_mz) <= ppm * ref_mz / 1e6 &
                         abs(rt - ref_rt) <= rt_tolerance]
    joined[, ppm := (mz - ref_mz) / ref_mz * 1e6]
    joined[, rt_diff := rt - ref_rt]
    setcolorder(joined, c("row", "ref_row", "mz", "ref_mz", "ppm", "rt", "ref_rt", "rt_diff"))
    setorderv(joined[, abs_ppm := abs(ppm)], c("row", "abs_ppm", "ref_row"))
    joined[, abs_ppm := NULL]
    setDF(joined)
    joined
}
ours_route <- function() match_features(features, reference, ppm = ppm,
                                        rt_tolerance = rt_tolerance)
order_route <- function() list(order(features$mz), order(reference$mz))

ours <- ours_route()
theirs <- data_table_route()
attr(theirs, "index") <- NULL
stopifnot(nrow(ours) > 0, identical(as.data.frame(ours), theirs))

times <- time_alternately(list(match_features = ours_route,
                               `order() x2` = order_route,
                               data.table = data_table_route), reps = 7)
medians <- apply(times, 2, stats::median)
print_bench(times, peer = "order() x2",
            title = sprintf("match_features: %d x %d rows, %g ppm, rt %g; %d pairs (targets: <= 2x order() x2, >= 5x faster than data.table)",
                            nrow(features), nrow(reference), ppm, rt_tolerance, nrow(ours)))
cat(sprintf("data.table / match_features: %.1fx\n",
            medians[["data.table"]] / medians[["match_features"]]))

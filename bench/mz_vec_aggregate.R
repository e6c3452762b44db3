# Grouping of 10 million m/z values: mz_vec_aggregate() against the base R
# route cumsum(c(TRUE, diff(sort(x)) > tol)) and against data.table's fsort()
# followed by the same cumsum(diff); the copy of the input (x + 0) is shown
# as a floor.
# Run from the package root after installing: Rscript bench/mz_vec_aggregate.R
suppressPackageStartupMessages({
    library(Peakweaver)
    library(data.table)
})
source("bench/common.R")

n <- 1e7
tol <- 0.001
set.seed(20240601)
mz <- runif(n, 100, 1000)

base_route <- function() cumsum(c(TRUE, diff(sort(mz)) > tol))
fsort_route <- function() cumsum(c(TRUE, diff(fsort(mz)) > tol))
ours_route <- function() mz_vec_aggregate(mz, tol)
# in place: the copy it sorts is made inside the timed call, so the time
# includes that copy; it is what a caller that owns a copy pays plus the copy.
in_place_route <- function() {
    x <- mz + 0
    mz_vec_aggregate(x, tol, in_place = TRUE)
}
copy_route <- function() mz + 0

ours <- ours_route()
stopifnot(identical(ours, as.double(base_route())),
          identical(ours, as.double(fsort_route())),
          identical(ours, in_place_route()),
          identical(mz, { set.seed(20240601); runif(n, 100, 1000) }))

times <- time_alternately(list(mz_vec_aggregate = ours_route,
                               `copy + in_place` = in_place_route,
                               `base R` = base_route,
                               `fsort()` = fsort_route,
                               `x + 0 (copy)` = copy_route), reps = 5)
medians <- apply(times, 2, stats::median)
print_bench(times, peer = "mz_vec_aggregate",
            title = sprintf("mz_vec_aggregate: n = %g uniform in 100..1000, tolerance %g (targets: base R >= 4x, fsort() >= 2x)",
                            n, tol))
cat(sprintf("base R / mz_vec_aggregate: %.2fx; fsort() route / mz_vec_aggregate: %.2fx; copy alone: %.2f of mz_vec_aggregate\n",
            medians[["base R"]] / medians[["mz_vec_aggregate"]],
            medians[["fsort()"]] / medians[["mz_vec_aggregate"]],
            medians[["x + 0 (copy)"]] / medians[["mz_vec_aggregate"]]))

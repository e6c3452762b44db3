# group_mz() on 10 million m/z values against mz_vec_aggregate() (which
# answers in sorted order) and against the base R route that gives the same
# answer in the order of the input.
# Run from the package root after installing: Rscript bench/group_mz.R
library(Peakweaver)
source("bench/common.R")

n <- 1e7
tol <- 0.001
set.seed(20240602)
mz <- runif(n, 100, 1000)

base_route <- function() {
    o <- order(mz)
    groups <- integer(n)
    groups[o] <- cumsum(c(TRUE, diff(mz[o]) > tol))
    groups
}
ours <- group_mz(mz, 0, tolerance = tol)
stopifnot(identical(ours, base_route()),
          identical(as.double(sort(ours)), mz_vec_aggregate(mz, tol)))

times <- time_alternately(list(group_mz = function() group_mz(mz, 0, tolerance = tol),
                               mz_vec_aggregate = function() mz_vec_aggregate(mz, tol),
                               `base R (order)` = base_route), reps = 5)
print_bench(times, peer = "mz_vec_aggregate",
            title = sprintf("group_mz: n = %g uniform in 100..1000, tolerance %g (target: <= 1.3x mz_vec_aggregate)",
                            n, tol))

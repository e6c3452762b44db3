# combn_cpp against utils::combn and RcppAlgos::comboGeneral, each of the peers
# followed by the |first - second| column built in R, for 5 of 40 values
# (658,008 rows). Run from the package root after installing:
#   Rscript bench/combn.R
suppressPackageStartupMessages(library(Peakweaver))
source("bench/common.R")

set.seed(40)
# comboGeneral treats its input as a set and sorts it, so sorted distinct
# values keep all three routes on the same rows.
x <- sort(runif(40, 100, 1000))
k <- 5L

with_gap <- function(m) cbind(m, abs(m[, 1] - m[, 2]), deparse.level = 0)

routes <- list(
    combn_cpp = function() combn_cpp(x, k),
    "utils::combn + gap" = function() with_gap(t(utils::combn(x, k)))
)
if (requireNamespace("RcppAlgos", quietly = TRUE)) {
    routes[["RcppAlgos::comboGeneral + gap"]] <- function() with_gap(RcppAlgos::comboGeneral(x, k))
} else {
    message("RcppAlgos is not installed: its row is skipped.")
}

# Identical matrices first.
reference <- routes$combn_cpp()
stopifnot(identical(dim(reference), c(as.integer(choose(40, k)), k + 1L)))
for (name in names(routes)[-1]) {
    if (!identical(routes[[name]](), reference)) stop(name, " gives a different matrix")
}

times <- time_alternately(routes, reps = 11)
print_bench(times, peer = "combn_cpp",
            title = sprintf("combn_cpp(x, %d), length(x) = %d, %d rows; ratios against combn_cpp",
                            k, length(x), nrow(reference)))

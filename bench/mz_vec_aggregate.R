# Grouping of 10 million m/z values: mz_vec_aggregate() against the base R
# route cumsum(c(TRUE, diff(sort(x)) > tol)).
# Run from the package root after installing: Rscript bench/mz_vec_aggregate.R
library(Peakweaver)

n <- 1e7
tol <- 0.001
reps <- 7
set.seed(20240601)
mz <- runif(n, 100, 1000)

base_route <- function(x, tol) cumsum(c(TRUE, diff(sort(x)) > tol))

# Each run gets a fresh copy, because mz_vec_aggregate() sorts its argument
# in place; the copy is made outside the timed expression on both sides.
fresh_copy <- function() mz + 0

x <- fresh_copy()
ours <- mz_vec_aggregate(x, tol)
theirs <- base_route(fresh_copy(), tol)
stopifnot(identical(ours, as.double(theirs)),
          identical(x, sort(mz)))
rm(x, ours, theirs)

elapsed <- function(expr) {
    t <- system.time(expr, gcFirst = TRUE)
    t[["elapsed"]]
}

times <- matrix(NA_real_, reps, 2, dimnames = list(NULL, c("mz_vec_aggregate", "base R")))
for (r in seq_len(reps)) {
    x <- fresh_copy()
    times[r, 1] <- elapsed(mz_vec_aggregate(x, tol))
    x <- fresh_copy()
    times[r, 2] <- elapsed(base_route(x, tol))
}
rm(x)

med <- apply(times, 2, median)
cat(sprintf("mz_vec_aggregate: n = %g uniform in 100..1000, tolerance %g, %d runs each, interleaved\n",
            n, tol, reps))
cat("machine: 2 cores\n")
print(data.frame(route = names(med), median_s = round(med, 3),
                 ratio_vs_base_R = round(med[["base R"]] / med, 2),
                 row.names = NULL), row.names = FALSE)

# Slow reference for mz_vec_aggregate: R's own sort (NA and NaN last, in the
# order they came), then one comparison per neighbouring pair; the missing
# values form one group after the last group of numbers.
aggregate_oracle <- function(x, tol) {
    sorted <- sort(as.double(x), na.last = TRUE)
    numbers <- sorted[!is.na(sorted)]
    groups <- numeric(length(sorted))
    group <- 0
    for (i in seq_along(numbers)) {
        if (i == 1 || isTRUE(numbers[i] - numbers[i - 1] > tol)) group <- group + 1
        groups[i] <- group
    }
    groups[is.na(sorted)] <- group + 1
    list(sorted = sorted, groups = groups)
}

# Seeded inputs that stress the sort: ties, signed zeros, infinities, NA and
# NaN, whole numbers and values a few ulps apart (whose keys share most
# digits, so the sort skips passes and may end in either buffer).
aggregate_inputs <- function(seed) {
    set.seed(seed)
    n <- sample(c(0:5, 50, 1000, 20000), 1)
    x <- switch(seed %% 4 + 1,
        runif(n, 100, 1000),
        round(rnorm(n, sd = 3), 1),
        sample(0:2000, n, replace = TRUE) + 0,
        1 + sample(-50:50, n, replace = TRUE) * .Machine$double.eps)
    # every third seed: about a tenth of the values replaced by extremes
    if (seed %% 3 == 0) {
        specials <- c(-Inf, Inf, NA, NaN, 0, -0, .Machine$double.xmin,
                      -.Machine$double.xmax, .Machine$double.xmax)
        hit <- runif(n) < 0.1
        x[hit] <- specials[sample.int(length(specials), sum(hit), replace = TRUE)]
    }
    list(x = x, tol = sample(c(0, 0.05, 0.5, 1, 2 * .Machine$double.eps), 1))
}

# Slow, obviously correct references for match_features() and group_mz().

# Every pair of rows of x and ref, tested one by one with the condition as
# the documentation states it; then ordered by row, |ppm|, ref_row.
match_features_oracle <- function(x_mz, ref_mz, ppm = 5, mz_tolerance = 0,
                                  x_rt = NULL, ref_rt = NULL, rt_tolerance = Inf,
                                  closest = FALSE) {
    use_rt <- !is.null(x_rt) && is.finite(rt_tolerance)
    rows <- integer()
    ref_rows <- integer()
    for (i in seq_along(x_mz)) {
        for (j in seq_along(ref_mz)) {
            inside <- abs(x_mz[i] - ref_mz[j]) <= ppm * ref_mz[j] / 1e6 + mz_tolerance
            if (use_rt) inside <- inside && abs(x_rt[i] - ref_rt[j]) <= rt_tolerance
            if (isTRUE(inside)) {
                rows <- c(rows, i)
                ref_rows <- c(ref_rows, j)
            }
        }
    }
    result <- data.frame(row = rows, ref_row = ref_rows, mz = as.double(x_mz[rows]),
                         ref_mz = as.double(ref_mz[ref_rows]))
    result$ppm <- (result$mz - result$ref_mz) / result$ref_mz * 1e6
    if (use_rt) {
        result$rt <- as.double(x_rt[rows])
        result$ref_rt <- as.double(ref_rt[ref_rows])
        result$rt_diff <- result$rt - result$ref_rt
    }
    result <- result[order(result$row, abs(result$ppm), result$ref_row), , drop = FALSE]
    if (closest) result <- result[!duplicated(result$row), , drop = FALSE]
    rownames(result) <- NULL
    result
}

# Group numbers by the stated rule: sort the numbers, walk the neighbours,
# join on equality or a gap within tolerance + ppm * larger / 1e6 (never to
# an infinite value), then put each number back at its place. The arguments
# in the order of group_mz().
group_mz_oracle <- function(mz, ppm, tolerance = 0) {
    where <- which(!is.na(mz))
    where <- where[order(mz[where])]
    sorted <- as.double(mz[where])
    groups <- integer(length(sorted))
    for (i in seq_along(sorted)) {
        joins <- i > 1 && (sorted[i] == sorted[i - 1] ||
            is.finite(sorted[i]) && is.finite(sorted[i - 1]) &&
            sorted[i] - sorted[i - 1] <= tolerance + ppm * sorted[i] / 1e6)
        groups[i] <- if (i == 1) 1L else groups[i - 1] + if (joins) 0L else 1L
    }
    result <- rep(NA_integer_, length(mz))
    result[where] <- groups
    result
}

# Seeded feature tables: m/z drawn from a few centres with offsets that land
# on, just inside and just outside the ppm windows, ties, the odd NA and
# special value; coarse retention times with NA.
random_feature_tables <- function(seed, special = FALSE) {
    set.seed(seed)
    centres <- round(runif(5, 100, 1000), 3)
    offsets <- c(0, 1, -1, 5, -5, 5.0001, -4.9999, 20) * 1e-6
    pool <- c(outer(centres, 1 + offsets))
    if (special) pool <- c(pool, NA, NaN, 0, -0, -3, Inf, -Inf, 1e308)
    draw <- function(n) {
        list(mz = sample(pool, n, replace = TRUE),
             rt = sample(c(0, 0.5, 1, 2, NA), n, replace = TRUE,
                         prob = c(3, 3, 3, 3, 1)))
    }
    sizes <- sample(0:40, 2, replace = TRUE)
    list(x = draw(sizes[1]), ref = draw(sizes[2]),
         ppm = sample(c(0, 1, 5, 20), 1), mz_tolerance = sample(c(0, 0, 1e-3), 1),
         rt_tolerance = sample(c(0, 0.5, 1, Inf), 1))
}

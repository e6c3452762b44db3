# Slow, obviously correct references for the table matcher.

# Ranks of m/z values: ascending, NA and NaN last, ties by row.
rank_rows <- function(mz) {
    order(is.na(mz), ifelse(is.na(mz), 0, mz), seq_along(mz))
}

# Every pair of rows whose m/z and retention time lie in the closed windows
# of the reference row (the table with fewer rows, db_table on a tie),
# ordered by reference rank, then search rank. A search m/z is inside when it
# is at least mzmin and not above mzmax: an upper end that is NaN (Inf minus
# Inf, from an infinite m/z and a negative ppm) stops nothing.
# Written with R's arithmetic over every pair: no sort, no sweep.
match_tables_oracle <- function(db_table, exp_table, ppm, rt_tol) {
    db_is_reference <- nrow(exp_table) >= nrow(db_table)
    reference <- if (db_is_reference) db_table else exp_table
    search <- if (db_is_reference) exp_table else db_table
    search_ranked <- rank_rows(search$mz)
    reference_rows <- integer()
    search_rows <- integer()
    for (i in rank_rows(reference$mz)) {
        half_width <- ppm * reference$mz[i] / 1000000
        mzmin <- reference$mz[i] - half_width
        mzmax <- reference$mz[i] + half_width
        x <- search$mz[search_ranked]
        y <- search$rt[search_ranked]
        above <- x > mzmax
        inside <- x >= mzmin & !(above & !is.na(above)) &
            y >= reference$rt[i] - rt_tol & y <= reference$rt[i] + rt_tol
        hits <- search_ranked[which(inside)]
        reference_rows <- c(reference_rows, rep(i, length(hits)))
        search_rows <- c(search_rows, hits)
    }
    if (db_is_reference) {
        data.frame(dbid = reference_rows, expid = search_rows)
    } else {
        data.frame(dbid = search_rows, expid = reference_rows)
    }
}

call_match_tables <- function(db_table, exp_table, ppm, rt_tol, verbose = FALSE) {
    call_entry("match_tables", db_table, exp_table, ppm, rt_tol, verbose)
}

# Two small tables whose m/z values repeat and sit exactly on the window ends
# of other rows, with whole-number retention times that sit on the
# retention-time window ends; optionally with NA and NaN sprinkled in.
random_tables <- function(seed, max_rows = 25, with_nan = FALSE,
                          rows = sample(0:max_rows, 2, replace = TRUE)) {
    set.seed(seed)
    force(rows)
    ppm <- sample(c(0, 5, 10, 50), 1)
    base <- round(runif(4, 100, 1000), 2)
    half_width <- ppm * base / 1000000
    pool <- c(base, base - half_width, base + half_width, runif(3, 100, 1000))
    draw <- function(n) {
        table <- data.frame(mz = sample(pool, n, replace = TRUE),
                            rt = sample(0:6, n, replace = TRUE))
        if (with_nan && n > 0) {
            holes <- sample(c(NA, NaN, 1), n, replace = TRUE, prob = c(1, 1, 4))
            table$mz <- table$mz * sample(holes)
            table$rt <- table$rt * sample(holes)
        }
        table
    }
    list(db = draw(rows[1]), exp = draw(rows[2]),
         ppm = ppm, rt_tol = sample(c(0, 1, 2.5), 1))
}

# Tables built to break a sweep that only moves forward through the search
# table: the m/z values mix magnitudes whose ppm windows overflow (1e303 and
# above: ppm * mz is infinite, the window everything), values a few ulps
# apart near 3 (at a ppm near 1e6 their lower window ends fall while the m/z
# rises), zeros, negatives and infinities (whose windows turn over at a ppm
# above 1e6 or below 0), and NA and NaN; retention times are coarse, so that
# some pairs in the m/z window fail on retention time.
adversarial_tables <- function(seed, ppm_pool = c(5, 5e5, 999999, 1e6)) {
    set.seed(seed)
    near_three <- 3 + sample(0:60, 8) * 4 * .Machine$double.eps
    pool <- c(near_three, near_three - 999999 * near_three / 1e6,
              -Inf, -1e308, -1e303, -5, -1, -0, 0, 1e-300, 1e-17, 2.2e-16,
              1, 2, 5, 100, 1e303, 1.7e308, Inf, NA, NaN, runif(4, 0, 10))
    draw <- function(n) {
        data.frame(mz = sample(pool, n, replace = TRUE),
                   rt = sample(c(0, 1, 2, NA), n, replace = TRUE,
                               prob = c(4, 4, 4, 1)))
    }
    rows <- sample(0:30, 2, replace = TRUE)
    list(db = draw(rows[1]), exp = draw(rows[2]),
         ppm = sample(ppm_pool, 1), rt_tol = sample(c(0, 1, Inf), 1))
}

# Two reference m/z values one ulp apart near 3 whose lower window ends, at
# `ppm`, fall as the m/z rises; and the two lower ends.
falling_lower_ends <- function(ppm) {
    mz <- 3 + (0:4000) * 4 * .Machine$double.eps
    low <- mz - ppm * mz / 1e6
    i <- which(diff(low) < 0)[1]
    list(mz = mz[c(i, i + 1)], low = low[c(i, i + 1)])
}

# m/z values shaped to reach every path of the bucketed sort at sizes the
# small random tables never have: values spread over 100..1000 (buckets of
# dozens of keys, each sorted in several passes), one tight cluster that
# fills a single bucket with thousands of keys, runs of ties inside full
# buckets (their order must stay that of the rows), values a few ulps apart
# (keys that differ only in their last bits: one level of buckets, nothing
# after it), and signed zeros, negatives and infinities (keys that differ
# from the first bit). `shape` picks one of them or "mixed".
bucket_sort_values <- function(seed, n, shape) {
    set.seed(seed)
    pick <- function(pool) sample(pool, n, replace = TRUE)
    spread <- function(n) runif(n, 100, 1000)
    cluster <- function(n) 500 + runif(n) * 1e-9
    ties <- function(n) sample(c(250, 250 + 1e-12, 777.5, 777.5 + 2e-13), n, replace = TRUE)
    ulps <- function(n) 1 + sample(0:40, n, replace = TRUE) * .Machine$double.eps
    signs <- function(n) sample(c(-0, 0, -Inf, Inf, -250, -1e-300, 1e300), n, replace = TRUE)
    switch(shape,
        spread = spread(n),
        cluster = cluster(n),
        ties = ties(n),
        ulps = ulps(n),
        signs = signs(n),
        mixed = sample(c(spread(n %/% 3), cluster(n %/% 3), ties(n %/% 8), ulps(n %/% 16),
                         signs(n - n %/% 3 * 2 - n %/% 8 - n %/% 16))))
}

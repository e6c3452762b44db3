# Slow, obviously correct references for the table matcher.

# Ranks of m/z values: ascending, NA and NaN last, ties by row.
rank_rows <- function(mz) {
    order(is.na(mz), ifelse(is.na(mz), 0, mz), seq_along(mz))
}

# Every pair of rows whose m/z and retention time lie in the closed windows
# of the reference row (the table with fewer rows, db_table on a tie),
# ordered by reference rank, then search rank.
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
        inside <- x >= mzmin & x <= mzmax &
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
    .Call("_Peakweaver_match_tables", db_table, exp_table, ppm, rt_tol, verbose,
          PACKAGE = "Peakweaver")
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

# match_tables() against data.table's non-equi join and against R's order()
# on the two m/z columns (the two sorts are the floor of a sort-and-sweep).
# Run from the package root after installing: Rscript bench/match_tables.R
suppressPackageStartupMessages({
    library(Peakweaver)
    library(data.table)
})

set.seed(20240607)
random_table <- function(n) {
    data.frame(mz = runif(n, 100, 1000), rt = runif(n, 0, 1200))
}
db <- random_table(100000)
features <- random_table(200000)
ppm <- 5
rt_tolerance <- 10

# data.table's fastest route: join on the m/z window of the smaller table's
# rows (the same windows match_tables builds), then filter on retention time.
db_dt <- as.data.table(db)[, dbid := .I]
features_dt <- as.data.table(features)[, expid := .I]
data_table_route <- function() {
    windows <- db_dt[, .(dbid, rt, lo = mz - ppm * mz / 1e6, hi = mz + ppm * mz / 1e6)]
    joined <- features_dt[windows, on = .(mz >= lo, mz <= hi), nomatch = NULL,
                          .(dbid = i.dbid, expid = x.expid, rt_db = i.rt, rt_exp = x.rt)]
    joined[rt_exp >= rt_db - rt_tolerance & rt_exp <= rt_db + rt_tolerance,
           .(dbid, expid)]
}
peakweaver_route <- function() match_tables(db, features, ppm, rt_tolerance)
order_route <- function() list(order(db$mz), order(features$mz))

pair_keys <- function(pairs) sort(paste(pairs$dbid, pairs$expid))
ours <- peakweaver_route()
theirs <- data_table_route()
stopifnot(nrow(ours) > 0, identical(pair_keys(ours), pair_keys(theirs)))

repetitions <- 11
routes <- list(Peakweaver = peakweaver_route, data.table = data_table_route,
               `order() x2` = order_route)
seconds <- matrix(NA_real_, repetitions, length(routes),
                  dimnames = list(NULL, names(routes)))
for (i in seq_len(repetitions)) {
    for (name in names(routes)) {
        seconds[i, name] <- system.time(routes[[name]]())[["elapsed"]]
    }
}

medians <- apply(seconds, 2, median)
cat(sprintf("match_tables: %d x %d rows, %g ppm, rt %g; %d pairs; %d runs each\n",
            nrow(db), nrow(features), ppm, rt_tolerance, nrow(ours), repetitions))
cat(sprintf("machine: 2 cores; data.table threads: %d\n", getDTthreads()))
print(data.frame(
    route = names(medians),
    median_s = signif(medians, 3),
    peakweaver_over_route = signif(medians[["Peakweaver"]] / medians, 3),
    row.names = NULL
))
cat(sprintf("speed-up over data.table: %.1fx (target >= 5x)\n",
            medians[["data.table"]] / medians[["Peakweaver"]]))
cat(sprintf("time relative to order() on both m/z columns: %.2fx (target <= 2x)\n",
            medians[["Peakweaver"]] / medians[["order() x2"]]))

# match_tables() at 4,000,000 rows per table (5 ppm, rt 10) against R's
# order() on the two m/z columns (the two sorts are the floor of a
# sort-and-sweep); then the peak memory the call takes beyond its result,
# per input row. The pairs are checked first against data.table's non-equi
# join on tables of 200,000 rows (at 4e6 rows the join's intermediate table
# of every m/z pair takes gigabytes).
# Run from the package root after installing: Rscript bench/match_tables.R
suppressPackageStartupMessages({
    library(Peakweaver)
    library(data.table)
})
source("bench/common.R")

rows <- as.numeric(Sys.getenv("PEAKWEAVER_BENCH_ROWS", "4e6"))
set.seed(20240607)
db <- random_table(2e5)
features <- random_table(2e5)
ppm <- 5
rt_tolerance <- 10

# data.table's route: join on the m/z windows of the reference rows (the
# windows match_tables builds), then filter on retention time.
db_dt <- as.data.table(db)[, dbid := .I]
features_dt <- as.data.table(features)[, expid := .I]
data_table_route <- function() {
    windows <- db_dt[, .(dbid, rt, lo = mz - ppm * mz / 1e6, hi = mz + ppm * mz / 1e6)]
    joined <- features_dt[windows, on = .(mz >= lo, mz <= hi), nomatch = NULL,
                          .(dbid = i.dbid, expid = x.expid, rt_db = i.rt, rt_exp = x.rt)]
    joined[rt_exp >= rt_db - rt_tolerance & rt_exp <= rt_db + rt_tolerance, .(dbid, expid)]
}
peakweaver_route <- function() match_tables(db, features, ppm, rt_tolerance)
order_route <- function() list(order(db$mz), order(features$mz))

pair_keys <- function(pairs) sort(paste(pairs$dbid, pairs$expid))
ours <- peakweaver_route()
stopifnot(nrow(ours) > 0, identical(pair_keys(ours), pair_keys(data_table_route())))
rm(db_dt, features_dt)

db <- random_table(rows)
features <- random_table(rows)
ours <- peakweaver_route()

times <- time_alternately(list(match_tables = peakweaver_route,
                               `order() x2` = order_route), reps = 5)
print_bench(times, peer = "order() x2",
            title = sprintf("match_tables: %g x %g rows, %g ppm, rt %g; %d pairs (target: <= 1.5x order() x2)",
                            rows, rows, ppm, rt_tolerance, nrow(ours)))

# Peak memory: the high-water mark of the process, reset just before the
# call (Linux), less the memory held before it and less the result.
status_kb <- function(field) {
    line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line))
}
if (file.exists("/proc/self/clear_refs")) {
    invisible(gc())
    before <- status_kb("VmRSS")
    writeLines("5", "/proc/self/clear_refs")
    result <- match_tables(db, features, ppm, rt_tolerance)
    peak <- status_kb("VmHWM")
    output <- as.numeric(object.size(result))
    extra <- (peak - before) * 1024 - output
    cat(sprintf("peak memory beyond the result: %.1f MB, %.1f bytes per input row (target <= 24)\n",
                extra / 2^20, extra / (2 * rows)))
}

# Timing helpers shared by the benchmark scripts. Source it from the package
# root: source("bench/common.R").
#
#   times <- time_alternately(list(ours = function() ..., peer = function() ...),
#                             reps = 5)
#   print_bench(times, peer = "peer", title = "...")
#
# Each script checks that the routes give identical results before timing
# them; these helpers only time and report.

# Elapsed seconds of one call of `run`, memory collected first (outside the
# timed part). system.time() reads a clock of whole milliseconds, which
# would round a run of 13 ms by up to 4 %; Sys.time() reads microseconds.
elapsed <- function(run) {
    invisible(gc(FALSE))
    start <- Sys.time()
    run()
    as.double(Sys.time()) - as.double(start)
}

# Runs every route once per repetition, in turn (route 1, route 2, ...,
# route 1, ...), so that slow drifts of the machine's load hit all routes
# alike. Memory is collected before each run (outside the timed part). Gives
# a matrix of elapsed seconds: one row per repetition, one column per route.
time_alternately <- function(routes, reps = 5) {
    stopifnot(is.list(routes), length(routes) > 0, !is.null(names(routes)),
              all(nzchar(names(routes))), !anyDuplicated(names(routes)),
              all(vapply(routes, is.function, TRUE)), reps >= 1)
    times <- matrix(NA_real_, reps, length(routes),
                    dimnames = list(NULL, names(routes)))
    for (i in seq_len(reps)) {
        for (name in names(routes)) {
            times[i, name] <- elapsed(routes[[name]])
        }
    }
    times
}

# One line about the machine the figures come from: processor, cores, R
# version and the load average when the run ended (on a shared machine the
# absolute times are noise; the ratios are what to read).
machine_line <- function() {
    cpu <- tryCatch({
        lines <- readLines("/proc/cpuinfo", warn = FALSE)
        model <- grep("^model name", lines, value = TRUE)
        if (length(model)) trimws(sub("^[^:]*:", "", model[1])) else NA_character_
    }, error = function(e) NA_character_, warning = function(w) NA_character_)
    load <- tryCatch(paste(strsplit(readLines("/proc/loadavg", warn = FALSE), " ")[[1]][1:3],
                           collapse = " "),
                     error = function(e) NA_character_, warning = function(w) NA_character_)
    sprintf("machine: %s; %s cores; %s; load average %s",
            if (is.na(cpu)) R.version$platform else cpu,
            format(parallel::detectCores()), R.version.string,
            if (is.na(load)) "unknown" else load)
}

# Prints the title, the machine line and, per route, the median and the
# fastest of its elapsed seconds and the ratio of its median to the peer's
# (below 1: faster than the peer). Returns the table invisibly.
print_bench <- function(times, peer, title) {
    stopifnot(is.matrix(times), peer %in% colnames(times))
    medians <- apply(times, 2, stats::median)
    table <- data.frame(route = colnames(times),
                        median_s = signif(medians, 3),
                        min_s = signif(apply(times, 2, min), 3),
                        vs_peer = signif(medians / medians[[peer]], 3),
                        row.names = NULL)
    names(table)[4] <- sprintf("median / %s", peer)
    cat(title, "\n", sep = "")
    cat(machine_line(), "\n", sep = "")
    cat(sprintf("medians of %d interleaved runs, elapsed seconds\n", nrow(times)))
    print(table, row.names = FALSE)
    cat("\n")
    invisible(table)
}

# A feature table of n rows with m/z uniform in 100..1000 and retention
# times uniform in 0..1200 s, for the matching benchmarks.
random_table <- function(n) data.frame(mz = runif(n, 100, 1000), rt = runif(n, 0, 1200))

# The cores of a virtual machine need not be equally fast, and a one-thread
# run takes the speed of the core it lands on. One thread held to each core
# in turn (`one_thread`, run 7 times on each) shows what two threads could
# do at best; printed when there are two cores that can be held to.
print_cores <- function(one_thread) {
    cores <- seq_len(min(2L, parallel::detectCores()))
    held <- tryCatch(parallel::mcaffinity(1L), error = function(e) NULL)
    if (length(cores) < 2L || is.null(held)) return(invisible(NULL))
    on_core <- sapply(cores, function(core) {
        parallel::mcaffinity(core)
        stats::median(time_alternately(list(run = one_thread), reps = 7))
    })
    parallel::mcaffinity(seq_len(parallel::detectCores()))
    best <- 1 / sum(1 / on_core)
    cat(sprintf("1 thread held to core 1: %.3f s, to core 2: %.3f s; two threads with no serial part would take %.3f s, %.2f times less than on the faster core\n",
                on_core[1], on_core[2], best, min(on_core) / best))
    invisible(on_core)
}

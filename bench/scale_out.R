# Scaling out: find_formulas() over the whole effluent peak list (11,172
# values as [M+H]+, C H N O P S with limits that reach beyond 1500 Da, 3 ppm,
# rule "rdbe"), in this session on one thread against two local worker
# sessions through futures (plan(multisession, workers = 2), one thread
# each). Checks that both give the identical data frame, times them
# alternately, and derives from the measured cost per value an estimate, on
# paper, for 10^6 values on 100 nodes of 32 cores.
#
# Run from the package root after installing, with future and future.apply
# installed:
#   Rscript bench/scale_out.R            # the whole list, 3 repetitions
#   Rscript bench/scale_out.R 2000 5     # the first 2000 values, 5 repetitions
#   Rscript bench/scale_out.R 11172 3 heavy   # also Cl and Br: about 6x
#                                        # the work, chunks of several seconds
suppressPackageStartupMessages(library(Peakweaver))

if (!exists("find_formulas", envir = asNamespace("Peakweaver"), inherits = FALSE)) {
    message("bench/scale_out.R: this Peakweaver has no find_formulas(); nothing to time.")
    quit(status = 0)
}
for (p in c("future", "future.apply")) {
    if (!requireNamespace(p, quietly = TRUE)) {
        message("bench/scale_out.R needs the package ", p, ".")
        quit(status = 0)
    }
}
source("bench/common.R")

args <- commandArgs(trailingOnly = TRUE)
n_values <- if (length(args) >= 1L) as.integer(args[1]) else nrow(effluent_peaks)
reps <- if (length(args) >= 2L) as.integer(args[2]) else 3L
mz <- effluent_peaks$mz[seq_len(min(n_values, nrow(effluent_peaks)))]
heavy <- length(args) >= 3L && args[3] == "heavy"
settings <- list(ppm = 3,
                 elements = c(C = 100, H = 200, N = 20, O = 30, P = 5, S = 5,
                              if (heavy) c(Cl = 5, Br = 3)),
                 adduct = "[M+H]+", rules = "rdbe")

# find_formulas() with its own `parallel` argument once it has one; before
# that, the same chunks through the package's chunking layer, each chunk one
# find_formulas() call numbering its queries from the chunk's offset.
wired <- "parallel" %in% names(formals(Peakweaver::find_formulas))
chunk_search <- function(values, offset, threads, progress, settings) {
    found <- do.call(Peakweaver::find_formulas,
                     c(list(values), settings, list(threads = threads, progress = FALSE)))
    found$query <- found$query + as.integer(offset)
    found
}
search <- function(parallel) {
    if (wired) {
        return(do.call(find_formulas, c(list(mz), settings,
                                        list(threads = 1L, progress = FALSE,
                                             parallel = parallel))))
    }
    Peakweaver:::run_in_chunks(mz, chunk_search, settings = settings, threads = 1L,
                               worker_threads = 1L, parallel = parallel)
}

workers <- 2L
future::plan(future::multisession, workers = workers)
n_chunks <- ceiling(length(mz) / Peakweaver:::chunk_size_for(length(mz)))

# warm the workers (package loaded), then check identical results
invisible(future.apply::future_lapply(seq_len(workers), function(i) {
    requireNamespace("Peakweaver", quietly = TRUE)
}))
local_result <- search("local")
future_result <- search("future")
stopifnot(identical(local_result, future_result))
cat(sprintf("%d values, %d formulas; identical in this session and through %d workers (%s)\n\n",
            length(mz), nrow(local_result), workers,
            if (wired) "find_formulas(parallel = \"future\")" else "run_in_chunks()"))

times <- time_alternately(list(
    sequential = function() search("local"),
    two_workers = function() search("future")), reps = reps)
print_bench(times, peer = "sequential",
            title = sprintf("find_formulas() on %d effluent peaks, %s: one thread here against %d workers of one thread (%d chunks)",
                            length(mz), paste(names(settings$elements), collapse = " "),
                            workers, n_chunks))

# Processor time, which a loaded machine does not distort the way it does
# elapsed time (on a shared machine the workers, started from this session,
# share its slice of the processors): this session's time for the local
# run, and for the run through futures each chunk's time in its worker plus
# this session's own. The speedup on idle cores follows from the busiest
# worker.
cpu <- function() sum(proc.time()[c("user.self", "sys.self")])
timed_chunk <- function(values, offset, threads, progress, settings, inner) {
    start <- sum(proc.time()[c("user.self", "sys.self")])
    found <- inner(values, offset, threads, progress, settings)
    list(found = found, cpu = sum(proc.time()[c("user.self", "sys.self")]) - start,
         pid = Sys.getpid())
}
keep_parts <- function(parts) parts
sequential_cpu <- worker_cpu <- caller_cpu <- numeric(0)
busiest <- numeric(0)
for (i in seq_len(reps)) {
    before <- cpu()
    invisible(search("local"))
    sequential_cpu[i] <- cpu() - before
    before <- cpu()
    parts <- Peakweaver:::run_in_chunks(mz, timed_chunk, settings = settings,
                                        inner = chunk_search, threads = 1L,
                                        worker_threads = 1L, parallel = "future",
                                        combine = keep_parts)
    caller_cpu[i] <- cpu() - before
    chunk_cpu <- vapply(parts, `[[`, 0, "cpu")
    by_worker <- tapply(chunk_cpu, vapply(parts, `[[`, 0, "pid"), sum)
    worker_cpu[i] <- sum(chunk_cpu)
    busiest[i] <- max(by_worker)
}
sequential_cpu <- stats::median(sequential_cpu)
idle_speedup <- sequential_cpu / stats::median(busiest + caller_cpu)
cat(sprintf("processor seconds: %.3g in this session alone; %.3g in the workers + %.3g here through futures
",
            sequential_cpu, stats::median(worker_cpu), stats::median(caller_cpu)))
cat(sprintf("speedup on idle cores, from the busiest worker: %.2fx\n", idle_speedup))

# The fixed cost of a chunk through a local worker: chunks that compute
# nothing, 200 of them.
trivial <- function(values, offset, threads, progress) values
overhead <- time_alternately(list(chunks = function() {
    Peakweaver:::run_in_chunks(seq_len(200), trivial, chunk_size = 1, parallel = "future")
}), reps = reps)
per_chunk <- stats::median(overhead) / 200 * workers

speedup <- stats::median(times[, "sequential"]) / stats::median(times[, "two_workers"])
per_value <- sequential_cpu / length(mz)
cat(sprintf("elapsed speedup with %d workers: %.2fx\n", workers, speedup))
cat(sprintf("cost per value, one thread: %.3g ms of processor time (mean over the list; masses %.0f to %.0f)\n",
            1e3 * per_value, min(mz), max(mz)))
cat(sprintf("fixed cost per chunk through a local worker (elapsed): %.3g ms\n\n", 1e3 * per_chunk))

# On paper: 10^6 values of the same mass distribution on 100 nodes of 32
# cores, one single-threaded worker per core (3200 workers), four chunks per
# worker, the efficiency on idle cores measured here, and the fixed cost of
# a chunk either as measured here (workers on the nodes already running,
# e.g. plan(cluster) over nodes with 32 workers each) or of a scheduler job.
values <- 1e6
cores <- 100 * 32
efficiency <- min(1, idle_speedup / workers)
compute <- values * per_value / cores / efficiency
chunks_per_core <- 4
cat(sprintf("estimate for %.0e values on 100 nodes x 32 cores (%d workers):\n", values, cores))
cat(sprintf("  computing: %.3g s (%.3g ms per value / %d cores / efficiency %.2f)\n",
            compute, 1e3 * per_value, cores, efficiency))
cat(sprintf("  + running workers, %d chunks per worker at %.3g ms: %.3g s in all\n",
            chunks_per_core, 1e3 * per_chunk, compute + chunks_per_core * per_chunk))
for (job in c(10, 60)) {
    cat(sprintf("  + scheduler jobs (future.batchtools), %d chunks per core at %d s each: %.3g s in all\n",
                chunks_per_core, job, compute + chunks_per_core * job))
}
cat("  (the slowest chunk sets the end: high masses cost far more than low ones;\n",
    "   a list heavier in high masses takes longer per value)\n", sep = "")

future::plan(future::sequential)

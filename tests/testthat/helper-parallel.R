# Fixtures for chunked runs through futures.

# A chunk function shaped like the package's searches: per value, a varying
# number of rows (none for NA or when floor(value) is a multiple of 3), each
# carrying the value's global position in `query`. A negative value is bad
# input. Its environment is the package namespace, as for the package's own
# chunk functions, so workers load Peakweaver to run it.
toy_chunk <- function(values, offset, threads, progress, scale = 1) {
    if (any(values < 0, na.rm = TRUE)) {
        stop("`values` must not be negative, found ", values[which(values < 0)[1L]], ".",
             call. = FALSE)
    }
    reps <- ifelse(is.na(values), 0, floor(values) %% 3)
    at <- rep(seq_along(values), reps)
    data.frame(query = offset + at, value = values[at],
               k = sequence(reps), scaled = values[at] * sequence(reps) * scale,
               label = sprintf("v%.3f", values[at]))
}
environment(toy_chunk) <- asNamespace("Peakweaver")

# The same rows, built value by value over the whole vector at once.
toy_oracle <- function(values, scale = 1) {
    rows <- list()
    for (i in seq_along(values)) {
        v <- values[i]
        if (is.na(v)) next
        for (k in seq_len(floor(v) %% 3)) {
            rows[[length(rows) + 1L]] <- data.frame(query = i, value = v, k = k,
                                                    scaled = v * k * scale,
                                                    label = sprintf("v%.3f", v))
        }
    }
    if (length(rows) == 0L) return(toy_chunk(double(0), 0L, 1L, FALSE, scale))
    out <- do.call(rbind, rows)
    rownames(out) <- NULL
    out
}

# Reports how it was called, one row per call: where the chunk starts, its
# size, the threads it was given and the process it ran in.
calls_chunk <- function(values, offset, threads, progress) {
    data.frame(offset = offset, n = length(values), threads = threads,
               progress = progress, pid = Sys.getpid())
}
environment(calls_chunk) <- asNamespace("Peakweaver")

# Takes a data frame of features and passes its m/z column on to `inner`,
# checking that the rows arrive whole and in place.
rows_chunk <- function(values, offset, threads, progress, inner, rt) {
    stopifnot(identical(values$rt, rt[offset + seq_len(nrow(values))]))
    inner(values$mz, offset, threads, progress)
}
environment(rows_chunk) <- asNamespace("Peakweaver")

# Values with NA, ties, values without rows and a wide spread of magnitudes;
# n of 20 or more.
toy_values <- function(n = 250, seed = 13) {
    set.seed(seed)
    v <- round(runif(n, 50, 1500), 4)
    v[c(3, n %/% 2, n %/% 2 + 1, n)] <- NA
    v[c(10, 11)] <- v[9]
    v[c(15, 16)] <- c(99, 102)
    v
}

futures_installed <- function() {
    all(vapply(c("future", "future.apply"), requireNamespace, logical(1),
               quietly = TRUE))
}

# Switches to the named plan unless it is already in force, so that a
# test file starts each kind of workers once.
use_plan <- function(kind) {
    current <- future::plan()
    now <- if (inherits(current, "multisession")) "multisession" else
        if (inherits(current, "cluster")) "cluster" else
        if (inherits(current, "sequential")) "sequential" else "other"
    if (now == kind) return(invisible())
    switch(kind,
           sequential = future::plan(future::sequential),
           multisession = future::plan(future::multisession, workers = 2),
           cluster = future::plan(future::cluster, workers = rep("localhost", 2),
                                  rscript_libs = .libPaths()))
    invisible()
}

with_options <- function(opts, code) {
    old <- options(opts)
    on.exit(options(old))
    code
}

# Runs code and returns its value together with the progressr conditions it
# signalled, shown through a handler that prints nothing.
capture_progress <- function(code) {
    seen <- list()
    value <- with_options(
        list(progressr.enable = TRUE, progressr.handlers = list(progressr::handler_void())),
        withCallingHandlers(code, progression = function(p) {
            seen[[length(seen) + 1L]] <<- p
        }))
    list(value = value, progressions = seen)
}

# Chunked runs through the future framework. A search over many values is
# cut into chunks, each chunk is one future, and the chunks' results are
# bound in input order. future, future.apply and progressr are suggested
# packages: they are reached through `::` after requireNamespace(), and
# without them every search runs in this session as one call.

#' Running searches on several cores, machines or a cluster
#'
#' Searches over many values (`find_formulas()`, `screen_suspects()`) can be
#' spread over R processes through the future framework (packages future
#' and future.apply; progress through progressr). Peakweaver only cuts the
#' work into chunks; where the chunks run is decided by the plan the user
#' sets with `future::plan()`: local background sessions (`multisession`),
#' machines reached over SSH (`cluster`), or jobs of a scheduler such as
#' Slurm (`future.batchtools`). The results are identical to a run in the
#' calling session, for every plan, chunk size and number of workers.
#'
#' @section When futures are used:
#' The argument `parallel` of the searching functions decides:
#' \describe{
#'   \item{`"auto"` (the default)}{Chunks go through futures when future
#'     and future.apply are installed and the current plan is not
#'     sequential (`future::plan()` has been set to something else);
#'     otherwise the search runs in this session as one call. A plan other
#'     than sequential without future.apply installed runs locally with a
#'     message.}
#'   \item{`"future"`}{Chunks always go through futures, also under the
#'     sequential plan (then one after the other in this session). An error
#'     when future or future.apply is not installed.}
#'   \item{`"local"`}{Never through futures: one call in this session with
#'     its own native threads, whatever the plan.}
#' }
#'
#' @section Chunks:
#' The values are cut, in input order, into chunks of `chunk_size` values
#' and each chunk is one future. The size comes from the option
#' `Peakweaver.chunk_size` (a whole number of 1 or more); when it is unset,
#' the values are cut into about four chunks per worker
#' (`future::nbrOfWorkers()`), so that uneven chunks (high masses take much
#' longer than low ones) still share out well; with an unbounded number of
#' workers (some scheduler plans), chunks of 1000 values. Each chunk pays a
#' fixed cost (a few milliseconds for local sessions, seconds for a
#' scheduler job), so chunks should take well over that to compute.
#'
#' @section Threads inside workers:
#' A worker runs its chunk with the number of native threads given
#' explicitly by the caller's `threads` argument, when there is one (the
#' threads of each worker, not of the whole run). Without it, a worker
#' follows its own setting: the option `Peakweaver.threads` of the worker's
#' R session, and 1 thread when that option is unset. So a plan of N
#' workers on N cores uses N cores, not N times the caller's threads. For a
#' plan of one worker per many-core machine, give `threads` (or set the
#' option in the workers' start-up files).
#'
#' @section Progress:
#' With `progress = TRUE` and progressr installed, each finished chunk
#' advances a progressr progress bar over the values, signalled from the
#' worker and relayed by future to the calling session, where the handlers
#' set with `progressr::handlers()` (or those of an enclosing
#' `progressr::with_progress()`) show it. Without progressr, runs through
#' futures show no progress; local runs show their own bar.
#'
#' @section Errors:
#' An error inside a chunk stops the whole run with an error of class
#' `peakweaver_chunk_error` that names the chunk, the positions of its
#' values and its first and last value, followed by the original message
#' (kept as the condition's `parent`). No partial result is returned.
#'
#' @section Installing for workers:
#' Workers load Peakweaver by its namespace, so it must be installed, in the
#' same version, in a library that the workers see. `multisession` workers
#' inherit the caller's library paths; for `cluster` workers on other
#' machines install the package there (or give `rscript_libs`).
#'
#' @name peakweaver-futures
#' @aliases Peakweaver.chunk_size
#' @examples
#' \dontrun{
#' # two background R sessions on this machine
#' future::plan(future::multisession, workers = 2)
#' found <- find_formulas(effluent_peaks$mz, ppm = 3)
#' future::plan(future::sequential)
#' }
NULL

# Runs chunk_fun over `values` and returns the chunks' results bound in
# input order, as one call of chunk_fun over all the values would give.
#
#   values     an atomic vector, or a data frame whose rows are the values.
#   chunk_fun  function(values, offset, threads, progress, ...) called
#              positionally: `values` are the chunk's values, `offset` the
#              number of values before the chunk (so that positions it
#              reports stay global: offset + seq_along(values)), `threads`
#              its number of native threads, `progress` TRUE or FALSE. It
#              must not depend on anything else of the calling session than
#              its arguments: in futures it runs in another process, with
#              the Peakweaver namespace loaded there. Define it at the top
#              level of the package (a closure made inside a function would
#              carry its whole frame to every worker).
#   ...        further arguments of chunk_fun, sent to every worker.
#   threads    threads of the local run (the caller's resolved setting).
#   worker_threads  threads of each worker: NULL (the worker's own option
#              Peakweaver.threads, 1 when unset) or the caller's explicit
#              `threads`.
#   chunk_size NULL (option Peakweaver.chunk_size, else about four chunks
#              per worker) or a whole number of 1 or more.
#   parallel   "auto", "future" or "local"; see ?`peakweaver-futures`.
#   progress   TRUE or FALSE.
#   shown      values to quote in chunk errors (NULL: positions only); by
#              default the values themselves when they are a vector.
#   label      how the quoted values are called in messages ("m/z").
#   combine    function(list of chunk results) -> result; the default binds
#              data frames by rows and concatenates vectors.
run_in_chunks <- function(values, chunk_fun, ..., threads = 1L,
                          worker_threads = NULL, chunk_size = NULL,
                          parallel = c("auto", "future", "local"),
                          progress = FALSE,
                          shown = if (is.data.frame(values)) NULL else values,
                          label = "m/z", combine = bind_chunks) {
    parallel <- check_choice(parallel, "parallel", c("auto", "future", "local"))
    progress <- check_flag(progress, "progress")
    if (!is.null(worker_threads)) {
        worker_threads <- check_threads(worker_threads)
    }
    n <- count_values(values)
    if (n == 0L || !use_futures(parallel)) {
        return(chunk_fun(values, 0L, threads, progress, ...))
    }
    size <- chunk_size_for(n, chunk_size)
    starts <- seq.int(1L, n, by = size)
    ends <- pmin(starts + size - 1L, n)
    chunks <- lapply(seq_along(starts), function(k) {
        at <- starts[k]:ends[k]
        list(values = take_values(values, at), offset = starts[k] - 1L,
             index = k, shown = if (!is.null(shown)) shown[c(starts[k], ends[k])])
    })
    # One future per chunk (future.chunk.size = 1). No RNG seeds and no RNG
    # check (future.seed = NULL): the work draws no random numbers, but the
    # RNG scope of Rcpp's generated wrappers creates .Random.seed in a fresh
    # worker, which the check would report as a misuse.
    run <- function(tick) {
        future.apply::future_lapply(
            chunks, run_chunk, chunk_fun = chunk_fun, args = list(...),
            threads = worker_threads, tick = tick, n_chunks = length(chunks),
            label = label,
            future.seed = NULL, future.chunk.size = 1L,
            future.label = "Peakweaver-chunk-%d")
    }
    parts <- if (progress && requireNamespace("progressr", quietly = TRUE)) {
        with_progress_bar(n, run)
    } else {
        run(NULL)
    }
    combine(parts)
}

# TRUE when a run with this `parallel` setting goes through futures; stops
# when futures were asked for and cannot be used. `packages` are the
# packages a run through futures needs.
use_futures <- function(parallel, packages = c("future", "future.apply")) {
    if (parallel == "local") return(FALSE)
    # No plan can be set while future is not loaded, unless one waits in its
    # option or environment variable for future's start: then no need to
    # load it (a search of one value would spend most of its time here).
    if (parallel == "auto" && no_future_plan()) return(FALSE)
    missing <- packages[!vapply(packages, requireNamespace, logical(1),
                                quietly = TRUE)]
    needs <- function(what) {
        sprintf("%s the %s %s", what,
                if (length(missing) == 1L) "package" else "packages",
                paste(missing, collapse = " and "))
    }
    if (parallel == "future") {
        if (length(missing) > 0L) {
            stop(sprintf("`parallel = \"future\"` %s; install %s with install.packages(%s), or use `parallel = \"local\"`.",
                         needs("needs"), if (length(missing) == 1L) "it" else "them",
                         deparse(missing)), call. = FALSE)
        }
        return(TRUE)
    }
    if ("future" %in% missing || inherits(future::plan(), "sequential")) {
        return(FALSE)
    }
    if (length(missing) > 0L) {
        message("Running in this session: a future plan is set, but running ",
                "chunks through it ", needs("needs"), ".")
        return(FALSE)
    }
    TRUE
}

# The most native threads one call starts: far more than cores come in one
# machine, and few enough that asking for them cannot exhaust the system's
# threads.
max_threads <- 1024L

check_threads <- function(x, name = "threads") {
    check_whole_number(x, name, min = 1, max = max_threads)
}

# The most rows a search may return unless told otherwise: a data frame of
# 5e7 formulas takes some 10 GB with its strings and the native store.
default_max_rows <- 5e7

check_max_rows <- function(x) {
    check_whole_number(x, "max_rows", min = 0)
}

too_many_rows <- function(reached, max_rows) {
    stop(sprintf(paste("The search stopped at %.0f rows, more than `max_rows` (%.0f): narrow",
                       "`ppm` or the element limits, or raise `max_rows`."),
                 reached, max_rows), call. = FALSE)
}

# Whether no future plan can be in force: future is not loaded, and no
# plan waits in its option or environment variable for future's start.
no_future_plan <- function() {
    !isNamespaceLoaded("future") && is.null(getOption("future.plan")) &&
        !nzchar(Sys.getenv("R_FUTURE_PLAN"))
}

# The number of values per chunk: `size` if given, else the option
# Peakweaver.chunk_size, else about four chunks per worker.
chunk_size_for <- function(n, size = NULL) {
    if (!is.null(size)) return(check_whole_number(size, "chunk_size", min = 1))
    size <- getOption("Peakweaver.chunk_size")
    if (!is.null(size)) {
        return(check_whole_number(size, "getOption(\"Peakweaver.chunk_size\")", min = 1))
    }
    workers <- future::nbrOfWorkers()
    if (!is.finite(workers)) return(min(n, 1000L))
    as.integer(max(1, ceiling(n / (4 * workers))))
}

count_values <- function(values) {
    if (is.data.frame(values)) nrow(values) else length(values)
}

take_values <- function(values, at) {
    if (is.data.frame(values)) values[at, , drop = FALSE] else values[at]
}

# Runs one chunk; in futures this runs in the worker. An error names the
# chunk and its values; `tick`, a progressr progressor or NULL, advances by
# the chunk's number of values.
run_chunk <- function(chunk, chunk_fun, args, threads, tick, n_chunks, label) {
    if (is.null(threads)) threads <- worker_threads_default()
    result <- tryCatch(
        do.call(chunk_fun, c(list(chunk$values, chunk$offset, threads, FALSE), args)),
        error = function(e) stop(chunk_error(e, chunk, n_chunks, label)))
    if (!is.null(tick)) tick(amount = count_values(chunk$values))
    result
}

# Threads of a worker whose caller gave none: the worker's own option,
# 1 when it is unset.
worker_threads_default <- function() {
    check_threads(getOption("Peakweaver.threads", 1L), "getOption(\"Peakweaver.threads\")")
}

chunk_error <- function(parent, chunk, n_chunks, label) {
    n <- count_values(chunk$values)
    first <- chunk$offset + 1L
    last <- chunk$offset + n
    where <- if (n == 1L) sprintf("value %d", first) else
        sprintf("values %d to %d", first, last)
    if (!is.null(chunk$shown)) {
        quoted <- vapply(chunk$shown, function(x) format(x, digits = 8), "")
        where <- paste0(where, ", ", label, " ",
                        if (n == 1L) quoted[1L] else paste(quoted, collapse = " ... "))
    }
    structure(
        class = c("peakweaver_chunk_error", "error", "condition"),
        list(message = sprintf("Chunk %d of %d (%s) failed: %s", chunk$index,
                               n_chunks, where, conditionMessage(parent)),
             call = NULL, chunk = chunk$index, positions = c(first, last),
             parent = parent))
}

# Runs run(tick) with a progress bar over n values, where tick(amount = k)
# advances it by k values. With progressr installed, tick is a progressor
# (it may be called in future workers) and the bar is shown by
# with_progress(), enabled: with the handlers the user set with
# progressr::handlers(), else progressr's default. Without with_progress()
# progressr shows nothing unless global handlers are on, and in a session
# that is not interactive (Rscript) nothing at all unless enabled. Without
# progressr, a text bar.
with_progress_bar <- function(n, run) {
    if (requireNamespace("progressr", quietly = TRUE)) {
        return(progressr::with_progress(
            run(progressr::progressor(steps = n, on_exit = TRUE)), enable = TRUE))
    }
    bar <- utils::txtProgressBar(min = 0, max = n, style = 3)
    on.exit(close(bar))
    done <- 0
    run(function(amount) {
        done <<- done + amount
        utils::setTxtProgressBar(bar, done)
    })
}

# Binds the chunks' results in order: data frames by rows (column by
# column, with compact row names, as one data frame made in one go would
# have), other values by c().
bind_chunks <- function(parts) {
    if (length(parts) == 1L) return(parts[[1L]])
    if (!all(vapply(parts, is.data.frame, logical(1)))) {
        return(do.call(c, unname(parts)))
    }
    columns <- names(parts[[1L]])
    for (p in parts) {
        if (!identical(names(p), columns)) {
            stop("Chunks returned data frames with different columns.", call. = FALSE)
        }
    }
    out <- lapply(columns, function(j) do.call(c, lapply(parts, function(p) p[[j]])))
    names(out) <- columns
    structure(out, class = class(parts[[1L]]),
              row.names = .set_row_names(sum(vapply(parts, nrow, integer(1)))))
}

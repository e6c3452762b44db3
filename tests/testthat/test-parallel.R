# Chunked runs through futures give the result of one local call, in input
# order, whatever the plan and the chunk size.

test_that("the toy chunk function matches its value-by-value oracle", {
    v <- toy_values()
    expect_identical(toy_chunk(v, 0L, 1L, FALSE), toy_oracle(v))
    expect_identical(toy_chunk(double(0), 0L, 1L, FALSE), toy_oracle(double(0)))
})

test_that("a local run is one call with the caller's threads and progress", {
    v <- toy_values(20)
    calls <- Peakweaver:::run_in_chunks(v, calls_chunk, threads = 3L,
                                        parallel = "local", progress = TRUE)
    expect_identical(calls[c("offset", "n", "threads", "progress")],
                     data.frame(offset = 0L, n = 20L, threads = 3L, progress = TRUE))
    expect_identical(Peakweaver:::run_in_chunks(v, toy_chunk, scale = 2, parallel = "local"),
                     toy_oracle(v, scale = 2))
})

test_that("chunks bound in order equal one call, for every chunk size", {
    skip_if_not_installed("future")
    skip_if_not_installed("future.apply")
    use_plan("sequential")
    v <- toy_values()
    expected <- toy_oracle(v, scale = 2)
    for (size in c(7L, 83L, 249L, 250L, 1000L)) {
        got <- Peakweaver:::run_in_chunks(v, toy_chunk, scale = 2, chunk_size = size,
                                          parallel = "future")
        expect_identical(got, expected, label = sprintf("chunks of %d", size))
    }
    calls <- Peakweaver:::run_in_chunks(v, calls_chunk, chunk_size = 83, parallel = "future")
    expect_identical(calls$offset, c(0L, 83L, 166L, 249L))
    expect_identical(calls$n, c(83L, 83L, 83L, 1L))
    short <- toy_values(24)
    expect_identical(Peakweaver:::run_in_chunks(short, toy_chunk, chunk_size = 1,
                                                parallel = "future"),
                     toy_oracle(short))
    # a chunk of a single value, chunks without rows, no values at all
    expect_identical(Peakweaver:::run_in_chunks(c(3, 4, NA, 5), toy_chunk, chunk_size = 1,
                                                parallel = "future"),
                     toy_oracle(c(3, 4, NA, 5)))
    expect_identical(Peakweaver:::run_in_chunks(double(0), toy_chunk, parallel = "future"),
                     toy_oracle(double(0)))
})

test_that("the chunk size comes from the argument, the option, or the workers", {
    skip_if_not_installed("future")
    use_plan("sequential")
    size <- function(n, ...) Peakweaver:::chunk_size_for(n, ...)
    expect_identical(size(100, 7), 7L)
    expect_identical(with_options(list(Peakweaver.chunk_size = 30), size(100)), 30L)
    # one worker under the sequential plan: four chunks
    expect_identical(with_options(list(Peakweaver.chunk_size = NULL), size(100)), 25L)
    expect_identical(with_options(list(Peakweaver.chunk_size = NULL), size(3)), 1L)
    expect_error(size(100, 0), "`chunk_size` must be a single whole number from 1")
    expect_error(with_options(list(Peakweaver.chunk_size = 2.5), size(100)),
                 "`getOption\\(\"Peakweaver.chunk_size\"\\)` must be a single whole number")
})

test_that("data frame values are cut into row chunks", {
    skip_if_not_installed("future")
    skip_if_not_installed("future.apply")
    use_plan("sequential")
    features <- data.frame(mz = toy_values(60), rt = seq(1, 30, length.out = 60))
    expect_identical(Peakweaver:::run_in_chunks(features, rows_chunk, inner = toy_chunk,
                                                rt = features$rt, chunk_size = 9,
                                                parallel = "future"),
                     toy_oracle(features$mz))
})

test_that("futures are used by the documented rule", {
    skip_if_not_installed("future")
    skip_if_not_installed("future.apply")
    use <- Peakweaver:::use_futures
    use_plan("sequential")
    expect_false(use("auto"))
    expect_true(use("future"))
    expect_false(use("local"))
    # packages that are missing: an error only when futures were asked for
    absent <- c("future", "Peakweaver.no.such.package")
    expect_error(use("future", absent),
                 "`parallel = \"future\"` needs the package Peakweaver.no.such.package; install it")
    expect_error(use("future", c("Peakweaver.no.such.a", "Peakweaver.no.such.b")),
                 "needs the packages Peakweaver.no.such.a and Peakweaver.no.such.b; install them")
    expect_false(use("local", absent))
    expect_false(use("auto", absent))
    expect_error(Peakweaver:::run_in_chunks(1:3, toy_chunk, parallel = "cluster"),
                 "`parallel` must be one of \"auto\", \"future\" or \"local\"")
})

test_that("without future loaded, only its option or variable can hold a plan", {
    skip_on_cran()
    # A fresh session, where future is not loaded until asked for.
    ask <- function(env = character(), code = "") {
        env <- c(env, paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
        out <- system2(file.path(R.home("bin"), "Rscript"),
                       c("--vanilla", "-e",
                         shQuote(paste0(code, "cat(Peakweaver:::no_future_plan())"))),
                       stdout = TRUE, env = env)
        out[length(out)]
    }
    expect_identical(ask(), "TRUE")
    expect_identical(ask("R_FUTURE_PLAN=multisession"), "FALSE")
    expect_identical(ask(code = "options(future.plan = 'multisession'); "), "FALSE")
    skip_if_not_installed("future")
    expect_identical(ask(code = "loadNamespace('future'); "), "FALSE")
})

test_that("two multisession workers: same result, worker threads, progress, errors", {
    skip_on_cran()
    skip_if_not_installed("future")
    skip_if_not_installed("future.apply")
    use_plan("multisession")
    v <- toy_values()
    expect_true(Peakweaver:::use_futures("auto"))
    expect_false(Peakweaver:::use_futures("local"))
    # the message when future.apply is missing but a plan is set
    expect_message(expect_false(Peakweaver:::use_futures("auto", c("future", "Peakweaver.no.such.package"))),
                   "a future plan is set, but running chunks through it needs the package")

    expect_identical(Peakweaver:::run_in_chunks(v, toy_chunk, scale = 2), toy_oracle(v, scale = 2))
    expect_identical(Peakweaver:::run_in_chunks(v, toy_chunk, chunk_size = 17),
                     toy_oracle(v))

    # the workers load the installed package the caller uses
    where <- future::value(future::future(find.package("Peakweaver")))
    expect_identical(normalizePath(where), normalizePath(find.package("Peakweaver")))

    # threads: the caller's explicit number, else the worker's own option (1)
    calls <- with_options(list(Peakweaver.threads = 3L),
                          Peakweaver:::run_in_chunks(v, calls_chunk, threads = 3L))
    expect_identical(nrow(calls), 8L)  # four chunks per worker
    expect_true(all(calls$threads == 1L))
    expect_false(any(calls$progress))
    expect_false(Sys.getpid() %in% calls$pid)
    calls <- Peakweaver:::run_in_chunks(v, calls_chunk, threads = 2L, worker_threads = 2L)
    expect_true(all(calls$threads == 2L))
})

test_that("progress from multisession workers reaches the caller's handlers", {
    skip_on_cran()
    skip_if_not_installed("future")
    skip_if_not_installed("future.apply")
    skip_if_not_installed("progressr")
    use_plan("multisession")
    v <- toy_values()
    run <- capture_progress(
        Peakweaver:::run_in_chunks(v, toy_chunk, chunk_size = 50, progress = TRUE))
    expect_identical(run$value, toy_oracle(v))
    types <- vapply(run$progressions, `[[`, "", "type")
    updates <- run$progressions[types == "update"]
    expect_length(updates, 5L)
    expect_identical(sum(vapply(updates, `[[`, 0, "amount")), 250)
    # signalled in the workers, not in this session
    from <- vapply(updates, function(p) p$session_uuid, "")
    owner <- vapply(updates, function(p) p$owner_session_uuid, "")
    expect_false(any(from == owner))
    # no progress asked for: no progressions
    quiet <- capture_progress(Peakweaver:::run_in_chunks(v, toy_chunk, chunk_size = 50))
    expect_length(quiet$progressions, 0L)
})

test_that("a chunk's error names the chunk's values and returns nothing", {
    skip_on_cran()
    skip_if_not_installed("future")
    skip_if_not_installed("future.apply")
    use_plan("multisession")
    v <- toy_values()
    v[150] <- -5
    result <- "untouched"
    err <- expect_error(
        result <- Peakweaver:::run_in_chunks(v, toy_chunk, chunk_size = 100),
        class = "peakweaver_chunk_error")
    expect_identical(result, "untouched")
    expect_match(conditionMessage(err), sprintf(
        "^Chunk 2 of 3 \\(values 101 to 200, m/z %s \\.\\.\\. %s\\) failed: `values` must not be negative, found -5\\.$",
        format(v[101], digits = 8), format(v[200], digits = 8)))
    expect_identical(err$positions, c(101L, 200L))
    expect_s3_class(err$parent, "error")
    # a chunk of one value, and a data frame without values to quote
    err <- expect_error(Peakweaver:::run_in_chunks(v[141:160], toy_chunk, chunk_size = 1),
                        class = "peakweaver_chunk_error")
    expect_match(conditionMessage(err), "^Chunk 10 of 20 \\(value 10, m/z -5\\) failed")
    features <- data.frame(mz = v, rt = seq_along(v))
    err <- expect_error(Peakweaver:::run_in_chunks(features, rows_chunk, inner = toy_chunk,
                                                   rt = features$rt, chunk_size = 60),
                        class = "peakweaver_chunk_error")
    expect_match(conditionMessage(err), "^Chunk 3 of 5 \\(values 121 to 180\\) failed")
})

test_that("two localhost cluster workers: same result and errors", {
    skip_on_cran()
    skip_if_not_installed("future")
    skip_if_not_installed("future.apply")
    use_plan("cluster")
    v <- toy_values()
    expect_identical(Peakweaver:::run_in_chunks(v, toy_chunk, scale = 2), toy_oracle(v, scale = 2))
    calls <- Peakweaver:::run_in_chunks(v, calls_chunk)
    expect_true(all(calls$threads == 1L))
    expect_false(Sys.getpid() %in% calls$pid)
    v[250] <- -1
    expect_error(Peakweaver:::run_in_chunks(v, toy_chunk, chunk_size = 100),
                 "^Chunk 3 of 3 \\(values 201 to 250, m/z .* \\.\\.\\. -1\\) failed: `values` must not be negative",
                 class = "peakweaver_chunk_error")
})


test_that("find_formulas() and screen_suspects() through futures equal the local run", {
    skip_on_cran()
    skip_if_not_installed("future")
    skip_if_not_installed("future.apply")
    mz <- c(effluent_peaks$mz[1:60], NA, 195.08773)
    elements <- c(C = 30, H = 60, N = 6, O = 8)
    local_formulas <- find_formulas(mz, 3, elements, parallel = "local", progress = FALSE)
    local_hits <- screen_suspects(effluent_peaks, micropollutants, ppm = 3,
                                  parallel = "local")
    for (kind in c("multisession", "cluster")) {
        use_plan(kind)
        with_options(list(Peakweaver.chunk_size = 7L), expect_identical(
            find_formulas(mz, 3, elements, progress = FALSE), local_formulas, label = kind))
        with_options(list(Peakweaver.chunk_size = 2000L), expect_identical(
            screen_suspects(effluent_peaks, micropollutants, ppm = 3), local_hits,
            label = kind))
    }
})

# Back to the default plan; this stops the workers started above.
if (requireNamespace("future", quietly = TRUE)) future::plan(future::sequential)

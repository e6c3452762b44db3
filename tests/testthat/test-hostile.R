# Every entry point, and every exported wrapper, called with values of every
# R type, wrong lengths and extreme sizes. Each call must end in an R error
# with a message, or return a value of the right shape. A crash ends the
# whole run; reads outside a vector are caught when tools/check-sanitizers.sh
# or tools/check-valgrind.sh run this file (vectors of more than 16 values
# live in memory of their own, where both tools see an overrun).

# Fresh on every use: mz_vec_aggregate sorts double vectors in place.
hostile_values <- function() list(
    `NULL` = NULL,
    `TRUE` = TRUE,
    `NA` = NA,
    `integer` = 7L,
    `NA_integer_` = NA_integer_,
    `double` = 2.5,
    `NA_real_` = NA_real_,
    `NaN` = NaN,
    `Inf` = Inf,
    `-Inf` = -Inf,
    `-1` = -1,
    `2^31` = 2^31,
    `-2^31` = -2^31,
    `1e308` = 1e308,
    `character` = "12",
    `character pair` = c("12", "13"),
    `complex` = 3 + 1i,
    `raw` = as.raw(5),
    `list` = list(1),
    `data frame` = data.frame(mz = c(100, 200), rt = c(1, 2)),
    `function` = function(x) x,
    `environment` = new.env(),
    `symbol` = quote(mz),
    `empty double` = numeric(0),
    `empty character` = character(0),
    `length 2` = c(1, 2),
    `40 values with NA, NaN, Inf` = c(seq(100, 120, length.out = 36), NA, NaN, Inf, -Inf),
    `1e5 integers` = seq_len(1e5)
)

# The tables of the feature-table matcher, valid and otherwise.
hostile_tables <- function() list(
    `no columns` = data.frame(),
    `zero rows` = data.frame(mz = numeric(0), rt = numeric(0)),
    `no mz column` = data.frame(rt = 1:20),
    `no rt column` = data.frame(mz = as.numeric(1:20)),
    `character mz` = data.frame(mz = letters[1:20], rt = 1:20),
    `list mz` = structure(list(mz = as.list(1:20), rt = 1:20), class = "data.frame",
                          row.names = 1:20),
    `rt shorter than mz` = structure(list(mz = as.numeric(1:40), rt = 1), class = "data.frame",
                                     row.names = 1:40),
    `mz shorter than rt` = structure(list(mz = 1, rt = as.numeric(1:40)), class = "data.frame",
                                     row.names = 1:40),
    `row names shorter than columns` = structure(list(mz = as.numeric(1:40), rt = 1:40),
                                                 class = "data.frame", row.names = 1:2),
    `unnamed list` = list(as.numeric(1:20), 1:20),
    `ragged list` = list(mz = 1:20, rt = 1:3),
    `NA and NaN everywhere` = data.frame(mz = rep(c(NA, NaN, 100, Inf, -Inf), 8),
                                         rt = rep(c(NaN, 1, NA, Inf, 0), 8)),
    `duplicated mz` = data.frame(mz = rep(100, 40), rt = rep(5, 40))
)

# The conversion error that argument conversion of `kind` raises for
# `value`, or NA when the value converts (the routine then decides).
conversion_error <- function(kind, value) {
    convertible <- c("logical", "integer", "double", "complex", "raw")
    type <- typeof(value)
    not_compatible <- "Not compatible with requested type: [type=%s; target=%s]."
    switch(kind,
        "scalar double" = , "scalar integer" = , "scalar logical" = {
            if (length(value) != 1L) {
                sprintf("Expecting a single value: [extent=%d].", length(value))
            } else if (!type %in% convertible) {
                sprintf(not_compatible, type, sub("scalar ", "", kind))
            } else {
                NA_character_
            }
        },
        "numeric" = if (type %in% convertible) NA_character_ else
            sprintf(not_compatible, type, "double"),
        "nullable numeric" = if (is.null(value) || type %in% convertible) NA_character_ else
            sprintf(not_compatible, type, "double"),
        "character" = if (type %in% c("character", "symbol", convertible)) NA_character_ else
            sprintf("Not compatible with STRSXP: [type=%s].", type),
        NA_character_)
}

# Runs a call, keeping its console text and warnings out of the test output.
# Gives list(value = ...) or list(error = condition).
run_quietly <- function(f, args) {
    outcome <- NULL
    utils::capture.output(
        outcome <- tryCatch(list(value = suppressWarnings(do.call(f, args, quote = TRUE))),
                            error = function(e) list(error = e)))
    outcome
}

# Messages that say nothing about what went wrong.
unclear_message <- function(message) {
    !nzchar(message) || message %in% c("c++ exception (unknown reason)", "std::bad_alloc") ||
        grepl("^vector::|max_size\\(\\)", message)
}

# Checks one case: an expected conversion message (when there is one) or
# else either a clear error or a sane value.
check_outcome <- function(outcome, expected_message, sane, args, label) {
    if (!is.na(expected_message)) {
        expect_false(is.null(outcome$error), label = paste(label, "raised no error"))
        if (!is.null(outcome$error)) {
            expect_identical(conditionMessage(outcome$error), expected_message, label = label)
        }
    } else if (!is.null(outcome$error)) {
        message <- conditionMessage(outcome$error)
        expect_false(unclear_message(message),
                     label = sprintf("%s: unclear error \"%s\"", label, message))
    } else {
        expect_true(sane(outcome$value, args), label = paste(label, "returned a malformed value"))
    }
}

test_that("every entry point survives a value of every type in every argument", {
    entry <- function(name) function(...) call_entry(name, ...)
    for (ep in entry_points) {
        for (position in seq_along(ep$args)) {
            values <- if (ep$kinds[position] == "data frame") {
                c(hostile_values(), hostile_tables())
            } else {
                hostile_values()
            }
            for (value_name in names(values)) {
                args <- ep$args
                args[position] <- list(values[[value_name]])
                label <- sprintf("%s, argument %d = %s", ep$name, position, value_name)
                outcome <- run_quietly(entry(ep$name), args)
                check_outcome(outcome, conversion_error(ep$kinds[position], args[[position]]),
                              ep$sane, args, label)
            }
        }
    }
})

test_that("entry points survive extreme sizes and degenerate values", {
    big <- 2^31 - 1
    cases <- list(
        # combination sizes far beyond what a matrix can hold end promptly
        list("combn_cpp", list(1:40, 20L)),
        list("combn_cpp", list(numeric(1e5), 2L)),
        list("combn_cpp", list(1:3, .Machine$integer.max)),
        list("combn_cpp", list(1:3, -.Machine$integer.max)),
        list("combn_cpp", list(numeric(0), 0L)),
        list("combn_cpp", list(numeric(0), 5L)),
        list("combn_cpp", list(as.numeric(1:2000), 1999L)),
        list("combn_cpp", list(as.numeric(1:40), 40L)),
        # the listing of an empty or one-value vector
        list("annotate_spectra", list(numeric(0), TRUE)),
        list("annotate_spectra", list(1, TRUE)),
        list("annotate_spectra", list(c(seq(100, 120, length.out = 36), NA, NaN, Inf, -Inf), TRUE)),
        list("annotate_spectra", list(c(NA, NaN, Inf, -Inf, 1e308, -1e308), TRUE)),
        # m/z grouping at the edges of the double range
        list("mz_vec_aggregate", list(c(-Inf, Inf, NA, NaN, 1e308, -1e308, 0, -0), 0)),
        list("mz_vec_aggregate", list(rep(NaN, 40), Inf)),
        list("mz_vec_aggregate", list(numeric(0), NaN)),
        list("mz_vec_aggregate", list(runif(1e5), -Inf)),
        # range search in unsorted, non-finite and empty vectors
        list("get_range", list(c(3, NaN, 1, NA, 2, rep(Inf, 40)), -Inf, Inf)),
        list("get_range", list(c(5, 4, 3, 2, 1, 0, -1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11),
                               0, 0)),
        list("get_range", list(numeric(0), NaN, NaN)),
        list("get_range", list(as.numeric(1:40), 30, 10)),
        # matching with degenerate tolerances
        list("match_tables", list(data.frame(mz = 1:40, rt = 1:40), data.frame(mz = 1:40, rt = 1:40),
                                  1e6, Inf, FALSE)),
        list("match_tables", list(data.frame(mz = 1:40, rt = 1:40), data.frame(mz = 1:40, rt = 1:40),
                                  NaN, NaN, FALSE)),
        list("match_tables", list(data.frame(mz = 1:40, rt = 1:40), data.frame(mz = 1:40, rt = 1:40),
                                  -1e6, -1, TRUE)),
        list("match_tables", list(data.frame(mz = -(1:40), rt = 1:40), data.frame(mz = 40:1, rt = 1:40),
                                  3e6, 100, FALSE)),
        # composition search: lengths that disagree, no elements, degenerate
        # masses, counts beyond the int range; the iteration limit keeps
        # every walk short
        list("brute_force_const", list(24, 10, c(12, 1, 16), NULL, c("C", "H"), 0L, 50L)),
        list("brute_force_const", list(24, 10, c(12, 1), NULL, c("C", "H", "O"), 0L, 50L)),
        list("brute_force_const", list(24, 10, c(12, 1), c(2, 5, 7), c("C", "H"), 0L, 50L)),
        list("brute_force_const", list(24, 10, c(12, 1), 2, c("C", "H"), 0L, 50L)),
        list("brute_force_const", list(24, 10, numeric(0), NULL, character(0), 0L, 50L)),
        list("brute_force_const", list(24, 10, 12, NULL, "C", 0L, 50L)),
        list("brute_force_const", list(24, 10, c(0, 1), NULL, c("C", "H"), 0L, 50L)),
        list("brute_force_const", list(24, 10, c(-12, 1), NULL, c("C", "H"), 0L, 50L)),
        list("brute_force_const", list(24, 10, c(NaN, 1), NULL, c("C", "H"), 0L, 50L)),
        list("brute_force_const", list(24, 10, c(Inf, 1), NULL, c("C", "H"), 0L, 50L)),
        list("brute_force_const", list(24, 10, c(1e-300, 1), NULL, c("C", "H"), 0L, 50L)),
        list("brute_force_const", list(1e308, 1e6, c(12, 1), NULL, c("C", "H"), 0L, 50L)),
        list("brute_force_const", list(-24, 10, c(12, 1), NULL, c("C", "H"), 0L, 50L)),
        list("brute_force_const", list(Inf, 10, c(12, 1), NULL, c("C", "H"), 0L, 50L)),
        list("brute_force_const", list(NaN, 10, c(12, 1), NULL, c("C", "H"), 0L, 50L)),
        list("brute_force_const", list(24, Inf, c(12, 1), NULL, c("C", "H"), 0L, 50L)),
        list("brute_force_const", list(24, 10, c(12, 1), c(1e15, 1e15), c("C", "H"), 0L, 50L)),
        list("brute_force_const", list(24, 10, c(12, 1), c(big, big), c("C", "H"), 0L, 50L)),
        list("brute_force_const", list(24, 10, c(12, 1), c(-1, 5), c("C", "H"), 0L, 50L)),
        list("brute_force_const", list(24, 10, c(12, 1), c(NaN, NA), c("C", "H"), 0L, 50L)),
        list("brute_force_const", list(24, 10, c(12, 1), c(Inf, Inf), c("C", "H"), 0L, 50L)),
        list("brute_force_const", list(24, 10, c(12, 1), NULL, c(NA, ""), 1L, 50L)),
        list("brute_force_const", list(24, 1e6, c(1e-9, 1e-9), c(1e12, 1e12), c("C", "H"), 2L, 50L)),
        list("brute_force_const", list(1e9, 10, c(12, 1, 16, 14), NULL, c("C", "H", "O", "N"), 0L, 50L)),
        list("brute_force_const", list(24, 10, rep(1, 40), NULL, paste0("E", 1:40), 0L, 50L)),
        list("brute_force_const", list(24, 10, c(12, 1), NULL, c("C", "H"), 0L, -big)),
        list("brute_force_const", list(24, 10, c(12, 1), NULL, c("C", "H"), 3L, NA_integer_))
    )
    sane <- stats::setNames(lapply(entry_points, `[[`, "sane"),
                            vapply(entry_points, `[[`, "", "name"))
    for (case in cases) {
        name <- case[[1]]
        args <- case[[2]]
        label <- sprintf("%s(%s)", name, paste(vapply(args, function(a) {
            paste(deparse(a, nlines = 1L, width.cutoff = 40L)[1], collapse = "")
        }, ""), collapse = ", "))
        outcome <- run_quietly(function(...) call_entry(name, ...), args)
        check_outcome(outcome, NA_character_, sane[[name]], args, label)
    }
})

test_that("windows that cover everything report each pair at most once", {
    table <- data.frame(mz = c(1, 1e300, -5, 0), rt = c(0, 1, 2, 3))
    result <- call_entry("match_tables", table, table, 1e6, Inf, FALSE)
    expect_s3_class(result, "data.frame")
    expect_false(anyDuplicated(result) > 0)
})

test_that("every exported function has a row in the table of wrapper calls", {
    exports <- getNamespaceExports("Peakweaver")
    exports <- sort(Filter(function(name) is.function(getExportedValue("Peakweaver", name)), exports))
    listed <- vapply(wrapper_calls, `[[`, "", "name")
    expect_identical(setdiff(exports, listed), character(),
                     label = "exports without a row in wrapper_calls (helper-interface.R)")
    expect_identical(setdiff(listed, exports), character(),
                     label = "rows of wrapper_calls that are not exported")
    expect_false(anyDuplicated(listed) > 0)
})

test_that("the wrappers refuse hostile values with a message naming the argument", {
    # The plot functions draw on a device that writes nothing.
    grDevices::pdf(NULL)
    device <- grDevices::dev.cur()
    for (wrapper in wrapper_calls) {
        f <- getExportedValue("Peakweaver", wrapper$name)
        argument_names <- names(formals(f))
        valid <- run_quietly(f, wrapper$args)
        expect_null(valid$error, label = paste(wrapper$name, "with valid arguments"))
        # Arguments that take a table also get the hostile tables: those
        # listed in the row, else those whose name says so.
        tables <- if (is.null(wrapper$tables)) grep("table", argument_names) else wrapper$tables
        for (position in seq_along(wrapper$args)) {
            values <- hostile_values()
            if (position %in% tables) {
                values <- c(values, hostile_tables())
            }
            for (value_name in names(values)) {
                args <- wrapper$args
                args[position] <- list(values[[value_name]])
                label <- sprintf("%s(%s = %s)", wrapper$name, argument_names[position],
                                 value_name)
                outcome <- run_quietly(f, args)
                # The routine's own refusals (a result too large to hold, say)
                # are clear and may pass through; anything else, above all a
                # conversion error, is the wrapper's to catch and word. A
                # mismatch between two arguments may name the other one.
                error <- outcome$error
                if (!is.null(error) && !inherits(error, "Rcpp::exception")) {
                    expect_match(conditionMessage(error),
                                 sprintf("`(%s)", paste(argument_names, collapse = "|")),
                                 label = label)
                }
            }
        }
    }
    grDevices::dev.off(device)
})

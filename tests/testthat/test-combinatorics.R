# combn_cpp --------------------------------------------------------------

test_that("combn_cpp gives the documented rows", {
    cases <- list(
        list(x = c(10, 12, 15), k = 2L, rows = list(c(10, 12, 2), c(10, 15, 5), c(12, 15, 3))),
        list(x = c(1, 4, 9, 16), k = 3L,
             rows = list(c(1, 4, 9, 3), c(1, 4, 16, 3), c(1, 9, 16, 8), c(4, 9, 16, 5))),
        list(x = c(5, 5, 7), k = 2L, rows = list(c(5, 5, 0), c(5, 7, 2), c(5, 7, 2))),
        list(x = c(8, 3), k = 2L, rows = list(c(8, 3, 5))),
        list(x = c(4, 2, 9), k = 1L, rows = list(c(4, 0), c(2, 0), c(9, 0))),
        list(x = c(4, 2, 9), k = 0L, rows = list(0)),
        list(x = numeric(), k = 0L, rows = list(0)),
        list(x = 1:4, k = 2L, rows = list(c(1, 2, 1), c(1, 3, 2), c(1, 4, 3),
                                          c(2, 3, 1), c(2, 4, 2), c(3, 4, 1)))
    )
    for (case in cases) {
        expected <- do.call(rbind, case$rows)
        expect_identical(call_entry("combn_cpp", case$x, case$k), expected,
                         label = sprintf("combn_cpp(%s, %d)", deparse(case$x), case$k))
    }
})

test_that("combn_cpp matches utils::combn over sizes, ties and non-finite values", {
    set.seed(61)
    grid <- expand.grid(n = c(0:7, 12, 20), k = c(0:4, 6, 8, 20, 21))
    grid <- rbind(grid, data.frame(n = c(12, 20, 25), k = c(12, 10, 24)))
    for (i in seq_len(nrow(grid))) {
        n <- grid$n[i]
        k <- grid$k[i]
        x <- sample(c(round(runif(5, -50, 50), 2), 3, 3, NA, NaN, Inf, -Inf, -0),
                    n, replace = TRUE)
        expect_identical(call_entry("combn_cpp", x, as.integer(k)), combn_oracle(x, k),
                         label = sprintf("n = %d, k = %d, x = %s", n, k, deparse(x)))
    }
})

test_that("combn_cpp shapes the result for k above n and k equal to n", {
    expect_identical(dim(call_entry("combn_cpp", c(1, 2, 3), 5L)), c(0L, 6L))
    expect_identical(dim(call_entry("combn_cpp", numeric(), 1L)), c(0L, 2L))
    expect_null(dimnames(call_entry("combn_cpp", c(1, 2, 3), 2L)))
    # k = n on a long vector is one row; the enumeration must not need a
    # stack frame per value.
    x <- as.double(seq_len(2e5))
    expect_identical(call_entry("combn_cpp", x, length(x)), matrix(c(x, 1), nrow = 1))
})

test_that("combn_cpp skips prefixes that cannot reach k values", {
    # Without pruning this walks about 2^60 prefixes.
    result <- call_entry("combn_cpp", as.double(1:60), 58L)
    expect_identical(dim(result), c(1770L, 59L))
    expect_identical(result[1770, 1:58], as.double(3:60))
    expect_identical(result[1, 59], 1)
})

test_that("combn_cpp converts integer and logical vectors and leaves x alone", {
    x <- c(7L, 1L, 4L)
    expect_identical(call_entry("combn_cpp", x, 2L), combn_oracle(x, 2))
    expect_identical(call_entry("combn_cpp", c(TRUE, FALSE), 2L), matrix(c(1, 0, 1), nrow = 1))
    y <- c(3, 1, 2)
    call_entry("combn_cpp", y, 2L)
    expect_identical(y, c(3, 1, 2))
})

test_that("combn_cpp refuses sizes it cannot honour", {
    cases <- list(
        list(x = 1:3, k = -1L, message = "the combination size k must be 0 or more, not -1."),
        list(x = 1:3, k = NA_integer_, message = "the combination size k must not be NA."),
        list(x = 1:3, k = .Machine$integer.max,
             message = "a combination size of 2147483647 needs more matrix columns than R allows."),
        list(x = 1:100, k = 50L,
             message = paste("choosing 50 of 100 values gives more than 2147483647",
                             "combinations, the most rows an R matrix can have.")),
        list(x = 1:70000, k = 3L,
             message = paste("choosing 3 of 70000 values gives more than 2147483647",
                             "combinations, the most rows an R matrix can have."))
    )
    for (case in cases) {
        error <- expect_error(call_entry("combn_cpp", case$x, case$k), class = "Rcpp::exception",
                              label = sprintf("k = %d", case$k))
        expect_identical(conditionMessage(error), case$message)
    }
    expect_error(call_entry("combn_cpp", 1:3, c(1L, 2L)), "Expecting a single value: [extent=2].",
                 fixed = TRUE)
})

test_that("combn_cpp reports a matrix whose memory cannot be had", {
    # 1,192,052,400 rows x 7 columns is about 62 GiB. The kernel refuses such
    # a request outright only under heuristic overcommit on a smaller machine.
    overcommit <- "/proc/sys/vm/overcommit_memory"
    skip_if_not(file.exists(overcommit) && readLines(overcommit) == "0")
    total_kib <- as.numeric(sub("\\D*(\\d+).*", "\\1",
                                grep("^MemTotal", readLines("/proc/meminfo"), value = TRUE)))
    skip_if(total_kib > 40 * 1024^2)
    expect_error(call_entry("combn_cpp", 1:100, 6L),
                 "cannot allocate the 1192052400 x 7 matrix of combinations (62.2 GiB).",
                 fixed = TRUE, class = "Rcpp::exception")
})

test_that("combn_cpp() checks its arguments", {
    expect_identical(combn_cpp(c(10, 12, 15), 2), call_entry("combn_cpp", c(10, 12, 15), 2L))
    expect_identical(combn_cpp(1:3, TRUE), call_entry("combn_cpp", 1:3, 1L))
    # The wording is the checkers' (test-checks.R); here, which argument is
    # refused and the bounds of k.
    bad <- list(
        list(x = "a", k = 1, message = "`x` must be a numeric vector, not the string"),
        list(x = list(1), k = 1, message = "`x` must be a numeric vector, not a list"),
        list(x = factor(1:3), k = 1, message = "`x` must be a numeric vector, not a factor"),
        list(x = 1:3, k = -1, message = "`k` must be a single whole number from 0 to 2147483647, not -1."),
        list(x = 1:3, k = 1.5, message = "`k` must be a single whole number from 0 to 2147483647, not 1.5."),
        list(x = 1:3, k = 3e9, message = "`k` must be a single whole number from 0 to 2147483647, not 3e9."),
        list(x = 1:3, k = NA, message = "`k` must be a single whole number from 0 to 2147483647, not NA."),
        list(x = 1:3, k = 1:2, message = "`k` must be a single whole number from 0 to 2147483647, not a numeric vector of length 2."),
        list(x = 1:3, k = "2", message = "`k` must be a single whole number from 0 to 2147483647, not the string")
    )
    for (case in bad) {
        expect_error(combn_cpp(case$x, case$k), case$message, fixed = TRUE,
                     label = case$message)
    }
})

# annotate_spectra -------------------------------------------------------

test_that("annotate_spectra prints the documented listings", {
    cases <- list(
        list(x = c(10, 20, 35, 55, 80), print = TRUE,
             text = "1 2 3:1=35\n4:1=60\n3:2=20\n4:2=45\n4:3=25\n"),
        list(x = c(10, 20, 35, 55, 80), print = FALSE, text = "1 2 "),
        list(x = c(5, 9, 4, 1), print = TRUE, text = "1 2 3:1=-8\n3:2=-3\n"),
        list(x = c(5, 9, 4), print = TRUE, text = "1 2 "),
        list(x = c(5, 9), print = TRUE, text = "1 2 "),
        list(x = 5, print = TRUE, text = "1 2 "),
        list(x = numeric(), print = TRUE, text = "1 2 "),
        list(x = c(0, 0, 1, 1 + 1 / 3, 1234568), print = TRUE,
             text = "1 2 3:1=1.33333\n4:1=1.23457e+06\n3:2=0.333333\n4:2=1.23457e+06\n4:3=1.23457e+06\n"),
        list(x = c(0, 1, Inf, 2), print = TRUE, text = "1 2 3:1=1\n3:2=-inf\n"),
        list(x = c(5, 9, 4, 1), print = NA, text = "1 2 3:1=-8\n3:2=-3\n")
    )
    for (case in cases) {
        label <- sprintf("x = %s, print = %s", deparse(case$x), case$print)
        expect_identical(console_text(call_entry("annotate_spectra", case$x, case$print)), case$text,
                         label = label)
    }
})

test_that("annotate_spectra matches the listing oracle", {
    set.seed(62)
    for (n in c(0:9, 15, 40)) {
        x <- sample(c(runif(4, -1e3, 1e3), 1 / 3, 1e-7, 2.5e12, 7, 7, -0), n, replace = TRUE)
        for (print in c(TRUE, FALSE)) {
            expect_identical(console_text(call_entry("annotate_spectra", x, print)), annotate_oracle(x, print),
                             label = sprintf("n = %d, print = %s, x = %s", n, print, deparse(x)))
        }
    }
})

test_that("annotate_spectra ignores position 0 and prints NaN differences", {
    x <- c(3, 8, 1, 6, 2)
    reference <- console_text(call_entry("annotate_spectra", x, TRUE))
    for (first in c(-1e6, NA, NaN, Inf)) {
        expect_identical(console_text(call_entry("annotate_spectra", replace(x, 1, first), TRUE)), reference)
    }
    expect_identical(console_text(call_entry("annotate_spectra", x, TRUE)), reference)
    expect_match(console_text(call_entry("annotate_spectra", c(0, 1, NaN, 2), TRUE)),
                 "^1 2 3:1=1\n3:2=-?nan\n$")
})

test_that("annotate_spectra returns the very vector it was given", {
    x <- c(10, 20, 35, 55, 80)
    result <- NULL
    console_text(result <- call_entry("annotate_spectra", x, TRUE))
    expect_identical(result, x)
    skip_if_not_installed("data.table")
    expect_identical(data.table::address(result), data.table::address(x))
    console_text(converted <- call_entry("annotate_spectra", 1:5, FALSE))
    expect_identical(converted, as.double(1:5))
})

test_that("annotate_spectra stays inside the vector whatever UniqueNumber holds", {
    skip_on_os("windows")
    set_counter <- compile_counter_setter()
    listing <- function(counter, y) {
        old <- set_counter(counter)
        on.exit(set_counter(old))
        console_text(call_entry("annotate_spectra", y, TRUE))
    }
    x <- c(4, 9, 1, 16, 25, 2, 11)
    for (counter in c(-.Machine$integer.max, -2L, -1L, 2L, 5L, 6L, 100L,
                      .Machine$integer.max - 2L, .Machine$integer.max)) {
        for (y in list(x, numeric(), 1)) {
            expect_identical(listing(counter, y), annotate_oracle(y, TRUE, counter),
                             label = sprintf("UniqueNumber = %d, n = %d", counter, length(y)))
        }
    }
    expect_identical(listing(-1L, c(1, 2, 4)), "0 1 2:0=3\n2:1=2\n")
    expect_identical(console_text(call_entry("annotate_spectra", c(1, 2, 4, 8), TRUE)), "1 2 3:1=6\n3:2=4\n")
})

test_that("annotate_spectra() checks its arguments and returns x invisibly", {
    x <- c(5, 9, 4, 1)
    expect_identical(console_text(annotate_spectra(x)), "1 2 3:1=-8\n3:2=-3\n")
    expect_identical(console_text(annotate_spectra(x, print = FALSE)), "1 2 ")
    console_text(visible <- withVisible(annotate_spectra(x)))
    expect_false(visible$visible)
    expect_identical(visible$value, x)
    expect_error(annotate_spectra("a"), "`x` must be a numeric vector", fixed = TRUE)
    expect_error(annotate_spectra(x, NA), "`print` must be TRUE or FALSE, not NA.", fixed = TRUE)
    expect_error(annotate_spectra(x, 1), "`print` must be TRUE or FALSE, not 1.", fixed = TRUE)
})

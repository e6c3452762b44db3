# [M+H]+ m/z of formulas made of a base and k units, k = 0, 1, ...
series_mz <- function(base, unit, count) {
    ion_mz(formula_mass(base) + (seq_len(count) - 1) * formula_mass(unit), "[M+H]+")
}

test_that("find_homologues finds simulated series among noise peaks", {
    set.seed(3)
    ch2 <- data.frame(mz = series_mz("C10H20O2", "CH2", 8), rt = 5 + 0:7 / 2, id = "ch2")
    cf2 <- data.frame(mz = series_mz("C4HF7O2", "CF2", 6), rt = 3 + 0:5 / 3, id = "cf2")
    noise <- data.frame(mz = runif(300, 100, 700), rt = runif(300, 0, 15), id = "noise")
    peaks <- rbind(ch2, cf2, noise)
    peaks$mz <- peaks$mz * (1 + runif(nrow(peaks), -1e-6, 1e-6))
    peaks <- peaks[sample(nrow(peaks)), ]
    found <- find_homologues(peaks)
    for (family in c("ch2", "cf2")) {
        rows <- found[found$id == family, ]
        rows <- rows[order(rows$mz), ]
        expect_identical(rows$unit, rep(toupper(family), nrow(rows)), label = family)
        expect_identical(rows$position, seq_len(nrow(rows)), label = family)
        expect_length(unique(rows$series), 1)
    }
    expect_true(all(is.na(found$series[found$id == "noise"])))
    # numbered by the m/z of the first peak: the CH2 series starts lower
    expect_identical(unique(found$series[found$id == "ch2"]), 1L)
    expect_identical(unique(found$series[found$id == "cf2"]), 2L)
})

test_that("retention times must not fall along a series only with rt_rise", {
    mz <- series_mz("C12H24O2", "CH2", 6)
    cases <- list(
        list(rt = c(5, 5.2, 5.4, 5.1, 5.6, 5.8), rise = TRUE, min = 3,
             position = c(1:3, 1:3), series = c(1L, 1L, 1L, 2L, 2L, 2L)),
        list(rt = c(5, 5.2, 5.4, 5.1, 5.6, 5.8), rise = TRUE, min = 4,
             position = rep(NA_integer_, 6), series = rep(NA_integer_, 6)),
        list(rt = c(5, 5.2, 5.4, 5.1, 5.6, 5.8), rise = FALSE, min = 4,
             position = 1:6, series = rep(1L, 6)),
        # equal retention times do not fall
        list(rt = rep(5, 6), rise = TRUE, min = 6, position = 1:6, series = rep(1L, 6)),
        # falling all along: a series only without the condition
        list(rt = 6:1, rise = TRUE, min = 2, position = rep(NA_integer_, 6),
             series = rep(NA_integer_, 6)),
        list(rt = 6:1, rise = FALSE, min = 2, position = 1:6, series = rep(1L, 6))
    )
    for (i in seq_along(cases)) {
        case <- cases[[i]]
        found <- find_homologues(data.frame(mz = mz, rt = case$rt), rt_rise = case$rise,
                                 min_length = case$min)
        expect_identical(found$position, case$position, label = i)
        expect_identical(found$series, case$series, label = i)
    }
})

test_that("min_length and the summed ppm windows are met at their edges", {
    mz <- series_mz("C8H16O2", "C2H4O", 5)
    peaks <- data.frame(mz = mz, rt = 1:5)
    expect_identical(find_homologues(peaks, min_length = 5)$position, 1:5)
    expect_true(all(is.na(find_homologues(peaks, min_length = 6)$series)))
    # the spacing may miss the unit by the windows of both peaks
    unit <- formula_mass("CH2")
    # |miss| <= 3 ppm of (300 + 300 + unit + miss): the edges above and below
    windows <- 3 * (600 + unit) / 1e6
    edges <- c(windows / (1 - 3e-6), -windows / (1 + 3e-6))
    cases <- data.frame(miss = c(0.99999, 1.00001) * rep(edges, each = 2),
                        joined = c(TRUE, FALSE, TRUE, FALSE))
    for (i in seq_len(nrow(cases))) {
        pair <- data.frame(mz = c(300, 300 + unit + cases$miss[i]), rt = 1)
        found <- find_homologues(pair, units = "CH2", min_length = 2)
        expect_identical(!is.na(found$series), rep(cases$joined[i], 2), label = i)
    }
})

test_that("empty, one-peak and missing inputs; the caller's table is left unchanged", {
    empty <- find_homologues(data.frame(mz = double(), rt = double()))
    expect_identical(names(empty), c("mz", "rt", "series", "unit", "position"))
    expect_identical(nrow(empty), 0L)
    one <- find_homologues(data.frame(mz = 200, rt = 1))
    expect_identical(one$series, NA_integer_)
    expect_identical(one$unit, NA_character_)

    peaks <- data.frame(mz = series_mz("C10H20O2", "CH2", 7), rt = 1:7, id = letters[1:7])
    before <- peaks
    cases <- list(
        list(column = "mz", value = NA, rise = TRUE, position = c(1:3, NA, 1:3)),
        list(column = "mz", value = -1, rise = TRUE, position = c(1:3, NA, 1:3)),
        list(column = "rt", value = NA, rise = TRUE, position = c(1:3, NA, 1:3)),
        list(column = "rt", value = NA, rise = FALSE, position = 1:7)
    )
    for (i in seq_along(cases)) {
        case <- cases[[i]]
        damaged <- peaks
        damaged[[case$column]][4] <- case$value
        found <- find_homologues(damaged, min_length = 3, rt_rise = case$rise)
        expect_identical(found$position, as.integer(case$position), label = i)
        expect_identical(found$id, peaks$id, label = i)
    }
    # rows in any order give each peak the same series
    shuffled <- find_homologues(peaks[c(5, 2, 7, 1, 3, 6, 4), ], min_length = 3)
    expect_identical(shuffled$position, c(5L, 2L, 7L, 1L, 3L, 6L, 4L))
    expect_identical(find_homologues(peaks, rt_col = NULL)$position, 1:7)
    expect_identical(peaks, before)
})

test_that("the longest series is as long as the longest chain that brute force finds", {
    set.seed(11)
    units <- c("CH2", "CF2")
    unit_mass <- formula_mass(units)
    # whether the peaks `rows` (by m/z) form a chain of unit u
    chain_of <- function(peaks, rows, u, rt_rise) {
        rows <- rows[order(peaks$mz[rows])]
        gap <- diff(peaks$mz[rows]) - unit_mass[u]
        room <- 3 * (head(peaks$mz[rows], -1) + tail(peaks$mz[rows], -1)) / 1e6
        all(abs(gap) <= room) && (!rt_rise || !is.unsorted(peaks$rt[rows]))
    }
    for (trial in 1:20) {
        u <- sample(2, 1)
        steps <- cumsum(c(0, sample(1:2, 7, replace = TRUE)))
        peaks <- data.frame(mz = 200 + steps * unit_mass[u] * (1 + runif(8, -3e-6, 3e-6)),
                            rt = round(runif(8, 0, 3)))
        peaks <- rbind(peaks, data.frame(mz = 200 + unit_mass[3 - u] * 0:1, rt = 1))
        for (rt_rise in c(TRUE, FALSE)) {
            longest <- 1
            for (mask in 1:(2^nrow(peaks) - 1)) {
                rows <- which(bitwAnd(mask, 2^(seq_len(nrow(peaks)) - 1)) > 0)
                if (length(rows) <= longest) next
                if (any(vapply(1:2, function(v) chain_of(peaks, rows, v, rt_rise), TRUE))) {
                    longest <- length(rows)
                }
            }
            found <- find_homologues(peaks, units = units, min_length = 2, rt_rise = rt_rise)
            label <- sprintf("trial %d, rt_rise %s", trial, rt_rise)
            sizes <- table(found$series)
            expect_identical(max(c(1L, as.integer(sizes))), as.integer(longest), label = label)
            # every series is a chain of its unit
            for (s in names(sizes)) {
                rows <- which(found$series == as.integer(s))
                v <- match(found$unit[rows[1]], units)
                expect_true(chain_of(peaks, rows, v, rt_rise), label = label)
                expect_identical(sort(found$position[rows]), seq_along(rows), label = label)
            }
        }
    }
})

test_that("find_homologues refuses arguments it cannot use", {
    peaks <- data.frame(mz = 200, rt = 1)
    cases <- list(
        list(call = quote(find_homologues(peaks, units = character())), message = "`units` must be distinct formulas"),
        list(call = quote(find_homologues(peaks, units = c("CH2", "CH2"))), message = "`units` must be distinct formulas"),
        list(call = quote(find_homologues(peaks, units = "Xy2")), message = "Xy"),
        list(call = quote(find_homologues(peaks, ppm = -1)), message = "`ppm` must be"),
        list(call = quote(find_homologues(peaks, min_length = 1)), message = "`min_length` must be"),
        list(call = quote(find_homologues(peaks, min_length = 2.5)), message = "`min_length` must be"),
        list(call = quote(find_homologues(peaks, rt_rise = NA)), message = "`rt_rise` must be"),
        list(call = quote(find_homologues(peaks, rt_col = "time")), message = "has no column \"time\"")
    )
    for (case in cases) {
        expect_error(eval(case$call), case$message, fixed = TRUE, label = deparse(case$call))
    }
})

test_that("series do not depend on the number of threads", {
    for (settings in list(list(), list(ppm = 10, min_length = 3),
                          list(rt_rise = FALSE, units = c("CH2", "C2H4O", "O", "H2O")))) {
        one <- do.call(find_homologues, c(list(effluent_peaks, threads = 1), settings))
        expect_identical(do.call(find_homologues, c(list(effluent_peaks, threads = 2), settings)),
                         one)
        expect_identical(do.call(find_homologues, c(list(effluent_peaks, threads = 4), settings)),
                         one)
    }
    expect_error(find_homologues(effluent_peaks, threads = 0), "`threads` must be")
})

# Hits of known ions with a simulated error: a constant offset or a drift
# along m/z, plus 0.5 ppm of noise and a few false hits far off.
simulated_hits <- function(offset, seed = 1) {
    set.seed(seed)
    ion <- runif(300, 100, 1000)
    rt <- runif(300, 1, 20)
    ppm <- offset(ion, rt) + rnorm(300, sd = 0.5)
    ppm[1:10] <- ppm[1:10] + c(-9, 8, -7, 9, -8, 7, -9, 8, 9, -7)
    data.frame(mz = ion * (1 + ppm / 1e6), ion_mz = ion, ppm = ppm, rt = rt)
}

test_that("a constant offset and a drift along m/z or rt are recovered within 0.2 ppm", {
    cases <- list(
        list(by = "none", offset = function(mz, rt) rep(1.5, length(mz))),
        list(by = "mz", offset = function(mz, rt) -2 + 4 * (mz - 100) / 900),
        list(by = "rt", offset = function(mz, rt) 3 - 0.2 * rt))
    for (case in cases) {
        hits <- simulated_hits(case$offset)
        error <- mass_error(hits, by = case$by)
        features <- hits[c("mz", "rt")]
        corrected <- recalibrate(features, error)
        truth <- case$offset(hits$ion_mz, hits$rt)
        # the correction removes the error: what is left of the true error
        left <- (corrected$mz - hits$ion_mz) / hits$ion_mz * 1e6 - (hits$ppm - truth)
        inner <- hits$ion_mz > 150 & hits$ion_mz < 950 & hits$rt > 2 & hits$rt < 19
        expect_lt(max(abs(left[inner])), 0.2, label = case$by)
        expect_identical(corrected$mz_uncorrected, features$mz)
        expect_identical(corrected$rt, features$rt)
    }
    expect_equal(mass_error(simulated_hits(function(mz, rt) rep(1.5, length(mz))))$median_ppm,
                 1.5, tolerance = 0.1)
})

test_that("a number corrects every m/z by that error; bad input is refused", {
    features <- data.frame(mz = c(100, 500), rt = 1:2)
    out <- recalibrate(features, 2)
    expect_equal(out$mz, c(100, 500) / (1 + 2e-6))
    expect_error(recalibrate(out, 2), "corrected before")
    expect_error(mass_error(data.frame(mz = 1)), "`hits` has no column \"ppm\"")
    expect_error(mass_error(data.frame(ppm = NA_real_)), "at least one hit")
    expect_error(mass_error(data.frame(ppm = 1, mz = 100), by = "charge"), "`by` must be one of")
    expect_error(recalibrate(features, "2"), "`correction` must be a single finite number")
    expect_output(print(mass_error(data.frame(ppm = c(1, 2, 3)))),
                  "m/z error of 3 hits: median \\+2.00 ppm")
    path <- tempfile(fileext = ".png")
    grDevices::png(path)
    plot(mass_error(simulated_hits(function(mz, rt) mz / 500, seed = 2), by = "mz"))
    grDevices::dev.off()
    expect_true(file.exists(path))
})

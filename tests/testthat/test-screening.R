# All (suspect, adduct, feature) triples within the window, by brute force.
screen_oracle <- function(features, suspects, adducts, ppm, rt_tolerance = Inf) {
    mass <- formula_mass(suspects$formula)
    rows <- list()
    for (s in seq_len(nrow(suspects))) for (a in adducts) {
        ion <- ion_mz(mass[s], a)
        near <- abs(features$mz - ion) <= ppm * ion / 1e6
        if (is.finite(rt_tolerance)) {
            near <- near & abs(features$rt - suspects$rt[s]) <= rt_tolerance
        }
        near <- which(near)
        if (length(near)) rows[[length(rows) + 1L]] <-
            data.frame(suspect_row = s, adduct = a, row = near)
    }
    do.call(rbind, rows)
}

test_that("screening finds every suspect ion within the window, and only those", {
    set.seed(11)
    suspects <- micropollutants[1:12, c("name", "formula")]
    suspects$rt <- runif(12, 1, 20)
    adducts <- c("[M+H]+", "[M+Na]+", "[M-H]-", "[2M+H]+")
    ions <- outer(formula_mass(suspects$formula), adducts,
                  function(m, a) ion_mz(m, a))
    # features near the ions (inside and just outside 3 ppm), plus noise
    near <- sample(ions, 200, replace = TRUE) * (1 + runif(200, -4e-6, 4e-6))
    features <- data.frame(mz = c(near, runif(300, 100, 600)),
                           rt = runif(500, 0, 21), intensity = runif(500))
    for (rt_tolerance in c(Inf, 3)) {
        got <- screen_suspects(features, suspects, adducts, ppm = 3,
                               rt_tolerance = rt_tolerance)
        want <- screen_oracle(features, suspects, adducts, 3, rt_tolerance)
        key <- function(d) sort(paste(d$suspect_row, d$adduct, d$row))
        expect_identical(key(got), key(want))
        expect_identical(got$suspect, suspects$name[got$suspect_row])
        expect_equal(got$ppm, (got$mz - got$ion_mz) / got$ion_mz * 1e6)
        expect_identical(got$intensity, features$intensity[got$row])
        o <- order(got$suspect_row, match(got$adduct, adducts), abs(got$ppm), got$row)
        expect_identical(o, seq_len(nrow(got)))
    }
})

test_that("the bundled suspects screen in one call, masses or formulas alike", {
    before <- list(effluent_peaks, micropollutants)
    hits <- screen_suspects(effluent_peaks, micropollutants, adducts = "[M+H]+", ppm = 3)
    expect_identical(list(effluent_peaks, micropollutants), before)
    expect_length(unique(hits$suspect), 34L)
    caffeine <- hits[hits$suspect == "Caffeine", ][1, ]
    expect_equal(caffeine$rt, 4.33)
    expect_lt(abs(caffeine$ppm), 1)
    by_mass <- screen_suspects(effluent_peaks,
                               data.frame(name = micropollutants$name,
                                          mass = formula_mass(micropollutants$formula)),
                               adducts = "[M+H]+", ppm = 3)
    expect_identical(by_mass, hits)
    both <- screen_suspects(effluent_peaks, micropollutants, ppm = 3)
    expect_setequal(unique(both$adduct), c("[M+H]+", "[M+Na]+"))
    expect_identical(both[both$adduct == "[M+H]+", "row"], hits$row)
})

test_that("no match gives a zero-row frame with every column", {
    suspects <- data.frame(name = "x", formula = "C100H200", rt = 1)
    got <- screen_suspects(effluent_peaks, suspects, ppm = 1, rt_tolerance = 1)
    expect_identical(nrow(got), 0L)
    expect_named(got, c("suspect", "adduct", "row", "suspect_row", "mz", "ion_mz",
                        "ppm", "rt", "suspect_rt", "rt_diff", "intensity"))
})

test_that("bad suspects and adducts are clear errors", {
    expect_error(screen_suspects(effluent_peaks, micropollutants, "[M+X]+"),
                 "known adducts")
    expect_error(screen_suspects(effluent_peaks, micropollutants["formula"]),
                 "no column \"name\"")
    expect_error(screen_suspects(effluent_peaks, micropollutants["name"]),
                 "formula column")
    expect_error(screen_suspects(effluent_peaks, list(name = "a", formula = "C")),
                 "`suspects` must be a data frame")
    expect_error(screen_suspects(effluent_peaks, micropollutants, ppm = -1), "`ppm`")
})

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
                 "`adducts`: the part \"X\".*known adducts")
    expect_error(screen_suspects(effluent_peaks, micropollutants["formula"]),
                 "no column \"name\"")
    expect_error(screen_suspects(effluent_peaks, micropollutants["name"]),
                 "formula column")
    expect_error(screen_suspects(effluent_peaks, list(name = "a", formula = "C")),
                 "`suspects` must be a data frame")
    expect_error(screen_suspects(effluent_peaks, micropollutants, ppm = -1), "`ppm`")
})

# Three suspects of the bundled list, by formula, by mass or both.
caffeine_mass <- formula_mass("C8H10N4O2")

test_that("a suspect with a missing or empty formula is screened by its mass", {
    by_formula <- screen_suspects(effluent_peaks,
                                  data.frame(name = "Caffeine", formula = "C8H10N4O2"),
                                  adducts = "[M+H]+", ppm = 3)
    expect_gt(nrow(by_formula), 0L)
    for (blank in list(NA_character_, "", NA)) {
        suspects <- data.frame(name = c("Caffeine", "Water"), formula = c(blank, "H2O"),
                               mass = c(caffeine_mass, NA))
        got <- screen_suspects(effluent_peaks, suspects, adducts = "[M+H]+", ppm = 3)
        expect_identical(got[got$suspect == "Caffeine", ], by_formula,
                         label = paste("formula", deparse(blank)))
    }
})

test_that("a suspect with neither a formula nor a mass is an error naming its rows", {
    cases <- list(
        list(formula = c("C8H10N4O2", NA, ""), mass = c(NA, NA, NA),
             message = "rows 2, 3 have neither."),
        list(formula = c("", "H2O", "H2O"), mass = NULL, message = "row 1 has neither."),
        list(formula = c(NA, NA, "H2O", NA), mass = c(NaN, 18, NA, NA),
             message = "rows 1, 4 have neither."),
        list(formula = rep("", 9), mass = c(1, rep(NA, 8)),
             message = "rows 2, 3, 4, 5, 6 and 3 more have neither.")
    )
    for (case in cases) {
        suspects <- data.frame(name = seq_along(case$formula), formula = case$formula)
        suspects$mass <- case$mass
        expect_error(screen_suspects(effluent_peaks, suspects),
                     paste("Every row of `suspects` must have a formula or a neutral mass, but",
                           case$message), fixed = TRUE, label = case$message)
    }
})

test_that("the bundled suspects screen by mass alone with formula_col = NULL", {
    by_mass <- screen_suspects(effluent_peaks, micropollutants, formula_col = NULL, ppm = 3)
    by_formula <- screen_suspects(effluent_peaks, micropollutants, ppm = 3)
    key <- c("suspect", "adduct", "row", "suspect_row")
    expect_identical(by_mass[key], by_formula[key])
    expect_equal(by_mass$ion_mz, by_formula$ion_mz, tolerance = 1e-9)
    # An explicit mass column, and the formula column's default name missing.
    renamed <- data.frame(name = micropollutants$name, m = micropollutants$monoisotopic_mass)
    expect_identical(screen_suspects(effluent_peaks, renamed, mass_col = "m", ppm = 3), by_mass)
})

test_that("retention times that are not plain numbers are refused as match_features refuses them", {
    features <- data.frame(mz = ion_mz(caffeine_mass, "[M+H]+"), rt = 1)
    for (rt in list(factor(4.33), "4.33", as.Date("2024-01-01"),
                    as.POSIXct("2024-01-01 10:00", tz = "UTC"))) {
        suspects <- data.frame(name = "Caffeine", formula = "C8H10N4O2")
        suspects$rt <- rt
        ions <- data.frame(mz = features$mz)
        ions$rt <- rt
        refused <- tryCatch(match_features(features, ions, rt_tolerance = 1),
                            error = conditionMessage)
        expect_error(screen_suspects(features, suspects, "[M+H]+", rt_tolerance = 1),
                     gsub("ref$", "suspects$", refused, fixed = TRUE), fixed = TRUE,
                     label = class(rt)[1])
    }
    peaks <- transform(effluent_peaks, rt = factor(rt))
    expect_error(screen_suspects(peaks, data.frame(name = "a", formula = "H2O", rt = 1),
                                 rt_tolerance = 1),
                 "`features$rt` must be a numeric vector, not a factor", fixed = TRUE)
})

test_that("a finite rt_tolerance without suspect retention times is an error", {
    expect_error(screen_suspects(effluent_peaks, micropollutants, rt_tolerance = 0.5),
                 paste0("`rt_tolerance` is 0.5, but `suspects` has no retention-time column ",
                        "\"rt\" (`ref_rt_col`); its columns are \"name\", \"formula\", ",
                        "\"monoisotopic_mass\", \"mz\"."), fixed = TRUE)
    suspects <- data.frame(name = "a", formula = "H2O", rt = 1)
    expect_error(screen_suspects(effluent_peaks, suspects, rt_tolerance = 1, ref_rt_col = NULL),
                 "`rt_tolerance` is 1, but `suspects` has no retention-time column;")
    expect_error(screen_suspects(effluent_peaks, suspects, rt_tolerance = 1, rt_col = NULL,
                                 ref_rt_col = "rt"),
                 "`rt_tolerance` is 1, but `rt_col` is NULL")
    expect_error(screen_suspects(effluent_peaks, suspects, rt_tolerance = 1, rt_col = "RT",
                                 ref_rt_col = "rt"),
                 "`features` has no column \"RT\" (`rt_col`)", fixed = TRUE)
    # At Inf, the suspects' retention times are not read.
    expect_silent(screen_suspects(effluent_peaks, transform(suspects, rt = factor(rt))))
})

test_that("messages name the arguments the user passed", {
    suspects <- data.frame(name = "a", formula = "H2O", weight = 18, rt = 1)
    cases <- list(
        list(list(formula_col = NULL), "`suspects` must have a formula column (`formula_col`) or a neutral mass column (`mass_col`), but has neither; its columns are \"name\", \"formula\", \"weight\", \"rt\"."),
        list(list(formula_col = "Formula"), "`suspects` has no column \"Formula\" (`formula_col`); its columns are"),
        list(list(mass_col = "mass"), "`suspects` has no column \"mass\" (`mass_col`)"),
        list(list(name_col = "Name"), "`suspects` has no column \"Name\" (`name_col`)"),
        list(list(mz_col = "mzmed"), "`features` has no column \"mzmed\" (`mz_col`)"),
        list(list(suspects = transform(suspects, formula = "H2O.H"), adducts = "[M+H]+"),
             "Can't read formula 1 of `suspects$formula`, \"H2O.H\": the \".\" at position 4"),
        list(list(suspects = transform(suspects, formula = 12)),
             "`suspects$formula` must be a character vector of formulas, not 12."),
        list(list(formula_col = NULL, mass_col = "name"),
             "`suspects$name` must be a numeric vector, not the string \"a\"."),
        list(list(features = list(1)), "`features` has no column \"mz\" (`mz_col`); it has no named columns."),
        list(list(features = 1:3), "`features` must be a data frame, not a numeric vector of length 3."),
        list(list(suspects = list(name = "a")), "`suspects` must be a data frame, not a list of length 1"),
        list(list(mz_tolerance = -1), "`mz_tolerance` must be a single finite number of 0 or more, not -1."),
        list(list(duplicates = "best"), "`duplicates` must be one of \"all\" or \"closest\""),
        list(list(ppm = "3,5"), "`ppm` must be a single finite number from 0 to 1e6, not the string \"3,5\".")
    )
    for (case in cases) {
        args <- list(features = effluent_peaks, suspects = suspects)
        args[names(case[[1]])] <- case[[1]]
        expect_error(do.call(screen_suspects, args), case[[2]], fixed = TRUE, label = case[[2]])
    }
})

test_that("column-name arguments of more than one name are clear errors", {
    for (arg in c("name_col", "formula_col", "mass_col", "intensity_col", "mz_col", "rt_col",
                  "ref_rt_col")) {
        args <- list(effluent_peaks, micropollutants)
        args[[arg]] <- c("name", "formula")
        expected <- if (arg == "name_col" || arg == "mz_col") "a single column name" else
            "a single column name or NULL"
        expect_error(do.call(screen_suspects, args),
                     sprintf("`%s` must be %s, not a character vector of length 2.", arg, expected),
                     fixed = TRUE, label = arg)
    }
})

test_that("a misspelt argument is named with the arguments there are", {
    accepted <- paste("The arguments are `features`, `suspects`, `adducts`, `ppm`,",
                      "`rt_tolerance`, `name_col`, `formula_col`, `mass_col`, `intensity_col`,",
                      "`parallel`, `isotopes`, `keep`, `suspect_keep`, `mz_tolerance`, `mz_col`, `rt_col`, `duplicates` and `ref_rt_col`.")
    expect_error(screen_suspects(effluent_peaks, micropollutants, rt_tolerence = 1),
                 paste0("`screen_suspects()` has no argument `rt_tolerence`; did you mean ",
                        "`rt_tolerance`. ", accepted), fixed = TRUE)
    expect_error(screen_suspects(effluent_peaks, micropollutants, reference = 1),
                 paste0("`screen_suspects()` has no argument `reference`. ", accepted), fixed = TRUE)
    expect_error(screen_suspects(effluent_peaks, micropollutants, "[M+H]+", 3, Inf, "name",
                                 "formula", "mass", "intensity", "local", 0.01),
                 "argument 1 in `...` has no name", fixed = TRUE)
    expect_error(screen_suspects(effluent_peaks, micropollutants, mz_col = "mz", mz_col = "mz"),
                 "`mz_col` is given twice to `screen_suspects()`.", fixed = TRUE)
})

test_that("the arguments passed on match as match_features matches the suspect ions", {
    suspects <- micropollutants[1:10, c("name", "formula")]
    suspects$rt_ref <- seq(2, 20, length.out = 10)
    peaks <- data.frame(MZ = effluent_peaks$mz, RT = effluent_peaks$rt)
    adducts <- c("[M+H]+", "[M+Na]+")
    ions <- data.frame(mz = c(t(outer(formula_mass(suspects$formula), adducts, ion_mz))),
                       rt = rep(suspects$rt_ref, each = 2))
    for (duplicates in c("all", "closest")) for (rt_tolerance in c(Inf, 4)) {
        got <- screen_suspects(peaks, suspects, adducts, ppm = 2, rt_tolerance = rt_tolerance,
                               mz_tolerance = 0.002, mz_col = "MZ", rt_col = "RT",
                               ref_rt_col = "rt_ref", duplicates = duplicates)
        want <- match_features(peaks, ions, ppm = 2, mz_tolerance = 0.002,
                               rt_tolerance = rt_tolerance, mz_col = "MZ", rt_col = "RT",
                               ref_mz_col = "mz", ref_rt_col = "rt", duplicates = duplicates)
        want <- want[order(want$ref_row, abs(want$ppm), want$row), ]
        label <- paste(duplicates, rt_tolerance)
        expect_gt(nrow(got), 0L)
        expect_identical(got$row, want$row, label = label)
        expect_identical(got$suspect_row, (want$ref_row + 1L) %/% 2L, label = label)
        expect_identical(got$ppm, want$ppm, label = label)
        if (is.finite(rt_tolerance)) expect_identical(got$rt, want$rt, label = label)
    }
})

test_that("isotopes = TRUE scores each hit by the isotope peaks beside its feature", {
    hits <- screen_suspects(effluent_peaks, micropollutants, adducts = "[M+H]+", ppm = 3)
    scored <- screen_suspects(effluent_peaks, micropollutants, adducts = "[M+H]+", ppm = 3,
                              isotopes = TRUE)
    columns <- c("isotope_score", "isotopes_expected", "isotopes_found", "m1_ratio", "m2_ratio")
    expect_identical(scored[names(hits)], hits)
    expect_identical(names(scored), c(names(hits), columns))
    # the same scores as score_isotopes() gives each hit's formula on its feature
    one <- score_isotopes(data.frame(row = hits$row, formula = micropollutants$formula[hits$suspect_row],
                                     adduct = hits$adduct, hit = seq_len(nrow(hits))),
                          effluent_peaks)
    expect_equal(scored$isotope_score[one$hit], one$isotope_score)
    expect_true(all(scored$isotope_score >= 0 & scored$isotope_score <= 1))
    # by mass alone there is no formula to score
    by_mass <- screen_suspects(effluent_peaks, micropollutants, adducts = "[M+H]+", ppm = 3,
                               formula_col = NULL, isotopes = TRUE)
    expect_true(all(is.na(by_mass$isotope_score)))
    expect_identical(nrow(by_mass), nrow(hits))
    expect_error(screen_suspects(effluent_peaks, micropollutants, isotopes = TRUE,
                                 intensity_col = NULL),
                 "`isotopes = TRUE` needs the features' intensities")
    expect_error(screen_suspects(effluent_peaks, micropollutants, isotopes = NA),
                 "`isotopes` must be TRUE or FALSE")
})

test_that("labelled suspects are screened at their labelled masses and scored so", {
    suspects <- data.frame(name = c("caffeine-d3", "caffeine-13C6", "caffeine"),
                           formula = c("C8H7D3N4O2", "[13C]6C2H10N4O2", "C8H10N4O2"))
    masses <- formula_mass(suspects$formula)
    expect_equal(masses - masses[3], c(3 * (2.014101777844 - 1.007825031898),
                                       6 * 1.003354835336, 0), tolerance = 1e-12)
    pattern <- isotope_pattern(suspects$formula[1:2], adduct = "[M+H]+", resolution = 70000)
    features <- data.frame(mz = pattern$ion_mz, rt = 3, intensity = 1e6 * pattern$abundance)
    hits <- screen_suspects(features, suspects, adducts = "[M+H]+", ppm = 2, isotopes = TRUE)
    expect_identical(hits$suspect, c("caffeine-d3", "caffeine-13C6"))
    expect_identical(hits$row, match(c(1L, 2L), pattern$query))
    expect_equal(hits$isotope_score, c(1, 1))
    expect_identical(hits$isotopes_found, hits$isotopes_expected)
})

test_that("keep and suspect_keep carry columns of both tables into the hits", {
    features <- effluent_peaks[1:3000, ]
    features$feature_id <- sprintf("F%04d", seq_len(nrow(features)))
    suspects <- micropollutants
    suspects$class <- rep_len(c("drug", "pesticide"), nrow(suspects))
    hits <- screen_suspects(features, suspects, ppm = 3)
    kept <- screen_suspects(features, suspects, ppm = 3, keep = "feature_id",
                            suspect_keep = c("class", "mz"))
    expect_identical(kept[names(hits)], hits)
    expect_identical(kept$feature_id, features$feature_id[hits$row])
    expect_identical(kept$suspect_class, suspects$class[hits$suspect_row])
    expect_identical(kept$suspect_mz, suspects$mz[hits$suspect_row])
    expect_error(screen_suspects(features, suspects, keep = "nope"),
                 "`keep` names columns that `features` lacks")
})

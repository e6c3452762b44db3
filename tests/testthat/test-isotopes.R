test_that("isotopes holds each element's composition, its top isotope as in elements", {
    expect_identical(names(isotopes), c("symbol", "mass_number", "mass", "abundance"))
    expect_type(isotopes$mass_number, "integer")
    expect_setequal(unique(isotopes$symbol), elements$symbol)
    for (s in elements$symbol) {
        own <- isotopes[isotopes$symbol == s, ]
        expect_equal(sum(own$abundance), 1, tolerance = 1e-9, label = s)
        expect_identical(own$mass[which.max(own$abundance)],
                         elements$mass[elements$symbol == s], label = s)
        expect_true(all(abs(own$mass - own$mass_number) < 0.1), label = s)
    }
    # values of the tables, written out
    cases <- read.table(header = TRUE, text = "
        symbol mass_number mass            abundance
        H      2           2.014101777844  0.000115
        C      13          13.003354835336 0.0107
        N      15          15.000108898266 0.00364
        O      18          17.999159612136 0.00205
        S      34          33.967867004    0.0425
        Cl     37          36.965902602    0.2424
        Br     81          80.9162897      0.4931
        K      41          40.9618252579   0.067302
        Li     6           6.0151228874    0.0759
        Fe     54          53.93960899     0.05845
        Cu     65          64.92778970     0.3085
        Zn     66          65.92603381     0.2773
        Sn     118         117.90160657    0.2422
        Gd     160         159.9270624     0.2186
        Pt     194         193.9626809     0.3286
        Hg     200         199.96832659    0.2310")
    for (i in seq_len(nrow(cases))) {
        row <- isotopes[isotopes$symbol == cases$symbol[i] &
                            isotopes$mass_number == cases$mass_number[i], ]
        expect_identical(c(row$mass, row$abundance), c(cases$mass[i], cases$abundance[i]),
                         label = paste0(cases$mass_number[i], cases$symbol[i]))
    }
})

test_that("adduct mass shifts are the masses of their compositions, as isotope patterns use them", {
    composition <- formula_mass(adducts$adds) - formula_mass(adducts$removes) -
        adducts$charge * electron_mass
    expect_equal(adducts$mass_shift, composition, tolerance = 1e-14)
    # the monoisotopic peak of each ion of glycine sits where ion_mz() puts it
    for (a in adducts$name) {
        found <- isotope_pattern("C2H5NO2", adduct = a)
        expect_equal(found$ion_mz[found$shift == 0L], ion_mz(formula_mass("C2H5NO2"), a),
                     tolerance = 1e-14, label = a)
    }
})

test_that("the fine structure holds every isotopologue at the threshold, as written out", {
    set.seed(7)
    symbols <- c("C", "H", "N", "O", "S", "Cl", "Br", "K", "Si", "Se", "B", "F", "P")
    random <- vapply(1:12, function(i) {
        s <- sample(symbols, sample(1:4, 1))
        paste0(s, sample(1:4, length(s), replace = TRUE), collapse = "")
    }, "")
    formulas <- c("CH4", "C6H6", "H2O", "C2H6OS", "CH2Cl2", "Br2", "CCl4", "C3H7BrClNO",
                  "KCl", "SiSe2", "B2H6", "C4H4FIN2O2P", random)
    for (threshold in c(0, 1e-3, 0.05)) {
        found <- isotope_pattern(formulas, threshold = threshold)
        for (i in seq_along(formulas)) {
            mine <- found[found$query == i, ]
            want <- oracle_pattern(oracle_counts(formulas[i]), threshold = threshold)
            label <- sprintf("%s at %s", formulas[i], threshold)
            expect_identical(nrow(mine), nrow(want), label = label)
            expect_identical(mine$formula, rep(formulas[i], nrow(mine)), label = label)
            expect_equal(mine$ion_mz, want$mass, tolerance = 1e-13, label = label)
            expect_equal(mine$probability, want$probability, tolerance = 1e-11, label = label)
            expect_equal(mine$abundance, want$probability / max(want$probability),
                         tolerance = 1e-11, label = label)
            expect_identical(mine$shift, as.integer(want$shift), label = label)
            if (threshold == 0) expect_equal(sum(mine$probability), 1, tolerance = 1e-9,
                                             label = label)
        }
    }
})

test_that("patterns keep m/z order where a table's heavier isotope is the lighter", {
    # 37Cl given a mass below 35Cl's: the isotopologues of higher shift come
    # first in m/z, so that the shifts overlap in mass
    odd <- isotopes
    odd$mass[odd$symbol == "Cl" & odd$mass_number == 37] <- 34.5
    for (formula in c("CCl4", "C6H4Cl2", "C3H7BrClNO")) {
        for (threshold in c(0, 1e-3)) {
            found <- isotope_pattern(formula, threshold = threshold, isotopes = odd)
            want <- oracle_pattern(oracle_counts(formula), table = odd, threshold = threshold)
            label <- sprintf("%s at %s", formula, threshold)
            expect_equal(found$ion_mz, want$mass, tolerance = 1e-13, label = label)
            expect_equal(found$probability, want$probability, tolerance = 1e-11, label = label)
            expect_identical(found$shift, as.integer(want$shift), label = label)
        }
        fine <- isotope_pattern(formula, adduct = "[M+H]+", threshold = 1e-4, isotopes = odd)
        want <- oracle_centroids(data.frame(mass = fine$ion_mz, probability = fine$probability,
                                            shift = fine$shift), 7e4)
        want <- want[want$probability >= 1e-4 * max(want$probability), ]
        found <- isotope_pattern(formula, adduct = "[M+H]+", threshold = 1e-4, resolution = 7e4,
                                 isotopes = odd)
        expect_equal(found$ion_mz, want$mass, tolerance = 1e-14, label = formula)
        expect_equal(found$probability, want$probability, tolerance = 1e-14, label = formula)
    }
})

test_that("Cl2 and Br2 give the binomial patterns computed by hand", {
    for (element in c("Cl", "Br")) {
        own <- isotopes[isotopes$symbol == element, ]
        a <- own$abundance[1]
        b <- own$abundance[2]
        found <- isotope_pattern(paste0(element, "2"), threshold = 0)
        expect_equal(found$ion_mz, c(2 * own$mass[1], sum(own$mass), 2 * own$mass[2]),
                     tolerance = 1e-15, label = element)
        expect_equal(found$probability, c(a^2, 2 * a * b, b^2), tolerance = 1e-14,
                     label = element)
        expect_identical(found$shift, c(0L, 2L, 4L), label = element)
    }
    # 35Cl2 is the top peak of Cl2; 79Br81Br that of Br2
    expect_equal(isotope_pattern("Cl2")$abundance,
                 c(1, 2 * 0.2424 / 0.7576, (0.2424 / 0.7576)^2), tolerance = 1e-14)
    expect_equal(isotope_pattern("Br2")$abundance,
                 c(0.5069 / (2 * 0.4931), 1, 0.4931 / (2 * 0.5069)), tolerance = 1e-14)
})

test_that("ions carry the isotopes of the adduct's atoms, its charge and electrons", {
    # adduct, molecule, the ion's composition, charge
    cases <- read.table(header = TRUE, text = "
        adduct       formula    ion          charge
        [M+H]+       C8H10N4O2  C8H11N4O2    1
        [M+Cl]-      C6H12O6    C6H12ClO6    -1
        [M+K]+       C6H12O6    C6H12KO6     1
        [M+Br]-      C2H6O      C2H6BrO      -1
        [M-H]-       C7H5ClO2   C7H4ClO2     -1
        [M+HCOO]-    C2H6O      C3H7O3       -1
        [M+2H]2+     C10H14N2   C10H16N2     2
        [M+H-H2O]+   C6H12O6    C6H11O5      1
        [2M+Na]+     C3H7NO2    C6H14N2NaO4  1
        [M-2H]2-     C4H6O4     C4H4O4       -2")
    for (i in seq_len(nrow(cases))) {
        found <- isotope_pattern(cases$formula[i], adduct = cases$adduct[i], threshold = 1e-4)
        want <- oracle_pattern(oracle_counts(cases$ion[i]), threshold = 1e-4,
                               charge = cases$charge[i])
        expect_equal(found$ion_mz, want$mass, tolerance = 1e-13, label = cases$adduct[i])
        expect_equal(found$probability, want$probability, tolerance = 1e-11,
                     label = cases$adduct[i])
        expect_identical(found$shift, as.integer(want$shift), label = cases$adduct[i])
        # the monoisotopic peak is where ion_mz() puts it
        expect_equal(found$ion_mz[found$shift == 0][1],
                     ion_mz(formula_mass(cases$formula[i]), cases$adduct[i]),
                     tolerance = 1e-14, label = cases$adduct[i])
    }
    # one adduct per formula gives each formula's ion
    each <- isotope_pattern(cases$formula, adduct = cases$adduct, threshold = 1e-4)
    for (i in seq_len(nrow(cases))) {
        alone <- isotope_pattern(cases$formula[i], adduct = cases$adduct[i], threshold = 1e-4)
        expect_identical(each[each$query == i, -1], alone[-1], ignore_attr = TRUE,
                         label = cases$adduct[i])
    }
    # integer counts, as find_formulas() gives them, make the same ions
    counts <- parse_formula(cases$formula)
    storage.mode(counts) <- "integer"
    expect_identical(isotope_pattern(counts, adduct = cases$adduct, threshold = 1e-4)[-3],
                     each[-3])
    expect_error(isotope_pattern(counts[c(1, 3, 2), ],
                                 adduct = c("[M+H]+", "[M+H-NH3]+", "[M-H2O+H]+")),
                 "Formula 2 of `x` lacks the atoms that [M+H-NH3]+ removes (H3N): 1 formulas do.",
                 fixed = TRUE)
    # 37Cl of [M+Cl]- and 41K of [M+K]+ at M+2
    chloride <- isotope_pattern("C6H12O6", adduct = "[M+Cl]-", threshold = 0.01)
    expect_equal(max(chloride$abundance[chloride$shift == 2]), 0.2424 / 0.7576 * 1,
                 tolerance = 1e-12)
    potassium <- isotope_pattern("C6H12O6", adduct = "[M+K]+", threshold = 0.01)
    expect_true(any(abs(potassium$ion_mz - (formula_mass("C6H12O6") + 40.9618252579 -
                                            electron_mass)) < 1e-9))
})

test_that("centroids merge isotopologues closer than the peak width, and only those", {
    # one atom with two isotopes 1.00335 apart: the width at 12C equals the
    # distance at resolution `edge`; a hair above it they stay apart, a hair
    # below 13C joins 12C
    carbon <- isotopes[isotopes$symbol == "C", ]
    gap <- diff(carbon$mass)
    edges <- c(orbitrap = 12 * sqrt(12 / 200) / gap, tof = 12 / gap, fticr = 12 * 12 / 200 / gap)
    for (scaling in names(edges)) {
        apart <- isotope_pattern("C", threshold = 0, resolution = edges[[scaling]] * (1 + 1e-9),
                                 resolution_scaling = scaling)
        expect_equal(apart$ion_mz, carbon$mass, tolerance = 1e-15, label = scaling)
        merged <- isotope_pattern("C", threshold = 0, resolution = edges[[scaling]] * (1 - 1e-9),
                                  resolution_scaling = scaling)
        expect_equal(merged$ion_mz, sum(carbon$mass * carbon$abundance), tolerance = 1e-15,
                     label = scaling)
        expect_equal(merged$probability, 1, tolerance = 1e-15, label = scaling)
        expect_identical(merged$shift, 0L, label = scaling)
    }
    # whole patterns against the rule applied peak by peak
    cases <- expand.grid(formula = c("C8H10N4O2", "C12H8Cl2N2O", "C9H10BrNS", "C20H30O2",
                                     "C16H14Cl2N2O2"),
                         resolution = c(2e3, 1.5e4, 7e4, 2.4e5, 1e6),
                         scaling = c("orbitrap", "tof", "fticr"), stringsAsFactors = FALSE)
    for (i in seq_len(nrow(cases))) {
        label <- paste(cases[i, ], collapse = " ")
        found <- isotope_pattern(cases$formula[i], adduct = "[M+H]+", threshold = 1e-4,
                                 resolution = cases$resolution[i],
                                 resolution_scaling = cases$scaling[i])
        fine <- isotope_pattern(cases$formula[i], adduct = "[M+H]+", threshold = 1e-4)
        want <- oracle_centroids(data.frame(mass = fine$ion_mz, probability = fine$probability,
                                            shift = fine$shift),
                                 cases$resolution[i], cases$scaling[i])
        want <- want[want$probability >= 1e-4 * max(want$probability), ]
        expect_equal(found$ion_mz, want$mass, tolerance = 1e-14, label = label)
        expect_equal(found$probability, want$probability, tolerance = 1e-14, label = label)
        expect_identical(found$shift, as.integer(want$shift), label = label)
        expect_identical(max(found$abundance), 1, label = label)
    }
    # a small isotopologue between two large ones joins one of them, and
    # does not bring the two together: 13C2 and 37Cl of C16H15Cl2N2O2 at
    # 70000 stay two centroids
    both <- isotope_pattern("C16H14Cl2N2O2", adduct = "[M+H]+", resolution = 7e4,
                            resolution_scaling = "tof")
    expect_identical(sum(both$shift == 2L), 2L)
})

test_that("formulas come as text, find_formulas() results or count matrices", {
    text <- isotope_pattern(c("C8H10N4O2", NA, "", "H2O"), adduct = NULL)
    expect_identical(unique(text$query), c(1L, 3L, 4L))
    expect_identical(as.list(text[text$query == 3L, c("ion_mz", "probability", "shift")]),
                     list(ion_mz = 0, probability = 1, shift = 0L))
    counts <- parse_formula(c("C8H10N4O2", "H2O"))
    expect_identical(isotope_pattern(counts)[-(1:3)],
                     text[text$query != 3L, -(1:3)], ignore_attr = TRUE)
    expect_identical(unique(isotope_pattern(counts)$formula), c("C8H10N4O2", "H2O"))
    found <- find_formulas(c(195.087652, 138.054955), ppm = 2,
                           elements = c(C = 10, H = 20, N = 5, O = 3))
    pattern <- isotope_pattern(found, adduct = "[M+H]+")
    expect_identical(unique(pattern[c("query", "formula")]),
                     unique(found[c("query", "formula")]), ignore_attr = TRUE)
    expect_identical(pattern[-1], isotope_pattern(found$formula, adduct = "[M+H]+")[-1])
    expect_identical(nrow(isotope_pattern(character(0))), 0L)
})

test_that("the formula and adduct columns read, change, subset and save as plain strings", {
    formulas <- c("C2H3Cl", "CH4", "C8H10N4O2")
    kept <- formulas
    for (adduct in list(NULL, "[M+Na]+", c("[M+H]+", "[M+K]+", "[M+H]+"))) {
        fresh <- function() isotope_pattern(formulas, adduct = adduct)
        sizes <- tabulate(fresh()$query, length(formulas))
        expected <- rep(formulas, sizes)
        ions <- rep(rep_len(if (is.null(adduct)) NA_character_ else adduct, 3), sizes)
        info <- paste(adduct, collapse = " ")
        expect_identical(fresh()$formula, expected, info = info)
        expect_identical(fresh()$adduct, ions, info = info)
        expect_identical(unserialize(serialize(fresh(), NULL)), fresh(), info = info)
        for (at in list(c(3L, 1L, 3L), -1L, c(1, NA), integer(0))) {
            expect_identical(fresh()$formula[at], expected[at], info = info)
            expect_identical(fresh()$adduct[at], ions[at], info = info)
        }
        changed <- fresh()
        changed$formula[1] <- "X"
        column <- changed$adduct
        column[2] <- "Y"
        expect_identical(changed$formula, c("X", expected[-1]), info = info)
        expect_identical(changed$adduct, ions, info = info)
        expect_identical(fresh()$formula, expected, info = info)
        expect_identical(formulas, kept)
        expect_identical(fresh()$formula == "CH4", expected == "CH4", info = info)
        expect_identical(anyNA(fresh()$adduct), is.null(adduct), info = info)
    }
})

test_that("large results, their columns allocated apart, hold their values after collection", {
    formulas <- c("C20H30O2", "C12H8Cl2N2O", "C9H10BrNS")
    each <- isotope_pattern(formulas, threshold = 1e-4)
    copies <- ceiling(2^18 / nrow(each))  # columns of 2 MiB and more
    big <- isotope_pattern(rep(formulas, copies), threshold = 1e-4, threads = 2)
    rows <- rep(seq_len(nrow(each)), copies)
    expect_identical(big$query,
                     each$query[rows] + rep(3L * (seq_len(copies) - 1L), each = nrow(each)))
    expected <- as.data.frame(each)[rows, -1L]
    rownames(expected) <- NULL
    values <- lapply(as.data.frame(big)[-1L], identity)
    rm(big)
    invisible(gc())
    expect_identical(values, as.list(expected))
    # the scores of many candidates, reordered into columns of their own
    candidates <- data.frame(row = rep(1L, 2^18), formula = "C8H10N4O2", adduct = "[M+H]+",
                             note = seq_len(2^18))
    peaks <- data.frame(mz = 195.08765, rt = 1, intensity = 1e6)
    scored <- score_isotopes(candidates, peaks)
    note <- scored$note
    rm(scored)
    invisible(gc())
    expect_identical(sort(note), seq_len(2^18))
})

test_that("a table of isotopes of one's own gives the pattern of labelled compounds", {
    labelled <- isotopes
    labelled$abundance[labelled$symbol == "C"] <- c(0.01, 0.99)
    found <- isotope_pattern("C6H12O6", threshold = 1e-3, isotopes = labelled)
    want <- oracle_pattern(oracle_counts("C6H12O6"), labelled, threshold = 1e-3)
    expect_equal(found$ion_mz, want$mass, tolerance = 1e-13)
    expect_equal(found$probability, want$probability, tolerance = 1e-11)
    expect_identical(found$shift[which.max(found$abundance)], 6L)
    # abundances within 0.001 of summing to 1 are divided by their sum
    rounded <- isotopes
    rounded$abundance[rounded$symbol == "Cl"] <- c(0.758, 0.2425)
    expect_equal(isotope_pattern("Cl", isotopes = rounded)$probability,
                 c(0.758, 0.2425) / 1.0005, tolerance = 1e-15)
})

test_that("a labelled formula's pattern is that of its other atoms, moved by the labels", {
    m13c <- 13.003354835336
    m2h <- 2.014101777844
    cases <- list(
        list(formula = "[13C]6C2H10N4O2", rest = "C2H10N4O2", moved = 6 * m13c),
        list(formula = "C8H7D3N4O2", rest = "C8H7N4O2", moved = 3 * m2h),
        list(formula = "C2[13C]H5[15N][18O]2", rest = "C2H5",
             moved = m13c + 15.000108898266 + 2 * 17.999159612136))
    for (case in cases) {
        got <- isotope_pattern(case$formula, threshold = 1e-4)
        rest <- isotope_pattern(case$rest, threshold = 1e-4)
        expect_equal(got$ion_mz, rest$ion_mz + case$moved, tolerance = 1e-12,
                     label = case$formula)
        expect_equal(got$probability, rest$probability, tolerance = 1e-12, label = case$formula)
        expect_identical(got$shift, rest$shift, label = case$formula)
        expect_equal(got$ion_mz[got$shift == 0L], formula_mass(case$formula), tolerance = 1e-14,
                     label = case$formula)
    }
    # [13C]6-caffeine keeps two natural carbons: its 13C peak is 2 p / (1 - p)
    # of its monoisotopic peak, a quarter of caffeine's 8 p / (1 - p)
    p13 <- 0.0107
    fine <- isotope_pattern(c("C8H10N4O2", "[13C]6C2H10N4O2"), threshold = 1e-4)
    spacing <- m13c - 12
    carbon_peak <- function(q) {
        own <- fine[fine$query == q, ]
        mono <- own$ion_mz[own$shift == 0L]
        own$abundance[which.min(abs(own$ion_mz - mono - spacing))]
    }
    expect_equal(carbon_peak(1L), 8 * p13 / (1 - p13), tolerance = 1e-12)
    expect_equal(carbon_peak(2L), 2 * p13 / (1 - p13), tolerance = 1e-12)
    # the ion of a labelled molecule, and the label's mass from the table given
    ion <- isotope_pattern("[13C]6C2H10N4O2", adduct = "[M+H]+", threshold = 1e-4)
    expect_equal(ion$ion_mz[ion$shift == 0L], ion_mz(formula_mass("[13C]6C2H10N4O2"), "[M+H]+"),
                 tolerance = 1e-14)
    no_13c <- isotopes[!(isotopes$symbol == "C" & isotopes$mass_number == 13), ]
    no_13c$abundance[no_13c$symbol == "C"] <- 1
    expect_error(isotope_pattern(c("CH4", "[13C]H4"), isotopes = no_13c),
                 "`isotopes` has no isotope [13C], which formula \"[13C]H4\" holds.", fixed = TRUE)
})

test_that("labelled candidates are scored with the label in their monoisotopic peak", {
    pattern <- isotope_pattern("[13C]6C2H10N4O2", adduct = "[M+H]+", resolution = 70000,
                               threshold = 1e-3)
    peaks <- data.frame(mz = pattern$ion_mz, rt = 5, intensity = 1e6 * pattern$abundance)
    candidates <- data.frame(row = 1L, formula = c("[13C]6C2H10N4O2", "C8H10N4O2"))
    scored <- score_isotopes(candidates, peaks, noise = 100)
    expect_identical(scored$formula[scored$rank == 1L], "[13C]6C2H10N4O2")
    # the labelled pattern fits its own peaks; caffeine's M+1 of eight
    # carbons does not
    expect_equal(scored$isotope_score[scored$formula == "[13C]6C2H10N4O2"], 1)
    expect_lt(scored$isotope_score[scored$formula == "C8H10N4O2"], 1)
})

test_that("results do not depend on the number of threads", {
    set.seed(3)
    n <- 9000
    formulas <- sprintf("C%dH%dN%dO%dCl%d", sample(5:40, n, TRUE), sample(5:60, n, TRUE),
                        sample(0:5, n, TRUE), sample(0:8, n, TRUE), sample(0:3, n, TRUE))
    one <- isotope_pattern(formulas, threshold = 1e-3, threads = 1)
    expect_identical(isotope_pattern(formulas, threshold = 1e-3, threads = 2), one)
    expect_identical(isotope_pattern(formulas, resolution = 7e4, threads = 3),
                     isotope_pattern(formulas, resolution = 7e4, threads = 1))
})

test_that("a user interrupt stops threaded scoring of heavy patterns, and R goes on", {
    skip_on_cran()
    skip_on_os("windows")
    peaks <- data.frame(mz = c(100, 200), rt = 1, intensity = 1e6)
    # some 1.5 ms a candidate: seconds of work in fewer candidates than a
    # block of a fixed count would hold
    heavy <- data.frame(row = 1L, formula = rep("C300H600Br20Cl20S10", 12000),
                        adduct = "[M+H]+")
    light <- data.frame(row = 1L, formula = c("CH4", "C2H6"), adduct = "[M+H]+")
    expected <- score_isotopes(light, peaks, threads = 1)
    stopped <- interrupted(function() score_isotopes(heavy, peaks, threads = 2))
    expect_identical(stopped$result, "stopped")
    expect_lt(stopped$elapsed, 5)
    expect_identical(score_isotopes(light, peaks, threads = 2), expected)
})

test_that("bad formulas, settings and isotope tables are refused by name", {
    no_o <- isotopes[isotopes$symbol != "O", ]
    off <- isotopes
    off$abundance[off$symbol == "C"] <- c(0.5, 0.25)
    negative <- isotopes
    negative$mass[1] <- -12
    twice <- rbind(isotopes, isotopes[1, ])
    cases <- list(
        list(quote(isotope_pattern("C8H10N4O2X")), "Can't read formula 1 of `x`"),
        list(quote(isotope_pattern(list("CH4"))), "`x` must be a character vector of formulas, a data frame"),
        list(quote(isotope_pattern("CH4", threshold = -1)), "`threshold` must be a single number from 0 to 1, not -1"),
        list(quote(isotope_pattern("CH4", threshold = NA)), "`threshold` must be a single number from 0 to 1, not NA"),
        list(quote(isotope_pattern("CH4", threshold = "0.01")), "`threshold` must be .*convert it with as.numeric"),
        list(quote(isotope_pattern("CH4", resolution = 0)), "`resolution` must be NULL or a single finite number above 0, not 0"),
        list(quote(isotope_pattern("CH4", resolution = -7e4)), "`resolution` must be a single finite number of 0 or more, not -7e4"),
        list(quote(isotope_pattern("CH4", resolution = Inf)), "`resolution` must be a single finite number"),
        list(quote(isotope_pattern("CH4", resolution = 7e4, resolution_scaling = "qtof")), "`resolution_scaling` must be one of \"orbitrap\", \"tof\" or \"fticr\""),
        list(quote(isotope_pattern("CH4", adduct = "[M+X]+")), "`adduct`: the part \"X\" of \"\\[M\\+X\\]\\+\""),
        list(quote(isotope_pattern("CH4", adduct = c("[M+H]+", "[M+Na]+"))), "`adduct` must be NULL or adduct names such as \"\\[M\\+H\\]\\+\", one for all formulas or one per formula \\(1\\), not a character vector of length 2"),
        list(quote(isotope_pattern(c("CH4", "CCl4"), adduct = "[M-H]-")), "Formula 2 of `x` lacks the atoms that \\[M-H\\]- removes \\(H\\)"),
        list(quote(isotope_pattern("CH4", threads = 0)), "`threads` must be a single whole number from 1"),
        list(quote(isotope_pattern("CH4", isotopes = "C")), "`isotopes` must be a data frame"),
        list(quote(isotope_pattern("CH4", isotopes = isotopes[-4])), "`isotopes` must have the columns .* it lacks \"abundance\""),
        list(quote(isotope_pattern("CH4O", isotopes = no_o)), "`isotopes` has no isotopes of O, which formula \"CH4O\" holds"),
        list(quote(isotope_pattern("CH4", isotopes = off)), "`isotopes` must have abundances that sum to 1 for each element, not 0.75 for C"),
        list(quote(isotope_pattern("CH4", isotopes = negative)), "`isotopes\\$mass` must be finite masses above 0, not -12"),
        list(quote(isotope_pattern("CH4", isotopes = twice)), "`isotopes` must list each isotope once, not C-12 twice"),
        list(quote(isotope_pattern("Se1000000000")), "Formula \"Se1000000000\" has too many atoms for its isotope shifts to be counted"),
        list(quote(isotope_pattern("C200H400N50O50S10", threshold = 0)), "has more than 1e\\+07 peaks|more than 10000000 peaks: raise `threshold`")
    )
    for (case in cases) {
        expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
    }
})

# A peak list holding the centroids of [M+H]+ of `formula` at 70000, the
# monoisotopic peak at `intensity` and retention time 5, in row 1.
pattern_peaks <- function(formula, intensity = 1e6) {
    p <- isotope_pattern(formula, adduct = "[M+H]+", resolution = 7e4)
    p <- p[order(p$shift != 0L), ]
    mono <- p$probability[1]
    data.frame(mz = p$ion_mz, rt = 5, intensity = intensity * p$probability / mono,
               shift = p$shift)
}

test_that("isotope scores: a perfect fit, missing peaks below and above the noise, rt", {
    perfect <- pattern_peaks("C10H12ClN3O")
    candidate <- data.frame(row = 1L, formula = "C10H12ClN3O")
    score <- function(peaks, ...) score_isotopes(candidate, peaks, noise = 1000, ...)
    fit <- score(perfect)
    expect_identical(fit$isotope_score, 1)
    expect_identical(fit$isotopes_found, fit$isotopes_expected)
    expect_identical(fit$isotopes_expected, sum(perfect$intensity[-1] >= 1000))
    expect_equal(c(fit$m1_ratio, fit$m2_ratio), c(1, 1), tolerance = 1e-12)
    expect_identical(fit$rank, 1L)

    m1 <- which(perfect$shift == 1L)[which.max(perfect$intensity[perfect$shift == 1L])]
    # M+1 missing well above the noise: not found, the score falls
    no_m1 <- score(perfect[-m1, ])
    expect_lt(no_m1$isotope_score, 0.9)
    expect_identical(no_m1$isotopes_found, fit$isotopes_expected - 1L)
    expect_identical(no_m1$m1_ratio, NA_real_)
    # a faint M peak: its M+1 would be under the noise, so nothing is owed
    faint <- perfect
    faint$intensity <- faint$intensity * 2000 / 1e6
    faint_fit <- score(faint[-m1, ])
    expect_identical(faint_fit$isotopes_expected, 0L)
    expect_identical(faint_fit$isotope_score, 1)
    # M+1 at the wrong retention time is not found; within the window it is
    late <- perfect
    late$rt[m1] <- 5.1
    expect_identical(score(late)$m1_ratio, NA_real_)
    expect_equal(score(late, rt_tolerance = 0.2)$m1_ratio, 1, tolerance = 1e-12)
    # an intensity off costs in proportion to |log| of the factor, a third
    # of the peak's agreement per factor 1.3, all of it from 1.3^3 on
    off_by <- function(factor) {
        off <- perfect
        off$intensity[m1] <- off$intensity[m1] * factor
        score(off)
    }
    lost <- 1 - vapply(c(1.2, 1.6, 1.3^3, 2.5), function(f) off_by(f)$isotope_score, 0)
    expect_true(all(lost > 0))
    expect_equal(lost[1] / lost[2], log(1.2) / log(1.6), tolerance = 1e-9)
    expect_equal(lost[3] / lost[2], 3 * log(1.3) / log(1.6), tolerance = 1e-9)
    expect_equal(lost[4], lost[3], tolerance = 1e-12)
    expect_equal(off_by(1.6)$m1_ratio, 1.6, tolerance = 1e-12)
})

test_that("an unexplained chlorine peak counts against a formula without chlorine", {
    peaks <- pattern_peaks("C14H20N2O3")
    plain <- score_isotopes(data.frame(row = 1L, formula = "C14H20N2O3"), peaks, noise = 1000)
    expect_identical(plain$isotope_score, 1)
    chlorine <- rbind(peaks[1, ], peaks[1, ])
    chlorine$mz[2] <- peaks$mz[1] + diff(isotopes$mass[isotopes$symbol == "Cl"])
    chlorine$intensity[2] <- 0.32 * peaks$intensity[1]
    with_cl <- score_isotopes(data.frame(row = 1L, formula = "C14H20N2O3"),
                              rbind(peaks, chlorine[2, ]), noise = 1000)
    expect_lt(with_cl$isotope_score, 0.7)
    # a formula with one Cl explains the same peak
    cl_peaks <- pattern_peaks("C14H19ClN2O2")
    both <- data.frame(row = 1L, formula = c("C14H20N2O3", "C14H19ClN2O2"),
                       adduct = "[M+H]+")
    ranked <- score_isotopes(both, cl_peaks, noise = 1000)
    expect_identical(ranked$formula, c("C14H19ClN2O2", "C14H20N2O3"))
    expect_identical(ranked$rank, 1:2)
    expect_identical(ranked$isotope_score[1], 1)
})

test_that("small isotope peaks may fall short by the shortfall, not rise above; 34S betrays S", {
    perfect <- pattern_peaks("C10H12ClN3O")
    candidate <- data.frame(row = 1L, formula = "C10H12ClN3O")
    score <- function(peaks, ...) score_isotopes(candidate, peaks, noise = 1000, ...)
    # the 15N centroid (under 1 % of M) measured at a third of its prediction
    small <- which(perfect$shift == 1L)[which.min(perfect$intensity[perfect$shift == 1L])]
    low <- perfect
    low$intensity[small] <- low$intensity[small] / 3
    expect_identical(score(low)$isotope_score, 1)
    expect_lt(score(low, shortfall = 0)$isotope_score, 1)
    # the 13C centroid at a third costs, and so does it three times as high
    m1 <- which(perfect$shift == 1L)[which.max(perfect$intensity[perfect$shift == 1L])]
    for (factor in c(1 / 3, 3)) {
        off <- perfect
        off$intensity[m1] <- off$intensity[m1] * factor
        expect_lt(score(off)$isotope_score, 0.85, label = sprintf("13C times %.2f", factor))
    }
    # a peak at the 34S spacing that a formula without sulfur leaves
    # unexplained, and one with sulfur explains
    plain <- pattern_peaks("C12H16N2O2")
    sulfur <- pattern_peaks("C11H14N2OS")
    sulfur_mass <- function(a) isotopes$mass[isotopes$symbol == "S" & isotopes$mass_number == a]
    at <- plain$mz[1] + sulfur_mass(34) - sulfur_mass(32)
    peaks <- rbind(plain, transform(plain[1, ], mz = at, intensity = 0.045 * intensity))
    expect_lt(score_isotopes(data.frame(row = 1L, formula = "C12H16N2O2"), peaks,
                             noise = 1000)$isotope_score, 0.5)
    expect_identical(score_isotopes(data.frame(row = 1L, formula = "C11H14N2OS"), sulfur,
                                    noise = 1000)$isotope_score, 1)
})

test_that("candidates out of the element ratio ranges rank after those that keep them", {
    peaks <- pattern_peaks("CH2Br2")
    both <- data.frame(row = 1L, formula = c("CH2Br2", "C6H4Br2O"))
    # Br/C 2 breaks the common ranges, not the extended ones
    cases <- list(list(prefer = "ratios", first = "C6H4Br2O"),
                  list(prefer = "ratios_extended", first = "CH2Br2"),
                  list(prefer = NULL, first = "CH2Br2"))
    for (case in cases) {
        ranked <- score_isotopes(both, peaks, noise = 1000, prefer = case$prefer)
        expect_identical(ranked$formula[1], case$first, label = format(case$prefer))
        expect_identical(ranked$isotope_score[ranked$formula == "CH2Br2"], 1)
    }
    expect_error(score_isotopes(both, peaks, prefer = "rdbe"),
                 "`prefer` must be one of \"ratios\" or \"ratios_extended\"")
})

test_that("the candidates' own columns of every kind follow their rows into rank order", {
    made <- random_scoring_case(8, 40)
    given <- made$candidates
    n <- nrow(given)
    given$id <- seq_len(n)
    given$flag <- rep_len(c(TRUE, NA, FALSE), n)
    given$label <- rep_len(c("a", NA, "c"), n)
    given$kind <- factor(rep_len(c("x", "y"), n))
    given$day <- as.Date("2026-01-01") + seq_len(n)
    given$spectrum <- lapply(seq_len(n), function(i) i * 1:3)
    given$batch <- rep(7, n)  # one value throughout
    given$isotope_score <- -1  # a stale score is replaced, in its place
    scored <- score_isotopes(given, made$peaks)
    expect_identical(names(scored)[seq_along(given)], names(given))
    expect_identical(scored$isotope_score, score_isotopes(made$candidates, made$peaks)$isotope_score)
    for (column in c("flag", "label", "kind", "day", "spectrum", "batch")) {
        expect_identical(scored[[column]], given[[column]][scored$id], label = column)
    }
    # a data frame of a class of its own is reordered by its `[` method
    classed <- structure(given, class = c("my_frame", "data.frame"))
    expect_identical(unclass(score_isotopes(classed, made$peaks)), unclass(scored))
})

test_that("scored formulas, reordered before their strings are made, read as plain strings", {
    peaks <- effluent_peaks[1:400, ]
    search <- function() find_formulas(peaks$mz, 3, progress = FALSE)
    symbols <- c("C", "H", "N", "O", "P", "S")
    # each row's formula as its counts write it
    written <- function(scored) format_formula(as.matrix(as.data.frame(scored)[symbols]))
    fresh <- score_isotopes(search(), peaks)
    expect_identical(fresh$formula, written(fresh))
    # the candidates' formulas made, or plain strings, before scoring
    made <- search()
    invisible(made$formula[1])
    plain <- as.data.frame(search())
    plain$formula <- paste0(plain$formula, "")
    for (given in list(made, plain)) {
        expect_identical(score_isotopes(given, peaks)$formula, fresh$formula)
    }
    # subsets, changes and copies before the strings are made; the
    # candidates changed or dropped after scoring change nothing
    given <- search()
    scored <- score_isotopes(given, peaks)
    given$formula[1:3] <- "X"
    rm(given)
    invisible(gc())
    expect_identical(scored$formula[c(5, 2, 5)], fresh$formula[c(5, 2, 5)])
    scored <- score_isotopes(search(), peaks)
    saved <- unserialize(serialize(scored$formula, NULL))
    changed <- scored$formula
    changed[2] <- "X"
    expect_identical(saved, fresh$formula)
    expect_identical(scored$formula, fresh$formula)
    expect_identical(changed[1:2], c(fresh$formula[1], "X"))
    # scored again: the reordered column is reordered in turn
    again <- score_isotopes(score_isotopes(search(), peaks), peaks)
    expect_identical(again$formula, written(again))
})

test_that("caffeine ranks first among the candidates of its effluent peak, its M+1 found", {
    peak <- which.min(abs(effluent_peaks$mz - 195.087652))
    found <- find_formulas(effluent_peaks$mz[peak], 3, progress = FALSE)
    found$query <- rep(peak, nrow(found))
    scored <- score_isotopes(found, effluent_peaks)
    expect_gt(nrow(scored), 1L)
    expect_identical(scored$formula[1], "C8H10N4O2")
    expect_identical(scored$rank, seq_len(nrow(scored)))
    expect_true(scored$m1_ratio[1] > 0.8 && scored$m1_ratio[1] < 1.2)
})

test_that("scoring refuses bad peak lists, candidates and tolerances by name", {
    peaks <- pattern_peaks("C6H6")
    candidate <- data.frame(row = 1L, formula = "C6H6")
    cases <- list(
        list(quote(score_isotopes(candidate, peaks[-2])), "`peaks` has no column \"rt\""),
        list(quote(score_isotopes(candidate, transform(peaks, mz = NA_real_))), "`peaks\\$mz` must be numbers without NA"),
        list(quote(score_isotopes(data.frame(row = 9L, formula = "C6H6"), peaks)), "`candidates\\$row` must be rows of `peaks`, whole numbers from 1 to"),
        list(quote(score_isotopes(data.frame(formula = "C6H6"), peaks)), "`candidates` must have a column \"row\" or \"query\""),
        list(quote(score_isotopes(candidate, peaks, ppm = -1)), "`ppm` must be a single finite number of 0 or more, not -1"),
        list(quote(score_isotopes(candidate, peaks, noise = -5)), "`noise` must be a single finite number of 0 or more, not -5"),
        list(quote(score_isotopes(candidate, peaks, intensity_tolerance = 0)), "`intensity_tolerance` must be a single finite number above 0, not 0"),
        list(quote(score_isotopes(candidate, peaks, resolution = NA)), "`resolution` must be a single finite number"),
        list(quote(score_isotopes(transform(candidate, adduct = "[M+X]+"), peaks)), "`candidates\\$adduct`: the part \"X\""),
        # integer count columns, as find_formulas() gives them, are read in one piece
        list(quote(score_isotopes(data.frame(row = 1L, C = -6L, H = 6L), peaks)), "`candidates` must hold whole counts of 0 or more, not -6 \\(column \"C\""),
        list(quote(score_isotopes(data.frame(row = 1L, C = NA_integer_, H = 6L), peaks)), "`candidates` must be formulas without NA"),
        # the adduct's proton would take an integer count past its limit
        list(quote(score_isotopes(data.frame(row = 1L, C = 6L, H = .Machine$integer.max), peaks)), "has more than 2147483647 atoms of H")
    )
    for (case in cases) {
        expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
    }
})

test_that("scores agree with the reference on random candidates and every effluent candidate", {
    labelled <- isotopes
    labelled$abundance[labelled$symbol == "C"] <- c(0.01, 0.99)
    no_bromine <- isotopes[isotopes$symbol != "Br", ]
    cases <- list(
        list(seed = 1, args = list()),
        list(seed = 2, args = list(ppm = 20, rt_tolerance = 0.2, noise = 0, prefer = NULL)),
        list(seed = 3, args = list(intensity_tolerance = 0.05, noise = 1e5, resolution = 2e4,
                                   prefer = "ratios_extended", shortfall = 0)),
        list(seed = 4, args = list(ppm = 0, rt_tolerance = 0)),
        list(seed = 5, args = list(isotopes = labelled)),
        list(seed = 6, args = list(isotopes = no_bromine), bromine = FALSE),
        list(seed = 7, args = list(rt_tolerance = Inf, ppm = 50), n_peaks = 200))
    for (case in cases) {
        formulas <- if (isFALSE(case$bromine)) c("C8H10N4O2", "C10H12ClN3O", "C12H8Cl4", "H2O")
        made <- random_scoring_case(case$seed, if (is.null(case$n_peaks)) 40 else case$n_peaks,
                                    formulas)
        given <- c(list(made$candidates, made$peaks), case$args)
        for (threads in 1:2) {
            expect_identical(as.data.frame(do.call(score_isotopes, c(given, threads = threads))),
                             do.call(oracle_scores, given),
                             label = sprintf("seed %d, %d threads", case$seed, threads))
        }
    }
    # the candidates of a find_formulas() search of every effluent peak
    found <- find_formulas(effluent_peaks$mz, 3, progress = FALSE)
    expect_identical(score_isotopes(found, effluent_peaks, threads = 2),
                     oracle_scores(found, effluent_peaks))
    none <- found[0, ]
    expect_identical(score_isotopes(none, effluent_peaks), oracle_scores(none, effluent_peaks))
})

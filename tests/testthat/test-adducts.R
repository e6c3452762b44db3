test_that("the names of adducts give their rows, and read as notation give the same", {
    table <- Peakweaver::adducts
    expect_identical(adduct_info(table$name), table)
    expect_identical(adduct_info(character(0)), table[0, ])
    counts <- function(x) {
        out <- parse_formula(ifelse(x == "", "H0", x))
        out[, intersect(c("C", "H", "Cl", "K", "N", "Na", "O", "Br"), colnames(out)), drop = FALSE]
    }
    for (i in seq_len(nrow(table))) {
        read <- Peakweaver:::read_adduct(table$name[i], "x")
        info <- table$name[i]
        expect_identical(read$charge, table$charge[i], info = info)
        expect_identical(read$n_molecules, table$n_molecules[i], info = info)
        expect_equal(read$mass_shift, table$mass_shift[i], tolerance = 1e-12, info = info)
        expect_identical(formula_mass(read$adds), formula_mass(table$adds[i]), info = info)
        expect_identical(formula_mass(read$removes), formula_mass(table$removes[i]), info = info)
    }
})

test_that("other notations are read part by part, abbreviations included", {
    e <- electron_mass
    m <- function(f) formula_mass(f)
    cases <- list(
        list("[M+H-NH3]+", 1L, 1L, "H", "H3N", m("H") - m("NH3") - e),
        list("[M+FA-H]-", -1L, 1L, "CH2O2", "H", m("CH2O2") - m("H") + e),
        list("[2M+ACN+H]+", 1L, 2L, "C2H4N", "", m("C2H4N") - e),
        list("[M+2ACN+2H]2+", 2L, 1L, "C4H8N2", "", m("C4H8N2") - 2 * e),
        list("[M+DMSO+H]+", 1L, 1L, "C2H7OS", "", m("C2H7OS") - e),
        list("[M+Hac-H]-", -1L, 1L, "C2H4O2", "H", m("C2H4O2") - m("H") + e),
        list("[3M+Na]+", 1L, 3L, "Na", "", m("Na") - e),
        list("[M+CH3COO]-", -1L, 1L, "C2H3O2", "", m("C2H3O2") + e))
    for (case in cases) {
        got <- adduct_info(case[[1]])
        expect_identical(got$name, case[[1]])
        expect_identical(got$charge, case[[2]], info = case[[1]])
        expect_identical(got$n_molecules, case[[3]], info = case[[1]])
        expect_identical(got$adds, case[[4]], info = case[[1]])
        expect_identical(got$removes, case[[5]], info = case[[1]])
        expect_equal(got$mass_shift, case[[6]], tolerance = 1e-12, info = case[[1]])
    }
    # [M+FA-H]- is [M+HCOO]- written another way
    expect_equal(adduct_info("[M+FA-H]-")$mass_shift,
                 adducts$mass_shift[adducts$name == "[M+HCOO]-"], tolerance = 1e-12)
})

test_that("adducts in notation and as data frames work wherever adducts are taken", {
    caffeine <- formula_mass("C8H10N4O2")
    loss <- adduct_info("[M+H-NH3]+")
    expect_identical(ion_mz(caffeine, "[M+H-NH3]+"), caffeine + loss$mass_shift)
    expect_identical(ion_mz(caffeine, loss), ion_mz(caffeine, "[M+H-NH3]+"))
    expect_identical(neutral_mass(ion_mz(caffeine, c("[M+H]+", "[M+FA-H]-")),
                                  c("[M+H]+", "[M+FA-H]-")),
                     neutral_mass(ion_mz(caffeine, c("[M+H]+", "[M+HCOO]-")),
                                  c("[M+H]+", "[M+HCOO]-")))
    limits <- c(C = 12, H = 20, N = 5, O = 4)
    mz <- ion_mz(caffeine, "[M+H-H2O]+")
    by_name <- find_formulas(mz, 3, limits, adduct = "[M+H-H2O]+", progress = FALSE)
    expect_true("C8H10N4O2" %in% by_name$formula)
    expect_identical(find_formulas(mz, 3, limits, adduct = adduct_info("[M+H-H2O]+"),
                                   progress = FALSE), by_name)
    expect_true("C8H10N4O2" %in%
                    find_formulas(ion_mz(caffeine, "[M+H-NH3]+"), 3, limits,
                                  adduct = "[M+H-NH3]+", progress = FALSE)$formula)
    suspects <- data.frame(name = "caffeine", formula = "C8H10N4O2")
    features <- data.frame(mz = ion_mz(caffeine, c("[M+H-NH3]+", "[M+H]+")))
    hits <- screen_suspects(features, suspects, adducts = c("[M+H]+", "[M+H-NH3]+"))
    expect_identical(hits$adduct, c("[M+H]+", "[M+H-NH3]+"))
    expect_identical(hits$row, c(2L, 1L))
    expect_identical(screen_suspects(features, suspects,
                                     adducts = adduct_info(c("[M+H]+", "[M+H-NH3]+"))), hits)
})

test_that("unreadable notations and tables are errors naming the part", {
    cases <- c(
        "[M+Cs]+" = "the part \"Cs\" of \"[M+Cs]+\" is neither a formula of the elements of `elements` nor one of the abbreviations FA, ACN",
        "[M+Xyz-H]-" = "the part \"Xyz\" of \"[M+Xyz-H]-\"",
        "M+H" = "\"M+H\" is not",
        "[M+H]" = "\"[M+H]\" is not",
        "[0M+H]+" = "must have at least one molecule",
        "[M+H]0+" = "a charge of at least 1")
    for (text in names(cases)) {
        expect_error(adduct_info(text), cases[[text]], fixed = TRUE, info = text)
    }
    expect_error(ion_mz(100, "[M+Cs]+"), "`adduct`: the part \"Cs\"", fixed = TRUE)
    # metals of `elements` and labels make adducts
    expect_identical(adduct_info(c("[M+Li]+", "[M+D]+"))$mass_shift,
                     c(7.0160034366, 2.014101777844) - electron_mass)
    expect_error(adduct_info(NA_character_), "`x` must be a character vector of adduct names or notations .*, not NA\\.")
    expect_error(adduct_info(data.frame(name = "x", charge = 1)),
                 "`x` as a data frame must have the columns of `adducts`.*\"n_molecules\", \"mass_shift\"")
    expect_error(adduct_info(data.frame(name = "x", charge = 0, n_molecules = 1, mass_shift = 1)),
                 "`x` must be adduct rows with a name, a whole charge other than 0")
    expect_error(find_formulas(200, 3, adduct = adducts[0, ], progress = FALSE),
                 "`adduct` must be a single adduct name or notation")
})

test_that("isotope patterns and scores take adducts in notation", {
    by_name <- isotope_pattern("C8H10N4O2", adduct = "[M+HCOO]-")
    by_notation <- isotope_pattern("C8H10N4O2", adduct = "[M+FA-H]-")
    expect_equal(by_notation$ion_mz, by_name$ion_mz, tolerance = 1e-12)
    expect_equal(by_notation$probability, by_name$probability, tolerance = 1e-12)
    loss <- isotope_pattern("C8H10N4O2", adduct = "[M+H-NH3]+")
    expect_equal(loss$ion_mz[1], ion_mz(formula_mass("C8H10N4O2"), "[M+H-NH3]+"), tolerance = 1e-12)
    expect_error(isotope_pattern("CH4", adduct = "[M+H-NH3]+"), "lacks the atoms")
})

# Monoisotopic masses (u) written out from the 2020 atomic mass evaluation,
# and the CODATA 2018 electron mass, for values computed by hand.
m <- c(H = 1.007825031898, B = 11.009305166, C = 12, N = 14.00307400425,
       O = 15.994914619257, F = 18.998403162067, Na = 22.9897692820,
       Si = 27.97692653442, P = 30.97376199768, S = 31.9720711744,
       Cl = 34.968852682, K = 38.9637064864, Se = 79.9165218, Br = 78.9183376,
 I = 126.9044719,
       Li = 7.0160034366, Mg = 23.985041697, Al = 26.98153841, Ca = 39.962590863,
       Cr = 51.94050623, Mn = 54.93804391, Fe = 55.93493633, Co = 58.93319429,
       Ni = 57.93534241, Cu = 62.92959772, Zn = 63.92914201, As = 74.92159457,
       Ag = 106.9050916, Cd = 113.90336509, Sn = 119.90220163, Sb = 120.903812,
       Gd = 157.9241123, Pt = 194.9647917, Au = 196.96656879, Hg = 201.97064340,
       Pb = 207.9766525)
e <- 5.48579909065e-4

test_that("elements holds the 2020 masses, the default valences and Hill order", {
    expect_identical(names(elements), c("symbol", "mass", "valence"))
    expect_type(elements$symbol, "character")
    expect_type(elements$mass, "double")
    expect_type(elements$valence, "integer")
    expect_identical(elements$symbol, c("C", "H", "Ag", "Al", "As", "Au", "B", "Br", "Ca",
                                        "Cd", "Cl", "Co", "Cr", "Cu", "F", "Fe", "Gd", "Hg",
                                        "I", "K", "Li", "Mg", "Mn", "N", "Na", "Ni", "O", "P",
                                        "Pb", "Pt", "S", "Sb", "Se", "Si", "Sn", "Zn"))
    expect_identical(elements$mass, unname(m[elements$symbol]))
    valence <- c(H = 1L, B = 3L, C = 4L, N = 3L, O = 2L, F = 1L, Na = 1L, Si = 4L, P = 3L,
                 S = 2L, Cl = 1L, K = 1L, Br = 1L, I = 1L, Se = 2L, Li = 1L, Mg = 2L,
                 Al = 3L, Ca = 2L, Cr = 3L, Mn = 2L, Fe = 2L, Co = 2L, Ni = 2L, Cu = 2L,
                 Zn = 2L, As = 3L, Ag = 1L, Cd = 2L, Sn = 4L, Sb = 3L, Gd = 3L, Pt = 2L,
                 Au = 1L, Hg = 2L, Pb = 2L)
    expect_identical(elements$valence, unname(valence[elements$symbol]))
    expect_identical(electron_mass, e)
})

test_that("adduct mass shifts are the atoms gained and lost and the electrons", {
    # name, charge, molecules, atoms gained, atoms lost
    cases <- read.table(header = TRUE, colClasses = "character", text = "
        name          charge  n  gain    loss
        [M+H]+        1       1  H       -
        [M+Na]+       1       1  Na      -
        [M+K]+        1       1  K       -
        [M+NH4]+      1       1  NH4     -
        [M+H-H2O]+    1       1  H       H2O
        [M+ACN+H]+    1       1  CH3CNH  -
        [M+2Na-H]+    1       1  NaNa    H
        [M+2H]2+      2       1  HH      -
        [M+H+Na]2+    2       1  HNa     -
        [M+H+NH4]2+   2       1  HNH4    -
        [M+3H]3+      3       1  H3      -
        [2M+H]+       1       2  H       -
        [2M+Na]+      1       2  Na      -
        [M]+          1       1  -       -
        [M-H]-        -1      1  -       H
        [M+Cl]-       -1      1  Cl      -
        [M+Br]-       -1      1  Br      -
        [M+HCOO]-     -1      1  HCOO    -
        [M+CH3COO]-   -1      1  CH3COO  -
        [M-H-H2O]-    -1      1  -       HH2O
        [M+Na-2H]-    -1      1  Na      H2
        [M-2H]2-      -2      1  -       H2
        [2M-H]-       -1      2  -       H
        [M]-          -1      1  -       -")
    atom_counts <- function(f) {
        if (f %in% c("", "-")) return(numeric(0))
        counts <- oracle_parse(f)
        counts[order(names(counts))]
    }
    atoms <- function(f) if (f == "-") 0 else sum(oracle_parse(f) * m[names(oracle_parse(f))])
    expect_identical(names(adducts),
                     c("name", "charge", "n_molecules", "mass_shift", "adds", "removes"))
    expect_setequal(adducts$name, cases$name)
    expect_type(adducts$charge, "integer")
    expect_type(adducts$n_molecules, "integer")
    for (i in seq_len(nrow(cases))) {
        row <- adducts[adducts$name == cases$name[i], ]
        charge <- as.integer(cases$charge[i])
        expect_identical(row$charge, charge, label = cases$name[i])
        expect_identical(row$n_molecules, as.integer(cases$n[i]), label = cases$name[i])
        expect_equal(row$mass_shift, atoms(cases$gain[i]) - atoms(cases$loss[i]) - charge * e,
                     tolerance = 1e-14, label = cases$name[i])
        # the composition columns hold the same atoms, "" for none
        expect_identical(atom_counts(row$adds), atom_counts(cases$gain[i]), label = cases$name[i])
        expect_identical(atom_counts(row$removes), atom_counts(cases$loss[i]),
                         label = cases$name[i])
    }
})

test_that("caffeine's neutral mass and ions match values computed by hand", {
    M <- 8 * m[["C"]] + 10 * m[["H"]] + 4 * m[["N"]] + 2 * m[["O"]]
    expect_equal(formula_mass("C8H10N4O2"), M, tolerance = 1e-15)
    expect_equal(round(formula_mass("C8H10N4O2"), 6), 194.080376)
    expect_equal(round(ion_mz(M), 6), 195.087652)
    by_hand <- c(
        "[M+H]+" = M + m[["H"]] - e,
        "[M+Na]+" = M + m[["Na"]] - e,
        "[M+K]+" = M + m[["K"]] - e,
        "[M+NH4]+" = M + m[["N"]] + 4 * m[["H"]] - e,
        "[M+H-H2O]+" = M - m[["H"]] - m[["O"]] - e,
        "[M+2H]2+" = (M + 2 * m[["H"]] - 2 * e) / 2,
        "[2M+H]+" = 2 * M + m[["H"]] - e,
        "[M]+" = M - e,
        "[M-H]-" = M - m[["H"]] + e,
        "[M+Cl]-" = M + m[["Cl"]] + e,
        "[M+HCOO]-" = M + m[["C"]] + m[["H"]] + 2 * m[["O"]] + e,
        "[M-H-H2O]-" = M - 3 * m[["H"]] - m[["O"]] + e,
        "[2M-H]-" = 2 * M - m[["H"]] + e,
        "[M]-" = M + e)
    expect_equal(ion_mz(M, names(by_hand)), unname(by_hand), tolerance = 1e-14)
    expect_equal(neutral_mass(unname(by_hand), names(by_hand)), rep(M, length(by_hand)),
                 tolerance = 1e-14)
})

test_that("ion_mz and neutral_mass undo each other for every adduct", {
    set.seed(11)
    mass <- c(0, 1e-3, runif(200, 50, 2000), 1e5)
    for (a in adducts$name) {
        # rounding error relative to the larger of the mass and the shift
        scale <- pmax(mass, 1)
        back <- neutral_mass(ion_mz(mass, a), a)
        expect_lt(max(abs(back - mass) / scale), 1e-14, label = a)
        back <- ion_mz(neutral_mass(mass, a), a)
        expect_lt(max(abs(back - mass) / scale), 1e-14, label = a)
    }
})

test_that("ion_mz and neutral_mass recycle both arguments as R arithmetic does", {
    two <- c("[M+H]+", "[M-H]-")
    expect_identical(ion_mz(c(100, 200, 300, 400), two),
                     c(ion_mz(100, two[1]), ion_mz(200, two[2]), ion_mz(300, two[1]),
                       ion_mz(400, two[2])))
    expect_identical(neutral_mass(150, two), c(neutral_mass(150, two[1]), neutral_mass(150, two[2])))
    expect_identical(ion_mz(numeric(0), two), numeric(0))
    expect_identical(names(neutral_mass(c(a = 101, b = 201))), c("a", "b"))
    expect_null(names(neutral_mass(c(a = 101), two)))
    expect_identical(names(ion_mz(c(a = 1, b = 2), "[M+H]+")), c("a", "b"))
    expect_identical(ion_mz(c(NA, 100))[1], NA_real_)
    expect_identical(ion_mz(100L), ion_mz(100))
    expect_error(ion_mz(1:3, two), "`mass` and `adduct` must have lengths that recycle.*3 and 2")
    expect_error(neutral_mass(1:2, rep("[M+H]+", 3)), "`mz` and `adduct`.*2 and 3")
})

test_that("unknown adducts and non-numeric masses are refused with the known names", {
    expect_error(ion_mz(100, "[M+X]+"),
                 "`adduct`: the part \"X\" of \"\\[M\\+X\\]\\+\" is neither .* the known adducts are \"\\[M\\+H\\]\\+\", .*\"\\[M\\]-\"\\.")
    expect_error(neutral_mass(100, c("[M+H]+", NA)), "not NA\\.")
    expect_error(ion_mz(100, 1), "`adduct` must be a character vector of adduct names")
    expect_error(ion_mz("100"), "`mass` must be a numeric vector")
    expect_error(neutral_mass(factor(1)), "`mz` must be")
    expect_error(adduct_row("M+H"), "`adduct` must be adduct names or notations .*\"M\\+H\" is not")
    expect_error(adduct_row("M+H", "adducts"), "`adducts` must be adduct names or notations")
})

test_that("adduct_row and element_row return table rows in the order asked", {
    rows <- adduct_row(c("[M-H]-", "[M+H]+", "[M-H]-"))
    expect_identical(rows$name, c("[M-H]-", "[M+H]+", "[M-H]-"))
    expect_identical(rows$charge, c(-1L, 1L, -1L))
    expect_identical(rownames(rows), c("1", "2", "3"))
    expect_identical(rows[2, "mass_shift"], m[["H"]] - e)
    el <- element_row(c("S", "C", "S"))
    expect_identical(el$mass, unname(m[c("S", "C", "S")]))
    expect_identical(el$valence, c(2L, 4L, 2L))
    expect_identical(nrow(element_row(character(0))), 0L)
    expect_error(element_row(c("C", "Xx", "Q", "Xx")),
                 "`symbols` must hold element symbols \\(C, H, Ag, .*Zn\\), not \"Xx\", \"Q\"\\.")
    expect_error(element_row("c", "elements"), "`elements` must hold element symbols")
})

test_that("parse_formula reads symbols in any order, repeated and in brackets", {
    cases <- list(
        "C8H10N4O2" = c(C = 8, H = 10, N = 4, O = 2),
        "CH3COOH" = c(C = 2, H = 4, O = 2),
        "HOOCCH3" = c(C = 2, H = 4, O = 2),
        "(CH3)3N" = c(C = 3, H = 9, N = 1),
        "C(C(H)2)3" = c(C = 4, H = 6),
        "((OH)2)3Si" = c(H = 6, O = 6, Si = 1),
        "Cl2" = c(Cl = 2),
        "C12H22O11" = c(C = 12, H = 22, O = 11),
        "C0H4" = c(C = 0, H = 4),
        "BrSeSiNaI" = c(Br = 1, I = 1, Na = 1, Se = 1, Si = 1),
        "C007" = c(C = 7),
        "H2147483647" = c(H = 2147483647))
    for (f in names(cases)) {
        got <- parse_formula(f)
        expect_type(got, "integer")
        expect_identical(rownames(got), f)
        expect_equal(got[1, ], cases[[f]][colnames(got)], ignore_attr = TRUE, label = f)
        expect_setequal(colnames(got), names(cases[[f]]))
    }
    # columns: elements of all formulas, C and H first when any C occurs
    expect_identical(colnames(parse_formula(c("NaCl", "SiH4", "CH4"))), c("C", "H", "Cl", "Na", "Si"))
    expect_identical(colnames(parse_formula(c("NaCl", "SiH4", "OH2"))), c("Cl", "H", "Na", "O", "Si"))
})

test_that("parse_formula agrees with a character-by-character reader on random formulas", {
    r <- random_formulas(400, seed = 3)
    got <- parse_formula(r$strings)
    expect_identical(rownames(got), r$strings)
    expect_identical(colnames(got)[1:2], c("C", "H"))
    expect_identical(as_alphabetical(got), as_alphabetical(counts_matrix(r$truth)))
    expect_identical(as_alphabetical(got),
                     as_alphabetical(counts_matrix(lapply(r$strings, oracle_parse))))
})

test_that("NA, empty and zero-length input", {
    got <- parse_formula(c("CH4", NA, "", "H2O"))
    expect_identical(got[2, ], c(C = NA_integer_, H = NA_integer_, O = NA_integer_))
    expect_identical(got[3, ], c(C = 0L, H = 0L, O = 0L))
    expect_identical(rownames(got), c("CH4", NA, "", "H2O"))
    expect_identical(dim(parse_formula(NA)), c(1L, 0L))
    expect_identical(dim(parse_formula(character(0))), c(0L, 0L))
    expect_identical(format_formula(got), c("CH4", NA, "", "H2O"))
    expect_identical(formula_mass(c("CH4", NA, "")), c(12 + 4 * m[["H"]], NA, 0))
    expect_identical(formula_mass(character(0)), numeric(0))
    expect_identical(format_formula(parse_formula("")), "")
    expect_identical(format_formula(matrix(0L, 0, 2, dimnames = list(NULL, c("C", "H")))),
                     character(0))
})

test_that("parse_formula names the formula and what is wrong with it", {
    cases <- c(
        "c6h6" = "formula 2 of `x`, \"c6h6\": it starts with the lower-case letter \"c\"",
        "C6h6" = "lower-case letter \"h\" at position 3 follows no capital letter",
        "C6H5.5" = "the count \"5.5\" is not a whole number",
        "CH.5" = "the count \".5\" is not a whole number",
        "C6 H6" = "the character \" \" at position 3 does not belong in a formula",
        "C6H6+" = "the character \"\\+\" at position 5",
        "[14C]H4" = "\"\\[14C\\]\" is no stable isotope in `isotopes`; those of C are \\[12C\\], \\[13C\\]",
        "[99C]" = "\"\\[99C\\]\" is no stable isotope",
        "C2[13Xx]" = "\"Xx\" is no element symbol; known symbols are C, H, Ag",
        "[13C6H6" = "the \"\\[\" at position 1 starts no isotope label",
        "C6[13c]" = "the \"\\[\" at position 3 starts no isotope label",
        "C6H-1" = "the character \"-\" at position 4",
        "2H2O" = "the count at position 1 follows no element symbol",
        "C6Xx6" = "\"Xx\" is no element symbol; known symbols are C, H, Ag, Al",
        "CO2Cs" = "\"Cs\" is no element symbol",
        "Ca(OH2" = "the \"\\(\" at position 3 is never closed",
        "CaOH)2" = "the \"\\)\" at position 5 closes no \"\\(\"",
        "C()H4" = "the brackets at position 2 hold nothing",
        "H99999999999" = "the count of H is larger than 2147483647",
        "H2147483647H" = "the count of H is larger than 2147483647")
    for (f in names(cases)) {
        expect_error(parse_formula(c("CH4", f)), cases[[f]], label = f)
    }
    expect_error(parse_formula(12), "`x` must be a character vector of formulas, not 12\\.")
    expect_error(parse_formula(factor("CH4")), "`x` must be a character vector of formulas, not a factor")
})

test_that("parse_formula lists every formula it can't read, each with its problem", {
    known <- paste("Known element symbols are C, H, Ag, Al, As, Au, B, Br, Ca, Cd, Cl, Co,",
                   "Cr, Cu, F, Fe, Gd, Hg, I, K, Li, Mg, Mn, N, Na, Ni, O, P, Pb, Pt, S, Sb,",
                   "Se, Si, Sn, Zn.")
    expect_error(parse_formula(c("Cs", "63Cu(I)", "C2T6OS")), paste0(
        "Can't read 3 formulas of `x`:\n",
        "* formula 1, \"Cs\": \"Cs\" is no element symbol\n",
        "* formula 2, \"63Cu(I)\": the count at position 1 follows no element symbol or \")\"\n",
        "* formula 3, \"C2T6OS\": \"T\" is no element symbol\n", known), fixed = TRUE)
    # Grammar faults, unknown symbols and overlarge counts, in the order of
    # `x`; five shown.
    expect_error(parse_formula(c("CH4", "Xy", "c", "H2147483647H", NA, "C d", "Qq", "C.", "Zz")),
                 paste0("Can't read 7 formulas of `x`:\n",
                        "* formula 2, \"Xy\": \"Xy\" is no element symbol\n",
                        "* formula 3, \"c\": it starts with the lower-case letter \"c\"; ",
                        "element symbols start with a capital letter, as in \"C\" or \"Cl\"\n",
                        "* formula 4, \"H2147483647H\": the count of H is larger than 2147483647\n",
                        "* formula 6, \"C d\": the character \" \" at position 2 does not belong ",
                        "in a formula (element symbols, isotope labels, whole counts and round brackets)\n",
                        "* formula 7, \"Qq\": \"Qq\" is no element symbol\n",
                        "* and 2 more\n", known), fixed = TRUE)
    # The symbols are listed only when a formula shown has an unknown one.
    expect_error(parse_formula(c("c", "C d", "Xy")), "* formula 2, \"C d\"", fixed = TRUE)
    expect_error(parse_formula(c("c", "C d")), "round brackets\\)$")
    expect_error(parse_formula(c("Xy", "CH4", "Xy")), "\\* formula 3, \"Xy\".*\nKnown element")
    # A long formula is shortened in the message.
    expect_error(parse_formula(paste0(strrep("CH2", 20), "x")),
                 paste0("formula 1 of `x`, \"", strrep("CH2", 12), "C...\": "), fixed = TRUE)
})

test_that("a dot joining the parts of a salt or hydrate is named as such", {
    cases <- c(
        "C7H15NO3.HCl" = "the \".\" at position 9 joins two parts, as in a salt or a hydrate; write the whole as one formula, \"C7H16ClNO3\".",
        "C2H6O.2H2O" = "the \".\" at position 6 joins two parts, as in a salt or a hydrate; write the whole as one formula, \"C2H10O3\".",
        "CuSO4.5H2O" = "the \".\" at position 6 joins two parts, as in a salt or a hydrate; write the whole as one formula, \"CuH10O9S\".",
        "NaCl.[2H]2O" = "write the whole as one formula, \"Cl[2H]2NaO\".",
        "C6H5.5" = "the count \"5.5\" is not a whole number.",
        "CH3." = "the character \".\" at position 4 does not belong in a formula")
    for (f in names(cases)) {
        expect_error(parse_formula(f), cases[[f]], fixed = TRUE, label = f)
    }
})

test_that("a count right after an opening bracket is refused, not dropped", {
    expect_error(parse_formula("(2C)H4"),
                 "formula 1 of `x`, \"(2C)H4\": the count at position 2 follows no element symbol",
                 fixed = TRUE)
})

test_that("parse_formula reads long formulas of one repeated symbol, brackets and all", {
    long <- paste(rep("CH2", 2e4), collapse = "")
    expect_identical(parse_formula(long)[1, ], c(C = 20000L, H = 40000L))
    grouped <- paste0("(", paste(rep("(CH2)2", 1e4), collapse = ""), "O)3")
    expect_identical(parse_formula(c(grouped, "H2O"))[1, ], c(C = 60000L, H = 120000L, O = 3L))
})

test_that("parse_formula reads a search's formula column back to its counts", {
    found <- find_formulas(effluent_peaks$mz[1:300], 3, progress = FALSE)
    counts <- parse_formula(found$formula)
    expect_identical(unname(counts), unname(as.matrix(found[colnames(counts)])))
    absent <- setdiff(intersect(names(found), elements$symbol), colnames(counts))
    expect_true(all(as.matrix(found[absent]) == 0))
})

test_that("format_formula writes Hill order, drops zeros and writes no 1", {
    counts <- data.frame(
        query = 1:6, formula = "ignored", H = c(4, 2, 1, 3, 0, 1),
        C = c(1, 0, 0, 2, 0, NA), O = c(0, 1, 0, 1, 0, 0), Cl = c(0, 0, 1, 0, 2, 0),
        N = c(0, 0, 0, 1, 0, 0), mass = 1, ppm = 0, rdbe = 0)
    expect_identical(format_formula(counts), c("CH4", "H2O", "ClH", "C2H3NO", "Cl2", NA))
    big <- matrix(c(1e6, 123456789, 1), 1, dimnames = list(NULL, c("C", "H", "Br")))
    expect_identical(format_formula(big), "C1000000H123456789Br")
    expect_identical(format_formula(matrix(c(0, 1, 1, 1), 1, dimnames = list(NULL, c("C", "Se", "S", "Si")))),
                     "SSeSi")
})

test_that("formulas round-trip through parse_formula and format_formula", {
    r <- random_formulas(400, seed = 5)
    hill <- vapply(r$truth, oracle_format, "")
    expect_identical(format_formula(parse_formula(r$strings)), hill)
    expect_identical(format_formula(parse_formula(hill)), hill)
    # and counts through format and parse
    set.seed(8)
    counts <- matrix(sample(0:12, 300 * 6, replace = TRUE), 300,
                     dimnames = list(NULL, c("H", "C", "Cl", "Na", "O", "S")))
    counts[sample(300, 40), "C"] <- 0L
    back <- parse_formula(format_formula(counts))
    used <- colnames(counts)[colSums(counts) > 0]
    expect_identical(as_alphabetical(back), as_alphabetical(counts[, used]))
    expect_identical(format_formula(parse_formula(micropollutants$formula)), micropollutants$formula)
})

test_that("format_formula refuses what is not a table of whole counts", {
    expect_error(format_formula(c(C = 1)), "`counts` must be a matrix or data frame of element counts, not")
    expect_error(format_formula(matrix(1, 1, 2)), "`counts` must have column names that are element symbols")
    expect_error(format_formula(data.frame(mass = 1, ppm = 2)),
                 "`counts` must have columns named by element symbols \\(C, H, .*\\) or isotope labels such as \"\\[13C\\]\", not only \"mass\", \"ppm\"\\.")
    expect_error(format_formula(data.frame(C = c(1, -1))), "`counts` must hold whole counts of 0 or more, not -1 \\(column \"C\", row 2\\)")
    expect_error(format_formula(data.frame(C = 1, H = 2.5)), "not 2.5 \\(column \"H\", row 1\\)")
    expect_error(format_formula(data.frame(C = Inf)), "not Inf")
    expect_error(format_formula(data.frame(C = "1")), "column \"C\" is the string \"1\"")
    ragged <- structure(list(C = 1:3, H = 1:3), class = "data.frame", row.names = 1:2)
    expect_error(format_formula(ragged), "not 3 in column \"C\" for 2 rows")
    expect_error(format_formula(cbind(C = 1, C = 2)), "one column per element, not two named \"C\"")
})

test_that("isotope labels are read, weighed and written after their element", {
    m13c <- 13.003354835336
    m2h <- 2.014101777844
    m15n <- 15.000108898266
    m18o <- 17.999159612136
    caffeine <- 8 * 12 + 10 * m[["H"]] + 4 * m[["N"]] + 2 * m[["O"]]
    # formula, its counts, its mass by hand, and how format_formula writes it
    cases <- list(
        list("C8H7D3N4O2", c(C = 8, H = 7, "[2H]" = 3, N = 4, O = 2),
             caffeine - 3 * m[["H"]] + 3 * m2h, "C8H7[2H]3N4O2"),
        list("C8H7[2H]3N4O2", c(C = 8, H = 7, "[2H]" = 3, N = 4, O = 2),
             caffeine - 3 * m[["H"]] + 3 * m2h, "C8H7[2H]3N4O2"),
        list("[13C]6C2H10N4O2", c(C = 2, "[13C]" = 6, H = 10, N = 4, O = 2),
             caffeine - 6 * 12 + 6 * m13c, "C2[13C]6H10N4O2"),
        list("C8H10[15N]4O2", c(C = 8, H = 10, "[15N]" = 4, O = 2),
             caffeine - 4 * m[["N"]] + 4 * m15n, "C8H10[15N]4O2"),
        list("C2H4O[18O]", c(C = 2, H = 4, O = 1, "[18O]" = 1),
             2 * 12 + 4 * m[["H"]] + m[["O"]] + m18o, "C2H4O[18O]"),
        list("D2O", c("[2H]" = 2, O = 1), 2 * m2h + m[["O"]], "[2H]2O"),
        list("[13C]O2", c("[13C]" = 1, O = 2), m13c + 2 * m[["O"]], "[13C]O2"),
        list("HDO", c(H = 1, "[2H]" = 1, O = 1), m[["H"]] + m2h + m[["O"]], "H[2H]O"),
        list("[12C]H4", c("[12C]" = 1, H = 4), 12 + 4 * m[["H"]], "[12C]H4"),
        list("(C[2H]3)3N", c(C = 3, "[2H]" = 9, N = 1), 3 * 12 + 9 * m2h + m[["N"]],
             "C3[2H]9N"),
        list("[2H]Cl[13C]D2", c("[13C]" = 1, "[2H]" = 3, Cl = 1), m13c + 3 * m2h + m[["Cl"]],
             "[13C][2H]3Cl"))
    for (case in cases) {
        counts <- parse_formula(case[[1]])
        expect_identical(counts[1, ], vapply(case[[2]], as.integer, 1L), label = case[[1]])
        expect_equal(formula_mass(case[[1]]), case[[3]], tolerance = 1e-14, label = case[[1]])
        expect_identical(format_formula(counts), case[[4]], label = case[[1]])
        expect_identical(format_formula(parse_formula(case[[4]])), case[[4]], label = case[[1]])
    }
    # "D" and "[2H]" are one column; labels order after their element
    both <- parse_formula(c("CD4", "C[2H]4", "C[13C]H2O[18O]", "[15N]H3"))
    expect_identical(colnames(both), c("C", "[13C]", "H", "[2H]", "[15N]", "O", "[18O]"))
    expect_identical(both[1, ], both[2, ])
    expect_identical(format_formula(both), c("C[2H]4", "C[2H]4", "C[13C]H2O[18O]", "H3[15N]"))
    expect_identical(formula_mass(data.frame("[13C]" = 6, C = 2, H = 10, N = 4, O = 2,
                                             check.names = FALSE)),
                     formula_mass("[13C]6C2H10N4O2"))
})

test_that("formula_mass is the same for strings, count matrices and data frames", {
    r <- random_formulas(200, seed = 9)
    by_hand <- vapply(r$truth, function(k) sum(k * m[names(k)]), 0)
    expect_equal(formula_mass(r$strings), by_hand, tolerance = 1e-14)
    counts <- parse_formula(r$strings)
    expect_identical(formula_mass(counts), formula_mass(r$strings))
    expect_identical(formula_mass(as.data.frame(counts)), formula_mass(r$strings))
    shuffled <- counts[, rev(colnames(counts))]
    storage.mode(shuffled) <- "double"
    expect_identical(formula_mass(shuffled), formula_mass(r$strings))
    expect_identical(formula_mass(rbind(counts[1:2, ], NA)), c(formula_mass(r$strings[1:2]), NA))
    expect_error(formula_mass(list("CH4")), "`x` must be a character vector of formulas or a matrix")
    expect_error(formula_mass("CH4X"), "\"X\" is no element symbol")
})

test_that("the bundled suspect list's masses agree with formula_mass and ion_mz", {
    # The list was built with older tables of element masses (1H, 19F, 31P,
    # 32S differ in the 8th to 10th significant digit) and the proton mass
    # in place of the hydrogen atom less an electron, which differ by the
    # atom's binding energy (1.5e-8 u); so agreement is to 1e-6 u, far below
    # any instrument's error.
    expect_equal(formula_mass(micropollutants$formula), micropollutants$monoisotopic_mass,
                 tolerance = 1e-6 / 400)
    expect_lt(max(abs(ion_mz(formula_mass(micropollutants$formula)) - micropollutants$mz)), 1e-6)
})

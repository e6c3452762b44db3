# Builds the chemistry tables data/elements.rda, data/isotopes.rda and
# data/adducts.rda.
# Run from the package root:
#   Rscript data-raw/make-chemistry.R

# Monoisotopic masses (u) of the most abundant isotope of each element, from
# the 2020 atomic mass evaluation: M. Wang, W. J. Huang, F. G. Kondev,
# G. Audi and S. Naimi, Chinese Physics C 45 (2021) 030003, table of atomic
# masses. Default valences are the usual ones for organic molecules.
element_table <- read.table(header = TRUE, comment.char = "#",
                            colClasses = c("character", "numeric", "integer"), text = "
symbol  mass             valence  # isotope
H       1.007825031898   1        # 1H
B       11.009305166     3        # 11B
C       12               4        # 12C, which defines the unit
N       14.00307400425   3        # 14N
O       15.994914619257  2        # 16O
F       18.998403162067  1        # 19F
Na      22.9897692820    1        # 23Na
Si      27.97692653442   4        # 28Si
P       30.97376199768   3        # 31P
S       31.9720711744    2        # 32S
Cl      34.968852682     1        # 35Cl
K       38.9637064864    1        # 39K
Se      79.9165218       2        # 80Se
Br      78.9183376       1        # 79Br
I       126.9044719      1        # 127I
")

# The isotopes of each element's natural isotopic composition: mass number,
# atomic mass (u) from the 2020 atomic mass evaluation (the reference above)
# and the representative isotopic composition (amount fraction) of the
# IUPAC/CIAAW table of isotopic compositions of the elements, as NIST lists
# it in "Atomic Weights and Isotopic Compositions for All Elements":
# J. Meija et al., Isotopic compositions of the elements 2013 (IUPAC
# Technical Report), Pure and Applied Chemistry 88 (2016) 293-306. The
# compositions hold the primordial, very long-lived 40K and 82Se beside the
# stable isotopes, as the natural element does.
isotope_table <- read.table(header = TRUE, comment.char = "#",
                            colClasses = c("character", "integer", "numeric", "numeric"),
                            text = "
symbol  mass_number  mass              abundance
H       1            1.007825031898    0.999885
H       2            2.014101777844    0.000115
B       10           10.01293686       0.199
B       11           11.009305166      0.801
C       12           12                0.9893
C       13           13.003354835336   0.0107
N       14           14.00307400425    0.99636
N       15           15.000108898266   0.00364
O       16           15.994914619257   0.99757
O       17           16.999131756650   0.00038
O       18           17.999159612136   0.00205
F       19           18.998403162067   1
Na      23           22.9897692820     1
Si      28           27.97692653442    0.92223
Si      29           28.97649466434    0.04685
Si      30           29.973770136      0.03092
P       31           30.97376199768    1
S       32           31.9720711744     0.9499
S       33           32.9714589099     0.0075
S       34           33.967867004      0.0425
S       36           35.96708071       0.0001
Cl      35           34.968852682      0.7576
Cl      37           36.965902602      0.2424
K       39           38.9637064864     0.932581
K       40           39.963998166      0.000117
K       41           40.9618252579     0.067302
Se      74           73.922475934      0.0089
Se      76           75.919213704      0.0937
Se      77           76.919914154      0.0763
Se      78           77.91730928       0.2377
Se      80           79.9165218        0.4961
Se      82           81.9166995        0.0873
Br      79           78.9183376        0.5069
Br      81           80.9162897        0.4931
I       127          126.9044719       1
")

# Hill order: C, H, then the others alphabetically (radix sorting compares
# bytes, so the order does not depend on the locale).
hill_order <- function(symbols) {
    first <- intersect(c("C", "H"), symbols)
    c(first, sort(setdiff(symbols, first), method = "radix"))
}
elements <- data.frame(
    symbol = hill_order(element_table$symbol),
    stringsAsFactors = FALSE
)
row <- match(elements$symbol, element_table$symbol)
elements$mass <- as.double(element_table$mass[row])
elements$valence <- as.integer(element_table$valence[row])
stopifnot(!anyNA(elements), !anyDuplicated(elements$symbol),
          all(elements$mass > 0), identical(elements$mass[elements$symbol == "C"], 12))

# Isotopes in the order of `elements`, each element's by mass number; the
# most abundant isotope of each element is the one `elements` holds.
isotopes <- isotope_table[order(match(isotope_table$symbol, elements$symbol),
                                isotope_table$mass_number), ]
rownames(isotopes) <- NULL
isotopes$mass_number <- as.integer(isotopes$mass_number)
isotopes$mass <- as.double(isotopes$mass)
isotopes$abundance <- as.double(isotopes$abundance)
stopifnot(setequal(isotopes$symbol, elements$symbol), !anyNA(isotopes),
          !anyDuplicated(isotopes[c("symbol", "mass_number")]))
for (s in elements$symbol) {
    own <- isotopes[isotopes$symbol == s, ]
    stopifnot(abs(sum(own$abundance) - 1) < 1e-9,
              identical(own$mass[which.max(own$abundance)],
                        elements$mass[elements$symbol == s]),
              all(abs(own$mass - own$mass_number) < 0.1))
}

# The electron mass is the package's constant `electron_mass` (CODATA 2018),
# taken from the R source so that it is written down once.
package_code <- new.env()
sys.source("R/chemistry.R", envir = package_code)
electron_mass <- get("electron_mass", envir = package_code)
stopifnot(is.double(electron_mass), length(electron_mass) == 1L)

# Adducts: the ion is n_molecules neutral molecules, plus the atoms in
# `adds`, minus the atoms in `removes`, with `charge` elementary charges. A
# positive ion has lost |charge| electrons, a negative one has gained them.
adduct_table <- read.table(header = TRUE, colClasses = "character", text = "
name            charge  n_molecules  adds     removes
[M+H]+          1       1            H        -
[M+Na]+         1       1            Na       -
[M+K]+          1       1            K        -
[M+NH4]+        1       1            NH4      -
[M+H-H2O]+      1       1            H        H2O
[M+ACN+H]+      1       1            C2H4N    -
[M+2Na-H]+      1       1            Na2      H
[M+2H]2+        2       1            H2       -
[M+H+Na]2+      2       1            HNa      -
[M+H+NH4]2+     2       1            NH5      -
[M+3H]3+        3       1            H3       -
[2M+H]+         1       2            H        -
[2M+Na]+        1       2            Na       -
[M]+            1       1            -        -
[M-H]-          -1      1            -        H
[M+Cl]-         -1      1            Cl       -
[M+Br]-         -1      1            Br       -
[M+HCOO]-       -1      1            CHO2     -
[M+CH3COO]-     -1      1            C2H3O2   -
[M-H-H2O]-      -1      1            -        H3O
[M+Na-2H]-      -1      1            Na       H2
[M-2H]2-        -2      1            -        H2
[2M-H]-         -1      2            -        H
[M]-            -1      1            -        -
")

# Mass of a formula made only of symbols and counts ("C2H4N"), "-" for none.
# Deliberately independent of the package's own parser.
atoms_mass <- function(formula) {
    if (formula == "-") return(0)
    parts <- regmatches(formula, gregexpr("[A-Z][a-z]?[0-9]*", formula))[[1]]
    stopifnot(identical(paste(parts, collapse = ""), formula))
    symbol <- sub("[0-9]+$", "", parts)
    count <- suppressWarnings(as.numeric(sub("^[A-Za-z]+", "", parts)))
    count[is.na(count)] <- 1
    stopifnot(all(symbol %in% elements$symbol))
    sum(elements$mass[match(symbol, elements$symbol)] * count)
}

charge <- as.integer(adduct_table$charge)
adds <- sub("^-$", "", adduct_table$adds)
removes <- sub("^-$", "", adduct_table$removes)
adducts <- data.frame(
    name = adduct_table$name,
    charge = charge,
    n_molecules = as.integer(adduct_table$n_molecules),
    mass_shift = vapply(adduct_table$adds, atoms_mass, numeric(1), USE.NAMES = FALSE) -
        vapply(adduct_table$removes, atoms_mass, numeric(1), USE.NAMES = FALSE) -
        charge * electron_mass,
    adds = adds,
    removes = removes,
    stringsAsFactors = FALSE
)
stopifnot(!anyNA(adducts), !anyDuplicated(adducts$name), all(adducts$charge != 0),
          all(adducts$n_molecules >= 1))

save(elements, file = "data/elements.rda", compress = "xz", version = 2)
save(isotopes, file = "data/isotopes.rda", compress = "xz", version = 2)
save(adducts, file = "data/adducts.rda", compress = "xz", version = 2)

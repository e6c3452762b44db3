# Builds the chemistry tables data/elements.rda and data/adducts.rda.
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

# The electron mass is the package's constant `electron_mass` (CODATA 2018),
# taken from the R source so that it is written down once.
package_code <- new.env()
sys.source("R/chemistry.R", envir = package_code)
electron_mass <- get("electron_mass", envir = package_code)
stopifnot(is.double(electron_mass), length(electron_mass) == 1L)

# Adducts: the ion is n_molecules neutral molecules, plus the atoms in
# `gain`, minus the atoms in `loss`, with `charge` elementary charges. A
# positive ion has lost |charge| electrons, a negative one has gained them.
adduct_table <- read.table(header = TRUE, colClasses = "character", text = "
name            charge  n_molecules  gain     loss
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
adducts <- data.frame(
    name = adduct_table$name,
    charge = charge,
    n_molecules = as.integer(adduct_table$n_molecules),
    mass_shift = vapply(adduct_table$gain, atoms_mass, numeric(1), USE.NAMES = FALSE) -
        vapply(adduct_table$loss, atoms_mass, numeric(1), USE.NAMES = FALSE) -
        charge * electron_mass,
    stringsAsFactors = FALSE
)
stopifnot(!anyNA(adducts), !anyDuplicated(adducts$name), all(adducts$charge != 0),
          all(adducts$n_molecules >= 1))

save(elements, file = "data/elements.rda", compress = "xz", version = 2)
save(adducts, file = "data/adducts.rda", compress = "xz", version = 2)

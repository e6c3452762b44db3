# Builds the chemistry tables data/elements.rda, data/isotopes.rda and
# data/adducts.rda.
# Run from the package root:
#   Rscript data-raw/make-chemistry.R

# Monoisotopic masses (u) of the most abundant isotope of each element, from
# the 2020 atomic mass evaluation: M. Wang, W. J. Huang, F. G. Kondev,
# G. Audi and S. Naimi, Chinese Physics C 45 (2021) 030003, table of atomic
# masses. Default valences are the usual ones for organic molecules; for the
# metals, the usual oxidation state of their organic and complexed forms
# (Sn 4 as in organotins, Pt 2 as in cisplatin, Gd 3 as in contrast agents,
# Hg 2 as in methylmercury compounds, As 3 like P). A valence can be set
# for a search through find_formulas(valences = ).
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
Li      7.0160034366     1        # 7Li
Mg      23.985041697     2        # 24Mg
Al      26.98153841      3        # 27Al
Ca      39.962590863     2        # 40Ca
Cr      51.94050623      3        # 52Cr
Mn      54.93804391      2        # 55Mn
Fe      55.93493633      2        # 56Fe
Co      58.93319429      2        # 59Co
Ni      57.93534241      2        # 58Ni
Cu      62.92959772      2        # 63Cu
Zn      63.92914201      2        # 64Zn
As      74.92159457      3        # 75As
Ag      106.9050916      1        # 107Ag
Cd      113.90336509     2        # 114Cd
Sn      119.90220163     4        # 120Sn
Sb      120.903812       3        # 121Sb
Gd      157.9241123      3        # 158Gd
Pt      194.9647917      2        # 195Pt
Au      196.96656879     1        # 197Au
Hg      201.97064340     2        # 202Hg
Pb      207.9766525      2        # 208Pb
")

# The isotopes of each element's natural isotopic composition: mass number,
# atomic mass (u) from the 2020 atomic mass evaluation (the reference above)
# and the representative isotopic composition (amount fraction) of the
# IUPAC/CIAAW table of isotopic compositions of the elements, as NIST lists
# it in "Atomic Weights and Isotopic Compositions for All Elements":
# J. Meija et al., Isotopic compositions of the elements 2013 (IUPAC
# Technical Report), Pure and Applied Chemistry 88 (2016) 293-306. The
# compositions hold the primordial, very long-lived 40K, 48Ca, 82Se, 113Cd,
# 116Cd, 152Gd and 190Pt beside the stable isotopes, as the natural
# elements do.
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
Li      6            6.0151228874      0.0759
Li      7            7.0160034366      0.9241
Mg      24           23.985041697      0.7899
Mg      25           24.985836976      0.1000
Mg      26           25.982592968      0.1101
Al      27           26.98153841       1
Ca      40           39.962590863      0.96941
Ca      42           41.95861783       0.00647
Ca      43           42.95876644       0.00135
Ca      44           43.9554816        0.02086
Ca      46           45.9536890        0.00004
Ca      48           47.95252276       0.00187
Cr      50           49.94604183       0.04345
Cr      52           51.94050623       0.83789
Cr      53           52.94064815       0.09501
Cr      54           53.93887916       0.02365
Mn      55           54.93804391       1
Fe      54           53.93960899       0.05845
Fe      56           55.93493633       0.91754
Fe      57           56.93539284       0.02119
Fe      58           57.93327443       0.00282
Co      59           58.93319429       1
Ni      58           57.93534241       0.68077
Ni      60           59.93078588       0.26223
Ni      61           60.93105557       0.011399
Ni      62           61.92834537       0.036346
Ni      64           63.92796682       0.009255
Cu      63           62.92959772       0.6915
Cu      65           64.92778970       0.3085
Zn      64           63.92914201       0.4917
Zn      66           65.92603381       0.2773
Zn      67           66.92712775       0.0404
Zn      68           67.92484455       0.1845
Zn      70           69.9253192        0.0061
As      75           74.92159457       1
Ag      107          106.9050916       0.51839
Ag      109          108.9047553       0.48161
Cd      106          105.9064599       0.0125
Cd      108          107.9041834       0.0089
Cd      110          109.90300661      0.1249
Cd      111          110.90418287      0.1280
Cd      112          111.90276287      0.2413
Cd      113          112.90440813      0.1222
Cd      114          113.90336509      0.2873
Cd      116          115.90476315      0.0749
Sn      112          111.90482387      0.0097
Sn      114          113.9027827       0.0066
Sn      115          114.903344699     0.0034
Sn      116          115.90174280      0.1454
Sn      117          116.90295398      0.0768
Sn      118          117.90160657      0.2422
Sn      119          118.90331117      0.0859
Sn      120          119.90220163      0.3258
Sn      122          121.9034438       0.0463
Sn      124          123.9052766       0.0579
Sb      121          120.903812        0.5721
Sb      123          122.9042132       0.4279
Gd      152          151.9197995       0.0020
Gd      154          153.9208741       0.0218
Gd      155          154.9226305       0.1480
Gd      156          155.9221312       0.2047
Gd      157          156.9239686       0.1565
Gd      158          157.9241123       0.2484
Gd      160          159.9270624       0.2186
Pt      190          189.9599297       0.00012
Pt      192          191.9610387       0.00782
Pt      194          193.9626809       0.3286
Pt      195          194.9647917       0.3378
Pt      196          195.96495209      0.2521
Pt      198          197.9678949       0.07356
Au      197          196.96656879      1
Hg      196          195.9658326       0.0015
Hg      198          197.96676860      0.0997
Hg      199          198.96828064      0.1687
Hg      200          199.96832659      0.2310
Hg      201          200.97030284      0.1318
Hg      202          201.97064340      0.2986
Hg      204          203.97349398      0.0687
Pb      204          203.9730440       0.014
Pb      206          205.9744657       0.241
Pb      207          206.9758973       0.221
Pb      208          207.9766525       0.524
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

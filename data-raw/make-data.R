# Builds the bundled data sets in data/. Run from the package root:
#   Rscript data-raw/make-data.R path/to/effluent-peaklist.csv
args <- commandArgs(trailingOnly = TRUE)
peak_file <- if (length(args)) args[1] else "../shared/data/effluent-peaklist.csv"

effluent_peaks <- utils::read.csv(peak_file)
stopifnot(identical(names(effluent_peaks), c("mz", "intensity", "rt")))
effluent_peaks$intensity <- as.numeric(effluent_peaks$intensity)

# Standard monoisotopic masses of the most abundant isotopes (u), and the
# mass of a proton for [M+H]+ ions.
element_mass <- c(C = 12, H = 1.00782503207, N = 14.0030740048,
                  O = 15.99491461956, F = 18.99840322, P = 30.97376163,
                  S = 31.97207100, Cl = 34.96885268)
proton_mass <- 1.007276467

formula_mass <- function(formula) {
    parts <- regmatches(formula, gregexpr("[A-Z][a-z]?[0-9]*", formula))[[1]]
    stopifnot(identical(paste(parts, collapse = ""), formula))
    symbol <- sub("[0-9]+$", "", parts)
    count <- as.numeric(sub("^[A-Za-z]+", "", parts))
    count[is.na(count)] <- 1
    stopifnot(all(symbol %in% names(element_mass)))
    sum(element_mass[symbol] * count)
}

micropollutants <- utils::read.csv(text = 'name,formula
1H-Benzotriazole,C6H5N3
Tolyltriazole,C7H7N3
Caffeine,C8H10N4O2
Metformin,C4H11N5
Gabapentin,C9H17NO2
Carbendazim,C9H9N3O2
Lamotrigine,C9H7Cl2N5
Hydrochlorothiazide,C7H8ClN3O4S2
Sulfamethoxazole,C10H11N3O3S
Terbutryn,C10H19N5S
DEET,C12H17NO
Primidone,C12H14N2O2
Sotalol,C12H20N2O3S
4-Acetamidoantipyrine,C13H15N3O2
Fluconazole,C13H12F2N6O
Lidocaine,C14H22N2O
Atenolol,C14H22N2O3
Trimethoprim,C14H18N4O3
Diclofenac,C14H11Cl2NO2
Carbamazepine,C15H12N2O
"Carbamazepine-10,11-epoxide",C15H12N2O2
Oxazepam,C15H11ClN2O2
Climbazole,C15H17ClN2O2
Metoprolol,C15H25NO3
Propranolol,C16H21NO2
Tramadol,C16H25NO2
Sitagliptin,C16H15F6N5O
Venlafaxine,C17H27NO2
Bisoprolol,C18H31NO4
Citalopram,C20H21FN2O
Tris(1-chloro-2-propyl) phosphate,C9H18Cl3O4P
Valsartan,C24H29N5O3
Candesartan,C24H20N6O3
Irbesartan,C25H28N6O
Telmisartan,C33H30N4O2
Clarithromycin,C38H69NO13', stringsAsFactors = FALSE)
micropollutants$monoisotopic_mass <- vapply(micropollutants$formula, formula_mass,
                                            numeric(1), USE.NAMES = FALSE)
micropollutants$mz <- micropollutants$monoisotopic_mass + proton_mass

save(effluent_peaks, file = "data/effluent_peaks.rda", compress = "xz")
save(micropollutants, file = "data/micropollutants.rda", compress = "xz")

#' Peak list of a wastewater treatment plant effluent
#'
#' A real LC-HRMS peak list: 11,172 peaks picked from one Orbitrap
#' measurement (positive electrospray) of a wastewater treatment plant
#' effluent sample.
#'
#' @format A data frame with 11,172 rows and 3 columns:
#' \describe{
#'   \item{mz}{m/z of the peak.}
#'   \item{intensity}{Peak intensity.}
#'   \item{rt}{Retention time in minutes.}
#' }
#' @source The `peaklist` data set of the R package nontarget, version 2.2,
#'   by Martin Loos (Eawag), published under the GPL-3 licence; its first
#'   column was renamed from `mass` to `mz`.
#' @examples
#' summary(effluent_peaks)
"effluent_peaks"

#' Common wastewater micropollutants
#'
#' A suspect list of 36 pharmaceuticals, industrial chemicals and pesticides
#' that are often found in treated wastewater, with the m/z of their
#' protonated ions. The masses are computed from the molecular formulas with
#' the standard monoisotopic masses of the most abundant isotopes
#' (C 12, H 1.00782503207, N 14.0030740048, O 15.99491461956,
#' F 18.99840322, P 30.97376163, S 31.97207100, Cl 34.96885268) and a proton
#' mass of 1.007276467.
#'
#' The list carries no retention times: it is meant for a suspect screening
#' by m/z, with a retention-time window as wide as the run or set from
#' reference standards.
#'
#' @format A data frame with 36 rows and 4 columns:
#' \describe{
#'   \item{name}{Compound name.}
#'   \item{formula}{Molecular formula of the neutral compound.}
#'   \item{monoisotopic_mass}{Monoisotopic mass of the neutral compound (u).}
#'   \item{mz}{m/z of the \[M+H\]+ ion.}
#' }
#' @source Formulas from the compounds' structures; masses computed by the
#'   package authors.
#' @examples
#' head(micropollutants)
"micropollutants"

#' Chemical elements
#'
#' The elements that formulas in this package may hold, with the
#' monoisotopic mass of each element's most abundant isotope and a default
#' valence. [parse_formula()], [format_formula()], [formula_mass()] and the
#' adduct masses of [adducts] are built on this table. Beside the elements
#' of organic molecules it holds metals and metalloids of analytes and
#' contaminants (organotins, organomercury, arsenicals, platinum drugs,
#' gadolinium contrast agents, metal complexes). [find_formulas()] searches
#' only the elements it is given; its default is C, H, N, O, P and S.
#' Isotope labels in formulas (`"[13C]"`, `"D"`) take their masses from
#' [isotopes] and their valence from their element here.
#'
#' @format A data frame with 36 rows, in Hill order (C, H, then the others
#'   alphabetically), and 3 columns:
#' \describe{
#'   \item{symbol}{Element symbol (character).}
#'   \item{mass}{Monoisotopic mass (u) of the most abundant isotope: 1H,
#'     11B, 12C, 14N, 16O, 19F, 23Na, 28Si, 31P, 32S, 35Cl, 39K, 80Se, 79Br,
#'     127I, 7Li, 24Mg, 27Al, 40Ca, 52Cr, 55Mn, 56Fe, 59Co, 58Ni, 63Cu,
#'     64Zn, 75As, 107Ag, 114Cd, 120Sn, 121Sb, 158Gd, 195Pt, 197Au, 202Hg,
#'     208Pb (double).}
#'   \item{valence}{Default valence, the usual one in organic molecules
#'     and, for metals, the usual oxidation state of their organic and
#'     complexed forms (integer): H, Li, F, Na, Cl, K, Br, Ag, I and Au 1;
#'     O, Mg, S, Ca, Mn, Fe, Co, Ni, Cu, Zn, Se, Cd, Pt, Hg and Pb 2; B, N,
#'     Al, P, Cr, As, Sb and Gd 3; C, Si and Sn 4. Another valence can be
#'     given to a search with `find_formulas(valences = )`.}
#' }
#' @source Atomic masses of the 2020 atomic mass evaluation: M. Wang,
#'   W. J. Huang, F. G. Kondev, G. Audi and S. Naimi, The AME 2020 atomic
#'   mass evaluation (II). Tables, graphs and references, Chinese Physics C
#'   45 (2021) 030003. Built by `data-raw/make-chemistry.R`.
#' @seealso [isotopes] for all isotopes of these elements, [electron_mass],
#'   [adducts].
#' @examples
#' elements
#' # the monoisotopic mass of water
#' sum(elements$mass[match(c("H", "H", "O"), elements$symbol)])
"elements"

#' Adduct ions
#'
#' Common ions of electrospray mass spectrometry, with what each adds to
#' the neutral molecule. For a neutral monoisotopic mass M, the ion's m/z is
#' `(n_molecules * M + mass_shift) / abs(charge)`; [ion_mz()] and
#' [neutral_mass()] compute it and its inverse.
#'
#' The atoms in `adds` and `removes` carry their isotopes into the ion's
#' isotope pattern ([isotope_pattern()]): the ion `[M+Cl]-` of a molecule
#' shows the 37Cl peak of its chlorine, and `[M-H]-` has one hydrogen
#' fewer.
#'
#' @format A data frame with 24 rows and 6 columns:
#' \describe{
#'   \item{name}{Adduct name in the usual notation, such as \verb{"[M+H]+"},
#'     \verb{"[M+2H]2+"}, \verb{"[2M+H]+"} or \verb{"[M-H]-"} (character).}
#'   \item{charge}{Signed charge of the ion in elementary charges (integer).}
#'   \item{n_molecules}{Number of neutral molecules in the ion (integer).}
#'   \item{mass_shift}{Mass added to the molecules (u): the atoms gained
#'     minus the atoms lost, minus `charge` times the electron mass
#'     (double). For \verb{"[M+H]+"} it is the mass of 1H minus
#'     [electron_mass].}
#'   \item{adds}{The atoms the ion has beyond its molecules, as a formula
#'     (\verb{"H"} for \verb{"[M+H]+"}, \verb{"CHO2"} for
#'     \verb{"[M+HCOO]-"}), `""` for none (character).}
#'   \item{removes}{The atoms taken from the molecules, as a formula
#'     (\verb{"H"} for \verb{"[M-H]-"}, \verb{"H2O"} for
#'     \verb{"[M+H-H2O]+"}), `""` for none (character).}
#' }
#' @source `mass_shift` is computed by `data-raw/make-chemistry.R` from
#'   `adds`, `removes`, the masses in [elements] and [electron_mass]; the list of adducts is the usual one of
#'   metabolomics software for positive and negative electrospray.
#' @examples
#' adducts
#' adducts[adducts$charge < 0, ]
"adducts"

#' Isotopes of the chemical elements
#'
#' The isotopes of each element of [elements] in its natural isotopic
#' composition, with their exact masses and representative abundances.
#' [isotope_pattern()] computes isotope patterns from this table; give it
#' another table of the same shape for other compositions (an enriched or
#' labelled element, another abundance table).
#'
#' The composition is the representative isotopic composition of the
#' IUPAC/CIAAW tables, as NIST lists it: it holds every stable isotope and
#' also the primordial, very long-lived 40K (0.0117 % of potassium), 48Ca,
#' 82Se, 113Cd, 116Cd, 152Gd and 190Pt, which are part of the natural
#' elements. The abundances of each element sum to 1. The most abundant
#' isotope of each element is the one whose mass [elements] holds, with
#' that very mass.
#'
#' Each isotope here can label atoms of a formula: `"[13C]"`, `"[2H]"` (or
#' `"D"`), `"[15N]"`, `"[18O]"`, `"[34S]"`, `"[37Cl]"` (see
#' [parse_formula()]). Other isotopes, such as the radioactive 14C and 3H,
#' are not in the table and not read.
#'
#' @format A data frame with 117 rows (the elements in the order of
#'   [elements], each element's isotopes by mass number) and 4 columns:
#' \describe{
#'   \item{symbol}{Element symbol (character).}
#'   \item{mass_number}{Mass number, the number of protons and neutrons
#'     (integer).}
#'   \item{mass}{Atomic mass of the isotope (u), double.}
#'   \item{abundance}{Amount fraction of the isotope in the element
#'     (double, from 0 to 1): 0.0107 for 13C.}
#' }
#' @source Masses: the 2020 atomic mass evaluation, M. Wang, W. J. Huang,
#'   F. G. Kondev, G. Audi and S. Naimi, The AME 2020 atomic mass
#'   evaluation (II). Tables, graphs and references, Chinese Physics C 45
#'   (2021) 030003. Abundances: the representative isotopic compositions of
#'   J. Meija et al., Isotopic compositions of the elements 2013 (IUPAC
#'   Technical Report), Pure and Applied Chemistry 88 (2016) 293-306, as
#'   listed by NIST in "Atomic Weights and Isotopic Compositions for All
#'   Elements". Built by `data-raw/make-chemistry.R`.
#' @seealso [isotope_pattern()], [elements].
#' @examples
#' isotopes[isotopes$symbol %in% c("C", "Cl", "Br"), ]
#' # abundances of each element sum to 1
#' tapply(isotopes$abundance, isotopes$symbol, sum)
"isotopes"

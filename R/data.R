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
#' F 18.99840322, P 30.97376163, S 31.971071, Cl 34.96885268) and a proton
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

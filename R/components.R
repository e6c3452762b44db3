# Peaks of one compound found in a peak list: isotopologues of one ion.

#' Group the isotope peaks of a peak list
#'
#' Finds, among peaks that elute together, the isotopologues of each ion:
#' peaks whose m/z lies one isotope shift (such as 13C for 12C, or 37Cl for
#' 35Cl) above a lighter peak, divided by the charge, and whose intensity
#' relative to that peak is one that some formula of its mass can have.
#'
#' @section Shifts:
#' Each isotope of `isotopes`, such as `"37Cl"`, stands for heavy atoms in
#' place of the most abundant isotope of its element ([isotopes]). One or
#' two heavy atoms are looked for (`"13C"`, `"13C2"`), and for Cl and Br up
#' to four (`"37Cl3"`, `"81Br4"`), never more than the element's limit in
#' `elements`. The m/z spacing of k heavy atoms at charge z is k times the
#' mass difference of the two isotopes, over z. A peak of k heavy atoms
#' counts only when a peak at the nominal spacing of k - 1 of them was found
#' in the same group. When `"13C"` is looked for, so is each shift of
#' another element with one 13C atom besides (`"13C37Cl"`, `"13C81Br2"`),
#' counted only when a peak at the nominal spacing of the shift without the
#' 13C atom was found. The nominal spacing is what counts because a
#' centroid often holds several shifts that the resolving power does not
#' separate (13C and 15N; 81Br, 37Cl and 41K), and takes the role of one:
#' the M+4 peak of a compound with one Br and one Cl follows its M+2 peak
#' whichever role that took. `"41K"` finds the potassium
#' isotope peak of `[M+K]+` ions (about 7 % of M, 0.17 mDa from the 81Br
#' spacing but far from its intensity), with `K = 1` in `elements`: such an
#' ion holds one K atom. At the default `isotopes`, 41K is left out when
#' `elements` gives K no limit.
#'
#' @section Intensities:
#' With n atoms of the element, the expected intensity of the peak of k
#' heavy atoms relative to the monoisotopic peak is choose(n, k) times
#' (heavy abundance / light abundance)^k. A peak is plausible when its
#' observed ratio lies within expected \eqn{\times (1 \pm}
#' `intensity_tolerance`\eqn{)} for some n from k to the largest count the
#' parent's mass allows: the smaller of the element's limit in `elements`
#' and the parent's m/z times the charge over the mass of the light isotope.
#' For a shift with one 13C atom besides, the expected ratio is multiplied
#' by c times (13C abundance / 12C abundance) for some carbon count c from 1
#' to its largest. `carbon_min` and `carbon_max` are the smallest and
#' largest n for the group's 13C peak, with the 13C abundance of
#' [isotopes].
#'
#' @section The algorithm and its ties:
#' The peaks are sorted once by m/z and taken from the lightest. A peak not
#' already claimed as an isotopologue is a candidate monoisotopic peak (M):
#' for each charge and each shift in turn (by ascending nominal spacing,
#' then in the order of `isotopes`), the peaks within both windows
#' (see `ppm`) of M's m/z plus the spacing are found by binary search, and
#' those not yet claimed, within `rt_tolerance` of M and of plausible
#' intensity are candidates. A candidate goes to the shift that explains its
#' spacing best among the open shifts, those whose required shift (one
#' heavy atom fewer, or the shift without the 13C atom) has a peak at its
#' nominal spacing already (see Shifts):
#' the smallest |ppm| error among the open shifts that fit it; of equal
#' errors, the earlier in `isotopes`; of several candidates for one shift, the smallest |ppm|
#' error wins, then the lower row. The charge with the most shifts found
#' wins, then the smaller charge. M and its peaks then form a group and are
#' claimed: a peak is M exactly when no lighter peak explained it as an
#' isotopologue. A peak whose group has no isotopologue belongs to none.
#'
#' @section Missing values:
#' A peak whose m/z, retention time or intensity is `NA`, `NaN` or
#' infinite, or whose intensity is 0 or less, belongs to no group and is no
#' isotopologue of another.
#'
#' @param peaks A data frame of peaks, one per row. It is not changed.
#' @param ppm A single number of 0 or more: the tolerance of each m/z, in
#'   ppm of it. A spacing is the difference of two measured m/z values, so a
#'   peak may lie from M's m/z plus the isotope spacing by the sum of both
#'   windows: `ppm` of M's m/z plus `ppm` of its own.
#' @param rt_tolerance A single number of 0 or more: the largest difference
#'   of retention time to M, in the unit of the `rt_col` column (minutes
#'   for [effluent_peaks]).
#' @param isotopes The heavy isotopes looked for, as mass number and
#'   element symbol (`"13C"`, `"37Cl"`), each an isotope of [isotopes] that
#'   is not the most abundant of its element.
#' @param charges Absolute charges to consider: whole numbers from 1 to 10.
#' @param intensity_tolerance A single number of 0 or more: the relative
#'   error allowed on an intensity ratio (0.5 accepts from half to 1.5
#'   times the expected ratio).
#' @param elements A named vector of the largest count of each element in a
#'   formula (whole numbers of 0 or more), naming at least the elements of
#'   `isotopes`.
#' @param mz_col,rt_col,intensity_col Names of the columns of `peaks` that
#'   hold the m/z, the retention time and the intensity. `rt_col = NULL`
#'   takes every peak as eluting at the same time.
#' @param threads A whole number from 1 to 1024: the number of native
#'   threads. The result does not depend on it.
#' @return `peaks` as a data frame (of class `peakweaver_table`, see
#'   [peakweaver_table]) with these columns added (or replaced):
#'   \describe{
#'     \item{isotope_group}{The group's number (integer), from 1 in the
#'       order of the groups' M m/z; `NA` for a peak in no group.}
#'     \item{isotope_role}{`"M"` for the monoisotopic peak, else the shift,
#'       such as `"13C"`, `"13C2"`, `"37Cl"`, `"81Br"`; `NA` outside groups.}
#'     \item{charge}{The group's absolute charge (integer).}
#'     \item{parent}{The row of `peaks` of the group's M (integer, 1-based).}
#'     \item{ion_mz}{The m/z the group predicts for the peak: M's m/z plus
#'       the spacing of its role over the charge; `NA` for M and outside
#'       groups.}
#'     \item{ppm}{The signed error of the peak's m/z against `ion_mz`, `(mz -
#'       ion_mz) / ion_mz * 1e6`; `NA` for M.}
#'     \item{carbon_min, carbon_max}{The carbon counts that the group's 13C
#'       peak allows (see Intensities), on every row of the group; `NA`
#'       where the group has no 13C peak.}
#'     \item{ambiguous}{`TRUE` for an isotopologue whose spacing fits
#'       another shift within `ppm` with a plausible intensity too (34S and
#'       37Cl, 1.25 mDa apart, at a wide tolerance); `FALSE` for others in a
#'       group and `NA` outside groups.}
#'   }
#' @examples
#' # a dichlorinated compound's [M+H]+ ion and its isotope peaks
#' pattern <- isotope_pattern("C6H4Cl2", adduct = "[M+H]+", threshold = 0.01)
#' peaks <- data.frame(mz = pattern$ion_mz, intensity = 1e5 * pattern$abundance,
#'                     rt = 5)
#' group_isotopes(peaks)
#'
#' grouped <- group_isotopes(effluent_peaks)
#' table(grouped$isotope_role)
#' @export
group_isotopes <- function(peaks, ppm = 3, rt_tolerance = 0.05,
                           isotopes = c("13C", "15N", "34S", "37Cl", "81Br", "18O",
                                        "41K"),
                           charges = 1:2, intensity_tolerance = 0.5,
                           elements = c(C = 100, H = 200, N = 20, O = 30, P = 5, S = 5,
                                        Cl = 5, Br = 3, K = 1),
                           mz_col = "mz", rt_col = "rt", intensity_col = "intensity",
                           threads = getOption("Peakweaver.threads", 1L)) {
    read <- peak_columns(peaks, mz_col, rt_col, intensity_col)
    if (missing(isotopes)) isotopes <- default_isotopes(isotopes, elements)
    search <- isotope_search(isotopes, elements, charges, ppm, rt_tolerance, intensity_tolerance)
    threads <- check_threads(threads)
    columns <- do.call(.group_isotopes, c(read, search, list(threads)))
    # The m/z each isotope peak's `ppm` is measured against: its M's m/z
    # plus the spacing of its role over the charge, as the grouping computes
    # it (the search holds the spacings first and their labels eleventh).
    expected <- read$mz[columns$parent] +
        search[[1L]][match(columns$isotope_role, search[[11L]])] / columns$charge
    at <- match("ppm", names(columns))
    columns <- c(columns[seq_len(at - 1L)], list(ion_mz = expected),
                 columns[at:length(columns)])
    out <- as.data.frame(peaks, stringsAsFactors = FALSE, optional = TRUE)
    out[names(columns)] <- columns
    peakweaver_table(out)
}

# The default isotopes of a grouping, without 41K when `elements` gives K
# no limit (K is there only for the [M+K]+ ion).
default_isotopes <- function(isotopes, elements) {
    if (is.null(names(elements)) || "K" %in% names(elements)) return(isotopes)
    setdiff(isotopes, "41K")
}

# Absolute charges: whole numbers from 1 to 10, returned unique and
# ascending as integers.
# The columns of a peak table the groupings read: m/z, retention times
# (NULL when `rt_col` is NULL) and, when `intensities`, the intensities.
peak_columns <- function(peaks, mz_col, rt_col, intensity_col, intensities = TRUE) {
    if (!is.data.frame(peaks)) fail("peaks", "a data frame", peaks)
    out <- list(mz = as.double(check_numeric_column(peaks, "peaks", mz_col, "mz_col")),
                rt = if (!is.null(check_column_name(rt_col, "rt_col", allow_null = TRUE))) {
                    as.double(check_numeric_column(peaks, "peaks", rt_col, "rt_col"))
                })
    if (intensities) {
        out$intensity <- as.double(check_numeric_column(peaks, "peaks", intensity_col,
                                                        "intensity_col"))
    }
    out
}

# The isotope spacings and settings of a grouping, checked, as the native
# groupings take them after the peak columns.
isotope_search <- function(isotopes, elements, charges, ppm, rt_tolerance, intensity_tolerance) {
    ppm <- check_number(ppm, "ppm", min = 0, finite = TRUE)
    rt_tolerance <- check_number(rt_tolerance, "rt_tolerance", min = 0)
    intensity_tolerance <- check_number(intensity_tolerance, "intensity_tolerance", min = 0,
                                        finite = TRUE)
    charges <- check_charges(charges)
    shifts <- isotope_shifts(isotopes, check_element_limits(elements))
    carbon <- shifts[match("13C", shifts$label, nomatch = 0L), ]
    if (nrow(carbon) == 0L) carbon <- list(rho = 0, light_mass = 12, limit = 0L)
    list(shifts$delta, shifts$copies, shifts$rho, shifts$light_mass, shifts$limit,
         shifts$requires_shift, shifts$with_carbon, carbon$rho, carbon$light_mass,
         carbon$limit, shifts$label, charges, ppm, rt_tolerance, intensity_tolerance,
         match("13C", shifts$label, nomatch = 0L) - 1L)
}

# The adducts of a grouping: at least two, named once each.
grouping_adducts <- function(adducts) {
    ions <- adduct_row(adducts, "adducts")
    if (nrow(ions) < 2L || anyDuplicated(ions$name)) {
        fail("adducts", "at least two distinct adduct names", adducts)
    }
    ions
}

check_charges <- function(charges) {
    if (!is.numeric(charges) || is.object(charges) || length(charges) == 0L ||
        anyNA(charges) || any(charges != trunc(charges)) || any(charges < 1 | charges > 10)) {
        fail("charges", "whole numbers from 1 to 10", charges, numbers = TRUE)
    }
    sort(unique(as.integer(charges)))
}

# The largest count of each element: a named vector of whole numbers of 0
# or more, returned as a named integer vector.
check_element_limits <- function(elements) {
    ok <- is.numeric(elements) && !is.object(elements) && length(elements) > 0L &&
        !is.null(names(elements)) && !anyNA(names(elements)) && all(names(elements) != "") &&
        !anyDuplicated(names(elements)) && !anyNA(elements) &&
        all(elements >= 0 & elements <= 1e6 & elements == trunc(elements))
    if (!ok) {
        fail("elements", "a named vector of whole element counts of 0 or more", elements,
             numbers = TRUE)
    }
    stats::setNames(as.integer(elements), names(elements))
}

# The shifts looked for: one row per isotope and number of heavy atoms, in
# the order of `isotopes`, then of the number of atoms; then, when 13C is
# among them, the same shifts of other elements with one 13C atom besides
# (`with_carbon`). `requires_shift` is the 0-based row of the shift that
# must be found first (one heavy atom fewer, or the shift without the 13C),
# or -1.
isotope_shifts <- function(isotopes, limits) {
    table <- Peakweaver::isotopes
    pattern <- "^([0-9]+)([A-Z][a-z]?)$"
    if (!is.character(isotopes) || length(isotopes) == 0L || anyNA(isotopes) ||
        !all(grepl(pattern, isotopes)) || anyDuplicated(isotopes)) {
        fail("isotopes", "distinct isotope names such as \"13C\" or \"37Cl\"", isotopes)
    }
    rows <- list()
    for (name in isotopes) {
        symbol <- sub(pattern, "\\2", name)
        mass_number <- as.integer(sub(pattern, "\\1", name))
        own <- table[table$symbol == symbol, ]
        heavy <- own[own$mass_number == mass_number, ]
        light <- own[which.max(own$abundance), ]
        if (nrow(heavy) != 1L || heavy$mass_number == light$mass_number) {
            fail("isotopes", "isotopes of `Peakweaver::isotopes` other than the most abundant of their element",
                 name)
        }
        if (!symbol %in% names(limits)) {
            stop(sprintf("`elements` must give a limit for %s, the element of \"%s\".",
                         symbol, name), call. = FALSE)
        }
        most <- min(limits[[symbol]], if (symbol %in% c("Cl", "Br")) 4L else 2L)
        first <- sum(vapply(rows, nrow, 0L))
        for (k in seq_len(most)) {
            rows[[length(rows) + 1L]] <- data.frame(
                label = paste0(name, if (k > 1L) k else ""),
                delta = k * (heavy$mass - light$mass), copies = k,
                rho = heavy$abundance / light$abundance, light_mass = light$mass,
                limit = limits[[symbol]],
                requires_shift = if (k == 1L) -1L else first + k - 2L,
                with_carbon = FALSE, symbol = symbol)
        }
    }
    shifts <- do.call(rbind, rows)
    carbon <- match("13C", shifts$label)
    if (!is.na(carbon)) {
        others <- which(shifts$symbol != "C")
        combined <- shifts[others, ]
        combined$label <- paste0("13C", combined$label)
        combined$delta <- combined$delta + shifts$delta[carbon]
        combined$requires_shift <- others - 1L
        combined$with_carbon <- rep(TRUE, length(others))
        shifts <- rbind(shifts, combined)
    }
    rownames(shifts) <- NULL
    shifts
}

#' Group the adduct ions of a peak list
#'
#' Finds peaks that elute together and whose m/z values are ions of one
#' neutral mass through different adducts, such as the `[M+H]+`,
#' `[M+Na]+` and `[2M+H]+` ions of one compound.
#'
#' Each peak is read as each adduct of `adducts`: its neutral mass is
#' (|charge| x m/z - mass shift) / molecules, with the columns of
#' [adducts]. Two readings agree when they are of different adducts and of
#' different peaks, their neutral masses are within `ppm` of the first one,
#' and their retention times within `rt_tolerance`.
#'
#' @section The algorithm and its ties:
#' The neutral masses of each adduct are sorted once. A candidate group is
#' anchored at each reading of a peak: for each other adduct, the peak whose
#' neutral mass is nearest to the anchor's (the smallest |ppm| error; of
#' equal errors, the lower row), among those within `ppm` and
#' `rt_tolerance`, found by binary search. A peak fills at most one adduct
#' of a candidate (the first in the order of `adducts`). Candidates with at
#' least two peaks are then taken from the most supported: the most
#' members, then the smallest mean |ppm| error of the members to the
#' anchor, then the smaller neutral mass, then the lower anchor row and the
#' earlier adduct. A candidate is taken, with those of its peaks not yet in
#' a group, when its anchor is free and at least one other peak is. Groups
#' are numbered by ascending neutral mass.
#'
#' @section Missing values:
#' A peak whose m/z or retention time is `NA`, `NaN` or infinite belongs to
#' no group and has `alternatives` `NA`.
#'
#' @inheritParams group_isotopes
#' @param adducts Names of adducts of [adducts], at least two, without
#'   repeats.
#' @param rt_tolerance A single number of 0 or more: the largest difference
#'   of retention time between the anchor and the other peaks of a group,
#'   in the unit of the `rt_col` column.
#' @param ppm A single number of 0 or more: how far two neutral masses may
#'   be apart, in ppm of the anchor's.
#' @param mz_col,rt_col Names of the columns of `peaks` that hold the m/z
#'   and the retention time. `rt_col = NULL` takes every peak as eluting at
#'   the same time.
#' @return `peaks` as a data frame (of class `peakweaver_table`, see
#'   [peakweaver_table]) with these columns added (or replaced):
#'   \describe{
#'     \item{adduct_group}{The group's number (integer), from 1 by
#'       ascending neutral mass; `NA` for a peak in no group.}
#'     \item{adduct}{The adduct the peak is an ion of in its group; `NA`
#'       outside groups.}
#'     \item{neutral_mass}{The group's neutral mass (u): the mean of its
#'       peaks' readings.}
#'     \item{alternatives}{How many readings of the peak, other than the one
#'       of its group, found a peak to agree with: the number of other
#'       groups it could have belonged to (integer).}
#'   }
#' @examples
#' caffeine <- formula_mass("C8H10N4O2")
#' peaks <- data.frame(mz = c(ion_mz(caffeine, c("[M+H]+", "[M+Na]+", "[2M+H]+")), 300),
#'                     rt = c(4.33, 4.34, 4.33, 4.33))
#' group_adducts(peaks)
#' @export
group_adducts <- function(peaks, adducts = c("[M+H]+", "[M+Na]+", "[M+K]+", "[M+NH4]+",
                                             "[2M+H]+"),
                          ppm = 3, rt_tolerance = 0.05, mz_col = "mz", rt_col = "rt",
                          threads = getOption("Peakweaver.threads", 1L)) {
    read <- peak_columns(peaks, mz_col, rt_col, NULL, intensities = FALSE)
    ions <- grouping_adducts(adducts)
    ppm <- check_number(ppm, "ppm", min = 0, finite = TRUE)
    rt_tolerance <- check_number(rt_tolerance, "rt_tolerance", min = 0)
    threads <- check_threads(threads)
    columns <- .group_adducts(read$mz, read$rt, abs(as.double(ions$charge)),
                              as.double(ions$n_molecules), as.double(ions$mass_shift),
                              ions$name, ppm, rt_tolerance, threads)
    out <- as.data.frame(peaks, stringsAsFactors = FALSE, optional = TRUE)
    out[names(columns)] <- columns
    peakweaver_table(out)
}

#' Components: the isotope peaks and adduct ions of each compound
#'
#' Combines [group_isotopes()] and [group_adducts()]: the isotope groups
#' are found first; the adduct ions are then looked for among the peaks
#' that are no isotopologue (the monoisotopic peak of each isotope group,
#' and the peaks of none). A component is an adduct group together with the
#' isotope groups of its ions, an isotope group whose M is in no adduct
#' group, or a single peak that nothing groups (a component of one).
#'
#' In-source fragments join their precursor's component last: the main ion
#' of a component without adducts whose m/z is that of another component's
#' main ion less one of `losses` (over the ion's charge; within the windows
#' of both peaks, `ppm` of each m/z), within `rt_tolerance` and less
#' intense, joins that component with its isotope peaks; of several
#' precursors, the closest fit wins, then the more intense. Its ion is
#' named after the precursor's: `"[M+H-H2O]+"` is then the `adduct` and
#' role of its peaks; where the precursor's adduct is unknown, the role is
#' `"M-H2O"` and the adduct `NA`.
#'
#' The main ion of a component is its most intense ion that is no
#' isotopologue (of equal intensities, the lower row); components are
#' numbered by the ascending m/z of their main ion (ties: the lower row).
#' The arguments mean what they mean for [group_isotopes()] and
#' [group_adducts()]; `ppm` and `rt_tolerance` serve both.
#'
#' @inheritParams group_isotopes
#' @param adducts Names of adducts of [adducts], at least two, without
#'   repeats.
#' @param losses Element formulas of the neutral losses looked for between
#'   components (in-source fragments), or `NULL` for none.
#' @return A list of two data frames (of class `peakweaver_table`, see
#'   [peakweaver_table]):
#'   \describe{
#'     \item{peaks}{`peaks` with the columns `component` (integer; `NA`
#'       only for a peak whose m/z is missing), `role` (the adduct of the
#'       peak's ion and its isotope, such as `"[M+H]+"` or
#'       `"[M+Na]+ 13C"`; the isotope role alone (`"M"`, `"13C"`) in a
#'       component without adducts; `NA` in a component of one),
#'       `isotope_group`, `isotope_role`, `adduct_group`, `adduct` (the
#'       adduct group and adduct of the peak's ion; for an in-source
#'       fragment of a known ion, its ion as in `"[M+H-H2O]+"`) and
#'       `neutral_mass` (the
#'       component's).}
#'     \item{components}{One row per component: `component`,
#'       `neutral_mass` (u, from the adducts; `NA` for a component without
#'       them), `main_ion` (its row of `peaks`, 1-based), `members` (how
#'       many peaks) and `most_intense` (the row of its most intense
#'       peak).}
#'   }
#' @examples
#' caffeine <- effluent_peaks[abs(effluent_peaks$rt - 4.33) < 0.02, ]
#' found <- find_components(caffeine)
#' found$peaks[found$peaks$component %in% found$peaks$component[
#'     abs(found$peaks$mz - 195.0877) < 0.001], ]
#' head(found$components)
#' @export
find_components <- function(peaks, ppm = 3, rt_tolerance = 0.05,
                            adducts = c("[M+H]+", "[M+Na]+", "[M+K]+", "[M+NH4]+", "[2M+H]+"),
                            isotopes = c("13C", "15N", "34S", "37Cl", "81Br", "18O",
                                        "41K"),
                            charges = 1:2, intensity_tolerance = 0.5,
                            elements = c(C = 100, H = 200, N = 20, O = 30, P = 5, S = 5,
                                         Cl = 5, Br = 3, K = 1),
                            mz_col = "mz", rt_col = "rt", intensity_col = "intensity",
                            losses = c("H2O", "NH3", "CO2", "HCOOH"),
                            threads = getOption("Peakweaver.threads", 1L)) {
    read <- peak_columns(peaks, mz_col, rt_col, intensity_col)
    if (missing(isotopes)) isotopes <- default_isotopes(isotopes, elements)
    ions <- grouping_adducts(adducts)
    search <- isotope_search(isotopes, elements, charges, ppm, rt_tolerance,
                             intensity_tolerance)
    loss_mass <- check_losses(losses)
    threads <- check_threads(threads)
    found <- do.call(.find_components,
                     c(read, search, list(abs(as.double(ions$charge)),
                                          as.double(ions$n_molecules),
                                          as.double(ions$mass_shift), ions$name, threads)))
    found <- attach_losses(found, loss_mass, read, ppm, rt_tolerance, ions, threads)
    out <- as.data.frame(peaks, stringsAsFactors = FALSE, optional = TRUE)
    out[names(found$columns)] <- found$columns
    list(peaks = peakweaver_table(out), components = peakweaver_table(found$components))
}

# The neutral masses of the losses, named by their formulas; NULL or an
# empty vector for none.
check_losses <- function(losses) {
    if (is.null(losses) || (is.character(losses) && length(losses) == 0L)) {
        return(stats::setNames(numeric(0), character(0)))
    }
    if (!is.character(losses) || anyNA(losses) || any(losses == "") || anyDuplicated(losses)) {
        fail("losses", "distinct element formulas such as \"H2O\", or NULL", losses)
    }
    mass <- tryCatch(formula_mass(losses), error = function(e) {
        stop(sprintf("`losses` must be element formulas: %s", conditionMessage(e)), call. = FALSE)
    })
    if (any(!(mass > 0))) fail("losses", "formulas of a positive mass", losses)
    stats::setNames(mass, losses)
}

# In-source losses. The main ion of a component that no adduct explains
# joins another component when its m/z is that of the other's main ion
# less a neutral loss (over the ion's charge, within the windows of both
# peaks), at a retention time within `rt_tolerance`, and it is the less
# intense of the two, so that main ions stay the most intense. Of several
# such precursors, the closest fit wins (then the more intense). The
# fragment's ion is named after its precursor's (`"[M+H-H2O]+"`, the
# `adduct` and `role` of its peaks; the role `"M-H2O"` where the
# precursor's adduct is unknown). Components are then numbered again by
# the m/z of their main ions, and each peak gets its component's neutral
# mass.
attach_losses <- function(found, loss_mass, read, ppm, rt_tolerance, ions, threads = 1L) {
    columns <- found$columns
    table <- found$components
    head <- table$main_ion
    if (length(loss_mass) && length(head) > 1L) {
        mz <- read$mz[head]
        rt <- if (is.null(read$rt)) numeric(length(head)) else read$rt[head]
        intensity <- read$intensity[head]
        charge <- abs(ions$charge[match(columns$adduct[head], ions$name)])
        charge[is.na(charge)] <- 1
        donor <- which(is.na(columns$adduct[head]) & !is.na(mz))
        # Pairs within `rt_tolerance` lie in the same or neighbouring bins
        # of that width, so that peaks of the same m/z far apart in time are
        # never compared (lists with many isomers stay n log n).
        bin <- if (rt_tolerance == 0) {
            match(rt, sort(unique(rt)))
        } else if (is.finite(rt_tolerance)) {
            floor(rt / rt_tolerance)
        } else {
            numeric(length(rt))
        }
        reach <- if (rt_tolerance > 0 && is.finite(rt_tolerance)) 1L else 0L
        # the best precursor of each fragment (see .loss_pairs())
        pairs <- .loss_pairs(as.double(mz), as.double(rt), as.double(intensity),
                             as.double(charge), as.double(bin), as.integer(donor),
                             as.double(loss_mass), ppm, rt_tolerance, reach, threads)
        if (nrow(pairs)) {
            columns <- join_losses(columns, table, pairs, names(loss_mass), mz)
            kept <- sort(unique(columns$component))
            columns$component <- match(columns$component, kept)
            table <- renumbered_components(table, kept, columns$component, read$intensity)
        }
    }
    columns$neutral_mass <- table$neutral_mass[columns$component]
    list(columns = columns, components = table)
}

# The peaks of each fragment's component moved into its precursor's, their
# roles and adducts named after the precursor's ion; precursors are named
# before their fragments (descending m/z), so that a loss of a loss reads
# "[M+H-H2O-H2O]+".
join_losses <- function(columns, table, pairs, loss_names, head_mz) {
    pairs <- pairs[order(-head_mz[pairs$child]), ]
    ion <- columns$adduct[table$main_ion]
    root <- seq_len(nrow(table))
    # one fragment at a time only for the names and roots of the components
    # (a loss of a loss needs its precursor's first); the peaks then at once
    for (i in seq_len(nrow(pairs))) {
        from <- pairs$child[i]
        to <- pairs$parent[i]
        loss <- loss_names[pairs$loss[i]]
        ion[from] <- if (is.na(ion[to])) {
            paste0("M-", loss)
        } else if (startsWith(ion[to], "[")) {
            sub("\\]", paste0("-", loss, "]"), ion[to])
        } else {
            paste0(ion[to], "-", loss)
        }
        root[from] <- root[to]
    }
    # a precursor that stood alone is now the M of its component
    main <- table$main_ion[pairs$parent]
    columns$role[main[is.na(columns$role[main])]] <- "M"
    moved <- which(columns$component %in% pairs$child)
    name <- ion[columns$component[moved]]
    # "M-H2O" names a role, no adduct
    columns$adduct[moved] <- ifelse(startsWith(name, "["), name, NA_character_)
    iso <- columns$isotope_role[moved]
    columns$role[moved] <- ifelse(is.na(iso) | iso == "M", name, paste(name, iso))
    columns$component <- root[columns$component]
    columns
}

# The rows `kept` of the component table, numbered 1, 2, ... in their
# former order (that of their main ions' m/z), with the members and most
# intense peak (of equal intensities, the lower row) of `component`, the
# peaks' new component numbers.
renumbered_components <- function(table, kept, component, intensity) {
    table <- table[kept, , drop = FALSE]
    table$component <- seq_along(kept)
    table$members <- tabulate(component, length(kept))
    ordered <- order(component, -intensity, seq_along(component))
    ordered <- ordered[!is.na(component[ordered])]
    table$most_intense <- ordered[!duplicated(component[ordered])]
    rownames(table) <- NULL
    table
}

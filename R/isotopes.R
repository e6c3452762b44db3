# Isotope patterns of molecular formulas and their ions, built on the
# `isotopes` table.

#' Isotope patterns of molecular formulas
#'
#' The isotope pattern of each formula, or of its ion with an adduct: the
#' fine structure (every isotopologue, at its exact mass) or the centroids
#' an instrument of given resolving power reports.
#'
#' Without `resolution`, each peak is one isotopologue: a choice of isotopes
#' for every atom, such as 13C 37Cl. All isotopologues whose probability is
#' at least `threshold` times that of the most abundant one are returned,
#' and no others. The pattern is built element by element from the
#' multinomial distributions of each element's atoms; partial patterns are
#' pruned only where no isotopologue they lead to can reach the threshold
#' (the product of the most probable configurations of the elements still
#' to come bounds what a partial pattern can become), so the result is
#' complete at the threshold. With `threshold = 0` every isotopologue whose
#' probability is a positive double is returned: keep that to small
#' formulas.
#'
#' With `resolution`, isotopologues that the instrument cannot separate are
#' merged into centroids. The peak width (full width at half maximum) at
#' m/z m is m / R(m), where the resolving power R(m) is `resolution` at
#' m/z 200 and scales with m/z by `resolution_scaling`:
#' * `"orbitrap"`: R(m) = `resolution` * sqrt(200 / m), so the width grows
#'   as m^1.5;
#' * `"tof"`: R(m) = `resolution` at every m/z, so the width grows as m;
#' * `"fticr"`: R(m) = `resolution` * 200 / m, so the width grows as m^2.
#'
#' The merging rule: the isotopologues at `threshold` are taken from the
#' most to the least probable (equals in the order of their m/z). Each joins
#' the nearest centroid whose m/z is less than one peak width away, the
#' width taken at the centroid's m/z (of two as near, the one at the lower
#' m/z), or else starts a centroid of its own. A centroid lies at the
#' probability-weighted mean m/z of the isotopologues it holds so far, has
#' their summed probability and the shift of its first (most probable)
#' isotopologue. So two large isotopologues closer than a peak width merge,
#' and small ones between two large ones join the nearer instead of
#' bridging the two. Centroids under `threshold` times the largest are then
#' dropped. The rule is deterministic; an instrument's centroiding, which
#' sees a profile, can differ for shoulders (a small peak just over a peak
#' width from a large one).
#'
#' Labelled atoms of a formula (`"[13C]6"`, `"D3"`, see [parse_formula()])
#' are each exactly their isotope, with probability 1: they are part of the
#' monoisotopic peak (shift 0, at the mass [formula_mass()] gives), and the
#' pattern of a labelled formula is that of its other atoms, moved by the
#' labels' mass. Their masses come from `isotopes`, which must list them.
#'
#' The ion of an adduct is `n_molecules` molecules plus the atoms in the
#' adduct's `adds` and minus those in its `removes` ([adducts]); these
#' atoms' isotopes are part of the pattern (the chlorine of `[M+Cl]-`
#' brings its 37Cl peak). Its m/z is the mass of the isotopologue, minus
#' the charge times [electron_mass], over the absolute charge.
#'
#' @param x The formulas: a character vector (as [parse_formula()] reads
#'   them), a data frame from [find_formulas()] (its element columns are
#'   the counts, its `query` and `formula` columns are kept), or a matrix or
#'   data frame of element counts with element symbols as column names. A
#'   formula that is `NA` has no peaks.
#' @param adduct `NULL` for the patterns of the neutral molecules (`ion_mz`
#'   is then the mass), or adduct names of [adducts], such as `"[M+H]+"`:
#'   one for all formulas, or one per formula.
#' @param threshold A number from 0 to 1: the smallest abundance returned,
#'   relative to the most abundant peak.
#' @param resolution `NULL` for the fine structure, or the resolving power
#'   (m/z over the peak's full width at half maximum) at m/z 200, such as
#'   70000, for centroids.
#' @param resolution_scaling How the resolving power changes with m/z:
#'   `"orbitrap"` (the default), `"tof"` or `"fticr"` (see Details).
#' @param isotopes The isotopes of the elements: a data frame with columns
#'   `symbol`, `mass_number`, `mass` (u) and `abundance` (from 0 to 1,
#'   summing to 1 within 0.001 for each element; they are divided by their
#'   sum), like [isotopes], which is the default. Give another table for
#'   labelled compounds or other isotopic compositions. Every element of
#'   the formulas and adduct must be in it.
#' @param threads A whole number from 1 to 1024: the number of native
#'   threads. The result does not depend on it.
#' @param keep With a data frame in `x`: its columns to carry into the
#'   result, on every peak of the row's formula (an id, a label): `NULL`
#'   (the default) for none, `TRUE` for every column whose name the result
#'   does not have, or column names. A name the result already has is an
#'   error.
#' @return A data frame (of class `peakweaver_table`, see
#'   [peakweaver_table]) with one row per peak, in the order of the formulas
#'   and, within each, by m/z:
#'   \describe{
#'     \item{query}{The formula's position in `x` (its row), or the `query`
#'       column of a data frame that has one (integer).}
#'     \item{adduct}{The formula's adduct, as given in `adduct`; `NA` for a
#'       neutral molecule.}
#'     \item{formula}{The formula as given: the `formula` column of a data
#'       frame that has one, the row names of a matrix that has them (as
#'       [parse_formula()] makes it), else written by [format_formula()].}
#'     \item{ion_mz}{Theoretical m/z of the ion, or the neutral mass without
#'       `adduct`. A predicted value, so named `ion_mz` as in
#'       [find_formulas()] and [screen_suspects()]: in the results of this
#'       package `mz` is always a measured value, and a pattern has none.}
#'     \item{abundance}{Abundance relative to the formula's largest peak,
#'       which has 1.}
#'     \item{probability}{Probability of the peak: the fraction of the
#'       molecules (or ions) that it holds.}
#'     \item{shift}{Nominal mass difference k of the peak M+k to the
#'       monoisotopic peak, the one made of each element's most abundant
#'       isotope in [isotopes] (whose mass [formula_mass()] gives), in mass
#'       units, not divided by the charge (integer). It counts from that
#'       peak also with another `isotopes` table: a fully 13C-labelled C6
#'       molecule is M+6. Labels written in the formula are part of that
#'       peak instead: `"[13C]6"` atoms shift nothing. For a centroid, the
#'       shift of its most probable isotopologue.}
#'   }
#' @seealso [isotopes] for the masses and abundances used.
#' @examples
#' isotope_pattern("C8H10N4O2", adduct = "[M+H]+")
#' isotope_pattern(c("CH2Cl2", "CH2Br2"), threshold = 0.01)
#' # centroids at a resolving power of 70000 (at m/z 200)
#' isotope_pattern("C8H10N4O2", adduct = "[M+H]+", resolution = 70000)
#' # a 13C-labelled standard: carbon 99 % 13C
#' labelled <- isotopes
#' labelled$abundance[labelled$symbol == "C"] <- c(0.01, 0.99)
#' isotope_pattern("C6H12O6", isotopes = labelled, threshold = 0.01)
#' # [13C]6-caffeine: its M+1 comes from the two other carbons (and N, H, O)
#' isotope_pattern(c("C8H10N4O2", "[13C]6C2H10N4O2"), threshold = 0.01)
#' @export
isotope_pattern <- function(x, adduct = NULL, threshold = 1e-3, resolution = NULL,
                            resolution_scaling = c("orbitrap", "tof", "fticr"),
                            isotopes = Peakweaver::isotopes,
                            threads = getOption("Peakweaver.threads", 1L), keep = NULL) {
    formulas <- pattern_formulas(x, adduct)
    if (!is.data.frame(x) && !is.null(keep) && !isFALSE(keep)) {
        stop("`keep` needs a data frame in `x`, whose columns it names.", call. = FALSE)
    }
    threshold <- check_number(threshold, "threshold", min = 0, max = 1)
    if (!is.null(resolution)) {
        resolution <- check_number(resolution, "resolution", min = 0, finite = TRUE)
        if (resolution == 0) fail("resolution", "NULL or a single finite number above 0", 0)
    }
    scaling <- check_choice(resolution_scaling, "resolution_scaling",
                            c("orbitrap", "tof", "fticr"))
    threads <- check_threads(threads)
    resolution <- if (is.null(resolution)) 0 else resolution
    if (is.null(keep) || isFALSE(keep)) {
        return(peakweaver_table(patterns(formulas$counts, formulas$formula, formulas$adduct,
                                         threshold, resolution, scaling, isotopes, threads,
                                         formulas$query, formulas$ions)))
    }
    # Kept columns follow each peak's formula to its row of `x`.
    out <- patterns(formulas$counts, formulas$formula, formulas$adduct, threshold, resolution,
                    scaling, isotopes, threads, ions = formulas$ions)
    row <- out$query
    out$query <- formulas$query[row]
    peakweaver_table(keep_columns(out, x, formulas$row[row], keep, "keep", "x"))
}

# The peaks of the ions that the adducts `adduct` (one per row, or NULL)
# make of the molecules `counts` (a matrix of element counts, named
# `formula` in messages), as isotope_pattern() gives them: a data frame of
# `query` (`query` of the formula's row; by default the row of `counts`),
# `adduct`, `formula`, `ion_mz`, `abundance`, `probability` and `shift`.
# `resolution` 0 gives the fine structure. The other arguments are checked.
patterns <- function(counts, formula, adduct, threshold, resolution, scaling, isotopes,
                     threads, query = seq_len(nrow(counts)), ions = NULL) {
    ion <- ion_composition(counts, adduct, ions)
    table <- isotope_table(isotopes, ion$counts, formula)
    .isotope_pattern(table$counts, table$element, table$mass, table$abundance, table$shift,
                     threshold, resolution, match(scaling, c("orbitrap", "tof", "fticr")),
                     ion$charge, electron_mass, threads, 1e7, query, formula, adduct)
}

# The formulas of isotope_pattern()'s `x`, without those that are NA: an
# integer or double matrix of element counts (Hill order), and the query
# number, formula text, adduct (NULL: none) and position in `x` of each row.
pattern_formulas <- function(x, adduct) {
    if (is.character(x) && !is.object(x) && is.null(dim(x)) ||
        is.logical(x) && is.null(dim(x)) && all(is.na(x))) {
        x <- as.character(x)
        counts <- formula_counts(x, "x")
        query <- seq_along(x)
        formula <- x
    } else if (is.data.frame(x) || is.matrix(x) && (is.numeric(x) || is.logical(x))) {
        counts <- element_counts(x, "x", integer_ok = TRUE)
        query <- seq_len(nrow(counts))
        if (is.data.frame(x) && "query" %in% names(x)) {
            query <- x$query
            if (!is.numeric(query) || is.object(query) ||
                anyNA(query) || any(query != trunc(query))) {
                fail("x$query", "whole numbers, as find_formulas() gives them", query)
            }
            query <- as.integer(query)
        }
        # The formulas as the table has them: its `formula` column, or the
        # row names that parse_formula() gives; written out only when absent.
        formula <- if (is.data.frame(x) && is.character(x$formula)) {
            x$formula
        } else if (is.matrix(x) && !is.null(rownames(x))) {
            rownames(x)
        } else {
            format_formula(counts)
        }
    } else {
        fail("x", "a character vector of formulas, a data frame from find_formulas() or a matrix of element counts",
             x)
    }
    n <- nrow(counts)
    ions <- NULL
    if (!is.null(adduct)) {
        if (!is.character(adduct) || is.object(adduct) || anyNA(adduct) ||
            !length(adduct) %in% c(1L, n)) {
            fail("adduct", sprintf("NULL or adduct names such as \"[M+H]+\", one for all formulas or one per formula (%d)",
                                   n), adduct)
        }
        ions <- adduct_ions(adduct)
        adduct <- rep_len(adduct, n)
    }
    # Rows of NA (formulas that are NA) have no pattern; most tables have none.
    keep <- TRUE
    if (anyNA(counts) || is.character(x) && anyNA(x)) {
        keep <- if (ncol(counts)) !is.na(counts[, 1L]) else rep(TRUE, n)
        if (is.character(x)) keep <- keep & !is.na(x)
    }
    if (all(keep)) {
        return(list(counts = counts, query = query, formula = formula, adduct = adduct,
                    row = seq_len(n), ions = ions))
    }
    list(counts = counts[keep, , drop = FALSE], query = query[keep],
         formula = formula[keep], adduct = adduct[keep], row = which(keep), ions = ions)
}

# The distinct values of `x` (no NA), in order of first appearance, as
# unique() gives them; a column that holds one string throughout, as most
# adduct columns do, is told by its pointers rather than by hashing.
distinct <- function(x) {
    if (.one_string(x)) x[1L] else unique(x)
}

# The distinct adducts of `adduct` (`used`) and their rows of `adducts`
# (`rows`), read and checked once for ion_composition().
adduct_ions <- function(adduct, arg = "adduct") {
    used <- distinct(adduct)
    list(used = used, rows = adduct_row(used, arg))
}

# The element counts of the ions that the adducts `adduct` (names or
# notations, one for all rows of `counts` or one per row; NULL: none) make
# of the molecules `counts`, and each ion's charge (0 for a molecule).
# Formulas that lack atoms their adduct removes are an error. `ions`:
# adduct_ions() of the adducts, when their checks have read them already.
ion_composition <- function(counts, adduct, ions = NULL) {
    n <- nrow(counts)
    if (is.null(adduct)) return(list(counts = counts, charge = integer(n)))
    if (is.null(ions)) ions <- adduct_ions(adduct)
    used <- ions$used
    # One adduct for all: its numbers are scalars.
    row <- if (length(used) == 1L) 1L else match(adduct, used)
    ion <- ions$rows
    # Read in one go (the parse has a fixed cost); the columns of either
    # part are those of both, and adding or removing 0 atoms changes nothing.
    parts <- formula_counts(c(ion$adds, ion$removes), "adduct")
    adds <- parts[seq_along(used), , drop = FALSE]
    removes <- parts[length(used) + seq_along(used), , drop = FALSE]
    # New columns only for atoms the molecules lack (H, Na, K: seldom).
    symbols <- colnames(counts)
    if (!all(colnames(parts) %in% symbols)) {
        symbols <- hill_order(c(symbols, colnames(parts)))
    }
    times <- ion$n_molecules[row]
    out <- if (identical(symbols, colnames(counts))) {
        if (all(times == 1)) counts else times * counts
    } else {
        out <- matrix(0, n, length(symbols), dimnames = list(NULL, symbols))
        out[, colnames(counts)] <- times * counts
        out
    }
    # Both parts have the columns of both: only those with atoms change a
    # count.
    added <- colnames(adds)[colSums(adds != 0) > 0]
    removed <- colnames(removes)[colSums(removes != 0) > 0]
    # Whole counts stay integer (the atoms of an adduct are few), unless an
    # added atom passes the integer limit: as doubles, the isotope table
    # names the formula that has too many atoms.
    if (length(added) || length(removed)) {
        delta <- matrix(0, length(used), length(symbols))
        delta[, match(colnames(parts), symbols)] <- adds - removes
        out <- .ion_counts(out, delta, as.integer(row))
    }
    # Counts are 0 or more, so only removed atoms can fall short.
    short <- if (length(removed) && any(.column_ranges(out)$low[match(removed, symbols)] < 0)) {
        which(rowSums(out[, removed, drop = FALSE] < 0) > 0)
    }
    if (length(short)) {
        first <- if (length(adduct) == 1L) adduct else adduct[short[1L]]
        stop(sprintf("Formula %d of `x` lacks the atoms that %s removes (%s): %d formulas do.",
                     short[1L], first, ion$removes[match(first, used)], length(short)),
             call. = FALSE)
    }
    list(counts = out, charge = rep_len(as.integer(ion$charge[row]), n))
}

# The columns symbol, mass_number, mass and abundance of the isotope table
# `isotopes`, checked, as plain vectors.
checked_isotopes <- function(isotopes) {
    if (!is.data.frame(isotopes)) fail("isotopes", "a data frame like Peakweaver::isotopes", isotopes)
    needed <- c("symbol", "mass_number", "mass", "abundance")
    missing <- setdiff(needed, names(isotopes))
    if (length(missing)) {
        stop(sprintf("`isotopes` must have the columns %s, as Peakweaver::isotopes has; it lacks %s.",
                     paste0("\"", needed, "\"", collapse = ", "),
                     paste0("\"", missing, "\"", collapse = ", ")), call. = FALSE)
    }
    symbol <- isotopes$symbol
    if (!is.character(symbol) || anyNA(symbol)) {
        fail("isotopes$symbol", "a character vector of element symbols without NA", symbol)
    }
    mass_number <- check_numeric_column(isotopes, "isotopes", "mass_number", "mass_number")
    mass <- check_numeric_column(isotopes, "isotopes", "mass", "mass")
    abundance <- check_numeric_column(isotopes, "isotopes", "abundance", "abundance")
    bad <- which(!(is.finite(mass_number) & mass_number >= 1 & mass_number == trunc(mass_number)))
    if (length(bad)) fail("isotopes$mass_number", "whole numbers of 1 or more",
                          mass_number[bad[1L]])
    bad <- which(!(is.finite(mass) & mass > 0))
    if (length(bad)) fail("isotopes$mass", "finite masses above 0", mass[bad[1L]])
    bad <- which(!(abundance >= 0 & abundance <= 1))
    if (length(bad)) fail("isotopes$abundance", "numbers from 0 to 1", abundance[bad[1L]])
    # mass numbers are whole numbers from 1, so this key is one per isotope
    twice <- anyDuplicated(match(symbol, symbol) + mass_number / (max(mass_number, 0) + 1))
    if (twice) {
        stop(sprintf("`isotopes` must list each isotope once, not %s-%.0f twice.",
                     symbol[twice], mass_number[twice]), call. = FALSE)
    }
    list(symbol = symbol, mass_number = mass_number, mass = mass, abundance = abundance)
}

# The isotopes of the elements of `counts` from the table `isotopes`,
# checked, as .isotope_pattern() takes them: an integer matrix of the
# counts of the elements that occur, and for each isotope its element (a
# column of that matrix), mass, abundance (divided by the element's sum)
# and mass number difference to the element's most abundant isotope.
isotope_table <- function(isotopes, counts, formula) {
    # The package's own table is known to pass the checks.
    table <- if (identical(isotopes, Peakweaver::isotopes)) isotopes else
        checked_isotopes(isotopes)
    symbol <- table$symbol
    mass_number <- table$mass_number
    mass <- table$mass
    abundance <- table$abundance

    # Counts are 0 or more here: a column is used when its largest is above 0.
    largest_count <- .column_ranges(counts)$high
    used <- colnames(counts)[largest_count > 0]
    # A labelled atom ("[13C]") is its isotope alone: one isotope of
    # abundance 1, its mass taken from `isotopes`.
    parts <- column_parts(used)
    labelled <- parts$mass_number > 0
    label_row <- if (any(labelled)) {
        match(paste(parts$element, parts$mass_number)[labelled], paste(symbol, mass_number))
    } else {
        integer(0)
    }
    absent <- c(setdiff(used[!labelled], symbol), used[labelled][is.na(label_row)])
    if (length(absent)) {
        row <- which(counts[, absent[1L]] > 0)[1L]
        stop(sprintf("`isotopes` has no %s %s, which formula \"%s\" holds.",
                     if (startsWith(absent[1L], "[")) "isotope" else "isotopes of",
                     absent[1L], formula[row]), call. = FALSE)
    }
    rows <- which(symbol %in% used[!labelled] & abundance > 0)
    total <- vapply(used, function(s) sum(abundance[rows][symbol[rows] == s]), 0)
    total[labelled] <- 1
    off <- which(abs(total - 1) > 1e-3)
    if (length(off)) {
        stop(sprintf("`isotopes` must have abundances that sum to 1 for each element, not %s for %s.",
                     format_number(total[[off[1L]]]), used[off[1L]]), call. = FALSE)
    }
    all_used <- identical(used, colnames(counts))
    most <- if (length(used)) max(largest_count[largest_count > 0]) else 0
    too_many <- if (most > .Machine$integer.max) {
        which(counts[, used, drop = FALSE] > .Machine$integer.max, arr.ind = TRUE)
    }
    if (length(too_many)) {
        stop(sprintf("Formula \"%s\" has more than %d atoms of %s.", formula[too_many[1L, 1L]],
                     .Machine$integer.max, used[too_many[1L, 2L]]), call. = FALSE)
    }
    # Shifts count from the monoisotopic peak of formula_mass(): each
    # element's most abundant isotope in the natural composition, whatever
    # the composition given (a 13C6 enrichment of the table is M+6), and
    # each labelled atom's own isotope (shift 0). The most abundant isotope
    # is the one whose mass `elements` holds, and a stable isotope's mass
    # lies within 0.1 of its mass number.
    top <- as.integer(round(Peakweaver::elements$mass[match(parts$element,
                                                             Peakweaver::elements$symbol)]))
    element <- match(symbol[rows], used)
    shift <- mass_number[rows] - top[element]
    share <- abundance[rows] / total[element]
    rows <- c(rows, label_row)
    element <- c(element, which(labelled))
    shift <- c(shift, integer(length(label_row)))
    share <- c(share, rep(1, length(label_row)))
    # Nominal shifts are summed as int: a formula's atoms times the largest
    # shift of an isotope must fit, as they surely do when the largest count
    # times the largest shift times the number of elements does.
    if (length(rows) && most * max(abs(shift)) * length(used) > .Machine$integer.max) {
        largest <- vapply(seq_along(used), function(e) max(abs(shift[element == e])), 0)
        widest <- (if (all_used) counts else counts[, used, drop = FALSE]) %*% largest
        too_wide <- which(widest > .Machine$integer.max)
        if (length(too_wide)) {
            stop(sprintf("Formula \"%s\" has too many atoms for its isotope shifts to be counted.",
                         formula[too_wide[1L]]), call. = FALSE)
        }
    }
    storage <- if (all_used) counts else counts[, used, drop = FALSE]
    # storage.mode<- copies a shared matrix even when it has the mode
    if (!is.integer(storage)) storage.mode(storage) <- "integer"
    list(counts = storage, element = element, mass = as.double(mass[rows]),
         abundance = as.double(share),
         shift = as.integer(shift))
}

#' Score candidate formulas by their isotope peaks
#'
#' Compares the isotope pattern that each candidate formula predicts with
#' the peaks observed beside its monoisotopic peak, and ranks the candidates
#' of each peak.
#'
#' For each candidate, the centroided pattern of its ion is predicted
#' ([isotope_pattern()] at `resolution`, Orbitrap scaling, threshold 1e-3).
#' Its monoisotopic centroid (shift 0) is the observed peak M; every other
#' centroid k is looked for in `peaks` at the m/z of M plus the predicted
#' spacing (within `ppm` of that m/z) and within `rt_tolerance` of M's
#' retention time; of several peaks there, the nearest in m/z counts. Its
#' expected intensity is M's intensity times the predicted ratio of the two
#' centroids, E_k.
#'
#' * A centroid expected below the noise (E_k < `noise`) neither counts nor
#'   is held against the formula.
#' * A centroid expected above it weighs w_k = (1 - `noise` / E_k) r_k,
#'   where r_k is its predicted abundance relative to M: a centroid just
#'   above the noise weighs little, and the large 13C, 37Cl, 81Br or 34S
#'   peaks, which tell formulas apart, weigh most; a small fine-structure
#'   centroid (15N, 18O, 2H) can neither make nor break a formula.
#' * Found with intensity O_k, it agrees to a_k = 1 - |log(O_k / E_k)| /
#'   (3 log(1 + `intensity_tolerance`)), at least 0: 1 when found at its
#'   prediction, a third less for every factor 1 + `intensity_tolerance`
#'   it is off, 0 from a factor (1 + `intensity_tolerance`)^3 on (2.2 at
#'   0.3). Closer intensities always score higher, so that at an intense
#'   peak, where isotope ratios are measured well, a candidate whose M+1
#'   fits within 2 % beats one that is 10 % off. A
#'   peak below its prediction is first credited with up to `shortfall`
#'   times M's intensity (but not beyond E_k): small isotope peaks are
#'   measured low (and drop out) on Orbitrap and other trapping instruments
#'   well above the noise, while a peak above its prediction, the sign of
#'   too few atoms of carbon, chlorine or sulfur, gets no such allowance.
#'   Missing, O_k is taken as 0, so a centroid expected at no more than
#'   `shortfall` times M may be missing.
#' * An observed peak at the spacing of 37Cl from 35Cl, of 81Br from 79Br
#'   or of 34S from 32S after M (within `ppm` and `rt_tolerance`) that no
#'   predicted centroid explains (none within `ppm` of it) counts against
#'   the formula with weight 1 - `noise` / O.
#'
#' `isotope_score` is sum(w_k a_k) / (sum(w_k) + the weights of the
#' unexplained peaks), 1 when nothing is expected and nothing unexplained
#' is seen. Within each peak, the candidates whose element ratios to carbon
#' keep the ranges of `prefer` (the rule of [find_formulas()] of that name,
#' the common ranges of the Seven Golden Rules by default) rank before those
#' that break them; few of the formulas that isotope peaks alone cannot
#' tell from the true one (with little carbon and much N, P, F or Cl, say)
#' keep them. Within these two groups, candidates are ranked by
#' `isotope_score` minus |ppm| / (2 `ppm`), where the |ppm| is the candidate's mass error
#' (its `ppm` column, or computed from its monoisotopic m/z): at the
#' default `ppm = 5`, an isotope score better by 0.1 outweighs a mass
#' error worse by 1 ppm, and a mass error at the edge of the window costs
#' half the score. Ties keep the order of `candidates`.
#'
#' @param candidates The candidate formulas of peaks of `peaks`: a data frame
#'   from [find_formulas()] run on `peaks$mz` (its `query` is the row of
#'   `peaks`), or a data frame with columns `row` (the row of `peaks`),
#'   `formula` and optionally `adduct`.
#' @param peaks The peak list: a data frame with columns `mz`, `rt` (in the
#'   unit of `rt_tolerance`) and `intensity`, without `NA`.
#' @param adduct The adduct of candidates without an `adduct` column: a
#'   name of [adducts]. It must be the one `find_formulas()` searched with.
#' @param ppm Tolerance in ppm for finding each isotope peak at its
#'   predicted m/z, measured from the observed M peak.
#' @param rt_tolerance Largest retention time difference between an isotope
#'   peak and its M peak, in the unit of `peaks$rt` (minutes for
#'   [effluent_peaks]).
#' @param resolution Resolving power (at m/z 200, Orbitrap scaling) of the
#'   predicted centroids; see [isotope_pattern()].
#' @param intensity_tolerance Relative deviation of an isotope peak's
#'   intensity from the predicted one that costs a third of its agreement
#'   (0.3: a factor of 1.3 either way); see Details.
#' @param shortfall How far an isotope peak may fall short of its
#'   predicted intensity and still agree, as a fraction of the intensity of
#'   its M peak (0.01: by 1 % of M); 0 for none. See Details.
#' @param prefer `"ratios"` (the default), `"ratios_extended"`, or `NULL`
#'   for no preference: candidates that keep these element ratio ranges
#'   of [find_formulas()] rank first. See Details.
#' @param noise Intensity below which isotope peaks are not expected to be
#'   seen; `NULL` (the default) takes the 1 % quantile of
#'   `peaks$intensity`, since a peak list stops near the detection limit.
#' @param keep Columns of `peaks` to carry into the result, by each
#'   candidate's peak (an id, a sample): `NULL` (the default) for none,
#'   `TRUE` for every column whose name the result does not have, or column
#'   names. A name the result already has is an error.
#' @inheritParams isotope_pattern
#' @return `candidates` (a data frame of class `peakweaver_table`, see
#'   [peakweaver_table], when given as a plain data frame) with the columns
#'   \describe{
#'     \item{isotope_score}{From 0 to 1, see Details.}
#'     \item{isotopes_expected}{Number of isotope centroids expected above the
#'       noise.}
#'     \item{isotopes_found}{How many of these were found.}
#'     \item{m1_ratio, m2_ratio}{Observed over predicted intensity of the
#'       largest M+1 and M+2 centroids; `NA` when not predicted or not
#'       found.}
#'     \item{rank}{Rank of the candidate among those of its peak, 1 the
#'       best.}
#'   }
#'   added, its rows ordered by peak and then rank.
#' @seealso [find_formulas()], [isotope_pattern()].
#' @examples
#' peak <- which.min(abs(effluent_peaks$mz - 195.0877))
#' found <- find_formulas(effluent_peaks$mz[peak], 3, progress = FALSE)
#' found$query <- peak
#' head(score_isotopes(found, effluent_peaks)[c("formula", "ppm", "isotope_score",
#'                                               "m1_ratio", "rank")])
#' @export
score_isotopes <- function(candidates, peaks, adduct = "[M+H]+", ppm = 5,
                           rt_tolerance = 0.05, resolution = 70000,
                           intensity_tolerance = 0.3, shortfall = 0.01, noise = NULL,
                           prefer = "ratios", isotopes = Peakweaver::isotopes,
                           threads = getOption("Peakweaver.threads", 1L), keep = NULL) {
    if (!is.data.frame(peaks)) fail("peaks", "a data frame with columns mz, rt and intensity", peaks)
    observed <- lapply(c(mz = "mz", rt = "rt", intensity = "intensity"), function(column) {
        values <- as.double(check_numeric_column(peaks, "peaks", column, "peaks"))
        if (anyNA(values)) fail(sprintf("peaks$%s", column), "numbers without NA", values)
        values
    })
    ppm <- check_number(ppm, "ppm", min = 0, finite = TRUE)
    rt_tolerance <- check_number(rt_tolerance, "rt_tolerance", min = 0)
    resolution <- check_number(resolution, "resolution", min = 0, finite = TRUE)
    if (resolution == 0) fail("resolution", "a single finite number above 0", 0)
    intensity_tolerance <- check_number(intensity_tolerance, "intensity_tolerance", min = 0,
                                        finite = TRUE)
    if (intensity_tolerance == 0) {
        fail("intensity_tolerance", "a single finite number above 0", 0)
    }
    shortfall <- check_number(shortfall, "shortfall", min = 0, finite = TRUE)
    noise <- if (is.null(noise)) {
        if (length(observed$intensity)) unname(stats::quantile(observed$intensity, 0.01)) else 0
    } else {
        check_number(noise, "noise", min = 0, finite = TRUE)
    }
    if (!is.null(prefer) && !(is.character(prefer) && !length(prefer))) {
        prefer <- check_choice(prefer, "prefer", c("ratios", "ratios_extended"))
    }
    threads <- check_threads(threads)
    given <- scored_candidates(candidates, adduct, length(observed$mz))
    ratios <- ratio_rule(given$counts, prefer)

    ion <- ion_composition(given$counts, given$adduct, given$ions)
    table <- isotope_table(isotopes, ion$counts, given$formula)
    spacings <- telltale_spacings(isotopes)
    error <- if (is.numeric(candidates$ppm)) as.double(candidates$ppm)
    out <- if (inherits(candidates, "peakweaver_table")) plain_table(candidates) else candidates
    score_names <- c("isotope_score", "isotopes_expected", "isotopes_found", "m1_ratio",
                     "m2_ratio", "rank")
    # A plain data frame is reordered in the native call, on the threads,
    # column by column; other tables by their own `[` method.
    plain <- identical(class(out), "data.frame") &&
        !any(vapply(out, function(column) !is.null(dim(column)), TRUE))
    columns <- if (plain) `attributes<-`(out, list(names = names(out)))
    carried <- !names(out) %in% score_names
    scores <- .isotope_scores(table$counts, table$element, table$mass, table$abundance,
                              table$shift, resolution, ion$charge, electron_mass, given$row,
                              observed$mz, observed$rt, observed$intensity, error, ratios, ppm,
                              rt_tolerance, intensity_tolerance, noise, shortfall, spacings,
                              if (plain) columns[carried], threads)
    if (plain) {
        # the columns that the native call left to R: those with attributes
        left <- vapply(scores$columns, is.null, TRUE)
        scores$columns[left] <- lapply(columns[carried][left], `[`, scores$order)
        columns[carried] <- scores$columns
        columns[score_names] <- scores[score_names]
        out <- structure(columns, class = "data.frame", row.names = .set_row_names(nrow(out)))
    } else {
        out[score_names] <- scores[score_names]
        out <- out[scores$order, , drop = FALSE]
        rownames(out) <- NULL
    }
    peakweaver_table(keep_columns(out, peaks, given$row[scores$order], keep, "keep", "peaks"))
}

# The ranges of element ratios to carbon of the find_formulas() rule `rule`
# ("ratios" or "ratios_extended"; NULL or empty: none), as .isotope_scores()
# checks them on the formulas `counts` (element counts, symbols as column
# names): each column's element (a labelled atom counts as one of its
# element), the bounds of each element, which one is carbon, and whether
# any formula can keep them (not when an element with a lower bound, H, has
# no column). The check computes count / carbon as that rule does, in
# double arithmetic; a formula without carbon does not keep them.
ratio_rule <- function(counts, rule) {
    if (!length(rule)) return(NULL)
    element <- column_parts(colnames(counts))$element
    symbols <- unique(element)
    bounds <- ratio_bounds(symbols, rule)
    list(counts = counts, element = match(element, symbols) - 1L,
         low = as.double(bounds$low), high = as.double(bounds$high),
         carbon = match("C", symbols, nomatch = 0L) - 1L,
         possible = all(names(formula_ratio_ranges[[rule]]$low) %in% symbols))
}

# The spacings of 37Cl from 35Cl, 81Br from 79Br and 34S from 32S in the
# table `isotopes`, for the pairs it has once each: peaks there betray these
# elements.
telltale_spacings <- function(isotopes) {
    spacings <- numeric(0)
    for (pair in list(c("Cl", 35, 37), c("Br", 79, 81), c("S", 32, 34))) {
        heavy <- isotopes$mass[isotopes$symbol == pair[1] & isotopes$mass_number == pair[3]]
        light <- isotopes$mass[isotopes$symbol == pair[1] & isotopes$mass_number == pair[2]]
        if (length(heavy) == 1L && length(light) == 1L) spacings <- c(spacings, heavy - light)
    }
    spacings
}

# The candidates of score_isotopes(): element counts, formula text, adduct
# (one for all, or one per candidate) and row of the peak list (1 to
# `n_peaks`) of each.
scored_candidates <- function(candidates, adduct, n_peaks) {
    if (!is.data.frame(candidates)) {
        fail("candidates", "a data frame from find_formulas() or with columns row, formula and adduct",
             candidates)
    }
    column <- if ("row" %in% names(candidates)) "row" else "query"
    if (!column %in% names(candidates) || !is.character(candidates$formula) &&
        !any(is_count_column(names(candidates)))) {
        stop(sprintf("`candidates` must have a column \"row\" or \"query\" and the formulas (a column \"formula\" or element columns); %s.",
                     describe_columns(candidates)), call. = FALSE)
    }
    row <- candidates[[column]]
    if (!is.numeric(row) || is.object(row) || anyNA(row) ||
        !is.integer(row) && any(row != trunc(row)) ||
        length(row) && (min(row) < 1 || max(row) > n_peaks)) {
        fail(sprintf("candidates$%s", column),
             sprintf("rows of `peaks`, whole numbers from 1 to %d", n_peaks), row)
    }
    counts <- if (any(is_count_column(names(candidates)))) {
        element_counts(candidates, "candidates", integer_ok = TRUE)
    } else {
        formula_counts(candidates$formula, "candidates$formula")
    }
    # a formula with NA anywhere is NA throughout; anyNA() reads the matrix
    # in place, where a column would be copied
    if (anyNA(counts)) fail("candidates", "formulas without NA", NA)
    formula <- if (is.character(candidates$formula)) candidates$formula else format_formula(counts)
    if ("adduct" %in% names(candidates)) {
        adduct <- candidates$adduct
        if (!is.character(adduct) || anyNA(adduct)) {
            fail("candidates$adduct", "adduct names such as \"[M+H]+\"", adduct)
        }
        ions <- adduct_ions(adduct, "candidates$adduct")
    } else {
        if (!is.character(adduct) || length(adduct) != 1L || is.na(adduct)) {
            fail("adduct", "one adduct name such as \"[M+H]+\"", adduct)
        }
        ions <- adduct_ions(adduct)
    }
    list(counts = counts, formula = formula, adduct = adduct, row = as.integer(row), ions = ions)
}

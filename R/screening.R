#' Screen a feature table for suspects and their adducts
#'
#' Computes the ion m/z of every suspect with every adduct (from its formula
#' or its neutral monoisotopic mass, through [ion_mz()]) and matches these
#' ions against the features with [match_features()]: the window is
#' `ppm` parts per million of the ion m/z, and, when the suspects have
#' retention times and `rt_tolerance` is finite, the retention times must
#' agree within `rt_tolerance`.
#'
#' @param features A data frame of features (a peak list) with an m/z column
#'   and, optionally, retention-time and intensity columns. It is not changed.
#'   The `peaks` table of [find_components()] is screened by component (see
#'   Components).
#' @section Components:
#' Given the `peaks` of [find_components()] (a table with the columns
#' `component` and `isotope_role`), each component is screened once, at its
#' main ion: the most intense of its peaks that are no isotope peak of
#' another (of equal intensities, the lower row). A main ion whose adduct
#' the grouping found (column `adduct`) matches only as that adduct, which
#' is screened as well when `adducts` lacks it (its rows then come after
#' those of `adducts`); one without, as each of `adducts`. Its isotope peaks
#' stay in the table, for `isotopes = TRUE`.
#'
#' @param suspects A data frame of suspects with a name column, a formula
#'   column, a neutral monoisotopic mass column or both, and optionally a
#'   retention-time column in the unit of the features'. A row's formula is
#'   used when it has one; a row whose formula is `NA` or `""` (a blank cell)
#'   is screened by its mass. A row with neither is an error.
#' @param adducts A character vector of adduct names from [adducts], such as
#'   `c("[M+H]+", "[M+Na]+")`, or of other adducts in their notation (see
#'   [adduct_info()], e.g. `"[M+H-NH3]+"`), or a data frame with the columns
#'   of [adducts].
#' @param ppm A single number from 0 to 1e6: the m/z tolerance in parts per
#'   million of the ion m/z.
#' @param rt_tolerance A single non-negative number: the largest retention
#'   time difference, in the unit of the retention times. `Inf` (the
#'   default) screens by m/z alone; a finite value needs a retention-time
#'   column in both tables.
#' @param name_col,formula_col,mass_col Column names in `suspects`: the
#'   suspect's name, its formula and its neutral monoisotopic mass (u).
#'   `formula_col = NULL` screens by mass alone, `mass_col = NULL` by formula
#'   alone. By default `mass_col` is the first of `"monoisotopic_mass"` (as
#'   in [micropollutants]) and `"mass"` that `suspects` has, and the formula
#'   column may be missing when there is a mass column; a name you give
#'   must be a column of `suspects`.
#' @param intensity_col The intensity column of `features`, carried into the
#'   result when the table has one (`NULL` for none).
#' @param keep,suspect_keep Columns of `features` and of `suspects` to
#'   carry into the result (an id, a sample, a CAS number): `NULL` (the
#'   default) for none, `TRUE` for every column whose name the result does
#'   not have, or column names. Those of `suspects` are named with the
#'   prefix `suspect_`. A name the result already has is an error.
#' @param isotopes `TRUE` or `FALSE` (the default): score each hit of a
#'   suspect with a formula by the isotope peaks of `features` beside its
#'   feature, through [score_isotopes()] (with its default tolerances), so
#'   that a suspect whose isotope pattern the peak list contradicts stands
#'   out. Needs the features' retention times (`rt_col`) and intensities
#'   (`intensity_col`).
#' @param parallel `"auto"` (the default), `"future"` or `"local"`: whether
#'   blocks of feature rows go through futures (see [peakweaver-futures]);
#'   the result is the same either way.
#' @param ... Further arguments to [match_features()]: `mz_tolerance`,
#'   `mz_col` and `rt_col` (the features' column names), `ref_rt_col` (the
#'   suspects' retention-time column, by default the same as `rt_col`) and
#'   `duplicates`. Any other name is an error.
#' @return A data frame (of class `peakweaver_table`, see
#'   [peakweaver_table]) with one row per match: `suspect` (the name),
#'   `adduct`, `row` (the 1-based row in `features`), `suspect_row` (the
#'   1-based row in `suspects`), `mz` (the feature's measured m/z), `ion_mz`
#'   (the suspect ion's theoretical m/z), `ppm` (the signed error `(mz -
#'   ion_mz) / ion_mz * 1e6`), then `rt`, `suspect_rt` and `rt_diff` when retention times are
#'   used (only `rt`, the feature's retention time, when they are not but the
#'   features have one), and `intensity` when the features have one. Rows come by suspect
#'   (in the order of `suspects`), then adduct (in the order of `adducts`),
#'   then absolute `ppm`, then feature row. With no match it has zero rows
#'   and the same columns. With `isotopes = TRUE`, the columns
#'   `isotope_score`, `isotopes_expected`, `isotopes_found`, `m1_ratio` and
#'   `m2_ratio` of [score_isotopes()] follow (`NA` for a suspect given by
#'   mass alone).
#' @seealso [match_features()] for matching against any reference table,
#'   [find_formulas()] for the features no suspect explains.
#' @examples
#' hits <- screen_suspects(effluent_peaks, micropollutants, adducts = "[M+H]+",
#'                         ppm = 3)
#' head(hits)
#' # two adducts in one call; keep the most intense peak per suspect
#' hits <- screen_suspects(effluent_peaks, micropollutants,
#'                         adducts = c("[M+H]+", "[M+Na]+"), ppm = 3)
#' hits <- hits[order(hits$suspect, -hits$intensity), ]
#' hits[!duplicated(hits$suspect), c("suspect", "adduct", "rt", "ppm")]
#' # by the neutral masses of the list alone
#' by_mass <- screen_suspects(effluent_peaks, micropollutants, formula_col = NULL,
#'                            adducts = "[M+H]+", ppm = 3)
#' @export
screen_suspects <- function(features, suspects, adducts = c("[M+H]+", "[M+Na]+"),
                            ppm = 5, rt_tolerance = Inf, name_col = "name",
                            formula_col = "formula",
                            mass_col = c("monoisotopic_mass", "mass"),
                            intensity_col = "intensity",
                            parallel = c("auto", "future", "local"), ..., isotopes = FALSE,
                            keep = NULL, suspect_keep = NULL) {
    more <- screen_options(list(...))
    if (!is.data.frame(suspects)) fail("suspects", "a data frame", suspects)
    if (!is.data.frame(adducts) && (!is.character(adducts) || length(adducts) == 0L ||
                                    anyNA(adducts))) {
        fail("adducts", "a character vector of adduct names or notations", adducts)
    }
    ion <- adduct_row(adducts, "adducts")
    adducts <- ion$name
    # The peaks of find_components(): one head per component, matched as its
    # own adduct where the grouping found one (screened too when not among
    # `adducts`), else as each of `adducts`.
    heads <- if (is.data.frame(features) && is_component_table(features)) {
        component_heads(features, intensity_col)
    }
    asked <- length(adducts)
    if (!is.null(heads)) {
        extra <- setdiff(heads$adduct[!is.na(heads$adduct)], adducts)
        if (length(extra)) {
            used <- c("name", "charge", "n_molecules", "mass_shift")
            ion <- rbind(ion[used], adduct_row(extra, "adducts")[used])
            adducts <- ion$name
        }
    }
    ppm <- check_number(ppm, "ppm", min = 0, max = 1e6, finite = TRUE)
    mz_tolerance <- check_number(more$mz_tolerance, "mz_tolerance", min = 0, finite = TRUE)
    rt_tolerance <- check_number(rt_tolerance, "rt_tolerance", min = 0)
    closest <- check_choice(more$duplicates, "duplicates", c("all", "closest")) == "closest"
    parallel <- check_choice(parallel, "parallel", c("auto", "future", "local"))
    check_column_name(name_col, "name_col")
    check_column_name(formula_col, "formula_col", allow_null = TRUE)
    default_mass_col <- missing(mass_col)
    if (!default_mass_col) check_column_name(mass_col, "mass_col", allow_null = TRUE)
    check_column_name(intensity_col, "intensity_col", allow_null = TRUE)
    isotopes <- check_flag(isotopes, "isotopes")
    rt_col <- check_column_name(more$rt_col, "rt_col", allow_null = TRUE)
    ref_rt_col <- check_column_name(more$ref_rt_col, "ref_rt_col", allow_null = TRUE)

    feature_mz <- as.double(check_numeric_column(features, "features", more$mz_col, "mz_col"))
    suspect_names <- suspect_column(suspects, name_col, "name_col")
    mass <- suspect_mass(suspects, formula_col, mass_col, missing(formula_col),
                         default_mass_col)
    use_rt <- is.finite(rt_tolerance)
    if (use_rt) {
        if (is.null(ref_rt_col) || !ref_rt_col %in% names(suspects)) {
            stop(sprintf("`rt_tolerance` is %s, but `suspects` has no retention-time column%s; %s. Name it with `ref_rt_col`, or leave `rt_tolerance` at Inf to screen by m/z alone.",
                         format_number(rt_tolerance),
                         if (is.null(ref_rt_col)) "" else sprintf(" \"%s\" (`ref_rt_col`)", ref_rt_col),
                         describe_columns(suspects)), call. = FALSE)
        }
        if (is.null(rt_col)) {
            stop(sprintf("`rt_tolerance` is %s, but `rt_col` is NULL: name the retention-time column of `features`, or leave `rt_tolerance` at Inf to screen by m/z alone.",
                         format_number(rt_tolerance)), call. = FALSE)
        }
        feature_rt <- as.double(check_numeric_column(features, "features", rt_col, "rt_col"))
        suspect_rt <- as.double(check_numeric_column(suspects, "suspects", ref_rt_col,
                                                     "ref_rt_col"))
    }

    n <- length(mass)
    k <- length(adducts)
    # One suspect ion per (suspect, adduct), suspects varying slowest: the
    # ion's row orders the result by suspect, then adduct.
    suspect_row <- rep(seq_len(n), each = k)
    adduct_index <- rep(seq_len(k), times = n)
    ion_mz <- (ion$n_molecules[adduct_index] * mass[suspect_row] +
                   ion$mass_shift[adduct_index]) / abs(ion$charge[adduct_index])
    ion_rt <- if (use_rt) suspect_rt[suspect_row]

    # Blocks of feature rows against all suspect ions: each block's pairs are
    # exactly the pairs of its rows, so the blocks can go through futures.
    # Only the columns the match reads travel.
    blocks <- list(mz = feature_mz)
    if (use_rt) blocks$rt <- feature_rt
    blocks <- structure(blocks, class = "data.frame",
                        row.names = .set_row_names(length(feature_mz)))
    pairs <- run_in_chunks(blocks, screen_chunk, ion_mz = ion_mz, ion_rt = ion_rt,
                           ppm = ppm, mz_tolerance = mz_tolerance,
                           rt_tolerance = rt_tolerance, closest = closest,
                           parallel = parallel, progress = FALSE, shown = feature_mz)

    # The one ordering of the result: by suspect ion (suspect, then adduct),
    # then absolute ppm, then feature row.
    o <- order(pairs$ref_row, abs(pairs$ppm), pairs$row, method = "radix")
    if (!is.null(heads)) {
        head <- match(pairs$row[o], heads$row)
        own <- heads$adduct[head]
        hit <- adduct_index[pairs$ref_row[o]]
        o <- o[!is.na(head) & ifelse(is.na(own), hit <= asked, own == adducts[hit])]
    }
    ref <- pairs$ref_row[o]
    row <- pairs$row[o]
    out <- list(suspect = suspect_names[suspect_row[ref]],
                adduct = adducts[adduct_index[ref]],
                row = row,
                suspect_row = suspect_row[ref],
                mz = pairs$mz[o], ion_mz = pairs$ref_mz[o], ppm = pairs$ppm[o])
    if (use_rt) {
        out$rt <- pairs$rt[o]
        out$suspect_rt <- pairs$ref_rt[o]
        out$rt_diff <- pairs$rt_diff[o]
    } else if (!is.null(rt_col) && rt_col %in% names(features)) {
        # Not used for matching, but where each hit elutes is what comes next.
        out$rt <- features[[rt_col]][row]
    }
    if (!is.null(intensity_col) && intensity_col %in% names(features)) {
        out$intensity <- features[[intensity_col]][row]
    }
    out <- structure(out, class = "data.frame", row.names = .set_row_names(length(row)))
    out <- keep_columns(out, features, out$row, keep, "keep", "features")
    out <- keep_columns(out, suspects, out$suspect_row, suspect_keep, "suspect_keep",
                        "suspects", prefix = "suspect_")
    if (!isotopes) return(peakweaver_table(out))
    formulas <- if (!is.null(formula_col) && formula_col %in% names(suspects)) {
        as.character(suspects[[formula_col]])
    } else {
        rep(NA_character_, length(mass))
    }
    peakweaver_table(hit_isotopes(out, formulas, features, feature_mz, rt_col, intensity_col))
}

# The hits of screen_suspects() with the isotope scores of their suspects'
# formulas (NA for a suspect without one) against the features' peaks.
hit_isotopes <- function(hits, formulas, features, feature_mz, rt_col, intensity_col) {
    for (column in list(list(rt_col, "rt_col"), list(intensity_col, "intensity_col"))) {
        if (is.null(column[[1L]])) {
            stop(sprintf("`isotopes = TRUE` needs the features' %s, but `%s` is NULL.",
                         if (column[[2L]] == "rt_col") "retention times" else "intensities",
                         column[[2L]]), call. = FALSE)
        }
    }
    peaks <- list(mz = feature_mz,
                  rt = as.double(check_numeric_column(features, "features", rt_col, "rt_col")),
                  intensity = as.double(check_numeric_column(features, "features", intensity_col,
                                                             "intensity_col")))
    peaks <- structure(peaks, class = "data.frame", row.names = .set_row_names(length(feature_mz)))
    text <- formulas[hits$suspect_row]
    with_formula <- which(!is.na(text) & nzchar(text))
    columns <- c("isotope_score", "isotopes_expected", "isotopes_found", "m1_ratio", "m2_ratio")
    for (column in columns) {
        hits[[column]] <- if (column %in% c("isotopes_expected", "isotopes_found")) {
            rep(NA_integer_, nrow(hits))
        } else {
            rep(NA_real_, nrow(hits))
        }
    }
    if (length(with_formula) == 0L) return(hits)
    candidates <- data.frame(row = hits$row[with_formula], formula = text[with_formula],
                             adduct = hits$adduct[with_formula], hit = with_formula,
                             stringsAsFactors = FALSE)
    scored <- score_isotopes(candidates, peaks)
    for (column in columns) hits[[column]][scored$hit] <- scored[[column]]
    hits
}

# The arguments screen_suspects() takes through `...`, with their defaults
# (those of match_features()); an unnamed or unknown one is an error that
# names it and lists the arguments there are.
screen_options <- function(given) {
    defaults <- list(mz_tolerance = 0, mz_col = "mz", rt_col = "rt", duplicates = "all")
    known <- c(names(defaults), "ref_rt_col")
    named <- names(given)
    if (is.null(named)) named <- character(length(given))
    wrong <- which(!named %in% known | duplicated(named))
    if (length(wrong)) {
        all_args <- c(setdiff(names(formals(screen_suspects)), "..."), known)
        listed <- paste0("`", all_args, "`")
        listed <- paste(paste(listed[-length(listed)], collapse = ", "), "and",
                        listed[length(listed)])
        first <- named[wrong[1L]]
        if (!nzchar(first)) {
            stop(sprintf("Arguments of `screen_suspects()` after `parallel` must be named: argument %d in `...` has no name. The arguments are %s.",
                         wrong[1L], listed), call. = FALSE)
        }
        if (first %in% named[-wrong[1L]]) {
            stop(sprintf("`%s` is given twice to `screen_suspects()`.", first), call. = FALSE)
        }
        near <- all_args[utils::adist(first, all_args)[1L, ] <= 2]
        stop(sprintf("`screen_suspects()` has no argument `%s`%s. The arguments are %s.",
                     first, if (length(near)) sprintf("; did you mean `%s`", near[1L]) else "",
                     listed), call. = FALSE)
    }
    out <- utils::modifyList(defaults, given, keep.null = TRUE)
    if (!"ref_rt_col" %in% named) out["ref_rt_col"] <- list(out$rt_col)
    out
}

# One block of feature rows matched against all suspect ions, with the rows
# numbered as in the whole table. One native call; the arguments are
# checked by screen_suspects().
screen_chunk <- function(values, offset, threads, progress, ion_mz, ion_rt, ppm,
                         mz_tolerance, rt_tolerance, closest) {
    use_rt <- !is.null(ion_rt)
    # Ordered natively only to find the closest pair; screen_suspects()
    # orders the whole result once.
    pairs <- .match_features(values$mz, ion_mz, values$rt, ion_rt, ppm, mz_tolerance,
                             rt_tolerance, use_rt, closest, closest)
    pairs$row <- pairs$row + as.integer(offset)
    structure(pairs, class = "data.frame", row.names = .set_row_names(length(pairs$row)))
}

# A column of `suspects` named by the argument `arg`.
suspect_column <- function(suspects, column, arg) {
    if (!column %in% names(suspects)) {
        stop(sprintf("`suspects` has no column \"%s\" (`%s`); %s.", column, arg,
                     describe_columns(suspects)), call. = FALSE)
    }
    suspects[[column]]
}

# Neutral monoisotopic masses of the suspects: from the formula column
# where a row has a formula (not NA, not ""), else from the mass column.
# Column names the user gave must be there; at their defaults, the formula
# column may be missing and the mass column is the first of the names in
# `mass_col` that `suspects` has, if any. A row with neither a formula nor
# a mass is an error that names it.
suspect_mass <- function(suspects, formula_col, mass_col, default_formula_col,
                         default_mass_col) {
    columns <- names(suspects)
    if (default_mass_col) mass_col <- intersect(mass_col, columns)[1L]
    if (!is.null(mass_col) && is.na(mass_col)) mass_col <- NULL
    if (!is.null(formula_col) && !formula_col %in% columns && !default_formula_col) {
        suspect_column(suspects, formula_col, "formula_col")
    }
    if (!is.null(mass_col)) suspect_column(suspects, mass_col, "mass_col")
    if (!is.null(formula_col) && !formula_col %in% columns) formula_col <- NULL
    if (is.null(formula_col) && is.null(mass_col)) {
        stop(sprintf("`suspects` must have a formula column (`formula_col`) or a neutral mass column (`mass_col`), but has neither; %s.",
                     describe_columns(suspects)), call. = FALSE)
    }

    mass <- rep(NA_real_, nrow(suspects))
    if (!is.null(mass_col)) {
        mass <- as.double(check_numeric_vector(suspects[[mass_col]],
                                               sprintf("suspects$%s", mass_col)))
    }
    if (!is.null(formula_col)) {
        formula <- suspects[[formula_col]]
        arg <- sprintf("suspects$%s", formula_col)
        # A factor, or a column with no formula at all (which some readers
        # make logical), is read as text.
        if (is.factor(formula) || is.logical(formula) && all(is.na(formula))) {
            formula <- as.character(formula)
        }
        if (!is.character(formula) || is.object(formula)) {
            fail(arg, "a character vector of formulas", formula)
        }
        # "" is what a blank cell reads as: no formula, like NA.
        formula[!is.na(formula) & !nzchar(formula)] <- NA_character_
        given <- which(!is.na(formula))
        mass[given] <- counts_mass(formula_counts(formula, arg))[given]
    }
    neither <- which(is.na(mass))
    if (length(neither)) {
        shown <- neither[seq_len(min(5L, length(neither)))]
        stop(sprintf("Every row of `suspects` must have a formula or a neutral mass, but %s %s %s neither.",
                     if (length(neither) == 1L) "row" else "rows",
                     paste0(paste(shown, collapse = ", "),
                            if (length(neither) > 5L) sprintf(" and %d more", length(neither) - 5L)),
                     if (length(neither) == 1L) "has" else "have"),
             call. = FALSE)
    }
    mass
}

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
#' @param suspects A data frame of suspects with a name column and either a
#'   formula column or a neutral monoisotopic mass column (the formula is
#'   used when both are there), and optionally a retention-time column in the
#'   unit of the features'.
#' @param adducts A character vector of adduct names from [adducts], such as
#'   `c("[M+H]+", "[M+Na]+")`.
#' @param ppm A single number from 0 to 1e6: the m/z tolerance in parts per
#'   million of the ion m/z.
#' @param rt_tolerance A single non-negative number: the largest retention
#'   time difference, in the unit of the retention times. `Inf` (the
#'   default), or suspects without a retention-time column, screen by m/z
#'   alone.
#' @param name_col,formula_col,mass_col Column names in `suspects`: the
#'   suspect's name, its formula and its neutral monoisotopic mass.
#' @param intensity_col The intensity column of `features`, carried into the
#'   result when the table has one (`NULL` for none).
#' @param parallel `"auto"` (the default), `"future"` or `"local"`: whether
#'   blocks of feature rows go through futures (see [peakweaver-futures]);
#'   the result is the same either way.
#' @param ... Further arguments to [match_features()]: `mz_tolerance`,
#'   `mz_col` and `rt_col` (the features' column names), `ref_rt_col` (the
#'   suspects' retention-time column, by default the same as `rt_col`) and
#'   `duplicates`.
#' @return A data frame with one row per match: `suspect` (the name),
#'   `adduct`, `row` (the 1-based row in `features`), `suspect_row` (the
#'   1-based row in `suspects`), `mz` (the feature's m/z), `ion_mz` (the
#'   suspect ion's m/z), `ppm` (the signed error `(mz - ion_mz) / ion_mz *
#'   1e6`), then `rt`, `suspect_rt` and `rt_diff` when retention times are
#'   used (only `rt`, the feature's retention time, when they are not but the
#'   features have one), and `intensity` when the features have one. Rows come by suspect
#'   (in the order of `suspects`), then adduct (in the order of `adducts`),
#'   then absolute `ppm`, then feature row. With no match it has zero rows
#'   and the same columns.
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
#' @export
screen_suspects <- function(features, suspects, adducts = c("[M+H]+", "[M+Na]+"),
                            ppm = 5, rt_tolerance = Inf, name_col = "name",
                            formula_col = "formula", mass_col = "mass",
                            intensity_col = "intensity",
                            parallel = c("auto", "future", "local"), ...) {
    extra <- list(...)
    # The features' m/z column is checked here so that messages name
    # `features`; match_features() reads it again.
    mz_name <- if (is.null(extra$mz_col)) "mz" else extra$mz_col
    feature_mz <- feature_column(features, "features", mz_name, "mz_col")
    if (!is.data.frame(suspects)) {
        stop(sprintf("`suspects` must be a data frame, not %s.", describe(suspects)),
             call. = FALSE)
    }
    if (!is.character(adducts) || length(adducts) == 0L || anyNA(adducts)) {
        stop(sprintf("`adducts` must be a character vector of adduct names, not %s.",
                     describe(adducts)), call. = FALSE)
    }
    ion <- adduct_row(adducts, "adducts")
    names <- suspect_column(suspects, name_col, "name_col")
    mass <- suspect_mass(suspects, formula_col, mass_col)
    ref_rt_col <- if (is.null(extra$ref_rt_col)) {
        if (is.null(extra$rt_col)) "rt" else extra$rt_col
    } else extra$ref_rt_col
    # Suspects without retention times are screened by m/z alone.
    use_rt <- is.finite(check_number(rt_tolerance, "rt_tolerance", min = 0)) &&
        !is.null(ref_rt_col) && ref_rt_col %in% names(suspects)

    n <- length(mass)
    k <- length(adducts)
    # One reference row per (suspect, adduct), suspects varying slowest.
    suspect_row <- rep(seq_len(n), each = k)
    adduct_index <- rep(seq_len(k), times = n)
    ions <- list(mz = (ion$n_molecules[adduct_index] * mass[suspect_row] +
                           ion$mass_shift[adduct_index]) / abs(ion$charge[adduct_index]))
    if (use_rt) ions$rt <- as.double(suspects[[ref_rt_col]])[suspect_row]
    ions <- as.data.frame(ions)

    args <- utils::modifyList(extra, list(ref = ions, ppm = ppm,
                                          rt_tolerance = rt_tolerance,
                                          ref_mz_col = "mz"))
    if (use_rt) {
        args$ref_rt_col <- "rt"
    } else {
        args["rt_col"] <- list(NULL)
        args["ref_rt_col"] <- list(NULL)
    }
    # Blocks of feature rows against all suspect ions: each block's pairs are
    # exactly the pairs of its rows, so the blocks can go through futures.
    # Only the columns the match reads travel.
    feature_rt_col <- if (is.null(extra$rt_col)) "rt" else extra$rt_col
    used <- unique(c(mz_name, if (use_rt) feature_rt_col))
    blocks <- structure(lapply(used, function(column) features[[column]]), names = used,
                        class = "data.frame", row.names = .set_row_names(length(feature_mz)))
    pairs <- run_in_chunks(blocks, screen_chunk, match_args = args,
                           parallel = parallel, progress = FALSE, shown = feature_mz)

    ref <- pairs$ref_row
    out <- data.frame(suspect = names[suspect_row[ref]],
                      adduct = adducts[adduct_index[ref]],
                      row = pairs$row,
                      suspect_row = suspect_row[ref],
                      mz = pairs$mz, ion_mz = pairs$ref_mz, ppm = pairs$ppm,
                      stringsAsFactors = FALSE)
    if (use_rt) {
        out$rt <- pairs$rt
        out$suspect_rt <- pairs$ref_rt
        out$rt_diff <- pairs$rt_diff
    }
    if (!use_rt && is.character(feature_rt_col) && feature_rt_col %in% names(features)) {
        # Not used for matching, but where each hit elutes is what comes next.
        out$rt <- features[[feature_rt_col]][pairs$row]
    }
    if (!is.null(intensity_col) && intensity_col %in% names(features)) {
        out$intensity <- features[[intensity_col]][pairs$row]
    }
    o <- order(out$suspect_row, adduct_index[ref], abs(out$ppm), out$row)
    out <- out[o, , drop = FALSE]
    rownames(out) <- NULL
    out
}

# One block of feature rows matched against all suspect ions, with the rows
# numbered as in the whole table.
screen_chunk <- function(values, offset, threads, progress, match_args) {
    pairs <- do.call(match_features, c(list(x = values), match_args))
    pairs$row <- pairs$row + as.integer(offset)
    pairs
}

# A column of `suspects` named by the argument `arg`.
suspect_column <- function(suspects, column, arg) {
    if (!is.character(column) || length(column) != 1L || is.na(column)) {
        stop(sprintf("`%s` must be a single column name, not %s.", arg, describe(column)),
             call. = FALSE)
    }
    if (!column %in% names(suspects)) {
        stop(sprintf("`suspects` has no column \"%s\" (`%s`); its columns are %s.",
                     column, arg, paste0("\"", names(suspects), "\"", collapse = ", ")),
             call. = FALSE)
    }
    suspects[[column]]
}

# Neutral monoisotopic masses of the suspects: from the formula column when
# there is one, else from the mass column.
suspect_mass <- function(suspects, formula_col, mass_col) {
    if (!is.null(formula_col) && formula_col %in% names(suspects)) {
        return(formula_mass(as.character(suspects[[formula_col]])))
    }
    if (!is.null(mass_col) && mass_col %in% names(suspects)) {
        mass <- suspects[[mass_col]]
        check_numeric_vector(mass, sprintf("suspects$%s", mass_col))
        return(as.double(mass))
    }
    stop(sprintf("`suspects` must have a formula column (\"%s\") or a neutral mass column (\"%s\").",
                 formula_col, mass_col), call. = FALSE)
}

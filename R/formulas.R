#' Candidate formulas for many m/z values
#'
#' For each measured m/z value, finds every element composition within the
#' count limits whose ion, formed through `adduct`, has an m/z within `ppm`
#' of the measured value, and keeps those that pass the chosen validity
#' rules. The search is complete: every formula within the limits whose ion
#' lies in the window is found, also when the window is wider than the mass
#' of an element, where several counts of an element fit at once.
#'
#' The window of value `mz[i]` is `mz[i] -/+ ppm * mz[i] / 1e6`, both ends
#' included, as [mz_range()] gives it. A formula's neutral monoisotopic mass
#' is the sum of its counts times the masses of the most abundant isotopes
#' in [elements]; its ion m/z is `(n_molecules * mass + mass_shift) /
#' abs(charge)` with the adduct's row of [adducts], as [ion_mz()] computes
#' it. The formula without any atom is never reported.
#'
#' @section Rules:
#' Each rule removes the formulas that fail it; `rules = NULL` keeps all.
#' Where a rule bounds counts, the search skips the counts it would reject,
#' so the result equals the unruled result filtered by the rule, only faster.
#' The rules judge the formula found: that of the neutral molecule for an
#' adduct that adds or removes atoms, and that of the ion itself for a bare
#' molecular ion (`"[M]+"`, `"[M]-"`), whose charge `z` then counts: the
#' RDBE is `1 + (sum(n_i * (v_i - 2)) + z) / 2` and the SENIOR checks take
#' the valence sum plus `z`, so that a permanently charged
#' even-electron cation such as choline, C5H14NO+, passes (RDBE 0) and an
#' odd-electron one fails. The `rdbe` column follows the same rule.
#' \describe{
#'   \item{`"rdbe"`}{The ring-plus-double-bond equivalent of the neutral
#'     molecule, `1 + sum(n_i * (v_i - 2)) / 2` with the valences `v_i` of
#'     [elements], is a whole number of 0 or more (the classical degree of
#'     unsaturation, e.g. Pretsch et al., Structure Determination of Organic
#'     Compounds, Springer 2009).}
#'   \item{`"senior"`}{The LEWIS and SENIOR checks of Kind and Fiehn (Seven
#'     Golden Rules, BMC Bioinformatics 2007, 8:105, rule 2), with the
#'     valences of [elements]: the sum of valences is even (for a neutral
#'     molecule the same as an even number of atoms of odd valence, the
#'     LEWIS even-electron condition), at least twice the largest valence,
#'     and at least twice the number of atoms less one (`2 * (atoms - 1)`,
#'     the edges a connected molecule needs).}
#'   \item{`"ratios"`}{The common ranges of element ratios to carbon of that
#'     paper (rule 4, 99.7 % of known compounds): H/C 0.2 to 3.1, N/C up to
#'     1.3, O/C up to 1.2, P/C up to 0.3, S/C up to 0.8, F/C up to 1.5,
#'     Cl/C up to 0.8, Br/C up to 0.8, Si/C up to 0.5. Ratios are
#'     `count / carbon_count` in double arithmetic; a formula without carbon
#'     fails. Elements not listed are not bounded.}
#'   \item{`"ratios_extended"`}{The extended ranges of the same rule (99.99
#'     %): H/C 0.1 to 6, N/C up to 4, O/C up to 3, P/C up to 2, S/C up to 3,
#'     F/C up to 6, Cl/C up to 2, Br/C up to 2, Si/C up to 1. Given together
#'     with `"ratios"`, the narrower ranges hold.}
#'   \item{`"hnops"`}{The element-count probability check of that paper
#'     (rule 6): if N, O, P and S all exceed 1, then N < 10, O < 20, P < 4 and
#'     S < 3; if N, O and P all exceed 3, then N < 11, O < 22 and P < 6; if O,
#'     P and S all exceed 1, then O < 14, P < 3 and S < 3; if P, S and N all
#'     exceed 1, then P < 3, S < 3 and N < 4; if N, O and S all exceed 6, then
#'     N < 19, O < 14 and S < 8. Elements not in the search count 0.}
#' }
#'
#' @section Threads and progress:
#' The values are shared out over `threads` native threads; the result is
#' the same for any number of threads. The default comes from the option
#' `Peakweaver.threads`, and is 1 when it is unset; at most 1024 threads
#' are started, and never more than there are values. With `progress =
#' TRUE` a progress bar advances about five times a second, in interactive
#' R and under Rscript alike: through progressr when it is installed (with
#' the handlers set by `progressr::handlers()`, else progressr's default
#' bar), otherwise a plain text bar. A user interrupt (Ctrl-C) stops the
#' search within about 0.1 s: the threads are stopped and joined before R
#' takes the interrupt, so the session goes on unharmed.
#'
#' @section Components:
#' Given the `peaks` of [find_components()] as `mz` (a table with the
#' columns `component` and `isotope_role`), each component is searched once,
#' at its main ion: the most intense of its peaks that are no isotope peak
#' of another (of equal intensities, the lower row). Its adduct is the one
#' the grouping found (column `adduct`), else each of `adduct`; the
#' result's column `adduct` tells which, `query` is the main ion's row of
#' the table (and `mz` its m/z), and rows come by `query`. Its isotope peaks stay in the table and
#' serve as the isotope evidence when the candidates are scored.
#'
#' @section Result size:
#' A wide window or loose limits can match more formulas than memory
#' holds. The search stops with an error once it has found more than
#' `max_rows` rows; the default, 5e7 (option `Peakweaver.max_rows`), is a
#' data frame of some 10 GB.
#'
#' Through futures (see `parallel`), `threads`, when given, is the number of
#' threads of each worker; without it each worker uses its own option
#' `Peakweaver.threads`, 1 when unset, so that a plan of N workers on N cores
#' does not oversubscribe them.
#'
#' @param mz A numeric vector of measured m/z values (its names, if any,
#'   become a column `name` after `query`), or a peak table: a
#'   data frame with a column `mz` and, for isotope scoring, columns `rt`
#'   (retention time) and `intensity`; `query` is then the table's row. `NA`,
#'   `NaN`, infinite and negative values have no formulas.
#' @param ppm A single number from 0 to 1e6: the half-width of each window
#'   in parts per million of the measured value.
#' @param elements The elements and their count limits, matched by symbol:
#'   a named vector of maxima (`c(C = 40, H = 80, N = 10, O = 15)`, minima
#'   0); a matrix with one column per symbol and two rows, minima then
#'   maxima (or rows named `"min"` and `"max"`); or a named list with one
#'   `c(minimum, maximum)` (or a maximum alone) per symbol. Symbols are
#'   those of [elements] and isotope labels (`"[13C]"`, `"[15N]"`, `"D"`
#'   for `"[2H]"`; see [parse_formula()]): `c(C = 20, "[13C]" = 6, H = 40)`
#'   searches formulas with up to six 13C atoms beside natural carbon. A
#'   labelled atom has its own isotope's mass and its element's valence, and
#'   the ratio and HNOPS rules count it with its element. Limits are whole
#'   numbers of 0 or more. The default reaches beyond 1500 Da; the elements
#'   it leaves out (halogens, metals, labels) are searched only when named.
#' @param adduct The adducts to search: names from `adducts$name`, other
#'   adducts in their notation (see [adduct_info()], e.g. `"[M+H-NH3]+"`),
#'   or a data frame with the columns of [adducts]. With several, each is
#'   searched; rows then come by `query`, then adduct (in the order given),
#'   then as below. Every adduct has a charge, so there is no neutral
#'   search: for neutral masses, search `"[M]+"` (the molecular ion) and
#'   take `mass`.
#' @param rules `NULL`, or some of `"rdbe"`, `"senior"`, `"ratios"`,
#'   `"ratios_extended"` and `"hnops"` (see Rules).
#' @param threads A whole number from 1 to 1024: the number of native
#'   threads.
#' @param progress `TRUE` or `FALSE`: show a progress bar.
#' @param parallel `"auto"` (the default), `"future"` or `"local"`: whether
#'   the values go in chunks through futures. `"auto"` uses futures when
#'   future and future.apply are installed and a plan other than sequential
#'   is set with `future::plan()`. See [peakweaver-futures] for the chunk
#'   size (option `Peakweaver.chunk_size`), threads inside workers and
#'   progress.
#' @param max_rows A whole number of 0 or more: the most rows the result may
#'   have; a search that finds more stops with an error. The default comes
#'   from the option `Peakweaver.max_rows`, 5e7 when it is unset.
#' @param valences `NULL` (the default), or valences that replace those of
#'   [elements] for the rules `"rdbe"` and `"senior"` and the `rdbe` column,
#'   named by symbol: `c(P = 5, S = 6)` (the Seven Golden Rules allow P 3 or
#'   5 and S 2, 4 or 6). Elements not searched are ignored; an element's
#'   valence holds for its isotope labels too.
#' @param keep With a peak table in `mz`: its columns to carry into the
#'   result by `query` (an id, a sample, a label): `NULL` (the default) for
#'   none, `TRUE` for every column whose name the result does not have, or
#'   column names. A name the result already has is an error.
#' @param isotopes `TRUE`, `FALSE` or `NULL`: whether to score every
#'   candidate by the isotope peaks of the peak table given as `mz` and rank
#'   the candidates of each peak, through [score_isotopes()] (with its
#'   default tolerances). `NULL` (the default) scores when `mz` is a peak
#'   table with columns `rt` and `intensity`.
#' @return A data frame (of class `peakweaver_table`, see
#'   [peakweaver_table]) with one row per value, adduct and formula: `query`
#'   (the 1-based position in `mz`), `adduct` (the adduct searched, as
#'   `adducts$name` or the notation given, such as `"[M+H]+"`), `formula`
#'   (Hill order: C, H, then the rest alphabetically; without carbon all
#'   alphabetically; labels after their element, as [format_formula()]
#'   writes them), `mass` (the neutral monoisotopic mass), `mz` (the
#'   measured m/z, the query's value), `ion_mz` (the ion's theoretical m/z),
#'   `ppm` (the signed error `(mz - ion_mz) / ion_mz * 1e6`), `rdbe` (the
#'   ring-plus-double-bond equivalent, also when the rule is not applied),
#'   then one integer column of counts per element, in Hill order. Rows come
#'   by `query`, then adduct, then by absolute `ppm`, then by formula
#'   (bytewise). Without any match, a data frame of 0 rows with the same
#'   columns. Scored by
#'   isotopes, the columns of [score_isotopes()] follow (`isotope_score`,
#'   `isotopes_expected`, `isotopes_found`, `m1_ratio`, `m2_ratio`, `rank`),
#'   and rows come by `query`, then `rank`.
#' @examples
#' # the [M+H]+ ion of caffeine, C8H10N4O2, measured 0.4 ppm high
#' found <- find_formulas(195.08773, ppm = 3,
#'                        elements = c(C = 20, H = 40, N = 6, O = 6))
#' found
#'
#' # every candidate of some peaks, ranked by the isotope peaks beside them
#' ranked <- find_formulas(effluent_peaks[1:200, ], ppm = 3)
#' head(ranked[ranked$rank == 1, c("query", "formula", "ppm", "isotope_score")])
#'
#' # one search per component of grouped peaks, with its known adduct
#' grouped <- find_components(effluent_peaks[abs(effluent_peaks$rt - 4.33) < 0.02, ])
#' per_component <- find_formulas(grouped$peaks, 3, progress = FALSE)
#' head(per_component[per_component$rank == 1, c("query", "adduct", "formula", "ppm")])
#'
#' # several values at once, minima through a list, more rules
#' find_formulas(c(195.08773, NA, 237.10224), ppm = 2,
#'               elements = list(C = c(1, 30), H = 60, N = 6, O = 8, S = 2),
#'               rules = c("rdbe", "senior", "ratios", "hnops"))
#' @export
find_formulas <- function(mz, ppm,
                          elements = c(C = 100, H = 200, N = 20, O = 30, P = 5, S = 5),
                          adduct = "[M+H]+", rules = "rdbe",
                          threads = getOption("Peakweaver.threads", 1L),
                          progress = interactive(),
                          parallel = c("auto", "future", "local"),
                          max_rows = getOption("Peakweaver.max_rows", 5e7),
                          isotopes = NULL, keep = NULL, valences = NULL) {
    # Read before `threads` is assigned: an explicit count also sets the
    # threads of each future's worker.
    worker_threads <- if (missing(threads)) NULL else threads
    parallel <- if (missing(parallel)) "auto" else
        check_choice(parallel, "parallel", c("auto", "future", "local"))
    local <- !use_futures(parallel)
    peaks <- NULL
    if (is.data.frame(mz)) {
        peaks <- mz
        mz <- check_numeric_column(peaks, "mz", "mz", "mz")
        if (is_component_table(peaks)) {
            return(formulas_by_component(peaks, mz, ppm, elements, adduct, rules, threads,
                                         progress, parallel, max_rows, isotopes, keep,
                                         valences))
        }
    }
    check_numeric_vector(mz, "mz")
    scored <- if (is.null(isotopes)) {
        !is.null(peaks) && all(c("rt", "intensity") %in% names(peaks))
    } else {
        check_flag(isotopes, "isotopes")
    }
    if (is.null(peaks) && !is.null(keep) && !isFALSE(keep)) {
        stop("`keep` needs a peak table in `mz`, whose columns it names.", call. = FALSE)
    }
    if (scored && is.null(peaks)) {
        stop("`isotopes = TRUE` needs a peak table in `mz`: a data frame with columns mz, rt and intensity.",
             call. = FALSE)
    }
    several <- if (is.data.frame(adduct)) nrow(adduct) > 1L else
        is.character(adduct) && length(adduct) > 1L
    if (several) {
        found <- formulas_by_adduct(unname(mz), peaks, ppm, elements, adduct_row(adduct),
                                    rules, threads, progress, parallel, max_rows, scored,
                                    valences)
        return(peakweaver_table(with_callers_columns(found, mz, peaks, keep)))
    }
    prepared <- prepare_formula_search(ppm, elements, adduct, rules, valences)
    threads <- check_threads(threads)
    progress <- check_flag(progress, "progress")
    prepared$max_rows <- check_max_rows(max_rows)
    found <- if (local) {
        # One native call in this session; the chunking machinery would only
        # add its checks.
        find_formulas_prepared(prepared, as.double(mz), 0L, threads, progress)
    } else {
        # Each chunk is held to the limit; so is the whole, once bound.
        whole <- run_in_chunks(as.double(mz), formulas_chunk, prepared = prepared,
                               threads = threads, worker_threads = worker_threads,
                               parallel = parallel, progress = progress, label = "m/z")
        if (nrow(whole) > prepared$max_rows) too_many_rows(nrow(whole), prepared$max_rows)
        whole
    }
    found <- measured_columns(found, as.double(mz), prepared$adduct)
    if (scored) found <- score_isotopes(found, peaks, threads = threads)
    peakweaver_table(with_callers_columns(found, mz, peaks, keep))
}

# The candidates of the native search in the words of every result: its
# `mz` (the ion's theoretical m/z) named `ion_mz`, after the measured `mz`
# of the query, and the adduct searched in a column `adduct` after `query`.
measured_columns <- function(found, mz, adduct) {
    columns <- unclass(found)
    query <- columns$query
    at <- match("mz", names(columns))
    names(columns)[at] <- "ion_mz"
    out <- c(columns["query"], list(adduct = rep(adduct, length(query))),
             columns[2:(at - 1L)], list(mz = mz[query]), columns[at:length(columns)])
    structure(out, class = "data.frame", row.names = .set_row_names(length(query)))
}

# The candidates with the caller's columns: those of the peak table named by
# `keep`, or the names of the m/z vector, as a column `name` after `query`.
with_callers_columns <- function(found, mz, peaks, keep) {
    if (!is.null(peaks)) return(keep_columns(found, peaks, found$query, keep, "keep", "mz"))
    if (is.null(names(mz))) return(found)
    out <- c(unclass(found)["query"], list(name = names(mz)[found$query]),
             unclass(found)[-1L])
    structure(out, class = "data.frame", row.names = .set_row_names(nrow(found)))
}

# find_formulas() on the peaks of find_components(): one search per
# component, at its head (component_heads()) with the head's adduct where
# the grouping found one, else with each of `adduct`. `query` is the head's
# row of `peaks`, and a column `adduct` after it tells which adduct each
# candidate was searched with; rows come by query, then as each search
# orders them. Scored by isotopes as find_formulas() scores a peak table.
formulas_by_component <- function(peaks, mz, ppm, elements, adduct, rules, threads, progress,
                                  parallel, max_rows, isotopes, keep, valences) {
    check_numeric_vector(mz, "mz")
    scored <- if (is.null(isotopes)) all(c("rt", "intensity") %in% names(peaks)) else
        check_flag(isotopes, "isotopes")
    asked <- adduct_row(adduct, "adduct")
    max_rows <- check_max_rows(max_rows)
    heads <- component_heads(peaks)
    known <- !is.na(heads$adduct)
    searches <- c(lapply(unique(heads$adduct[known]), function(a) {
        list(rows = heads$row[known & heads$adduct == a], adduct = a)
    }), list(list(rows = heads$row[!known], adduct = asked)))
    parts <- lapply(searches, function(search) {
        found <- find_formulas(unname(as.double(mz[search$rows])), ppm, elements,
                               search$adduct, rules, threads, progress, parallel, max_rows,
                               isotopes = FALSE, valences = valences)
        found$query <- search$rows[found$query]
        found
    })
    rows <- vapply(parts, function(part) length(part$query), integer(1))
    if (sum(rows) > max_rows) too_many_rows(sum(rows), max_rows)
    columns <- names(parts[[1L]])
    out <- lapply(columns, function(j) do.call(c, lapply(parts, `[[`, j)))
    names(out) <- columns
    o <- order(out$query, method = "radix")
    found <- structure(lapply(out, `[`, o), class = "data.frame",
                       row.names = .set_row_names(length(o)))
    if (scored) found <- score_isotopes(found, peaks, threads = threads)
    peakweaver_table(keep_columns(found, peaks, found$query, keep, "keep", "mz"))
}

# Whether a peak table is the `peaks` table of find_components().
is_component_table <- function(peaks) all(c("component", "isotope_role") %in% names(peaks))

# The peak that stands for each component of a find_components() peak
# table: its main ion, the most intense of its peaks that are no isotope
# peak of another (of equal or missing intensities, the lower row), with
# that ion's adduct (column `adduct`; NA where none was found). A data
# frame of `row` and `adduct`, by component.
component_heads <- function(peaks, intensity_col = "intensity") {
    component <- peaks$component
    role <- peaks$isotope_role
    if (!is.numeric(component) || !(is.character(role) || all(is.na(role)))) {
        stop("`component` and `isotope_role` must be the columns of find_components()'s peaks.",
             call. = FALSE)
    }
    ion <- which(!is.na(component) & (is.na(role) | role == "M"))
    intensity <- if (!is.null(intensity_col) && intensity_col %in% names(peaks)) {
        as.double(peaks[[intensity_col]])[ion]
    } else {
        rep(0, length(ion))
    }
    ranked <- ion[order(component[ion], -intensity, ion, na.last = TRUE)]
    heads <- ranked[!duplicated(component[ranked])]
    adduct <- if ("adduct" %in% names(peaks)) as.character(peaks$adduct[heads]) else
        rep(NA_character_, length(heads))
    data.frame(row = heads, adduct = adduct, stringsAsFactors = FALSE)
}

# find_formulas() with several adducts (the rows `ions` of adduct
# definitions): one search per adduct, all by query, then adduct (in the
# order given), then as each search orders them; scored by isotopes with
# each row's own adduct when `scored`. The limit of rows holds for the
# whole.
formulas_by_adduct <- function(mz, peaks, ppm, elements, ions, rules, threads, progress,
                               parallel, max_rows, scored, valences) {
    if (anyDuplicated(ions$name)) {
        fail("adduct", "adducts named once each", ions$name[duplicated(ions$name)][1L])
    }
    max_rows <- check_max_rows(max_rows)
    parts <- lapply(seq_len(nrow(ions)), function(a) {
        find_formulas(mz, ppm, elements, ions[a, , drop = FALSE], rules, threads, progress,
                      parallel, max_rows, isotopes = FALSE, valences = valences)
    })
    rows <- vapply(parts, nrow, integer(1))
    if (sum(rows) > max_rows) too_many_rows(sum(rows), max_rows)
    columns <- names(parts[[1L]])
    out <- lapply(columns, function(j) do.call(c, lapply(parts, `[[`, j)))
    names(out) <- columns
    adduct_of <- rep(seq_len(nrow(ions)), rows)
    o <- order(out$query, adduct_of, method = "radix")
    out <- lapply(out, `[`, o)
    found <- structure(out, class = "data.frame", row.names = .set_row_names(length(o)))
    if (!scored) return(found)
    score_isotopes(found, peaks, threads = threads)
}

# One chunk of find_formulas(), in this session or in a future's worker.
formulas_chunk <- function(values, offset, threads, progress, prepared) {
    find_formulas_prepared(prepared, values, offset, threads, progress)
}

# Checks and converts everything but the values, once per search, into a
# plain list of vectors that .find_formulas() reads: the elements and
# labels (in the order given; the native side puts them in Hill order) with
# the element and mass number (0 unless labelled) of each, masses,
# limits, valences and ratio bounds to carbon, the rule flags, the adduct
# and the ppm.
prepare_formula_search <- function(ppm, elements, adduct, rules, valences = NULL) {
    ppm <- check_number(ppm, "ppm", min = 0, max = 1e6, finite = TRUE)
    limits <- formula_limits(elements)
    single <- if (is.data.frame(adduct)) nrow(adduct) == 1L else
        is.character(adduct) && length(adduct) == 1L && !is.na(adduct)
    if (!single) {
        fail("adduct", "a single adduct name or notation such as \"[M+H]+\"", adduct)
    }
    ion <- adduct_row(adduct, "adduct")
    rules <- check_rules(rules)
    table <- count_columns()
    element <- table$element[limits$row]
    valence <- as.integer(table$valence[limits$row])
    if (!is.null(valences)) {
        check_limit_values(valences, "valences")
        given <- names(valences)
        if (is.null(given) || anyNA(given) || any(given == "") || anyDuplicated(given)) {
            stop("`valences` must name each element once by its symbol, as in c(P = 5, S = 6).",
                 call. = FALSE)
        }
        element_index(given, "valences")
        # an element's labels share its valence
        at <- match(element, given)
        valence[!is.na(at)] <- as.integer(valences[at[!is.na(at)]])
    }
    ratio <- ratio_bounds(element, rules)
    # A bare molecular ion ([M]+, [M]-) is its own formula: the rules count
    # its charge. Any other adduct's formula is that of the neutral molecule.
    bare <- ion$n_molecules == 1L && !nzchar(ion$adds) && !nzchar(ion$removes)
    chosen <- formula_rules %in% rules  # rdbe, senior, ratios, ratios_extended, hnops
    list(symbol = limits$symbol,
         element = element,
         mass_number = as.integer(table$mass_number[limits$row]),
         mass = as.double(table$mass[limits$row]),
         minimum = as.integer(limits$minimum),
         maximum = as.integer(limits$maximum),
         valence = valence,
         ratio_low = ratio$low,
         ratio_high = ratio$high,
         rules = c(rdbe = chosen[[1L]], senior = chosen[[2L]],
                   ratios = chosen[[3L]] || chosen[[4L]], hnops = chosen[[5L]]),
         rule_names = rules,
         adduct = ion$name,
         n_molecules = as.double(ion$n_molecules),
         mass_shift = as.double(ion$mass_shift),
         charge = as.double(ion$charge),
         rule_charge = if (bare) as.double(ion$charge) else 0,
         ppm = ppm)
}

# The seam for spreading a search over processes: `prepared` comes from
# prepare_formula_search() (with `max_rows` added by find_formulas()) and is
# a plain list, cheap to send elsewhere; each call searches one chunk of
# values (a double vector) in one native call and numbers its rows from
# `query_offset + 1`, so the chunks' data frames, bound in order, are the
# result of the whole vector. `threads` as in find_formulas(). `progress` is
# TRUE, FALSE, or a function that is called (every 0.1 to 0.2 s, and at the
# end) with the number of values finished since its last call, e.g. a
# progressr progressor of the caller.
find_formulas_prepared <- function(prepared, mz, query_offset = 0L, threads = 1L,
                                   progress = FALSE) {
    mz <- as.double(mz)
    query_offset <- as.integer(query_offset)
    threads <- as.integer(threads)
    max_rows <- if (is.null(prepared$max_rows)) default_max_rows else prepared$max_rows
    if (is.function(progress) || !isTRUE(progress) || length(mz) < 2L) {
        return(.find_formulas(prepared, mz, query_offset, threads, max_rows,
                              if (is.function(progress)) progress))
    }
    with_progress_bar(length(mz), function(tick) {
        .find_formulas(prepared, mz, query_offset, threads, max_rows,
                       function(k) tick(amount = k))
    })
}

# Element limits as a list of vectors (symbol, minimum, maximum, and the
# row of each symbol in `elements`) from any of the three accepted shapes,
# matched by symbol.
formula_limits <- function(elements) {
    if (is.matrix(elements)) {
        symbols <- colnames(elements)
        if (nrow(elements) != 2L) {
            stop(sprintf("`elements` as a matrix must have two rows, minima and maxima, not %d.",
                         nrow(elements)), call. = FALSE)
        }
        rows <- rownames(elements)
        if (!is.null(rows)) {
            if (!setequal(rows, c("min", "max"))) {
                stop("`elements` as a matrix must have rows named \"min\" and \"max\", or no row names.",
                     call. = FALSE)
            }
            elements <- elements[c("min", "max"), , drop = FALSE]
        }
        check_limit_values(elements, "elements")
        minimum <- as.double(elements[1L, ])
        maximum <- as.double(elements[2L, ])
    } else if (is.list(elements) && !is.data.frame(elements)) {
        symbols <- names(elements)
        lengths_ok <- vapply(elements, function(x) length(x) %in% 1:2, logical(1))
        if (!all(lengths_ok)) {
            stop(sprintf("`elements` as a list must give a maximum or c(minimum, maximum) per symbol; %s has %d values.",
                         symbols[!lengths_ok][1L], length(elements[[which(!lengths_ok)[1L]]])),
                 call. = FALSE)
        }
        lapply(elements, check_limit_values, name = "elements")
        minimum <- vapply(elements, function(x) if (length(x) == 2L) as.double(x[[1L]]) else 0,
                          double(1), USE.NAMES = FALSE)
        maximum <- vapply(elements, function(x) as.double(x[[length(x)]]), double(1),
                          USE.NAMES = FALSE)
    } else {
        maximum <- check_limit_values(elements, "elements")
        symbols <- names(elements)
        minimum <- numeric(length(maximum))
    }
    if (length(maximum) == 0L) {
        stop("`elements` must give at least one element.", call. = FALSE)
    }
    if (is.null(symbols) || anyNA(symbols) || any(symbols == "")) {
        stop("`elements` must name every element by its symbol, as in c(C = 40, H = 80).",
             call. = FALSE)
    }
    row <- column_index(symbols, "elements")  # unknown symbols: an error listing the known ones
    symbols <- count_columns()$name[row]      # "D" is "[2H]"
    repeated <- anyDuplicated(symbols)
    if (repeated) {
        stop(sprintf("`elements` must name each element once; %s is repeated.",
                     symbols[repeated]), call. = FALSE)
    }
    if (!all(maximum >= minimum)) {
        bad <- which(!(maximum >= minimum))[1L]
        stop(sprintf("`elements` must have each maximum at least its minimum; %s has %s below %s.",
                     symbols[bad], format(maximum[bad]), format(minimum[bad])),
             call. = FALSE)
    }
    list(symbol = symbols, minimum = minimum, maximum = maximum, row = row)
}

check_limit_values <- function(x, name) {
    check_numeric_vector(x, name)
    x <- as.double(x)
    ok <- is.finite(x) & x >= 0 & x == trunc(x) & x <= .Machine$integer.max
    if (!all(ok)) {
        stop(sprintf("`%s` must give whole counts from 0 to %d, not %s.", name,
                     .Machine$integer.max, format(x[!ok][1L])), call. = FALSE)
    }
    invisible(x)
}

formula_rules <- c("rdbe", "senior", "ratios", "ratios_extended", "hnops")

check_rules <- function(rules) {
    if (is.null(rules)) return(character(0))
    if (!is.character(rules) || anyNA(rules) || !all(rules %in% formula_rules)) {
        shown <- if (is.character(rules)) {
            paste0("\"", setdiff(rules, formula_rules)[1L], "\"")
        } else {
            describe(rules)
        }
        stop(sprintf("`rules` must be NULL or some of %s, not %s.",
                     paste0("\"", formula_rules, "\"", collapse = ", "), shown),
             call. = FALSE)
    }
    unique(rules)
}

# Ratio ranges to carbon of Kind and Fiehn (2007), rule 4: common and
# extended. Elements not listed are unbounded.
formula_ratio_ranges <- list(
    ratios = list(low = c(H = 0.2),
                  high = c(H = 3.1, N = 1.3, O = 1.2, P = 0.3, S = 0.8, F = 1.5,
                           Cl = 0.8, Br = 0.8, Si = 0.5)),
    ratios_extended = list(low = c(H = 0.1),
                           high = c(H = 6, N = 4, O = 3, P = 2, S = 3, F = 6, Cl = 2,
                                    Br = 2, Si = 1)))

ratio_bounds <- function(symbols, rules) {
    low <- rep(0, length(symbols))
    high <- rep(Inf, length(symbols))
    if (length(rules) == 0L) return(list(low = low, high = high))
    for (rule in intersect(rules, names(formula_ratio_ranges))) {
        range <- formula_ratio_ranges[[rule]]
        at <- match(symbols, names(range$low))
        low <- pmax(low, ifelse(is.na(at), 0, range$low[at]))
        at <- match(symbols, names(range$high))
        high <- pmin(high, ifelse(is.na(at), Inf, range$high[at]))
    }
    list(low = unname(low), high = unname(high))
}

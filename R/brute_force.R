#' Brute-force search for element compositions of a target mass
#'
#' Walks whole-number element counts depth first and returns every
#' combination whose summed mass lies within `tolerance_ppm` of
#' `target_mass`. The count of every element but the last steps down one at
#' a time, from its maximum plus one (first element) or from the count that
#' brings the sum nearest the target (later elements) down to 0; after every
#' step the last element's count is set to the value that brings the sum
#' nearest the target, capped at its maximum. The last element should
#' therefore be one whose count is free to fill the gap. A single element's
#' count steps through every value from its maximum plus one down to 0.
#'
#' Masses are in any unit (the same for all arguments); the window is
#' `target_mass -/+ tolerance_ppm * target_mass / 1e6`, both ends included.
#' A search for a large mass over many elements can visit a very large
#' number of candidates: `max_iterations` bounds it. A user interrupt
#' (Ctrl-C) stops a search within about a quarter of a second, without a
#' result.
#'
#' @param target_mass A single finite number: the mass to reach.
#' @param tolerance_ppm A single finite number: the half-width of the window
#'   in parts per million of `target_mass`.
#' @param element_masses A numeric vector of positive finite unit masses, one
#'   per element, best named by element (`c(C = 12, H = 1.00782503207)`). Its
#'   order is the order of the walk and of the result's columns.
#' @param max_counts `NULL` (the default), or one non-negative maximum
#'   count per element, below 2^53: a numeric vector or a list of single
#'   numbers. Unnamed, they are taken in the order of `element_masses`;
#'   named, they are matched to `element_names` (the same set of names, in
#'   any order: `c(O = 5, N = 5, H = 20, C = 10)`), and a name that is not
#'   an element, or an element without a value, is an error naming them.
#'   `NULL` takes `ceiling(target_mass / element_masses)`.
#'   Maxima are used as given: with a fractional maximum the count steps
#'   through fractional values (2.5, 1.5, 0.5 for a first element with
#'   maximum 2.5), and the walk ends when such a count would fall below 0.
#' @param element_names The element names, one per mass: the result's
#'   column names. Defaults to `names(element_masses)`.
#' @param verbose Console output: 0 none; 1 a progress line for every
#'   candidate; 2 a detail line for every candidate; any other whole number
#'   only a header and a summary.
#' @param max_iterations A whole number: when positive, at most this many
#'   candidates are evaluated; 0 or negative means no limit.
#' @param max_rows A whole number of 0 or more: the search stops with an
#'   error once it finds more matches than this, before they fill the
#'   memory. The default comes from the option `Peakweaver.max_rows`, and is
#'   5e7 when it is unset (a matrix of some 3 GB for six elements).
#' @return A numeric matrix with one row per match, in the order found, and
#'   the columns `element_names`, `"mass"`, `"ppm"` and `"iteration"`: the
#'   element counts (truncated toward zero, within the 32-bit integer
#'   range), the summed mass, its deviation
#'   from `target_mass` as given by [mz_ppm()], and the 1-based number of the
#'   candidate in the walk. No match gives a matrix of 0 rows with the same
#'   columns. No row has a count above its maximum: the walk starts from one
#'   candidate above (the first element at its maximum plus one), and when
#'   that candidate lies in the window it is dropped here; the candidate
#'   numbers of the other rows are those of the walk, and the summary that
#'   `verbose` prints counts the walk's matches, the dropped one included.
#' @examples
#' # Caffeine, C8H10N4O2: monoisotopic mass 194.080376
#' elements <- c(C = 12, H = 1.00782503207, N = 14.0030740048,
#'               O = 15.99491461956)
#' found <- brute_force_const(194.080376, 20, elements)
#' found
#' # the caffeine formula is among the matches, the closest one
#' found[found[, "C"] == 8 & found[, "H"] == 10 & found[, "N"] == 4, , drop = FALSE]
#'
#' # maxima shorten the walk (named maxima are matched to the elements);
#' # verbose = 3 prints a header and a summary
#' brute_force_const(194.080376, 20, elements,
#'                   max_counts = c(O = 4, N = 6, H = 14, C = 10), verbose = 3)
#' @export
brute_force_const <- function(target_mass, tolerance_ppm, element_masses,
                              max_counts = NULL,
                              element_names = names(element_masses),
                              verbose = 0L, max_iterations = 0L,
                              max_rows = getOption("Peakweaver.max_rows", 5e7)) {
    force(element_names)  # the default reads the names before they are dropped
    target_mass <- check_number(target_mass, "target_mass", finite = TRUE)
    tolerance_ppm <- check_number(tolerance_ppm, "tolerance_ppm", finite = TRUE)
    check_numeric_vector(element_masses, "element_masses")
    n <- length(element_masses)
    if (n == 0L) {
        stop("`element_masses` must hold at least one element mass.", call. = FALSE)
    }
    element_masses <- as.double(element_masses)
    check_each(element_masses, "element_masses", "positive finite numbers",
               is.finite(element_masses) & element_masses > 0)
    if (is.null(element_names)) {
        stop("`element_names` must be given when `element_masses` has no names.",
             call. = FALSE)
    }
    if (!is.character(element_names)) {
        stop(sprintf("`element_names` must be a character vector, not %s.",
                     describe(element_names)), call. = FALSE)
    }
    check_per_element(element_names, "element_names", n, "names")
    element_names <- unname(element_names)
    if (is.null(max_counts)) {
        maxima <- ceiling(target_mass / element_masses)
        # A count of 2^53 or more never steps down: the walk would not end.
        too_large <- which(!(maxima < 2^53))
        if (length(too_large) > 0L) {
            stop(sprintf(paste("`max_counts` must be given when `target_mass` over an element",
                               "mass is not below 2^53, as for element %d."), too_large[1L]),
                 call. = FALSE)
        }
    } else {
        max_counts <- max_counts_by_element(max_counts, element_names, n)
        check_each(max_counts, "max_counts", "non-negative finite numbers below 2^53",
                   is.finite(max_counts) & max_counts >= 0 & max_counts < 2^53)
        maxima <- max_counts
    }
    found <- .brute_force_rows(target_mass, tolerance_ppm, element_masses, max_counts,
                               element_names, check_whole_number(verbose, "verbose"),
                               check_whole_number(max_iterations, "max_iterations"),
                               check_max_rows(max_rows))
    # The walk's first candidate has the first element at its maximum plus
    # one; with maxima of 0 or more every later count is at most its maximum,
    # so only a row of candidate 1 can lie above. Negative default maxima
    # (a target below minus an element mass) put counts of 0 above them in
    # any row: all rows are compared then. Counts are compared as recorded
    # (truncated toward zero). A wide window has millions of rows, so the
    # usual case reads one row and copies nothing.
    m <- nrow(found)
    if (m == 0L) return(found)
    above <- if (all(maxima >= 0)) {
        found[1L, n + 3L] == 1 && any(found[1L, seq_len(n)] > maxima)
    } else {
        rowSums(found[, seq_len(n), drop = FALSE] > rep(maxima, each = m)) > 0
    }
    if (any(above)) found <- found[!c(above, logical(m - length(above))), , drop = FALSE]
    found
}

# `max_counts` as a double vector in the order of the elements: unnamed
# values by position, named ones (a vector or a list of single numbers) by
# the element names.
max_counts_by_element <- function(max_counts, element_names, n) {
    if (is.list(max_counts) && !is.object(max_counts)) {
        single <- vapply(max_counts, function(v) {
            (is.numeric(v) || is.logical(v)) && !is.object(v) && length(v) == 1L
        }, logical(1))
        if (!all(single)) {
            stop(sprintf("`max_counts` must be a numeric vector or a list of single numbers, not %s.",
                         describe(max_counts)), call. = FALSE)
        }
        max_counts <- vapply(max_counts, as.double, double(1))
    }
    check_numeric_vector(max_counts, "max_counts")
    given <- names(max_counts)
    max_counts <- as.double(max_counts)
    if (is.null(given)) {
        check_per_element(max_counts, "max_counts", n, "values", ", or be NULL")
        return(max_counts)
    }
    listed <- function(x) paste(ifelse(is.na(x), "NA", paste0("\"", x, "\"")), collapse = ", ")
    if (anyDuplicated(element_names) || anyNA(element_names)) {
        stop(sprintf(paste("`max_counts` must be unnamed when the element names (%s) are not",
                           "distinct: names cannot tell their values apart."),
                     listed(element_names)), call. = FALSE)
    }
    unknown <- unique(given[is.na(given) | !given %in% element_names])
    missing <- setdiff(element_names, given)
    repeated <- unique(given[duplicated(given) & given %in% element_names])
    problems <- c(
        if (length(unknown)) sprintf("%s %s not an element", listed(unknown),
                                     if (length(unknown) == 1L) "is" else "are"),
        if (length(missing)) sprintf("%s %s no value", listed(missing),
                                     if (length(missing) == 1L) "has" else "have"),
        if (length(repeated)) sprintf("%s %s named more than once", listed(repeated),
                                      if (length(repeated) == 1L) "is" else "are"))
    if (length(problems)) {
        stop(sprintf("`max_counts` must be named by the element names (%s), not by %s: %s.",
                     listed(element_names), listed(given), paste(problems, collapse = "; ")),
             call. = FALSE)
    }
    max_counts[match(element_names, given)]
}

check_per_element <- function(x, name, n, what, alternative = "") {
    if (length(x) != n) {
        stop(sprintf("`%s` must have one %s per element mass%s: %d %s for %d masses.",
                     name, sub("s$", "", what), alternative, length(x), what, n),
             call. = FALSE)
    }
    invisible(x)
}

# Refuses the first element of x for which `ok` is not TRUE, worded as the
# native checks: "`name` must be <expected>, not <value> (element <i>)."
check_each <- function(x, name, expected, ok) {
    bad <- which(!ok %in% TRUE)
    if (length(bad) > 0L) {
        stop(sprintf("`%s` must be %s, not %s (element %d).", name, expected,
                     format_number(x[[bad[1L]]]), bad[1L]), call. = FALSE)
    }
    invisible(x)
}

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
#' number of candidates: `max_iterations` bounds it.
#'
#' @param target_mass A single finite number: the mass to reach.
#' @param tolerance_ppm A single finite number: the half-width of the window
#'   in parts per million of `target_mass`.
#' @param element_masses A numeric vector of positive finite unit masses, one
#'   per element, best named by element (`c(C = 12, H = 1.00782503207)`). Its
#'   order is the order of the walk and of the result's columns.
#' @param max_counts `NULL` (the default), or one non-negative maximum
#'   count per element, below 2^53. `NULL` takes `ceiling(target_mass / element_masses)`.
#'   Maxima are used as given: with a fractional maximum the count steps
#'   through fractional values (3.5, 2.5, 1.5, 0.5 for a first element with
#'   maximum 2.5), and the walk ends when such a count would fall below 0.
#' @param element_names The element names, one per mass: the result's
#'   column names. Defaults to `names(element_masses)`.
#' @param verbose Console output: 0 none; 1 a progress line for every
#'   candidate; 2 a detail line for every candidate; any other whole number
#'   only a header and a summary.
#' @param max_iterations A whole number: when positive, at most this many
#'   candidates are evaluated; 0 or negative means no limit.
#' @return A numeric matrix with one row per match, in the order found, and
#'   the columns `element_names`, `"mass"`, `"ppm"` and `"iteration"`: the
#'   element counts (truncated toward zero, within the 32-bit integer
#'   range), the summed mass, its deviation
#'   from `target_mass` as given by [mz_ppm()], and the 1-based number of the
#'   candidate in the walk. No match gives a matrix of 0 rows with the same
#'   columns.
#' @examples
#' # Caffeine, C8H10N4O2: monoisotopic mass 194.080376
#' elements <- c(C = 12, H = 1.00782503207, N = 14.0030740048,
#'               O = 15.99491461956)
#' found <- brute_force_const(194.080376, 20, elements)
#' found
#' # the caffeine formula is among the matches, the closest one
#' found[found[, "C"] == 8 & found[, "H"] == 10 & found[, "N"] == 4, , drop = FALSE]
#'
#' # maxima shorten the walk; verbose = 3 prints a header and a summary
#' brute_force_const(194.080376, 20, elements, max_counts = c(10, 14, 6, 4),
#'                   verbose = 3)
#' @export
brute_force_const <- function(target_mass, tolerance_ppm, element_masses,
                              max_counts = NULL,
                              element_names = names(element_masses),
                              verbose = 0L, max_iterations = 0L) {
    check_scalar_number(target_mass, "target_mass", finite = TRUE)
    check_scalar_number(tolerance_ppm, "tolerance_ppm", finite = TRUE)
    check_numeric_vector(element_masses, "element_masses")
    n <- length(element_masses)
    if (n == 0L) {
        stop("`element_masses` must hold at least one element mass.", call. = FALSE)
    }
    check_element_values(element_masses, "element_masses", "positive finite numbers",
                         function(x) is.finite(x) & x > 0)
    if (!is.null(max_counts)) {
        check_numeric_vector(max_counts, "max_counts")
        check_per_element(max_counts, "max_counts", n, "values", ", or be NULL")
        check_element_values(max_counts, "max_counts", "non-negative finite numbers",
                             function(x) is.finite(x) & x >= 0)
        # A count of 2^53 or more never steps down: the walk would not end.
        check_element_values(max_counts, "max_counts", "below 2^53",
                             function(x) x < 2^53)
        max_counts <- as.double(max_counts)
    } else if (!all(ceiling(target_mass / element_masses) < 2^53)) {
        stop("The default maximum counts (`target_mass` over `element_masses`) ",
             "are not all finite and below 2^53; give `max_counts`.", call. = FALSE)
    }
    if (is.null(element_names)) {
        stop("`element_names` must be given when `element_masses` has no names.",
             call. = FALSE)
    }
    if (!is.character(element_names)) {
        stop(sprintf("`element_names` must be a character vector, not %s.",
                     describe(element_names)), call. = FALSE)
    }
    check_per_element(element_names, "element_names", n, "names")
    .brute_force_const(as.double(target_mass), as.double(tolerance_ppm),
                       as.double(element_masses), max_counts,
                       unname(element_names), check_whole_number(verbose, "verbose"),
                       check_whole_number(max_iterations, "max_iterations"))
}

check_per_element <- function(x, name, n, what, alternative = "") {
    if (length(x) != n) {
        stop(sprintf("`%s` must have one %s per element mass%s: %d %s for %d masses.",
                     name, sub("s$", "", what), alternative, length(x), what, n),
             call. = FALSE)
    }
    invisible(x)
}

check_element_values <- function(x, name, expected, ok) {
    bad <- which(!ok(as.double(x)))
    if (length(bad) > 0L) {
        stop(sprintf("`%s` must be %s; element %d is %s.", name, expected, bad[1L],
                     format(x[[bad[1L]]])), call. = FALSE)
    }
    invisible(x)
}

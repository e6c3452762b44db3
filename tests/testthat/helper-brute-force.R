# Calls of the registered routine, and an exhaustive composition oracle.

bf_call <- function(target, ppm, masses, max_counts = NULL,
                    names = paste0("E", seq_along(masses)), verbose = 0L,
                    max_iterations = 0L) {
    call_entry("brute_force_const", target, ppm, masses, max_counts, names,
               verbose, max_iterations)
}

# Result and console text of one call.
bf_run <- function(...) {
    value <- NULL
    text <- capture.output(value <- bf_call(...))
    list(value = value, text = if (length(text)) paste0(paste(text, collapse = "\n"), "\n") else "")
}

# Every count vector within whole maxima, by nested loops over all counts
# (expand.grid), whose mass lies in the window; mass summed left to right
# from 0 as the package does. Rows as the wrapper returns them, without the
# candidate numbers, in the walk's order: descending counts, first element
# first.
#
# Which of these the walk returns: it steps the counts of elements 1 to
# n - 1 (the middle ones, n >= 3) down from their refill, the count that
# brings the sum of the earlier positions nearest the target (halves away
# from zero, 0 below 1, capped at the maximum), and sets the last count to
# its refill. With a window narrower than half the last element's mass, a
# vector in the window has the refill as its last count (any other count
# is at least half a mass away), so the walk returns exactly the in-window
# vectors whose middle counts do not exceed their refill. Its extra first
# candidate (first element at its maximum plus one) lies above the maxima
# and is not among them: the wrapper drops it. One element is stepped
# through every count, so all in-window counts are returned.
oracle_round <- function(x) {
    whole <- trunc(x)
    q <- whole + (x - whole >= 0.5) - (x - whole <= -0.5)
    pmin(pmax(q, -2^31), 2^31 - 1)
}

exhaustive_search <- function(target, ppm, masses, max_counts = NULL) {
    n <- length(masses)
    maxima <- if (is.null(max_counts)) ceiling(target / masses) else max_counts
    stopifnot(all(maxima == trunc(maxima)), all(maxima >= 0))
    grid <- as.matrix(expand.grid(lapply(maxima, function(m) seq(0, m)), KEEP.OUT.ATTRS = FALSE))
    dimnames(grid) <- NULL
    partial <- matrix(0, nrow(grid), n + 1L)  # partial[, i + 1]: sum over positions 1..i
    for (i in seq_len(n)) partial[, i + 1L] <- partial[, i] + masses[i] * grid[, i]
    mass <- partial[, n + 1L]
    window <- mz_range(target, ppm)
    keep <- window[1] <= mass & mass <= window[2]
    for (i in seq_len(n - 1L)[-1]) {
        q <- oracle_round((target - partial[, i]) / masses[i])
        refill <- ifelse(q < 1, 0, pmin(q, maxima[i]))
        keep <- keep & grid[, i] <= refill
    }
    grid <- grid[keep, , drop = FALSE]
    mass <- mass[keep]
    order_walk <- do.call(order, c(lapply(seq_len(n), function(i) -grid[, i]), list(method = "radix")))
    value <- cbind(grid[order_walk, , drop = FALSE], mass[order_walk],
                   mz_ppm(mass[order_walk], rep(target, length(mass))))
    dimnames(value) <- list(NULL, c(paste0("E", seq_len(n)), "mass", "ppm"))
    value
}

# Random small searches: 1 to 4 elements, ties, whole and fractional
# maxima, tolerances from 0 to wide, iteration limits inside the walk.
# `narrow = TRUE`: whole maxima, no limit, a window narrower than a quarter
# of the last mass (the exhaustive oracle's cases).
random_search <- function(narrow = FALSE) {
    if (narrow) {
        repeat {
            a <- random_search()
            a$max_iterations <- 0L
            if (!is.null(a$max_counts)) a$max_counts <- floor(a$max_counts)
            n <- length(a$masses)
            if (a$ppm * a$target / 1e6 < a$masses[n] / 4 &&
                prod(c(a$max_counts, ceiling(a$target / a$masses))[seq_len(n)] + 1) < 2e5) {
                return(a)
            }
        }
    }
    n <- sample(1:4, 1)
    masses <- sample(c(1, 2, 3.5, 12, 14.003074, 15.994915, 1.007825, 7), n, replace = TRUE)
    target <- round(runif(1, 1, c(300, 150, 80, 45)[n]), sample(c(0, 0, 3), 1))
    max_counts <- NULL
    if (runif(1) < 0.4) {
        max_counts <- floor(runif(n, 0, 1.3) * ceiling(target / masses))
        if (runif(1) < 0.4) max_counts[sample(n, 1)] <- sample(c(0.5, 2.5, 7.25), 1)
    }
    list(target = target, ppm = sample(c(0, 1, 10, 1000, 30000), 1), masses = masses,
         max_counts = max_counts,
         max_iterations = sample(c(0L, 0L, -1L, sample.int(300, 1)), 1))
}

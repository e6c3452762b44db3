# Slow, plain reference code for the isotope patterns: every isotopologue of
# a small formula written out, each element's atoms spread over its isotopes
# in every possible way (with the multinomial probability of dmultinom()),
# the elements combined by taking every combination.

# All ways to put n atoms on r isotopes: a matrix with one row per way.
oracle_spreads <- function(n, r) {
    if (r == 1L) return(matrix(n, 1L, 1L))
    grid <- as.matrix(expand.grid(rep(list(0:n), r - 1L)))
    grid <- grid[rowSums(grid) <= n, , drop = FALSE]
    unname(cbind(grid, n - rowSums(grid)))
}

# Every isotopologue of the named count vector `counts` with the isotope
# table `table` (abundances summing to 1 per element): a data frame of
# mass, probability and shift (mass number difference to the most abundant
# isotopes), by mass. With `threshold`, those of at least that fraction of
# the most probable one; with `charge`, the m/z of the ion.
oracle_pattern <- function(counts, table = Peakweaver::isotopes, threshold = 0,
                           charge = 0) {
    out <- data.frame(mass = 0, probability = 1, shift = 0)
    for (s in names(counts)[counts > 0]) {
        own <- table[table$symbol == s & table$abundance > 0, ]
        top <- own$mass_number[which.max(own$abundance)]
        spreads <- oracle_spreads(counts[[s]], nrow(own))
        one <- data.frame(
            mass = as.vector(spreads %*% own$mass),
            probability = apply(spreads, 1L, stats::dmultinom,
                                prob = own$abundance / sum(own$abundance)),
            shift = as.vector(spreads %*% (own$mass_number - top)))
        pairs <- expand.grid(a = seq_len(nrow(out)), b = seq_len(nrow(one)))
        out <- data.frame(mass = out$mass[pairs$a] + one$mass[pairs$b],
                          probability = out$probability[pairs$a] * one$probability[pairs$b],
                          shift = out$shift[pairs$a] + one$shift[pairs$b])
    }
    out <- out[out$probability > 0 & out$probability >= threshold * max(out$probability), ]
    if (charge != 0) out$mass <- (out$mass - charge * electron_mass) / abs(charge)
    out <- out[order(out$mass), ]
    rownames(out) <- NULL
    out
}

# Centroids of the peaks `fine` (mass, probability, shift; by mass) as
# isotope_pattern() documents them, peak by peak from the most probable:
# each joins the nearest centroid (the lower one of two as near) that is
# less than a peak width away, the width taken at the centroid, or starts
# one.
oracle_centroids <- function(fine, resolution, scaling = "orbitrap") {
    width <- function(m) switch(scaling, orbitrap = m * sqrt(m / 200) / resolution,
                                tof = m / resolution, fticr = m * m / 200 / resolution)
    out <- data.frame(mass = numeric(0), probability = numeric(0), shift = numeric(0))
    for (i in order(-fine$probability, seq_len(nrow(fine)))) {
        d <- abs(fine$mass[i] - out$mass)
        near <- which(d < width(out$mass))
        if (length(near)) {
            c <- near[order(d[near], out$mass[near])][1]
            total <- out$probability[c] + fine$probability[i]
            out$mass[c] <- (out$mass[c] * out$probability[c] +
                                fine$mass[i] * fine$probability[i]) / total
            out$probability[c] <- total
        } else {
            out[nrow(out) + 1L, ] <- fine[i, c("mass", "probability", "shift")]
        }
    }
    out <- out[order(out$mass), ]
    rownames(out) <- NULL
    out
}

# The named count vector of a formula.
oracle_counts <- function(formula) {
    counts <- oracle_parse(formula)
    counts[counts > 0]
}

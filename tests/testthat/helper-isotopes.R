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

# score_isotopes() written out in vectorised R, column by column over all
# centroids at once: the slow reference for the native scoring. It takes
# the candidates as scored_candidates() reads them and the centroids from
# isotope_pattern()'s engine; every step after that is its own.
oracle_scores <- function(candidates, peaks, adduct = "[M+H]+", ppm = 5, rt_tolerance = 0.05,
                          resolution = 70000, intensity_tolerance = 0.3, shortfall = 0.01,
                          noise = NULL, prefer = "ratios",
                          isotopes = Peakweaver::isotopes) {
    observed <- lapply(c(mz = "mz", rt = "rt", intensity = "intensity"),
                       function(column) as.double(peaks[[column]]))
    if (is.null(noise)) {
        noise <- if (length(observed$intensity)) {
            unname(stats::quantile(observed$intensity, 0.01))
        } else {
            0
        }
    }
    given <- Peakweaver:::scored_candidates(candidates, adduct, length(observed$mz))
    found <- Peakweaver:::patterns(given$counts, given$formula, given$adduct, 1e-3, resolution,
                                   "orbitrap", isotopes, 1L)
    n <- nrow(given$counts)
    # The monoisotopic centroid of each candidate: its M.
    mono <- which(found$shift == 0L)
    mono <- mono[!duplicated(found$query[mono])]
    m_mz <- m_p <- rep(NA_real_, n)
    m_mz[found$query[mono]] <- found$ion_mz[mono]
    m_p[found$query[mono]] <- found$probability[mono]
    row <- given$row
    obs_mz <- observed$mz[row]
    obs_rt <- observed$rt[row]
    obs_i <- observed$intensity[row]

    # Every other centroid, looked for beside M.
    others <- !seq_len(nrow(found)) %in% mono
    others <- others & !is.na(m_mz[found$query])
    iso <- lapply(unclass(found)[c("query", "ion_mz", "probability", "shift")], `[`, others)
    c_of <- iso$query
    target <- obs_mz[c_of] + (iso$ion_mz - m_mz[c_of])
    relative <- iso$probability / m_p[c_of]
    expected <- obs_i[c_of] * iso$probability / m_p[c_of]
    hit <- oracle_nearest_peak(observed, target, ppm, obs_rt[c_of], rt_tolerance, row[c_of])
    seen <- ifelse(is.na(hit), NA_real_, observed$intensity[hit])
    counts <- expected >= noise & expected > 0
    weight <- ifelse(counts, (1 - noise / expected) * relative, 0)
    # a peak short of its prediction (a missing one has 0) is credited with
    # up to shortfall times M
    seen0 <- ifelse(is.na(seen), 0, seen)
    credited <- ifelse(seen0 >= expected, seen0,
                       pmin(expected, seen0 + shortfall * obs_i[c_of]))
    factor <- abs(log(credited / expected)) / log1p(intensity_tolerance)
    agreement <- ifelse(credited > 0, pmin(1, pmax(0, 1 - factor / 3)), 0)
    gained <- oracle_rowsum_by(weight * agreement, c_of, n)
    owed <- oracle_rowsum_by(weight, c_of, n)

    # Peaks at 37Cl-35Cl, 81Br-79Br and 34S-32S spacings that no centroid
    # explains.
    ions <- Peakweaver::adducts
    charge <- abs(ions$charge[match(given$adduct, ions$name)])
    unexplained <- numeric(n)
    for (pair in list(c("Cl", 35, 37), c("Br", 79, 81), c("S", 32, 34))) {
        heavy <- isotopes$mass[isotopes$symbol == pair[1] & isotopes$mass_number == pair[3]]
        light <- isotopes$mass[isotopes$symbol == pair[1] & isotopes$mass_number == pair[2]]
        if (length(heavy) != 1L || length(light) != 1L) next
        probe <- obs_mz + (heavy - light) / charge
        explained <- logical(n)
        near <- abs(target - probe[c_of]) <= probe[c_of] * ppm * 1e-6
        explained[unique(c_of[near])] <- TRUE
        at <- oracle_nearest_peak(observed, probe, ppm, obs_rt, rt_tolerance, row)
        extra <- !explained & !is.na(at) & observed$intensity[at] > noise
        unexplained[extra] <- unexplained[extra] + 1 - noise / observed$intensity[at[extra]]
    }

    score <- ifelse(owed + unexplained > 0, gained / (owed + unexplained), 1)
    score[is.na(m_mz)] <- NA_real_
    ratio <- function(k) {
        pick <- which(iso$shift == k)
        pick <- pick[order(iso$query[pick], -iso$probability[pick])]
        pick <- pick[!duplicated(iso$query[pick])]
        out <- rep(NA_real_, n)
        out[iso$query[pick]] <- seen[pick] / expected[pick]
        out
    }
    out <- candidates
    out$isotope_score <- score
    out$isotopes_expected <- as.integer(oracle_rowsum_by(counts, c_of, n))
    out$isotopes_found <- as.integer(oracle_rowsum_by(counts & !is.na(seen), c_of, n))
    out$m1_ratio <- ratio(1L)
    out$m2_ratio <- ratio(2L)
    error <- if (is.numeric(candidates$ppm)) abs(candidates$ppm) else
        abs(obs_mz - m_mz) / m_mz * 1e6
    merit <- score - error / (2 * ppm)
    # candidates out of the ratio ranges after the others, as written out
    # by hand here
    tier <- rep(0L, n)
    if (length(prefer)) {
        ranges <- list(ratios = c(H = 3.1, N = 1.3, O = 1.2, P = 0.3, S = 0.8, F = 1.5,
                                  Cl = 0.8, Br = 0.8, Si = 0.5),
                       ratios_extended = c(H = 6, N = 4, O = 3, P = 2, S = 3, F = 6, Cl = 2,
                                           Br = 2, Si = 1))[[prefer]]
        low_h <- c(ratios = 0.2, ratios_extended = 0.1)[[prefer]]
        for (i in seq_len(n)) {
            f <- given$counts[i, ]
            carbon <- if ("C" %in% names(f)) f[["C"]] else 0
            h <- if ("H" %in% names(f)) f[["H"]] else 0
            ok <- carbon > 0 && h / carbon >= low_h
            for (e in intersect(names(ranges), names(f))) {
                ok <- ok && f[[e]] / carbon <= ranges[[e]]
            }
            tier[i] <- if (isTRUE(ok)) 0L else 1L
        }
    }
    order_in_peak <- order(row, tier, -merit, seq_len(n))
    rank <- integer(n)
    rank[order_in_peak] <- stats::ave(seq_len(n), row[order_in_peak], FUN = seq_along)
    out$rank <- rank
    out <- out[order_in_peak, , drop = FALSE]
    rownames(out) <- NULL
    out
}

# For each m/z `target`, the row of `peaks` (a list of mz, rt, intensity)
# nearest to it in m/z within `ppm` of it and within `rt_tolerance` of
# `rt`, other than the row `self`; NA when there is none. Of two as near,
# the lower row.
oracle_nearest_peak <- function(peaks, target, ppm, rt, rt_tolerance, self) {
    out <- rep(NA_integer_, length(target))
    if (!length(target) || !length(peaks$mz)) return(out)
    by_mz <- order(peaks$mz)
    sorted <- peaks$mz[by_mz]
    width <- target * ppm * 1e-6
    first <- findInterval(target - width, sorted, left.open = TRUE) + 1L
    last <- findInterval(target + width, sorted)
    size <- pmax(0L, last - first + 1L)
    if (!sum(size)) return(out)
    which_target <- rep.int(seq_along(target), size)
    at <- by_mz[sequence(size, from = first)]
    keep <- abs(peaks$rt[at] - rt[which_target]) <= rt_tolerance & at != self[which_target]
    which_target <- which_target[keep]
    at <- at[keep]
    distance <- abs(peaks$mz[at] - target[which_target])
    o <- order(which_target, distance, at)
    first_hit <- o[!duplicated(which_target[o])]
    out[which_target[first_hit]] <- at[first_hit]
    out
}

# Sums of `x` by the groups `group` (whole numbers from 1 to n), 0 for a
# group without values.
oracle_rowsum_by <- function(x, group, n) {
    out <- numeric(n)
    if (length(x)) out[sort(unique(group))] <- rowsum(as.double(x), group)[, 1L]
    out
}

# Random peak lists and candidates for the scoring: `n_peaks` peaks of
# which some carry the centroids of a formula at its M (so that isotope
# peaks are found, at ratios off by random factors), some at the spacing
# of 37Cl or 81Br, some copies at equal m/z (ties), retention times on a
# coarse grid; and 1 to 6 candidates for half of the peaks from `formulas`
# with random adducts (about half of them the peak's own), in random order.
random_scoring_case <- function(seed, n_peaks = 40, formulas = NULL,
                                adducts = c("[M+H]+", "[M+Na]+", "[M+2H]2+", "[M-H]-",
                                            "[M+Cl]-")) {
    set.seed(seed)
    if (is.null(formulas)) {
        formulas <- c("C8H10N4O2", "C10H12ClN3O", "C14H19ClN2O2", "C6H4Br2O", "C9H9Cl2NO3",
                      "C12H8Cl4", "C20H28N4O6S", "C5H5N5", "C17H19ClN2S", "CH2Br2",
                      "C7H5BrO2", "C30H50O2", "C3H7NO2S", "C2H3Cl3", "H2O")
    }
    peaks <- data.frame(mz = numeric(0), rt = numeric(0), intensity = numeric(0),
                        formula = character(0), adduct = character(0))
    while (nrow(peaks) < n_peaks) {
        f <- sample(formulas, 1)
        a <- sample(adducts, 1)
        p <- isotope_pattern(f, adduct = a, resolution = 7e4)
        keep <- p$shift == 0L | stats::runif(nrow(p)) < 0.7
        p <- p[keep, ]
        p <- p[order(p$shift != 0L), ]
        top <- 10^stats::runif(1, 3, 7)
        rt <- round(stats::runif(1, 0, 3), 1)
        peaks <- rbind(peaks, data.frame(
            mz = p$ion_mz * (1 + stats::rnorm(nrow(p), 0, 2e-6)),
            rt = rt + sample(c(0, 0, 0.03, 0.1), nrow(p), replace = TRUE),
            intensity = top * p$probability / p$probability[1] *
                exp(stats::rnorm(nrow(p), 0, 0.3)),
            formula = c(f, rep(NA, nrow(p) - 1L)), adduct = a))
        if (stats::runif(1) < 0.3) {  # a halogen's spacing, unexplained or not
            spacing <- sample(c(1.99704991, 1.9979535), 1)
            peaks <- rbind(peaks, data.frame(mz = p$ion_mz[1] + spacing, rt = rt,
                                             intensity = top * stats::runif(1, 0.1, 1),
                                             formula = NA, adduct = a))
        }
    }
    twins <- sample(nrow(peaks), 3)  # the same m/z at another row
    peaks <- rbind(peaks, transform(peaks[twins, ], intensity = intensity * 0.5))
    peaks <- peaks[sample(nrow(peaks)), ]
    rownames(peaks) <- NULL
    rows <- sample(nrow(peaks), max(1, nrow(peaks) %/% 2))
    each <- sample(1:6, length(rows), replace = TRUE)
    candidates <- data.frame(row = rep(rows, each))
    candidates$formula <- sample(formulas, nrow(candidates), replace = TRUE)
    candidates$adduct <- sample(adducts, nrow(candidates), replace = TRUE)
    # about half of them the formula and adduct that made the peak
    true <- !is.na(peaks$formula[candidates$row]) & stats::runif(nrow(candidates)) < 0.5
    candidates$formula[true] <- peaks$formula[candidates$row[true]]
    candidates$adduct[true] <- peaks$adduct[candidates$row[true]]
    candidates <- candidates[sample(nrow(candidates)), ]
    rownames(candidates) <- NULL
    list(peaks = peaks[c("mz", "rt", "intensity")], candidates = candidates)
}

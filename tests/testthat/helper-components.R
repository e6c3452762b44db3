# A slow, plain-R group_isotopes(): every pair of peaks is compared with
# every shift, and the groups are then formed from that table by the
# documented rules. Returns the columns group_isotopes() adds.
oracle_group_isotopes <- function(peaks, ppm = 3, rt_tolerance = 0.05,
                                  isotopes = c("13C", "15N", "34S", "37Cl", "81Br", "18O",
                                               "41K"),
                                  charges = 1:2, intensity_tolerance = 0.5,
                                  elements = c(C = 100, H = 200, N = 20, O = 30, P = 5,
                                               S = 5, Cl = 5, Br = 3, K = 1)) {
    shifts <- Peakweaver:::isotope_shifts(isotopes, elements)
    mz <- peaks$mz
    rt <- peaks$rt
    intensity <- peaks$intensity
    n <- length(mz)
    # every count of the element that explains the ratio, for shift s
    counts <- function(ratio, s, mass) {
        largest <- min(shifts$limit[s], floor(mass / shifts$light_mass[s]))
        k <- shifts$copies[s]
        if (largest < k) return(integer())
        m <- k:largest
        expected <- choose(m, k) * shifts$rho[s]^k
        if (shifts$with_carbon[s]) {
            carbon <- shifts[shifts$label == "13C", ]
            c <- seq_len(min(carbon$limit, floor(mass / carbon$light_mass)))
            # every pair of counts (m, c)
            expected <- outer(expected, c * carbon$rho)
            fits <- ratio >= expected * (1 - intensity_tolerance) &
                ratio <= expected * (1 + intensity_tolerance)
            return(m[rowSums(fits) > 0])
        }
        m[ratio >= expected * (1 - intensity_tolerance) &
              ratio <= expected * (1 + intensity_tolerance)]
    }
    usable <- is.finite(mz) & is.finite(intensity) & intensity > 0 & is.finite(rt)
    # error[p, q, s, z]: ppm error of q as shift s of p at charge z, or NA
    error <- array(NA_real_, c(n, n, nrow(shifts), length(charges)))
    for (p in which(usable)) for (q in which(usable)) {
        if (p == q || !(abs(rt[q] - rt[p]) <= rt_tolerance)) next
        for (s in seq_len(nrow(shifts))) for (iz in seq_along(charges)) {
            z <- charges[iz]
            expected <- mz[p] + shifts$delta[s] / z
            # each m/z within ppm of itself: the spacing within both windows
            if (abs(mz[q] - expected) > ppm * mz[p] / 1e6 + ppm * mz[q] / 1e6) next
            if (length(counts(intensity[q] / intensity[p], s, mz[p] * z)) == 0L) next
            error[p, q, s, iz] <- (mz[q] - expected) / expected * 1e6
        }
    }
    out <- list(isotope_group = rep(NA_integer_, n), isotope_role = rep(NA_character_, n),
                charge = rep(NA_integer_, n), parent = rep(NA_integer_, n),
                ppm = rep(NA_real_, n), carbon_min = rep(NA_integer_, n),
                carbon_max = rep(NA_integer_, n), ambiguous = rep(NA, n))
    claimed <- rep(FALSE, n)
    groups <- 0L
    for (p in which(usable)[order(mz[usable], which(usable))]) {
        if (claimed[p]) next
        best <- NULL
        for (iz in seq_along(charges)) {
            found <- rep(NA_integer_, nrow(shifts))
            for (s in order(round(shifts$delta), seq_len(nrow(shifts)))) {
                # open: a peak taken at the nominal spacing of the shift required
                nominal <- round(shifts$delta)
                taken <- nominal[!is.na(found)]
                required <- shifts$requires_shift + 1L
                open <- required == 0L | nominal[pmax(required, 1L)] %in% taken
                if (!open[s]) next
                candidates <- which(!claimed & !is.na(error[p, , s, iz]))
                # only those whose best explanation is s, among the open shifts
                candidates <- Filter(function(q) {
                    e <- abs(error[p, q, , iz])
                    e[!open] <- NA
                    which(e == min(e, na.rm = TRUE))[1] == s
                }, candidates)
                if (length(candidates) == 0L) next
                e <- abs(error[p, candidates, s, iz])
                found[s] <- candidates[order(e, candidates)][1]
            }
            if (is.null(best) || sum(!is.na(found)) > sum(!is.na(best$found))) {
                best <- list(found = found, iz = iz)
            }
        }
        if (sum(!is.na(best$found)) == 0L) next
        groups <- groups + 1L
        members <- c(p, best$found[!is.na(best$found)])
        claimed[members] <- TRUE
        carbon <- integer()
        s13 <- match("13C", shifts$label)
        if (!is.na(s13) && !is.na(best$found[s13])) {
            carbon <- counts(intensity[best$found[s13]] / intensity[p], s13,
                             mz[p] * charges[best$iz])
        }
        out$isotope_group[members] <- groups
        out$charge[members] <- charges[best$iz]
        out$parent[members] <- p
        out$isotope_role[p] <- "M"
        out$ambiguous[members] <- FALSE
        if (length(carbon) > 0L) {
            out$carbon_min[members] <- min(carbon)
            out$carbon_max[members] <- max(carbon)
        }
        for (s in which(!is.na(best$found))) {
            q <- best$found[s]
            out$isotope_role[q] <- shifts$label[s]
            out$ppm[q] <- error[p, q, s, best$iz]
            out$ambiguous[q] <- sum(!is.na(error[p, q, , best$iz])) > 1L
        }
    }
    out
}

# Peaks of the isotope patterns of `formulas` as ions of `adduct`, at
# retention times `rt`, intensities scaled to `height`; `shift` labels the
# pattern's peaks by nominal mass shift.
pattern_peaks <- function(formulas, adduct = "[M+H]+", rt = 5, height = 1e5,
                          threshold = 0.01) {
    pattern <- isotope_pattern(formulas, adduct = adduct, threshold = threshold)
    data.frame(mz = pattern$ion_mz, intensity = height * pattern$abundance,
               rt = rep(rt, length.out = length(formulas))[pattern$query],
               formula = pattern$formula, shift = pattern$shift)
}

# A slow, plain-R group_adducts(): the neutral mass of every peak under
# every adduct, every pair of readings compared, then the candidate groups
# taken by the documented rules. Returns the columns group_adducts() adds.
oracle_group_adducts <- function(peaks, adducts = c("[M+H]+", "[M+Na]+", "[M+K]+",
                                                    "[M+NH4]+", "[2M+H]+"),
                                 ppm = 3, rt_tolerance = 0.05) {
    ions <- Peakweaver::adducts[match(adducts, Peakweaver::adducts$name), ]
    n <- nrow(peaks)
    usable <- is.finite(peaks$mz) & is.finite(peaks$rt)
    mass <- outer(peaks$mz, seq_along(adducts), function(mz, a) {
        (abs(ions$charge[a]) * mz - ions$mass_shift[a]) / ions$n_molecules[a]
    })
    candidates <- list()
    partner <- matrix(FALSE, n, length(adducts))
    for (i in which(usable)) for (a in seq_along(adducts)) {
        members <- rep(NA_integer_, length(adducts))
        members[a] <- i
        errors <- c()
        for (b in seq_along(adducts)[-a]) {
            error <- abs(mass[, b] - mass[i, a]) / mass[i, a] * 1e6
            half <- ppm * mass[i, a] / 1e6
            fits <- which(usable & seq_len(n) != i & abs(peaks$rt - peaks$rt[i]) <= rt_tolerance &
                              mass[, b] >= mass[i, a] - half & mass[, b] <= mass[i, a] + half &
                              !seq_len(n) %in% members[seq_len(b - 1L)])
            if (length(fits) == 0L) next
            best <- fits[order(error[fits], fits)][1]
            members[b] <- best
            errors <- c(errors, error[best])
        }
        if (length(errors) == 0L) next
        partner[i, a] <- TRUE
        candidates[[length(candidates) + 1L]] <- list(
            members = members, count = sum(!is.na(members)),
            error = Reduce(`+`, errors) / length(errors), mass = mass[i, a], anchor = i,
            adduct = a)
    }
    out <- list(adduct_group = rep(NA_integer_, n), adduct = rep(NA_character_, n),
                neutral_mass = rep(NA_real_, n),
                alternatives = ifelse(usable, 0L, NA_integer_))
    if (length(candidates) > 0L) {
        key <- function(field) vapply(candidates, function(c) as.double(c[[field]]), 0)
        ranked <- candidates[order(-key("count"), key("error"), key("mass"), key("anchor"),
                                   key("adduct"))]
        in_group <- rep(FALSE, n)
        groups <- list()
        for (c in ranked) {
            if (in_group[c$anchor]) next
            free <- which(!is.na(c$members) & !in_group[pmax(c$members, 1L)])
            if (length(free) < 2L) next
            rows <- c$members[free]
            in_group[rows] <- TRUE
            groups[[length(groups) + 1L]] <- list(rows = rows, adducts = free,
                                                  mass = mean(mass[cbind(rows, free)]))
        }
        masses <- vapply(groups, function(g) g$mass, 0)
        for (k in seq_along(groups)) {
            g <- groups[[order(masses)[k]]]
            out$adduct_group[g$rows] <- k
            out$adduct[g$rows] <- adducts[g$adducts]
            out$neutral_mass[g$rows] <- g$mass
        }
    }
    own <- cbind(seq_len(n), match(out$adduct, adducts))
    out$alternatives <- as.integer(rowSums(partner) -
                                       ifelse(is.na(own[, 2]), FALSE, partner[own]))
    out$alternatives[!usable] <- NA_integer_
    out
}

# A simulated peak list with known components, mixed into effluent_peaks:
# `compounds` formulas, each as [M+H]+ and one or two other adducts, their
# isotope patterns centroided at a resolving power of 70,000, intensities
# with 10 % noise, m/z with up to `mz_noise` ppm error, peaks below the
# smallest intensity of effluent_peaks (its detection limit) removed,
# retention times spread over 1 to 20 min. Columns of the truth: `ion`
# (compound and adduct), `compound`, `adduct`, `shift` (nominal, 0 for the
# monoisotopic peak) and `relative` (abundance over the ion's monoisotopic
# peak); NA for the effluent peaks.
simulated_components <- function(compounds = 60, mz_noise = 2, seed = 1) {
    set.seed(seed)
    formulas <- unique(c(Peakweaver::micropollutants$formula,
                         "C6H4Cl2", "C12H8Cl2O", "C9H7Br2N", "C10H15BrS", "C7H5Cl3O",
                         "C14H9Cl5", "C13H11BrN2O", "C15H22N2O3S"))
    formulas <- sample(formulas, min(compounds, length(formulas)))
    others <- c("[M+Na]+", "[M+K]+", "[M+NH4]+")
    ions <- do.call(rbind, lapply(seq_along(formulas), function(i) {
        extra <- sample(others, sample(1:2, 1))
        data.frame(compound = i, formula = formulas[i], adduct = c("[M+H]+", extra),
                   height = 10^runif(1, 5, 7) * c(1, runif(length(extra), 0.2, 0.8)))
    }))
    rt <- runif(length(formulas), 1, 20)
    pattern <- isotope_pattern(ions$formula, adduct = ions$adduct, threshold = 1e-3,
                               resolution = 70000)
    mono <- pattern$abundance[pattern$shift == 0][match(pattern$query,
                                                        pattern$query[pattern$shift == 0])]
    simulated <- data.frame(
        mz = pattern$ion_mz * (1 + runif(nrow(pattern), -mz_noise, mz_noise) / 1e6),
        intensity = ions$height[pattern$query] * pattern$abundance / mono *
            (1 + stats::rnorm(nrow(pattern), sd = 0.1)),
        rt = rt[ions$compound[pattern$query]] + runif(nrow(pattern), -0.005, 0.005),
        ion = pattern$query, compound = ions$compound[pattern$query],
        adduct_truth = ions$adduct[pattern$query], shift = pattern$shift,
        relative = pattern$abundance / mono)
    simulated <- simulated[simulated$intensity >= min(effluent_peaks$intensity), ]
    background <- data.frame(effluent_peaks, ion = NA, compound = NA, adduct_truth = NA,
                             shift = NA, relative = NA)
    peaks <- rbind(background, simulated)
    peaks[sample(nrow(peaks)), ]
}

# Precision and recall of the isotope and adduct assignments of
# find_components() (`found`) on a simulated_components() list.
# Isotopes: a simulated isotopologue of at least `floor` of its ion's
# monoisotopic peak is found when it is put under that peak (recall); of the
# isotopologue roles given to such a peak or under a simulated parent, the
# right ones (precision). Adducts: a simulated monoisotopic ion is right
# when it has its own adduct in a group whose members are all ions of its
# compound, two or more (recall: of the ions of compounds with two or more
# ions in the list; precision: of the grouped peaks in groups that hold a
# simulated ion).
component_scores <- function(peaks, found, floor = 0.05) {
    p <- found$peaks
    sim <- !is.na(peaks$ion)
    mono <- sim & peaks$shift == 0
    truth_parent <- which(mono)[match(peaks$ion, peaks$ion[mono])]
    strong <- sim & peaks$shift > 0 & peaks$relative >= floor & !is.na(truth_parent)
    m <- which(p$isotope_role %in% "M")
    parent <- m[match(p$isotope_group, p$isotope_group[m])]
    isotopologue <- !is.na(p$isotope_role) & p$isotope_role != "M"
    right_parent <- isotopologue & !is.na(truth_parent) & parent == truth_parent
    judged <- isotopologue & (strong | (!sim & mono[parent]))
    group <- p$adduct_group
    compound_of <- function(rows) unique(peaks$compound[rows])
    ion <- is.na(p$isotope_role) | p$isotope_role == "M"
    members <- split(which(ion), factor(group[ion]))
    pure <- vapply(members, function(rows) {
        length(rows) >= 2L && all(mono[rows]) && length(compound_of(rows)) == 1L
    }, TRUE)
    adduct_right <- mono & !is.na(group) & pure[as.character(group)] %in% TRUE &
        p$adduct == peaks$adduct_truth
    partnered <- mono & ave(as.integer(mono), peaks$compound, FUN = sum) >= 2
    held <- ion & !is.na(group) & group %in% group[mono]
    list(isotope_recall = mean(right_parent[strong]),
         isotope_precision = mean(right_parent[judged]),
         adduct_recall = mean(adduct_right[partnered]),
         adduct_precision = mean(adduct_right[held]))
}

# The in-source loss pairs of find_components() as an R reference: for each
# fragment (a donor ion), its best precursor among the ions (mz, rt,
# intensity, charge), through keys of (rt bin, m/z) searched with
# findInterval(), then the exact tests, then order() and duplicated(): a
# data frame of parent, child, loss and error by child, as .loss_pairs()
# gives it.
oracle_loss_pairs <- function(mz, rt, intensity, charge, donor, loss_mass, ppm,
                              rt_tolerance) {
    bin <- if (rt_tolerance == 0) {
        match(rt, sort(unique(rt)))
    } else if (is.finite(rt_tolerance)) {
        floor(rt / rt_tolerance)
    } else {
        numeric(length(rt))
    }
    offsets <- if (rt_tolerance > 0 && is.finite(rt_tolerance)) -1:1 else 0
    donor <- donor[!is.na(bin[donor])]
    scale <- 2^ceiling(log2(max(c(mz[donor], 1)) + 1))
    key <- (bin[donor] - min(c(bin[donor], 0))) * scale + mz[donor]
    low_bin <- min(c(bin[donor], 0))
    donor <- donor[order(key)]
    key <- sort(key)
    slack <- 4 * .Machine$double.eps * max(c(abs(key), 1))
    pairs <- lapply(seq_along(loss_mass), function(l) {
        target <- mz - loss_mass[[l]] / charge
        window <- ppm * (mz + target) / 1e6
        found <- lapply(offsets, function(o) {
            base <- (bin + o - low_bin) * scale
            lo <- findInterval(base + target - window - slack, key, left.open = TRUE)
            hi <- findInterval(base + target + window + slack, key)
            n <- pmax(hi - lo, 0L)
            n[is.na(n)] <- 0L
            list(parent = rep(seq_along(mz), n),
                 child = donor[sequence(n[n > 0], lo[n > 0] + 1L)])
        })
        parent <- unlist(lapply(found, `[[`, "parent"))
        child <- unlist(lapply(found, `[[`, "child"))
        error <- abs(mz[child] - target[parent])
        fits <- error <= window[parent]
        data.frame(parent = parent[fits], child = child[fits], loss = rep(l, sum(fits)),
                   error = error[fits])
    })
    pairs <- do.call(rbind, pairs)
    keep <- pairs$parent != pairs$child &
        abs(rt[pairs$child] - rt[pairs$parent]) <= rt_tolerance &
        intensity[pairs$child] < intensity[pairs$parent]
    pairs <- pairs[which(keep), ]
    pairs <- pairs[order(pairs$child, pairs$error, -intensity[pairs$parent]), ]
    pairs <- pairs[!duplicated(pairs$child), ]
    rownames(pairs) <- NULL
    pairs
}

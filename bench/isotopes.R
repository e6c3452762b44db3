# isotope_pattern() against the peers, on 1,000 realistic formulas (116 to
# 821 Da, about 38 % with Cl or Br: the micropollutants and candidates of
# find_formulas() for effluent peaks):
#   1. fine structure at 1e-3 of the most abundant isotopologue, neutral
#      molecules: IsoSpecR's IsoSpecify() (threshold relative to the highest
#      peak, algo = 3) and enviPat's isopattern(), each given our isotope
#      table;
#   2. centroids of [M+H]+ at a resolving power of 70,000: enviPat's
#      isopattern() + envelope() + vdetect(), against ours with a constant
#      resolving power ("tof", as envelope() has it);
#   3. 2 threads against 1 on 100,000 formulas;
#   4. score_isotopes() on every candidate of find_formulas(effluent_peaks$mz,
#      3), against the search itself, and on 2 threads against 1 (medians of
#      the ratios of 21 alternating pairs);
#   5. ranking quality on the 48 suspect hits of effluent_peaks: how often
#      the true formula is first or in the top 3 by score_isotopes(), by
#      |ppm| alone, by enviGCMS's cosine and by rcdk's (CDK's)
#      IsotopePatternSimilarity (each skipped, saying why, when not
#      installed), and the hits where score_isotopes() loses.
# Agreement is checked first: the same isotopologues within 1e-6 Da and
# 1e-6 in relative abundance. Run from the package root after installing:
#   Rscript bench/isotopes.R
library(Peakweaver)
suppressPackageStartupMessages({
    library(IsoSpecR)
    library(enviPat)
})
source("bench/common.R")

# The formulas: halogenated and other candidates of effluent peaks, plus the
# micropollutants.
set.seed(42)
peaks <- effluent_peaks$mz[effluent_peaks$mz > 117 & effluent_peaks$mz < 822]
# a quarter of the peaks above m/z 600, where the patterns are widest
found <- find_formulas(c(sample(peaks, 300), sample(peaks[peaks > 600], 100)), 2,
                       progress = FALSE,
                       elements = c(C = 50, H = 100, N = 8, O = 12, P = 2, S = 3, Cl = 4,
                                    Br = 2))
candidates <- unique(found$formula)
halogenated <- grepl("Cl|Br", candidates)
n_other <- 1000 - 380 - nrow(micropollutants)
formulas <- c(sample(candidates[halogenated], 380), sample(candidates[!halogenated], n_other),
              micropollutants$formula)
masses <- formula_mass(formulas)
cat(sprintf("%d formulas, %.0f to %.0f Da, %.0f %% with Cl or Br\n\n", length(formulas),
            min(masses), max(masses), 100 * mean(grepl("Cl|Br", formulas))))
counts <- parse_formula(formulas)

# Our isotope table in the peers' format (both read enviPat's columns);
# enviPat's with ours in place of its own rows for these elements.
isospec_table <- data.frame(element = isotopes$symbol,
                            isotope = paste0(isotopes$mass_number, isotopes$symbol),
                            mass = isotopes$mass, abundance = isotopes$abundance, ratioC = 0L)
data("isotopes", package = "enviPat", envir = environment(), overwrite = TRUE)
envipat_table <- get("isotopes", envir = environment())
rm(isotopes)
envipat_table <- rbind(
    envipat_table[!envipat_table$element %in% Peakweaver::isotopes$symbol, ],
    data.frame(element = Peakweaver::isotopes$symbol,
               isotope = paste0(Peakweaver::isotopes$mass_number, Peakweaver::isotopes$symbol),
               mass = Peakweaver::isotopes$mass, abundance = Peakweaver::isotopes$abundance,
               ratioC = 0L))

ours_fine <- function() isotope_pattern(counts, threshold = 1e-3)
isospec_fine <- function() {
    lapply(seq_along(formulas), function(i) {
        molecule <- counts[i, counts[i, ] > 0]
        IsoSpecify(molecule, 1e-3, isotopes = isospec_table, algo = 3)
    })
}
envipat_fine <- function() {
    isopattern(envipat_table, formulas, threshold = 0.1, charge = FALSE, verbose = FALSE)
}

# Peaks of one formula as (mass, relative abundance), by mass.
as_peaks <- function(mass, abundance) {
    o <- order(mass)
    data.frame(mass = mass[o], abundance = abundance[o] / max(abundance))
}
# Formulas whose peaks differ: another number, or masses or relative
# abundances more than 1e-6 apart.
disagreeing <- function(ours, theirs) {
    bad <- integer(0)
    for (i in seq_along(theirs)) {
        mine <- ours[ours$query == i, ]
        a <- as_peaks(mine$ion_mz, mine$abundance)
        b <- theirs[[i]]
        if (nrow(a) != nrow(b) || max(abs(a$mass - b$mass)) > 1e-6 ||
            max(abs(a$abundance - b$abundance)) > 1e-6) {
            bad <- c(bad, i)
        }
    }
    bad
}

fine <- ours_fine()
isospec <- lapply(isospec_fine(), function(m) as_peaks(m[, "mass"], m[, "prob"]))
envipat <- lapply(envipat_fine(), function(m) as_peaks(m[, "m/z"], m[, "abundance"]))
bad_isospec <- disagreeing(fine, isospec)
bad_envipat <- disagreeing(fine, envipat)
cat(sprintf("fine structure: %d peaks; differ from IsoSpecR in %d formulas, from enviPat in %d\n",
            nrow(fine), length(bad_isospec), length(bad_envipat)))
for (i in head(union(bad_isospec, bad_envipat), 3)) {
    cat(formulas[i], "\n")
    mine <- fine[fine$query == i, ]
    print(list(ours = as_peaks(mine$ion_mz, mine$abundance), IsoSpecR = isospec[[i]],
               enviPat = envipat[[i]]))
}
stopifnot(length(bad_isospec) <= 10, length(bad_envipat) <= 10)

# Each run makes 10 calls, so that ours lasts well above the clock's
# millisecond.
ten <- function(route) function() for (i in 1:10) route()
fine_times <- time_alternately(list(isotope_pattern = ten(ours_fine), IsoSpecR = ten(isospec_fine),
                                   enviPat = ten(envipat_fine)), reps = 11)
print_bench(fine_times, peer = "enviPat",
            title = "fine structure at 1e-3, 1,000 formulas, 10 calls, 1 thread")
per_formula <- apply(fine_times, 2, median) / (10 * length(formulas)) * 1e6
cat(sprintf(paste0("per formula: isotope_pattern %.2f us, IsoSpecR %.1f us (%.0fx ours), ",
                   "enviPat %.1f us (%.0fx ours)\n\n"),
            per_formula[["isotope_pattern"]], per_formula[["IsoSpecR"]],
            per_formula[["IsoSpecR"]] / per_formula[["isotope_pattern"]],
            per_formula[["enviPat"]], per_formula[["enviPat"]] / per_formula[["isotope_pattern"]]))

# 2. Centroids of [M+H]+ at 70,000; first, the ions' fine structure, with
# the added proton's isotopes and the electron.
ion_counts <- counts
ion_counts[, "H"] <- ion_counts[, "H"] + 1L
ions <- format_formula(ion_counts)
ion_fine <- isotope_pattern(counts, adduct = "[M+H]+", threshold = 1e-3)
envipat_ions <- lapply(isopattern(envipat_table, ions, threshold = 0.1, charge = 1,
                                  verbose = FALSE),
                       function(m) as_peaks(m[, "m/z"], m[, "abundance"]))
bad_ions <- disagreeing(ion_fine, envipat_ions)
cat(sprintf("fine structure of [M+H]+: differs from enviPat (charge = 1) in %d formulas\n\n",
            length(bad_ions)))
stopifnot(length(bad_ions) <= 10)
ours_centroid <- function() {
    isotope_pattern(counts, adduct = "[M+H]+", threshold = 1e-3, resolution = 7e4,
                    resolution_scaling = "tof")
}
envipat_centroid <- function() {
    pattern <- isopattern(envipat_table, ions, threshold = 0.1, charge = 1, verbose = FALSE)
    profiles <- envelope(pattern, resolution = 7e4, verbose = FALSE)
    vdetect(profiles, detect = "centroid", plotit = FALSE, verbose = FALSE)
}
centroids <- ours_centroid()
theirs <- lapply(envipat_centroid(), function(m) {
    m <- m[m[, 2] >= 0.1 * max(m[, 2]) / 100, , drop = FALSE]
    as_peaks(m[, 1], m[, 2])
})
# The two centroid rules differ (enviPat finds the maxima of a sampled
# profile, ours merges isotopologues closer than a peak width), so compare
# the centroids of at least 1 % relative abundance: how many of enviPat's
# have one of ours within 2 ppm, and how far apart they are.
matched <- do.call(rbind, lapply(seq_along(theirs), function(i) {
    mine <- centroids[centroids$query == i, ]
    big <- theirs[[i]][theirs[[i]]$abundance >= 0.01, ]
    nearest <- vapply(big$mass, function(m) which.min(abs(mine$ion_mz - m)), 1L)
    data.frame(ppm = abs(mine$ion_mz[nearest] - big$mass) / big$mass * 1e6,
               abundance = abs(mine$abundance[nearest] - big$abundance))
}))
close <- matched$ppm <= 2
cat(sprintf(paste0("centroids: %d; the same number as enviPat in %d of %d formulas; of ",
                   "enviPat's %d centroids of 1 %% or more, %.1f %% have one of ours within ",
                   "2 ppm (median %.2g ppm, relative abundances within %.2g at the median, ",
                   "%.2g at most)\n\n"),
            nrow(centroids), sum(vapply(seq_along(theirs), function(i) {
                sum(centroids$query == i) == nrow(theirs[[i]])
            }, TRUE)), length(theirs), nrow(matched), 100 * mean(close),
            median(matched$ppm[close]), median(matched$abundance[close]),
            max(matched$abundance[close])))
# Ours is timed over 10 calls, as one lasts a few clock ticks, and given per
# call.
centroid_times <- time_alternately(list(isotope_pattern = ten(ours_centroid),
                                        enviPat = envipat_centroid), reps = 11)
centroid_times[, "isotope_pattern"] <- centroid_times[, "isotope_pattern"] / 10
print_bench(centroid_times, peer = "enviPat",
            title = "centroids of [M+H]+ at 70,000, 1,000 formulas, 1 thread (ours per call of 10)")
per_formula <- apply(centroid_times, 2, median) / length(formulas) * 1e6
cat(sprintf("per formula: isotope_pattern %.2f us, enviPat %.0f us (%.0fx ours)\n\n",
            per_formula[["isotope_pattern"]], per_formula[["enviPat"]],
            per_formula[["enviPat"]] / per_formula[["isotope_pattern"]]))

# 3. Threads, on 100 times the formulas.
many <- counts[rep(seq_len(nrow(counts)), 100), ]
stopifnot(identical(isotope_pattern(many, threads = 2), isotope_pattern(many, threads = 1)))
print_bench(time_alternately(list(threads_1 = function() isotope_pattern(many, threads = 1),
                                  threads_2 = function() isotope_pattern(many, threads = 2)),
                             reps = 5),
            peer = "threads_1", title = "fine structure at 1e-3, 100,000 formulas")

# 4. Scoring every candidate of the effluent peaks, against the search that
# found them and on 2 threads against 1: 21 pairs, each run once per pair
# (which goes first alternates), and the median of the per-pair ratios, which
# drifts of a shared machine's load touch less than a ratio of medians.
paired_ratio <- function(numerator, denominator, pairs = 21) {
    ratio <- numeric(pairs)
    for (i in seq_len(pairs)) {
        if (i %% 2L) {
            top <- elapsed(numerator)
            bottom <- elapsed(denominator)
        } else {
            bottom <- elapsed(denominator)
            top <- elapsed(numerator)
        }
        ratio[i] <- top / bottom
    }
    ratio
}
search <- function() find_formulas(effluent_peaks$mz, 3, progress = FALSE, threads = 1)
candidates <- search()
score <- function(threads) score_isotopes(candidates, effluent_peaks, threads = threads)
stopifnot(identical(score(1), score(2)))
caffeine <- score(1)
caffeine <- caffeine[caffeine$query == which.min(abs(effluent_peaks$mz - 195.087652)), ]
cat(sprintf("%d candidates; caffeine's peak: first %s (rank %d), M+1 ratio %.3f\n\n",
            nrow(candidates), caffeine$formula[1], caffeine$rank[1], caffeine$m1_ratio[1]))
print_bench(time_alternately(list(find_formulas = search,
                                  score_1_thread = function() score(1),
                                  score_2_threads = function() score(2)), reps = 5),
            peer = "find_formulas",
            title = "score_isotopes() on all candidates of find_formulas(effluent_peaks$mz, 3)")
vs_search <- paired_ratio(function() score(1), search)
vs_one <- paired_ratio(function() score(1), function() score(2))
cat(sprintf(paste0("21 alternating pairs: scoring / search (1 thread each) median %.2f ",
                   "(quartiles %.2f, %.2f); 1 thread / 2 threads median %.2f ",
                   "(quartiles %.2f, %.2f)\n%s\n"),
            median(vs_search), quantile(vs_search, 0.25), quantile(vs_search, 0.75),
            median(vs_one), quantile(vs_one, 0.25), quantile(vs_one, 0.75), machine_line()))
print_cores(function() score(1))
cat("\n")

# 5. Ranking: the suspects of `micropollutants` found in effluent_peaks as
# [M+H]+ within 3 ppm; for each hit, the candidates of find_formulas() with
# C H N O P S, Cl 5, Br 3 and F 6, ranked by score_isotopes(), by |ppm|
# alone, and by the isotope pattern similarity of enviGCMS (cosine, its
# scoreIsotopes()) and of rcdk (CDK's IsotopePatternSimilarity), each given
# the same predicted centroids (ours, 70,000) and the observed peaks within
# 0.05 min and 6 Da above M; ties of a peer's score go by |ppm|.
hits <- do.call(rbind, lapply(seq_len(nrow(micropollutants)), function(i) {
    at <- which(abs(effluent_peaks$mz - micropollutants$mz[i]) / micropollutants$mz[i] * 1e6 <= 3)
    if (length(at)) data.frame(peak = at, formula = micropollutants$formula[i])
}))
ranked <- find_formulas(effluent_peaks$mz[hits$peak], 3, progress = FALSE,
                        elements = c(C = 100, H = 200, N = 20, O = 30, P = 5, S = 5, Cl = 5,
                                     Br = 3, F = 6))
ranked$query <- hits$peak[ranked$query]
ranked <- unique(ranked)
ranked <- score_isotopes(ranked, effluent_peaks)
predicted <- isotope_pattern(as.matrix(ranked[intersect(names(ranked), isotopes$symbol)]),
                             adduct = "[M+H]+", resolution = 7e4)
predicted <- split(data.frame(mz = predicted$ion_mz, abundance = predicted$abundance),
                   predicted$query)
observed_near <- function(peak) {
    p <- effluent_peaks
    keep <- abs(p$rt - p$rt[peak]) <= 0.05 & p$mz >= p$mz[peak] * (1 - 5e-6) &
        p$mz <= p$mz[peak] + 6
    p[keep, c("mz", "intensity")]
}
peers <- list()
if (requireNamespace("enviGCMS", quietly = TRUE)) {
    peers$enviGCMS_cosine <- function(obs, theo) {
        enviGCMS::scoreIsotopes(obs$mz, obs$intensity, theo$mz, theo$abundance,
                                tolerance = 5, ppm = TRUE)$cosine
    }
} else {
    cat("enviGCMS is not installed: its cosine score is skipped (bash tools/install-deps.sh --bench)\n")
}
if (requireNamespace("rcdk", quietly = TRUE) && requireNamespace("rJava", quietly = TRUE)) {
    suppressMessages(loadNamespace("rcdk"))
    cdk_pattern <- function(mz, intensity) {
        p <- rJava::.jnew("org/openscience/cdk/formula/IsotopePattern")
        o <- order(-intensity)
        for (i in o) {
            p$addIsotope(rJava::.jnew("org/openscience/cdk/formula/IsotopeContainer",
                                      as.double(mz[i]), as.double(intensity[i] / max(intensity))))
        }
        p$setMonoIsotope(p$getIsotope(0L))
        p
    }
    similarity <- rJava::.jnew("org/openscience/cdk/formula/IsotopePatternSimilarity")
    similarity$seTolerance(0.005)
    peers$rcdk_similarity <- function(obs, theo) {
        rcdk::compare.isotope.pattern(cdk_pattern(obs$mz, obs$intensity),
                                      cdk_pattern(theo$mz, theo$abundance), similarity)
    }
} else {
    cat("rcdk is not installed: its IsotopePatternSimilarity is skipped (bash tools/install-deps.sh --bench)\n")
}
rank_of <- function(merit) {
    # rank within each peak, higher merit first, then lower |ppm|
    o <- order(ranked$query, -merit, abs(ranked$ppm))
    r <- integer(nrow(ranked))
    r[o] <- stats::ave(seq_along(o), ranked$query[o], FUN = seq_along)
    r
}
ranks <- list(isotope_score = ranked$rank, abs_ppm = rank_of(-abs(ranked$ppm)))
for (name in names(peers)) {
    merit <- vapply(seq_len(nrow(ranked)), function(i) {
        theo <- predicted[[as.character(i)]]
        score <- peers[[name]](observed_near(ranked$query[i]), theo)
        if (is.finite(score)) score else -Inf
    }, 0)
    ranks[[name]] <- rank_of(merit)
}
true_row <- vapply(seq_len(nrow(hits)), function(h) {
    which(ranked$query == hits$peak[h] & ranked$formula == hits$formula[h])[1]
}, 1L)
table <- data.frame(score = names(ranks),
                    first = vapply(ranks, function(r) sum(r[true_row] == 1L), 1L),
                    top_3 = vapply(ranks, function(r) sum(r[true_row] <= 3L), 1L),
                    row.names = NULL)
cat(sprintf("ranking: %d hits of %d suspects, %d candidates; the true formula first / in the top 3\n",
            nrow(hits), length(unique(hits$formula)), nrow(ranked)))
print(table, row.names = FALSE)
options(width = 200)
cat("\nwhere score_isotopes() loses (the true formula not first):\n")
lost <- which(ranks$isotope_score[true_row] > 1L)
print(do.call(rbind, lapply(lost, function(h) {
    mine <- ranked[ranked$query == hits$peak[h], ]
    t <- which(mine$formula == hits$formula[h])
    data.frame(peak = hits$peak[h], intensity = effluent_peaks$intensity[hits$peak[h]],
               true = hits$formula[h], rank = mine$rank[t], of = nrow(mine),
               score = round(mine$isotope_score[t], 2), found = sprintf("%d/%d",
               mine$isotopes_found[t], mine$isotopes_expected[t]), ppm = round(mine$ppm[t], 2),
               m1_ratio = round(mine$m1_ratio[t], 2), winner = mine$formula[1],
               winner_score = round(mine$isotope_score[1], 2), winner_ppm = round(mine$ppm[1], 2))
})), row.names = FALSE)

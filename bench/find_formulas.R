# find_formulas() against the other routes to candidate formulas:
#   1. an R loop over brute_force_const() with the RDBE filter in R (the
#      vignette's route), on the whole effluent peak list, [M+H]+,
#      C40 H80 N10 O15 P2 S3, 3 ppm, rule "rdbe": 2 threads; and 2 threads
#      against 1 there and at find_formulas()'s default limits (medians of
#      per-pair ratios over 21 alternating pairs);
#   2. rcdk's generate.formula() on 200 peaks, same elements, limits and
#      window, RDBE filter in R (per mass);
#   3. enviGCMS's getformula() on the whole list, same threads, elements,
#      limits and window, its own rules off;
#   4. single masses of 150 to 1500 Da, C H N O P S with find_formulas()'s
#      default limits, 5 ppm, no rules, against a plain nested-loop
#      enumerator in C++ that solves the last element (H) directly.
# Each comparison checks the formulas found first. Run from the package root
# after installing: Rscript bench/find_formulas.R
library(Peakweaver)
source("bench/common.R")

mz <- effluent_peaks$mz
limits <- c(C = 40, H = 80, N = 10, O = 15, P = 2, S = 3)
ppm <- 3
symbols <- names(limits)
unit <- elements$mass[match(symbols, elements$symbol)]
valence <- elements$valence[match(symbols, elements$symbol)]
names(unit) <- symbols

ours <- function(values, threads) {
    find_formulas(values, ppm, limits, threads = threads, progress = FALSE)
}

# Hill-order strings of count rows, for comparing formula sets.
key <- function(query, counts) paste(query, format_formula(counts[, symbols, drop = FALSE]))

# 1. The vignette's route: brute_force_const() per peak, H last, the window
# taken on the neutral mass, then the RDBE filter in R. Its walk sets the
# last count to the nearest one only, so where two H counts fit it reports
# one; at 3 ppm that never happens below 160,000 Da, so the sets agree.
bf_order <- c("C", "N", "O", "P", "S", "H")
r_loop <- function(values) {
    out <- vector("list", length(values))
    for (i in seq_along(values)) {
        found <- brute_force_const(neutral_mass(values[i]), ppm, unit[bf_order],
                                   max_counts = limits[bf_order])
        twice <- 2 + found[, bf_order, drop = FALSE] %*% (valence[match(bf_order, symbols)] - 2)
        found <- found[twice >= 0 & twice %% 2 == 0, , drop = FALSE]
        if (nrow(found)) out[[i]] <- cbind(query = i, found)
    }
    do.call(rbind, out)
}

one <- ours(mz, 1)
stopifnot(identical(ours(mz, 2), one))
loop <- r_loop(mz)
# brute_force_const's window is relative to the neutral mass, ours to the
# measured m/z: compare on the formulas both windows hold.
both <- intersect(key(loop[, "query"], loop), key(one$query, as.matrix(one[symbols])))
cat(sprintf("R loop: %d formulas, find_formulas: %d, in common: %d\n",
            nrow(loop), nrow(one), length(both)))
times <- time_alternately(list(find_formulas_2_threads = function() ours(mz, 2),
                               find_formulas_1_thread = function() ours(mz, 1),
                               r_loop_brute_force_const = function() r_loop(mz)), reps = 3)
print_bench(times, peer = "r_loop_brute_force_const",
            title = "Whole effluent list, [M+H]+, C40H80N10O15P2S3, 3 ppm, rdbe")
# Threads, on two workloads: the limits above (69,211 formulas) and
# find_formulas()'s default limits (195,503 formulas), each with rule
# "rdbe". More repetitions, as a shared machine's speed drifts between runs;
# the ratio of each adjacent pair of runs cancels the drift. Results are
# identical for 1, 2 and 4 threads.
workloads <- list(bench_limits = limits, default_limits = eval(formals(find_formulas)$elements))
for (name in names(workloads)) {
    these <- workloads[[name]]
    run <- function(threads) {
        find_formulas(mz, ppm, these, rules = "rdbe", threads = threads, progress = FALSE)
    }
    base <- run(1)
    stopifnot(identical(run(2), base), identical(run(4), base))
    rm(base)
    times <- time_alternately(list(find_formulas_2_threads = function() run(2),
                                   find_formulas_1_thread = function() run(1)), reps = 21)
    print_bench(times, peer = "find_formulas_1_thread",
                title = sprintf("2 threads against 1, %s", name))
    pairs <- times[, "find_formulas_1_thread"] / times[, "find_formulas_2_threads"]
    cat(sprintf("1 thread / 2 threads, per pair of runs: median %.2f, quartiles %.2f and %.2f\n",
                stats::median(pairs), stats::quantile(pairs, 0.25), stats::quantile(pairs, 0.75)))
    print_cores(function() run(1))
    cat("\n")
}

# 2. rcdk, 200 peaks. generate.formula() takes the neutral mass and an
# absolute window; we give it the neutral masses of the [M+H]+ ions and the
# width of our 3 ppm window on the m/z. It uses its own isotope masses and
# takes no electron mass into account; its window is on the neutral mass,
# ours on the ion m/z. Candidates differing only at a window end are listed.
if (requireNamespace("rcdk", quietly = TRUE)) {
    sample_mz <- mz[seq(1, length(mz), length.out = 200)]
    cdk <- function(values) {
        out <- vector("list", length(values))
        for (i in seq_along(values)) {
            found <- rcdk::generate.formula(
                neutral_mass(values[i]), window = ppm * values[i] / 1e6,
                elements = lapply(symbols, function(s) c(s, 0, limits[[s]])),
                validation = FALSE, charge = 0)
            text <- vapply(found, function(f) f@string, "")
            if (length(text)) {
                counts <- parse_formula(text)
                full <- matrix(0, length(text), length(symbols), dimnames = list(NULL, symbols))
                full[, colnames(counts)] <- counts
                twice <- 2 + full %*% (valence - 2)
                text <- format_formula(full[twice >= 0 & twice %% 2 == 0, , drop = FALSE])
            }
            out[[i]] <- if (length(text)) paste(i, text) else character(0)
        }
        unlist(out)
    }
    ours_sample <- ours(sample_mz, 2)
    ours_keys <- paste(ours_sample$query, ours_sample$formula)
    cdk_keys <- cdk(sample_mz)
    cat(sprintf("rcdk: %d formulas, find_formulas: %d; only rcdk: %d, only ours: %d\n",
                length(cdk_keys), length(ours_keys), length(setdiff(cdk_keys, ours_keys)),
                length(setdiff(ours_keys, cdk_keys))))
    # One timed run each: rcdk takes minutes for the sample.
    times <- time_alternately(list(find_formulas = function() ours(sample_mz, 2),
                                   rcdk = function() cdk(sample_mz)), reps = 1)
    print_bench(times, peer = "rcdk", title = "200 peaks against rcdk::generate.formula")
} else {
    cat("rcdk is not installed: skipped\n")
}

# 3. enviGCMS, whole list. getformula() takes one absolute window for all
# masses; we give it the neutral masses and the widest of our windows, then
# keep its formulas inside our per-peak windows and compare.
if (requireNamespace("enviGCMS", quietly = TRUE)) {
    neutral <- neutral_mass(mz)
    envi_elements <- lapply(symbols, function(s) c(0, limits[[s]]))
    names(envi_elements) <- symbols
    envi <- function(threads) {
        enviGCMS::getformula(neutral, charge = 0, window = ppm * max(mz) / 1e6,
                             elements = envi_elements, golden_rules = FALSE,
                             detailed = TRUE, nthreads = threads)
    }
    found <- envi(2)
    envi_keys <- unlist(lapply(seq_along(found), function(i) {
        f <- found[[i]]
        if (!nrow(f)) return(character(0))
        counts <- parse_formula(f$formula)
        full <- matrix(0, nrow(f), length(symbols), dimnames = list(NULL, symbols))
        full[, colnames(counts)] <- counts
        theoretical <- ion_mz(drop(full %*% unit))
        twice <- 2 + full %*% (valence - 2)
        inside <- abs(mz[i] - theoretical) <= ppm * mz[i] / 1e6 & twice >= 0 & twice %% 2 == 0
        if (any(inside)) paste(i, format_formula(full[inside, , drop = FALSE])) else character(0)
    }))
    ours_keys <- paste(one$query, one$formula)
    cat(sprintf("enviGCMS (in our windows, rdbe): %d, find_formulas: %d; only enviGCMS: %d, only ours: %d\n",
                length(envi_keys), length(ours_keys), length(setdiff(envi_keys, ours_keys)),
                length(setdiff(ours_keys, envi_keys))))
    times <- time_alternately(list(find_formulas = function() ours(mz, 2),
                                   enviGCMS = function() envi(2)), reps = 3)
    print_bench(times, peer = "enviGCMS", title = "Whole list against enviGCMS::getformula, 2 threads")
} else {
    cat("enviGCMS is not installed: skipped\n")
}

# The comparisons above leave large results behind (tens of thousands of
# formula strings each); drop them, so that the garbage collections in the
# many short calls below are about those calls.
rm(list = intersect(c("one", "loop", "both", "times", "pairs", "found", "ours_sample",
                      "ours_keys", "cdk_keys", "envi_keys", "neutral"), ls()))
invisible(gc())

# 4. Single masses against a plain nested-loop enumerator: loops over C, N,
# O, P, S, each stopped once the mass passes the window, and the H counts of
# the window solved directly (ceiling and floor of the bounds).
Rcpp::cppFunction(includes = "#include <cmath>", '
Rcpp::List nested_loop(double mz, double ppm, Rcpp::NumericVector m, Rcpp::IntegerVector max,
                       double proton) {
    double half = ppm * mz / 1000000.0, low = mz - half - proton, high = mz + half - proton;
    std::vector<int> counts;
    std::vector<double> masses;
    double mc = m[0], mh = m[1], mn = m[2], mo = m[3], mp = m[4], ms = m[5];
    for (int c = 0; c <= max[0] && c * mc <= high; ++c)
    for (int n = 0; n <= max[2] && c * mc + n * mn <= high; ++n)
    for (int o = 0; o <= max[3] && c * mc + n * mn + o * mo <= high; ++o)
    for (int p = 0; p <= max[4] && c * mc + n * mn + o * mo + p * mp <= high; ++p)
    for (int s = 0; s <= max[5]; ++s) {
        double base = c * mc + n * mn + o * mo + p * mp + s * ms;
        if (base > high) break;
        int hlo = std::max(0, (int) std::ceil((low - base) / mh));
        int hhi = std::min(max[1], (int) std::floor((high - base) / mh));
        for (int h = hlo; h <= hhi; ++h) {
            if (c + h + n + o + p + s == 0) continue;
            double mass = base + h * mh;
            if (mass < low || mass > high) continue;
            int row[6] = {c, h, n, o, p, s};
            counts.insert(counts.end(), row, row + 6);
            masses.push_back(mass);
        }
    }
    Rcpp::IntegerMatrix out(6, (int) masses.size());
    std::copy(counts.begin(), counts.end(), out.begin());
    return Rcpp::List::create(Rcpp::Named("counts") = Rcpp::transpose(out),
                              Rcpp::Named("mass") = Rcpp::wrap(masses));
}')
defaults <- eval(formals(find_formulas)$elements)
# The enumerator's arguments are made once, outside the timed calls.
default_max <- as.integer(defaults[symbols])
proton <- ion_mz(0)
# Calls per timed run: enough that each run takes tens of milliseconds,
# well above the clock's resolution.
calls <- c(`150` = 5000, `300` = 1000, `500` = 200, `1000` = 50, `1500` = 50)
single <- lapply(c(150, 300, 500, 1000, 1500), function(target) {
    value <- ion_mz(target)
    found <- find_formulas(value, 5, rules = NULL, progress = FALSE)
    plain <- nested_loop(value, 5, unit, default_max, proton)
    colnames(plain$counts) <- symbols
    stopifnot(setequal(found$formula, format_formula(plain$counts)))
    n <- calls[[as.character(target)]]
    times <- time_alternately(list(
        find_formulas = function() for (i in seq_len(n)) find_formulas(value, 5, rules = NULL, progress = FALSE),
        nested_loop = function() for (i in seq_len(n)) nested_loop(value, 5, unit, default_max, proton)),
        reps = 9)
    print_bench(times, peer = "nested_loop",
                title = sprintf("Single mass %g Da (%d calls per run), %d formulas", target, n, nrow(found)))
})

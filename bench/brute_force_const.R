# brute_force_const() against a literal walk: a plain C++ loop that steps the
# counts one candidate at a time, summing every mass and every remaining mass
# afresh, and takes each match's ppm value from a two-element R vector, as
# the walk is described. Elements C, H, N, O, P, S (monoisotopic masses), no
# maxima, target 1000, at 5, 200 and 2000 ppm (about 128 million candidates
# each), and a wide-window search whose time must follow the candidates it
# visits, not its iteration limit.
# Run from the package root after installing: Rscript bench/brute_force_const.R
#
# Figures of 16 December 2026 on the shared 2-core machine at a load average
# of 8 to 11 (elapsed times there are mostly waiting; CPU seconds, user +
# system, of single runs in brackets):
#                      before (main 80a8156)        after
#   5 ppm    ours      0.73 s  (0.30)               0.43 s  (0.13)
#            literal   11.9 s  (2.0)                8.2 s   (2.0)
#   200 ppm  ours      7.8 s   (1.5)                4.9 s   (0.78)
#            literal   18.9 s                       11.9 s
#   2000 ppm ours      24 to 32 s (14.4)            20 to 62 s (5.8)
#            literal   38 to 53 s                   53 to 57 s
#   (at 2000 ppm 16 million matches: the run is bound by memory, page
#   faults on 1.8 GB, and shares the machine's memory bandwidth)
#   wide search, max_iterations 1e6 / 1e5: 168x (6.2 s / 0.037 s CPU) before,
#   1.1x (0.055 s / 0.049 s) after.
# Later the same day (a block's candidates counted from a table of run sizes;
# load average 2.4 to 3.6, medians of 3 to 9 interleaved runs, elapsed):
#   5 ppm    literal / ours  19x to 25x before, 46x to 65x after (0.04 to
#            0.07 s against 2 to 3.5 s); callgrind, the registered routine
#            alone: 1.11e9 instructions before, 0.52e9 after
#   200 ppm  ours / literal  0.11 (0.51 s / 4.6 s)
#   2000 ppm ours / literal  0.25 (6.5 s / 26 s)
#   wide search, max_iterations 1e6 / 1e5: 1x or less (0.004 to 0.008 s)
suppressPackageStartupMessages(library(Peakweaver))

source("bench/common.R")

Rcpp::cppFunction(includes = c("#include <cmath>", "#include <climits>", "#include <vector>"), '
Rcpp::NumericMatrix literal_walk(double target, double ppm, Rcpp::NumericVector m,
                                 Rcpp::CharacterVector names, int max_iterations) {
    const int n = m.size();
    std::vector<double> max(n), c(n);
    for (int i = 0; i < n; ++i) max[i] = c[i] = std::ceil(target / m[i]);
    double tol = ppm * target / 1000000.0, low = target - tol, high = tol + target;
    c[0] += 1;
    for (int i = 1; i < n; ++i) c[i] = 0;
    std::vector<int> counts;
    std::vector<double> values;
    long long iter = 0;
    for (;;) {
        if (max_iterations > 0 && iter >= max_iterations) break;
        ++iter;
        double mass = 0.0;
        for (int i = 0; i < n; ++i) mass += m[i] * c[i];
        if (low <= mass && mass <= high) {
            for (int i = 0; i < n; ++i) counts.push_back((int) c[i]);
            values.push_back(mass);
            Rcpp::NumericVector both = Rcpp::NumericVector::create(mass, target);
            values.push_back((Rcpp::max(both) - Rcpp::min(both)) / Rcpp::mean(both) * 1000000.0);
            values.push_back((double) iter);
        }
        int p = 0;
        for (int i = n - 2; i >= 0; --i) if (c[i] > 0) { p = i; break; }
        c[p] -= 1;
        if (c[p] < 0) break;
        c[n - 1] = 0;
        for (int l = p + 1; l < n; ++l) {
            double sum = 0.0;
            for (int i = 0; i < n; ++i) sum += m[i] * c[i];
            int q = (int) std::round((target - sum) / m[l]);
            c[l] = q < 1 ? 0 : (q > max[l] ? max[l] : q);
        }
    }
    int rows = values.size() / 3;
    Rcpp::NumericMatrix out(rows, n + 3);
    for (int r = 0; r < rows; ++r) {
        for (int j = 0; j < n; ++j) out(r, j) = counts[r * n + j];
        for (int j = 0; j < 3; ++j) out(r, n + j) = values[r * 3 + j];
    }
    Rcpp::CharacterVector cn(n + 3);
    for (int j = 0; j < n; ++j) cn[j] = names[j];
    cn[n] = "mass"; cn[n + 1] = "ppm"; cn[n + 2] = "iteration";
    out.attr("dimnames") = Rcpp::List::create(R_NilValue, cn);
    return out;
}')

elements <- c(C = 12, H = 1.00782503207, N = 14.0030740048, O = 15.99491461956,
              P = 30.97376163, S = 31.97207100)
reps <- as.integer(Sys.getenv("BENCH_REPS", "5"))

cat("brute_force_const: C H N O P S, target 1000, no maxima, verbose 0;",
    "medians of", reps, "interleaved runs\n\n")
for (ppm in c(5, 200, 2000)) {
    ours <- brute_force_const(1000, ppm, elements)
    literal <- literal_walk(1000, ppm, elements, names(elements), 0L)
    stopifnot(identical(ours, literal))
    times <- time_alternately(list(
        brute_force_const = function() brute_force_const(1000, ppm, elements),
        literal_walk = function() literal_walk(1000, ppm, elements, names(elements), 0L)),
        reps = reps)
    print_bench(times, peer = "literal_walk",
                title = sprintf("%g ppm: %d matches in %.0f candidates", ppm, nrow(ours),
                                max(ours[, "iteration"])))
}

# The same wide search under two iteration limits, both above its 73,424
# candidates: the time must not follow the limit.
wide <- c(S = 82.4, Cl = 90.1, O = 41.2, H = 2.6)
limited <- function(limit) brute_force_const(5000, 1e6, wide, max_iterations = limit)
# (The walk's first candidate, S 62, lies above the maxima and in this
# window: the literal walk records it, the wrapper drops it.)
literal <- literal_walk(5000, 1e6, wide, names(wide), 1e6)
stopifnot(identical(limited(1e5), limited(1e6)),
          identical(limited(1e6), literal[literal[, "iteration"] != 1, , drop = FALSE]))
times <- time_alternately(list(limit_1e5 = function() limited(1e5),
                               limit_1e6 = function() limited(1e6)), reps = reps)
print_bench(times, peer = "limit_1e5",
            title = "5000 at 1e6 ppm, S Cl O H: max_iterations 1e5 against 1e6")

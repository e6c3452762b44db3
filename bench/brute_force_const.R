# brute_force_const() against a straightforward walk: a plain C++ loop that
# steps the counts one candidate at a time, summing every mass and
# every remaining mass afresh. Elements C, H, N, O, P, S (monoisotopic
# masses), no maxima, 5 ppm, target 1000: about 128 million candidates.
# Run from the package root after installing: Rscript bench/brute_force_const.R
library(Peakweaver)

Rcpp::cppFunction(includes = c("#include <cmath>", "#include <climits>", "#include <vector>"), '
Rcpp::NumericMatrix straightforward_walk(double target, double ppm, Rcpp::NumericVector m,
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
target <- 1000
ppm <- 5
repetitions <- 7

time_pair <- function(max_iterations) {
    ours <- brute_force_const(target, ppm, elements, max_iterations = max_iterations)
    plain <- straightforward_walk(target, ppm, elements, names(elements), max_iterations)
    stopifnot(identical(ours, plain))
    times <- matrix(NA_real_, repetitions, 2, dimnames = list(NULL, c("ours", "plain")))
    for (i in seq_len(repetitions)) {
        times[i, "ours"] <- system.time(
            brute_force_const(target, ppm, elements, max_iterations = max_iterations))[["elapsed"]]
        times[i, "plain"] <- system.time(
            straightforward_walk(target, ppm, elements, names(elements), max_iterations))[["elapsed"]]
    }
    medians <- apply(times, 2, median)
    data.frame(max_iterations = max_iterations, matches = nrow(ours),
               last_candidate = max(ours[, "iteration"]),
               brute_force_const_s = medians[["ours"]],
               straightforward_s = medians[["plain"]],
               ratio = medians[["plain"]] / medians[["ours"]])
}

cat("brute_force_const: C H N O P S, target 1000, 5 ppm, no maxima, verbose 0\n")
cat("machine: 2 cores; medians of", repetitions, "interleaved runs; identical() matrices checked\n\n")
results <- rbind(time_pair(0L), time_pair(60000000L))
print(results, row.names = FALSE, digits = 4)

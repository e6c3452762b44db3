#include <Rcpp.h>
#include <climits>
#include "numeric.h"
#include "tolerance.h"

// Spread of two m/z values in ppm of their mean (see ppm_spread: NaN
// propagation and the long-double mean are part of the result).
// [[Rcpp::export(name = ".mz_ppm")]]
double mz_ppm(double mz1, double mz2) {
    return peakweaver::ppm_spread(mz1, mz2);
}

// Window of values within `ppm` of `mz_value`. No argument is checked;
// degenerate values flow through the arithmetic.
// [[Rcpp::export(name = ".mz_range")]]
Rcpp::NumericVector mz_range(double mz_value, double ppm) {
    const peakweaver::ppm_window window = peakweaver::window_of(mz_value, ppm);
    return Rcpp::NumericVector::create(window.low, window.high);
}

namespace {

// The vectorised forms below take two double vectors whose lengths are equal
// or of which one has length 1 (recycled to the other's length); the R
// wrappers check this. The result has the length of the other vector when
// one has length 1, else their common length, so 1 and 0 give 0.
R_xlen_t recycled_length(R_xlen_t n1, R_xlen_t n2) {
    if (n1 != n2 && n1 != 1 && n2 != 1) {
        Rcpp::stop("Lengths %.0f and %.0f do not recycle.", double(n1), double(n2));
    }
    return n1 == 1 ? n2 : n1;
}

// out[i] = ppm_spread(a[i * step_a], b[i * step_b]) for i in [0, n); a step
// of 0 repeats a single value.
void spreads(const double* a, R_xlen_t step_a, const double* b, R_xlen_t step_b, R_xlen_t n,
             double* out) {
    for (R_xlen_t i = 0; i < n; ++i) {
        out[i] = peakweaver::ppm_spread(a[i * step_a], b[i * step_b]);
    }
}

// low[i], high[i] = the ends of window_of(mz[i * step_mz], ppm[i * step_ppm]).
void windows(const double* mz, R_xlen_t step_mz, const double* ppm, R_xlen_t step_ppm,
             R_xlen_t n, double* low, double* high) {
    for (R_xlen_t i = 0; i < n; ++i) {
        const peakweaver::ppm_window window =
            peakweaver::window_of(mz[i * step_mz], ppm[i * step_ppm]);
        low[i] = window.low;
        high[i] = window.high;
    }
}

}  // namespace

// The spread of every pair (mz1[i], mz2[i]), as mz_ppm gives it, a value of
// length 1 recycled. A double vector without attributes.
// [[Rcpp::export(name = ".mz_ppm_each", rng = false)]]
Rcpp::NumericVector mz_ppm_each(Rcpp::NumericVector mz1, Rcpp::NumericVector mz2) {
    const R_xlen_t n1 = mz1.size();
    const R_xlen_t n2 = mz2.size();
    const R_xlen_t n = recycled_length(n1, n2);
    Rcpp::NumericVector out(Rcpp::no_init(n));
    spreads(mz1.begin(), n1 == 1 ? 0 : 1, mz2.begin(), n2 == 1 ? 0 : 1, n, out.begin());
    return out;
}

// The window of every pair (mz[i], ppm[i]), as mz_range gives it, a value of
// length 1 recycled. One pair gives the two ends as a plain vector; any other
// number a matrix with columns "low" and "high" and one row per pair.
// [[Rcpp::export(name = ".mz_range_each", rng = false)]]
Rcpp::NumericVector mz_range_each(Rcpp::NumericVector mz, Rcpp::NumericVector ppm) {
    const R_xlen_t n_mz = mz.size();
    const R_xlen_t n_ppm = ppm.size();
    const R_xlen_t n = recycled_length(n_mz, n_ppm);
    // A matrix has at most INT_MAX rows; this also keeps 2 * n in range.
    if (n > INT_MAX) Rcpp::stop("Too many values for a matrix of windows: %.0f.", double(n));
    Rcpp::NumericVector out(Rcpp::no_init(2 * n));
    double* low = out.begin();
    windows(mz.begin(), n_mz == 1 ? 0 : 1, ppm.begin(), n_ppm == 1 ? 0 : 1, n, low, low + n);
    if (n != 1) {
        out.attr("dim") = Rcpp::IntegerVector::create(static_cast<int>(n), 2);
        out.attr("dimnames") = Rcpp::List::create(R_NilValue,
                                                  Rcpp::CharacterVector::create("low", "high"));
    }
    return out;
}

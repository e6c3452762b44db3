#include <Rcpp.h>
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

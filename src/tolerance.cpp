#include <Rcpp.h>
#include "tolerance.h"

// Spread of two m/z values in ppm of their mean. max, min and mean are
// Rcpp's vector functions on purpose: their NaN propagation and the
// long-double mean (which keeps 1.5e308 and 1.7e308 from overflowing to an
// infinite mean) are part of the result.
// [[Rcpp::export(name = ".mz_ppm")]]
double mz_ppm(double mz1, double mz2) {
    Rcpp::NumericVector both = Rcpp::NumericVector::create(mz1, mz2);
    double spread = Rcpp::max(both) - Rcpp::min(both);
    double centre = Rcpp::mean(both);
    return spread / centre * 1000000.0;
}

// Window of values within `ppm` of `mz_value`. The half-width is a true
// division by 1e6: multiplying by 1e-6 can differ in the last bit. No
// argument is checked; degenerate values flow through the arithmetic.
// [[Rcpp::export(name = ".mz_range")]]
Rcpp::NumericVector mz_range(double mz_value, double ppm) {
    double half_width = ppm * mz_value / 1000000.0;
    return Rcpp::NumericVector::create(mz_value - half_width,
                                       mz_value + half_width);
}

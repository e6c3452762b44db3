// Native help for the argument checks of R/checks.R.

#include <Rcpp.h>
#include <algorithm>
#include <climits>
#include <cmath>
#include "numeric.h"

// x as messages write numbers: see peakweaver::format_number().
// [[Rcpp::export(name = ".format_number", rng = false)]]
std::string format_number_native(double x) {
    return peakweaver::format_number(x);
}

// Per column of the integer or double matrix `x`: the least and the
// greatest value that is not NA (NaN counts as NA; Inf and -Inf for a
// column with none), and whether the column holds NA. One pass over the
// values, where min(), max(), anyNA() and colSums() in R take one each.
// [[Rcpp::export(name = ".column_ranges", rng = false)]]
SEXP column_ranges_native(SEXP x) {
    if ((TYPEOF(x) != INTSXP && TYPEOF(x) != REALSXP) || !Rf_isMatrix(x)) {
        Rcpp::stop("`x` must be an integer or double matrix.");
    }
    const R_xlen_t n = Rf_nrows(x);
    const int k = Rf_ncols(x);
    Rcpp::NumericVector low(k), high(k);
    Rcpp::LogicalVector na(k);
    for (int j = 0; j < k; ++j) {
        double least = R_PosInf, greatest = R_NegInf;
        bool missing = false;
        if (TYPEOF(x) == INTSXP) {
            const int* v = INTEGER(x) + static_cast<R_xlen_t>(j) * n;
            // NA_INTEGER is INT_MIN: it is the least int there is, so it
            // shows in the minimum, and a minimum above it means no NA.
            int lo = INT_MAX, hi = INT_MIN;
            for (R_xlen_t i = 0; i < n; ++i) {
                lo = std::min(lo, v[i]);
                hi = std::max(hi, v[i]);
            }
            missing = n > 0 && lo == NA_INTEGER;
            if (missing) {
                lo = INT_MAX;
                for (R_xlen_t i = 0; i < n; ++i) {
                    if (v[i] != NA_INTEGER) lo = std::min(lo, v[i]);
                }
            }
            if (n > 0 && !(missing && hi == NA_INTEGER)) {
                least = lo;
                greatest = hi;
            }
        } else {
            const double* v = REAL(x) + static_cast<R_xlen_t>(j) * n;
            for (R_xlen_t i = 0; i < n; ++i) {
                if (std::isnan(v[i])) {
                    missing = true;
                } else {
                    least = std::min(least, v[i]);
                    greatest = std::max(greatest, v[i]);
                }
            }
        }
        low[j] = least;
        high[j] = greatest;
        na[j] = missing;
    }
    return Rcpp::List::create(Rcpp::Named("low") = low, Rcpp::Named("high") = high,
                              Rcpp::Named("na") = na);
}

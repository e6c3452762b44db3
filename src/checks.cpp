// Native help for the argument checks of R/checks.R.

#include <Rcpp.h>
#include "numeric.h"

// x as messages write numbers: see peakweaver::format_number().
// [[Rcpp::export(name = ".format_number", rng = false)]]
std::string format_number_native(double x) {
    return peakweaver::format_number(x);
}

// Whether every element of the character vector x is the very string of
// its first, as a column of one value (an adduct column of "[M+H]+"
// throughout) is: R keeps one copy of each string in each encoding, so the
// same pointer means the same string, and a pointer test on 200,000 rows
// takes a fraction of the time of `==`. False for anything else, and for a
// column whose equal strings differ in encoding, which `==` must then tell.
// [[Rcpp::export(name = ".one_string", rng = false)]]
bool one_string_native(SEXP x) {
    if (TYPEOF(x) != STRSXP || Rf_xlength(x) == 0) return false;
    const SEXP* s = STRING_PTR_RO(x);
    const R_xlen_t n = Rf_xlength(x);
    for (R_xlen_t i = 1; i < n; ++i) {
        if (s[i] != s[0]) return false;
    }
    return true;
}

// Native help for the argument checks of R/checks.R.

#include <Rcpp.h>
#include "numeric.h"

// x as messages write numbers: see peakweaver::format_number().
// [[Rcpp::export(name = ".format_number", rng = false)]]
std::string format_number_native(double x) {
    return peakweaver::format_number(x);
}

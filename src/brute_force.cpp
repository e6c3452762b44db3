#include <Rcpp.h>
#include "tolerance.h"

// [[Rcpp::export(name = ".brute_force_const")]]
Rcpp::NumericMatrix brute_force_const(double target_mass, double tolerance_ppm,
                                      Rcpp::NumericVector element_masses,
                                      Rcpp::Nullable<Rcpp::NumericVector> max_counts,
                                      Rcpp::CharacterVector element_names,
                                      int verbose, int max_iterations) {
    Rcpp::stop("not implemented");
}

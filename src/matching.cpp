#include <Rcpp.h>
#include <vector>
#include "tolerance.h"

// [[Rcpp::export(name = ".get_range")]]
std::vector<int> get_range(std::vector<double> x, double lo, double hi) {
    Rcpp::stop("not implemented");
}

// [[Rcpp::export(name = ".match_tables")]]
Rcpp::DataFrame match_tables(Rcpp::DataFrame db_table, Rcpp::DataFrame exp_table,
                             double ppm, double rt_tol, bool verbose) {
    Rcpp::stop("not implemented");
}

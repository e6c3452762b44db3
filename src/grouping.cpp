#include <Rcpp.h>

// [[Rcpp::export(name = ".mz_vec_aggregate")]]
Rcpp::NumericVector mz_vec_aggregate(Rcpp::NumericVector x, double tol) {
    Rcpp::stop("not implemented");
}

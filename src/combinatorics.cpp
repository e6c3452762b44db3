#include <Rcpp.h>

// [[Rcpp::export(name = ".annotate_spectra")]]
Rcpp::NumericVector annotate_spectra(Rcpp::NumericVector x, bool print) {
    Rcpp::stop("not implemented");
}

// [[Rcpp::export(name = ".combn_cpp")]]
Rcpp::NumericMatrix combn_cpp(Rcpp::NumericVector x, int k) {
    Rcpp::stop("not implemented");
}

#ifndef PEAKWEAVER_TOLERANCE_H
#define PEAKWEAVER_TOLERANCE_H

#include <Rcpp.h>

// ppm window around an m/z value: (centre - half-width, centre + half-width)
Rcpp::NumericVector mz_range(double mz_value, double ppm);

// spread of two m/z values in ppm of their mean
double mz_ppm(double mz1, double mz2);

#endif

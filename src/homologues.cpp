// R glue of find_homologues(): reads the prepared vectors, runs the engine
// of homologue_engine.h and returns the new columns.
#include <Rcpp.h>
#include <climits>
#include <vector>
#include "homologue_engine.h"
#include "r_loop_monitor.h"

// The columns series, unit and position of find_homologues() for peaks
// (mz, rt), as a named list. `rt` is NULL for no retention time condition;
// `unit_mass` (u, above 0) and `unit_names` describe the units. The series
// are searched on `threads` threads. The wrapper has checked every value.
// [[Rcpp::export(name = ".find_homologues", rng = false)]]
Rcpp::List find_homologues_native(Rcpp::NumericVector mz, SEXP rt, Rcpp::NumericVector unit_mass,
                                  Rcpp::CharacterVector unit_names, double ppm, int min_length,
                                  int threads) {
    const R_xlen_t n = mz.size();
    if (n > INT_MAX) Rcpp::stop("`peaks` must have at most %d rows, not %.0f.", INT_MAX, double(n));
    peakweaver::homologue_settings settings{
        std::vector<double>(unit_mass.begin(), unit_mass.end()), ppm, min_length};
    const double* rt_values = Rf_isNull(rt) ? nullptr : REAL(rt);
    peakweaver::RInterruptMonitor monitor;
    const peakweaver::homologue_series found = peakweaver::on_threads(threads, [&] {
        return peakweaver::find_homologue_series(mz.begin(), rt_values,
                                                 static_cast<std::size_t>(n), settings, &monitor,
                                                 threads);
    });
    monitor.rethrow();
    Rcpp::IntegerVector series(n), position(n);
    Rcpp::CharacterVector unit(n);
    for (R_xlen_t i = 0; i < n; ++i) {
        const bool in_series = found.series[i] > 0;
        series[i] = in_series ? found.series[i] : NA_INTEGER;
        position[i] = in_series ? found.position[i] : NA_INTEGER;
        SET_STRING_ELT(unit, i, in_series ? STRING_ELT(unit_names, found.unit[i]) : NA_STRING);
    }
    return Rcpp::List::create(Rcpp::Named("series") = series, Rcpp::Named("unit") = unit,
                              Rcpp::Named("position") = position);
}

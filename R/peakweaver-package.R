#' Peakweaver: fast exact routines for mass-spectrometry feature tables
#'
#' Peakweaver gives R users compiled, exact routines for m/z data:
#' ppm windows and spreads ([mz_range()], [mz_ppm()]), binary range search
#' ([get_range()]), matching of two feature tables by m/z and retention time
#' ([match_tables()]), grouping of m/z values ([mz_vec_aggregate()]), a
#' brute-force search for element compositions ([brute_force_const()]) and
#' combination enumeration ([combn_cpp()], [annotate_spectra()]).
#'
#' @keywords internal
#' @useDynLib Peakweaver, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"

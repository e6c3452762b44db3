#!/usr/bin/env bash
# Regenerates the files that are made from the sources:
#   src/RcppExports.cpp, R/RcppExports.R   from the // [[Rcpp::export]] tags
#   NAMESPACE, man/*.Rd                     from the roxygen comments in R/
# Run it after changing either, and commit what it changes.
#
# Usage (from anywhere in a clone): bash tools/document.sh [PACKAGE_DIR]
#   PACKAGE_DIR defaults to the clone this script belongs to;
#   tools/check-generated.sh runs it on a temporary copy.
#
# Nothing is compiled: roxygen2 reads the R files as load_source does
# (sourcing them, with the data sets loaded beside them, without building the
# shared library), so no object built without
# R's flags (-DNDEBUG) is left in src/ for a later install to pick up.
# Needs the R packages Rcpp and roxygen2 (tools/install-deps.sh installs
# both); works offline.
set -euo pipefail

root="$(cd "${1:-$(dirname "$0")/..}" && pwd)"
cd "$root"

Rscript --vanilla -e 'Rcpp::compileAttributes(".", verbose = FALSE)' >/dev/null
Rscript --vanilla -e '
# The R files sourced as roxygen2::load_source() does, plus the data sets,
# whose documentation roxygen2 checks against the objects themselves.
load_code <- function(path) {
    env <- roxygen2::load_source(path)
    for (file in list.files(file.path(path, "data"), "[.]rda$", full.names = TRUE)) {
        load(file, envir = env)
    }
    env
}
suppressMessages(roxygen2::roxygenise(".", load_code = load_code))'

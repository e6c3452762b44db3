#!/usr/bin/env bash
# Installs what Peakweaver needs, through Debian's packages and R's configured
# repositories. Safe to run again: nothing already there is installed twice.
#   bash tools/install-deps.sh          build, regenerate the generated files
#                                       (tools/document.sh), run the demo and
#                                       the tests
#   bash tools/install-deps.sh --check  also what R CMD check --as-cran and
#                                       the benchmarks need (vignette tools,
#                                       LaTeX for the manual, the packages in
#                                       Suggests, RcppAlgos)
set -euo pipefail

if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi

# roxygen2 writes NAMESPACE and man/ (tools/document.sh); tools/check-generated.sh
# needs it in every CI run.
pkgs=(r-base-dev r-cran-rcpp r-cran-testthat r-cran-data.table r-cran-roxygen2)
# tools/quickstart.sh builds the package with its vignettes (R CMD build).
pkgs+=(r-cran-knitr r-cran-rmarkdown pandoc)
if [ "${1:-}" = "--check" ]; then
    pkgs+=(qpdf texinfo texlive-latex-base
           texlive-latex-recommended texlive-fonts-recommended texlive-fonts-extra
           r-cran-gmp libgmp-dev r-cran-cpp11)
    # Parallel runs through futures, with progress reports.
    pkgs+=(r-cran-future r-cran-future.apply r-cran-progressr)
    # Packages in Suggests that only some features, vignettes or benchmarks
    # use are added here with the code that uses them, e.g. r-cran-rcdk
    # (formula peer), r-cran-pkgdown and chromium (the package web site).
fi

missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
fi

# RcppAlgos (the combinatorics peer of the benchmarks) has no Debian package.
if [ "${1:-}" = "--check" ]; then
    $SUDO Rscript -e 'if (!requireNamespace("RcppAlgos", quietly = TRUE))
        install.packages("RcppAlgos", Ncpus = 2L, quiet = TRUE)
        stopifnot(requireNamespace("RcppAlgos", quietly = TRUE))'
fi

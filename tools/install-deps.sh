#!/usr/bin/env bash
# Installs what Peakweaver needs, through Debian's packages and R's configured
# repositories. Safe to run again: nothing already there is installed twice.
#   bash tools/install-deps.sh          build, regenerate the generated files
#                                       (tools/document.sh), run the demo and
#                                       the tests
#   bash tools/install-deps.sh --check  also what R CMD check --as-cran and
#                                       the site check need (LaTeX for the
#                                       manual, the packages in Suggests,
#                                       pkgdown, Chromium)
#   bash tools/install-deps.sh --bench  also the peers of the benchmarks in
#                                       bench/ (rcdk, enviGCMS, RcppAlgos,
#                                       IsoSpecR, enviPat, pmd, nontarget)
set -euo pipefail

if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi

# roxygen2 writes NAMESPACE and man/ (tools/document.sh); tools/check-generated.sh
# needs it in every CI run.
pkgs=(r-base-dev r-cran-rcpp r-cran-testthat r-cran-data.table r-cran-tibble r-cran-roxygen2)
# tools/quickstart.sh builds the package with its vignettes (R CMD build).
pkgs+=(r-cran-knitr r-cran-rmarkdown pandoc)
# Parallel runs through futures, with progress reports (tests run them).
pkgs+=(r-cran-future r-cran-future.apply r-cran-progressr)
if [ "${1:-}" = "--check" ]; then
    pkgs+=(qpdf texinfo texlive-latex-base
           texlive-latex-recommended texlive-fonts-recommended texlive-fonts-extra
           r-cran-gmp libgmp-dev r-cran-cpp11)
    # The web site (tools/build-site.sh) and its browser check
    # (tools/check-site.sh; Node.js 20 and npm come with the machine).
    pkgs+=(r-cran-pkgdown fonts-font-awesome chromium)
    # The articles name future.batchtools in code; pkgdown links a package
    # from its installed DESCRIPTION, and for one that is missing it looks
    # the package up on CRAN, which an offline build cannot reach.
    pkgs+=(r-cran-future.batchtools)
fi
if [ "${1:-}" = "--bench" ]; then
    # rcdk (with Java) and the Debian-packaged dependencies of enviGCMS.
    pkgs+=(r-cran-rcdk r-cran-igraph r-cran-rcolorbrewer r-bioc-biocparallel
           r-cran-gmp libgmp-dev r-cran-cpp11)
    # IsoSpecR, an isotope pattern peer of bench/isotopes.R.
    pkgs+=(r-cran-isospecr)
    # remotes installs nontarget, a peer of bench/components.R that has left
    # CRAN, from CRAN's archive.
    pkgs+=(r-cran-remotes)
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

# RcppAlgos (in Suggests: the combinatorics peer of the benchmarks),
# enviGCMS (a formula peer) and enviPat (an isotope pattern peer) have no
# Debian package.
cran=()
[ "${1:-}" = "--check" ] && cran=(RcppAlgos)
[ "${1:-}" = "--bench" ] && cran=(RcppAlgos enviGCMS enviPat pmd)
for p in "${cran[@]}"; do
    $SUDO Rscript -e "if (!requireNamespace('$p', quietly = TRUE))
        install.packages('$p', Ncpus = 2L, quiet = TRUE)
        stopifnot(requireNamespace('$p', quietly = TRUE))"
done
# nontarget (isotope, adduct and homologue grouping, a peer of
# bench/components.R) and its data package are archived on CRAN: their
# last versions, through remotes, or, where the repository serves no
# archive index, as the archived source package of the configured CRAN.
# bench/components.R skips the peer, and says why, when this fails.
if [ "${1:-}" = "--bench" ]; then
    for pv in nontargetData:1.1 nontarget:1.9; do
        p="${pv%%:*}"; v="${pv#*:}"
        $SUDO Rscript -e "if (!requireNamespace('$p', quietly = TRUE)) {
            try(remotes::install_version('$p', version = '$v', upgrade = 'never', quiet = TRUE))
            if (!requireNamespace('$p', quietly = TRUE))
                install.packages(sprintf('%s/Archive/%s/%s_%s.tar.gz',
                                         contrib.url(getOption('repos')[['CRAN']]), '$p', '$p', '$v'),
                                 repos = NULL, type = 'source', quiet = TRUE)
            stopifnot(requireNamespace('$p', quietly = TRUE))
        }" || echo "install-deps: $p could not be installed; bench/components.R will skip it" >&2
    done
fi

#!/usr/bin/env bash
# The README's first step: installs Peakweaver with its vignettes and runs
# the demo on the bundled effluent peak list.
#   bash tools/quickstart.sh [--library DIR] [--out DIR] [--require-figures]
# 1. builds the source tarball with R CMD build (vignettes built), in a
#    temporary directory;
# 2. installs it with R CMD INSTALL (into DIR, or R's default library);
# 3. runs demo("peakweaver", package = "Peakweaver", ask = FALSE) in the
#    output directory (default: ./peakweaver-demo), where the demo writes its
#    figures, and lists the files written there (with --require-figures, it
#    fails unless the demo wrote at least one PNG, PDF or SVG file);
# 4. confirms that vignette(package = "Peakweaver") lists every vignette of
#    the sources.
# Needs R with Rcpp, knitr, rmarkdown and pandoc (bash tools/install-deps.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
fail() { echo "quickstart: $*" >&2; exit 1; }

library=""
out="$PWD/peakweaver-demo"
require_figures=0
while [ $# -gt 0 ]; do
    case "$1" in
        --library) library="$2"; shift 2;;
        --library=*) library="${1#*=}"; shift;;
        --out) out="$2"; shift 2;;
        --out=*) out="${1#*=}"; shift;;
        --require-figures) require_figures=1; shift;;
        *) fail "unknown argument $1 (usage: bash tools/quickstart.sh [--library DIR] [--out DIR] [--require-figures])";;
    esac
done

command -v R >/dev/null || fail "R not found (Debian package r-base-dev; run bash tools/install-deps.sh)"
command -v pandoc >/dev/null ||
    fail "pandoc not found: R CMD build needs it for the vignettes (Debian package pandoc)"
for p in Rcpp knitr rmarkdown; do
    Rscript -e "quit(status = !requireNamespace('$p', quietly = TRUE))" ||
        fail "R package $p not found: run bash tools/install-deps.sh"
done

if [ -n "$library" ]; then
    mkdir -p "$library"
    library="$(cd "$library" && pwd)"
    export R_LIBS="$library${R_LIBS:+:$R_LIBS}"
fi
mkdir -p "$out"
out="$(cd "$out" && pwd)"

work="$(mktemp -d "${TMPDIR:-/tmp}/peakweaver-quickstart.XXXXXX")"
trap 'rm -rf "$work"' EXIT

echo "quickstart: building the package with its vignettes"
(cd "$work" && R CMD build "$root" > build.log 2>&1) ||
    { cat "$work/build.log"; fail "R CMD build failed"; }
tarball="$(ls "$work"/Peakweaver_*.tar.gz)"

echo "quickstart: installing $(basename "$tarball")${library:+ into $library}"
R CMD INSTALL ${library:+--library="$library"} "$tarball" > "$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "R CMD INSTALL failed"; }

echo "quickstart: running the demo in $out"
touch "$work/stamp"
(cd "$out" && Rscript -e 'demo("peakweaver", package = "Peakweaver", ask = FALSE)') ||
    fail "the demo failed"
written="$(find "$out" -type f -newer "$work/stamp" | sort)"
if [ -n "$written" ]; then
    echo "quickstart: the demo wrote:"
    echo "$written" | sed 's/^/  /'
else
    echo "quickstart: the demo wrote no files in $out"
fi
if [ "$require_figures" = 1 ] && ! echo "$written" | grep -q -i -E '\.(png|pdf|svg)$'; then
    fail "the demo wrote no figure (PNG, PDF or SVG) in $out"
fi

expected="$(cd "$root/vignettes" 2>/dev/null && ls *.Rmd *.Rmarkdown 2>/dev/null | sed 's/\.[^.]*$//' | sort || true)"
Rscript -e '
    expected <- commandArgs(TRUE)
    listed <- vignette(package = "Peakweaver")$results
    cat(sprintf("  vignette(\"%s\", package = \"Peakweaver\"): %s\n",
                listed[, "Item"], listed[, "Title"]), sep = "")
    missing <- setdiff(expected, listed[, "Item"])
    if (length(missing) > 0 || nrow(listed) == 0) {
        message("quickstart: vignette(package = \"Peakweaver\") does not list: ",
                paste(if (length(missing)) missing else "any vignette", collapse = ", "))
        quit(status = 1)
    }
    cat("quickstart: the installed package lists", nrow(listed), "vignette(s)\n")' $expected ||
    fail "the vignettes were not installed"

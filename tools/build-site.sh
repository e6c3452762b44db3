#!/usr/bin/env bash
# Builds the documentation site with pkgdown, offline: reference grouped by
# task (_pkgdown.yml), the vignettes as articles, NEWS.
#   bash tools/build-site.sh [DESTINATION]     (default: docs/)
# The sources are copied to a temporary directory and installed into a
# temporary library, so that the examples and articles run against the
# package as it is in this tree and nothing in the tree changes except the
# destination. The pages load every script, stylesheet and font from the
# site itself (pkgdown/), so they need no network to render; check them
# with tools/check-site.sh. Set PEAKWEAVER_KEEP=1 to keep the build
# directory and its logs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dest="${1:-$root/docs}"
mkdir -p "$dest"
dest="$(cd "$dest" && pwd)"
source "$root/tools/check-common.sh"

fail() { echo "build-site: $*" >&2; exit 1; }

# What the build needs, with the Debian package that brings it.
command -v Rscript >/dev/null || fail "Rscript not found (Debian package r-base-dev)"
command -v pandoc >/dev/null || fail "pandoc not found (Debian package pandoc)"
for p in pkgdown:r-cran-pkgdown knitr:r-cran-knitr rmarkdown:r-cran-rmarkdown; do
    Rscript -e "quit(status = !requireNamespace('${p%%:*}', quietly = TRUE))" ||
        fail "R package ${p%%:*} not found (Debian package ${p#*:})"
done
fa=/usr/share/fonts-font-awesome
mathjax=/usr/share/javascript/mathjax
[ -f "$fa/css/font-awesome.min.css" ] || fail "$fa not found (Debian package fonts-font-awesome)"
[ -f "$mathjax/MathJax.js" ] || fail "$mathjax not found (Debian package libjs-mathjax)"
(cd "$root/pkgdown/assets/vendor" && sha256sum --quiet -c ../../vendor.sha256) ||
    fail "the scripts in pkgdown/assets/vendor differ from pkgdown/vendor.sha256"

# Only ever empty a destination that is empty or holds a pkgdown site.
if [ -n "$(ls -A "$dest")" ] && [ ! -f "$dest/pkgdown.yml" ]; then
    fail "$dest is not empty and holds no pkgdown site; not overwriting it"
fi
case "$dest" in "$root"|"$root/tools"|"$root/R"|"$root/man"|/|"$HOME") fail "refusing destination $dest";; esac

start=$SECONDS
make_work site
trap "remove_work build-site" EXIT
mkdir -p "$work/pkg" "$work/lib"
tar -C "$root" --exclude=.git --exclude='src/*.o' --exclude='src/*.so' \
    --exclude='*.Rcheck' --exclude=node_modules --exclude=./docs \
    --exclude='Peakweaver_*.tar.gz' --exclude=./peakweaver-demo -cf - . |
    tar -C "$work/pkg" -xf -

echo "build-site: installing the package into a temporary library"
R CMD INSTALL --preclean --library="$work/lib" "$work/pkg" > "$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "R CMD INSTALL failed"; }

find "$dest" -mindepth 1 -delete
echo "build-site: building the site into $dest"
(cd "$work/pkg" && R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}" Rscript -e '
    options(pkgdown.internet = FALSE)   # no look-ups of CRAN or release dates
    pkgdown::build_site(".", override = list(destination = commandArgs(TRUE)[1]),
                        install = FALSE, new_process = FALSE, devel = FALSE,
                        preview = FALSE)' "$dest") ||
    fail "pkgdown failed"

# Font Awesome and MathJax from Debian's packages; of MathJax only what the
# page head's configuration (TeX-AMS-MML_HTMLorMML) loads on this browser.
mkdir -p "$dest/vendor/font-awesome" "$dest/vendor/mathjax/jax/input" \
    "$dest/vendor/mathjax/jax/output" "$dest/vendor/mathjax/fonts/HTML-CSS/TeX" \
    "$dest/vendor/mathjax/config"
cp -RL "$fa/css" "$fa/fonts" "$dest/vendor/font-awesome/"
cp -L "$mathjax/MathJax.js" "$dest/vendor/mathjax/"
cp -L "$mathjax/config/TeX-AMS-MML_HTMLorMML.js" "$dest/vendor/mathjax/config/"
cp -RL "$mathjax/extensions" "$dest/vendor/mathjax/"
cp -RL "$mathjax/jax/element" "$dest/vendor/mathjax/jax/"
cp -RL "$mathjax/jax/input/TeX" "$mathjax/jax/input/MathML" "$dest/vendor/mathjax/jax/input/"
cp -RL "$mathjax/jax/output/HTML-CSS" "$mathjax/jax/output/CommonHTML" \
    "$mathjax/jax/output/NativeMML" "$mathjax/jax/output/PreviewHTML" \
    "$dest/vendor/mathjax/jax/output/"
cp -RL "$mathjax/fonts/HTML-CSS/TeX/woff" "$mathjax/fonts/HTML-CSS/TeX/otf" \
    "$dest/vendor/mathjax/fonts/HTML-CSS/TeX/"

pages=$(find "$dest" -name '*.html' -not -path "$dest/vendor/*" | wc -l)
echo "build-site: $pages pages in $dest ($((SECONDS - start)) s)"

#!/usr/bin/env bash
# Fails when a generated file differs from what its sources give: runs
# tools/document.sh on a temporary copy of the sources and compares
#   src/RcppExports.cpp, R/RcppExports.R, NAMESPACE, man/ and DESCRIPTION
# with the ones in the tree (the working tree: in CI, the commit under test).
# Prints the differences and how to fix them.
#
# Usage (from anywhere in a clone): bash tools/check-generated.sh
#   PEAKWEAVER_KEEP=1  keep the temporary copy
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/tools/check-common.sh"
make_work generated

mkdir -p "$work/pkg"
tar -C "$root" --exclude=.git --exclude='src/*.o' --exclude='src/*.so' \
    --exclude='*.Rcheck' -cf - . | tar -C "$work/pkg" -xf -
bash "$root/tools/document.sh" "$work/pkg" > "$work/document.log" 2>&1 || {
    cat "$work/document.log"
    echo "check-generated: tools/document.sh failed on a copy of the sources" >&2
    exit 1
}

status=0
for path in src/RcppExports.cpp R/RcppExports.R NAMESPACE man DESCRIPTION; do
    if [ ! -e "$root/$path" ] && [ ! -e "$work/pkg/$path" ]; then
        continue
    fi
    if ! diff -ruN "$root/$path" "$work/pkg/$path" > "$work/diff" 2>&1; then
        echo "==== $path differs from a fresh regeneration (- in the tree, + regenerated):"
        sed -e "s#$work/pkg/##" -e "s#$root/##" "$work/diff" | head -200
        status=1
    fi
done

if [ "$status" -ne 0 ]; then
    echo "check-generated: FAILED, generated files are stale; run bash tools/document.sh and commit the result" >&2
    exit 1
fi
echo "check-generated: OK, RcppExports, NAMESPACE and man/ match their sources"

#!/usr/bin/env bash
# Builds the package and runs R CMD check --as-cran on the tarball. Fails on
# any ERROR or WARNING, and on any NOTE other than the one this offline
# machine cannot avoid (the time check of "future file timestamps" needs a
# time server on the internet).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

R CMD build "$root"
tarball="$(ls Peakweaver_*.tar.gz)"
status=0
# R here compiles with -g, and the debug sections alone take the shared
# library past the 5 MB threshold of the installed-size check (the code is
# about 0.3 MB), so the check installs it with the debug sections stripped
# (symbols kept), as binary packages ship.
_R_SHLIB_STRIP_=true R_STRIP_SHARED_LIB="strip --strip-debug" \
    _R_CHECK_CRAN_INCOMING_REMOTE_=FALSE \
    R CMD check --as-cran "$tarball" || status=$?
log="Peakweaver.Rcheck/00check.log"
if [ "$status" -ne 0 ] || grep -q -E "\.\.\. (ERROR|WARNING)$" "$log"; then
    echo "R CMD check failed" >&2
    exit 1
fi
notes="$(grep -E "\.\.\. NOTE$" "$log" | grep -v -F "checking for future file timestamps ... NOTE" || true)"
if [ -n "$notes" ]; then
    echo "R CMD check gave notes:" >&2
    echo "$notes" >&2
    exit 1
fi
echo "R CMD check: no errors, no warnings, no notes beyond the offline time check"

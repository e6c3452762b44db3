#!/usr/bin/env bash
# Runs the whole test suite with R under valgrind's memcheck (R -d valgrind)
# and exits non-zero when memcheck reports an error in the package's code or
# when a test fails.
#
# Usage (from anywhere in a clone): bash tools/check-valgrind.sh
#   PEAKWEAVER_SKIP_DEPS=1  skip tools/install-deps.sh and the valgrind install
#   PEAKWEAVER_KEEP=1       keep the temporary directory (build and logs)
#
# Run time: about 13 minutes on 2 cores (build under a minute, the suite
# under memcheck about 12 minutes, against under a minute without it): too
# slow for every CI run, so it is run by hand.
#
# The package is built from a copy of the sources with -g -O1 (a private
# Makevars via R_MAKEVARS_USER; ~/.R is not touched) into a temporary
# library, so reports carry file and line numbers and nothing is left in src/.
#
# An error counts when its stack has a frame in the package: one of its
# src/*.cpp files or Peakweaver.so. Errors whose stacks stay inside R or
# other packages are printed but do not fail the run (R is not ours to fix;
# a clean run of Debian's R reports none). Leaks are not checked: R keeps
# memory until exit by design.
#
# valgrind runs x87 long double arithmetic in double precision, so a result
# that needs the extended range (a long double sum beyond the double range)
# differs under it; tests that depend on that range must skip themselves when
# the platform (or valgrind) has no extended long double.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

if [ -z "${PEAKWEAVER_SKIP_DEPS:-}" ]; then
    bash tools/install-deps.sh
    if ! command -v valgrind >/dev/null 2>&1; then
        if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
        $SUDO apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq \
            --no-install-recommends valgrind >/dev/null
    fi
fi

source "$root/tools/check-common.sh"
make_work valgrind

printf 'CXX17FLAGS = -g -O1\nCXXFLAGS = -g -O1\n' > "$work/Makevars"
echo "check-valgrind: building with -g -O1"
build_copy "$work/Makevars" "$work/install.log"

echo "check-valgrind: running the test suite under memcheck"
status=0
R_LIBS="$work/lib" \
    R -d "valgrind --tool=memcheck --error-exitcode=97 --num-callers=40 \
--track-origins=yes --log-file=$work/logs/memcheck.%p.log" \
    --no-save --no-restore --no-echo -f tools/run-tests.R \
    > >(tee "$work/run.log") 2>&1 || status=$?
wait

# One memcheck error per block; blocks are separated by "==PID== " lines.
frames="Peakweaver\\.so"
for f in "$work"/pkg/src/*.cpp; do
    frames="$frames|[(/]$(basename "$f" .cpp)\\.cpp:[0-9]+\\)"
done
ours=0
others=0
for log in "$work"/logs/memcheck.*.log; do
    counts=$(awk -v frames="$frames" '
        function flush() {
            if (block != "" && block !~ /(HEAP|LEAK|ERROR) SUMMARY|Memcheck, a memory|in use at exit|For lists of detected/) {
                if (block ~ frames) { ours++; printf "%s", block > "/dev/stderr" }
                else if (block ~ /  at 0x/) { others++; printf "%s", block > "/dev/stderr" }
            }
            block = ""
        }
        /^==[0-9]+== $/ { flush(); next }
        { block = block $0 "\n" }
        END { flush(); printf "%d %d\n", ours, others }
    ' "$log")
    ours=$((ours + ${counts% *}))
    others=$((others + ${counts#* }))
done

echo "check-valgrind: $ours memcheck error(s) in the package's code, $others elsewhere"
if [ "$ours" -ne 0 ]; then
    echo "check-valgrind: FAILED, memcheck errors in the package's code above" >&2
    exit 1
fi
# memcheck's --error-exitcode replaces R's exit status when it saw errors
# anywhere, so the suite's verdict is read from its closing line.
if ! grep -qE '^[0-9]+ passed, 0 failed$' "$work/run.log"; then
    echo "check-valgrind: FAILED, the test suite failed (exit status $status)" >&2
    exit 1
fi
echo "check-valgrind: OK"

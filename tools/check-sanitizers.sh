#!/usr/bin/env bash
# Builds Peakweaver with AddressSanitizer and UndefinedBehaviorSanitizer
# (gcc) and runs the whole test suite under them. Exits non-zero when a test
# fails or when either sanitizer reports anything.
#
# Usage (from anywhere in a clone): bash tools/check-sanitizers.sh
#   PEAKWEAVER_SKIP_DEPS=1  skip tools/install-deps.sh (already installed)
#   PEAKWEAVER_KEEP=1       keep the temporary directory (build and logs)
#
# Nothing outside a temporary directory is touched: the flags come from a
# private Makevars (R_MAKEVARS_USER, so ~/.R/Makevars is neither read nor
# written), the package is built from a copy of the sources (no instrumented
# objects are left in src/ for a later plain build to pick up) and installed
# into a temporary library.
#
# R itself is not instrumented, so the sanitizer runtimes are preloaded into
# the R process. -DNDEBUG stays defined (R's own preprocessor flags add it):
# without it Rcpp's conversion errors abort() instead of throwing. Leak
# detection is off because R keeps memory until exit by design.
#
# What it sees: every access made by the package's compiled code to memory
# that came from malloc/new (std::vector, R vectors of more than 128 bytes,
# which R allocates one by one) and all undefined behaviour in that code.
# R's small vectors sit side by side in R's own pages, so a read a few bytes
# past one of them is invisible to ASan: tests that hunt overruns use vectors
# of more than 16 elements.
#
# Takes about 1-2 minutes on 2 cores (build ~1 min, tests well under 1 min).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

if [ -z "${PEAKWEAVER_SKIP_DEPS:-}" ]; then
    bash tools/install-deps.sh
fi

asan_rt="$(gcc -print-file-name=libasan.so)"
ubsan_rt="$(gcc -print-file-name=libubsan.so)"
for rt in "$asan_rt" "$ubsan_rt"; do
    if [ ! -e "$rt" ]; then
        echo "check-sanitizers: gcc has no sanitizer runtime $rt" >&2
        exit 2
    fi
done

source "$root/tools/check-common.sh"
make_work sanitizers

# float-cast-overflow is not part of gcc's "undefined" group: a double
# outside the int range converted to int is undefined behaviour too.
san="-fsanitize=address,undefined,float-cast-overflow"
san="$san -fno-sanitize-recover=undefined,float-cast-overflow -fno-omit-frame-pointer"
cat > "$work/Makevars" <<EOF
CXX17FLAGS = $san -g -O1
CXXFLAGS = $san -g -O1
CFLAGS = $san -g -O1
LDFLAGS = -Wl,-z,relro -fsanitize=address,undefined,float-cast-overflow
EOF

echo "check-sanitizers: building with $san"
build_copy "$work/Makevars" "$work/install.log"
if ! grep -q -- "-fsanitize=address,undefined,float-cast-overflow" "$work/install.log"; then
    cat "$work/install.log"
    echo "check-sanitizers: the private Makevars did not reach the compiler" >&2
    exit 1
fi

# halt_on_error=1 and abort_on_error=0: the first report ends R with exit
# code 1. allocator_may_return_null=1: a request the machine cannot serve
# fails as plain malloc does (R turns that into an error) instead of
# ending the process. ASan writes its report to a log file; UBSan (a separate runtime in
# gcc) ignores log_path and writes to stderr, so R's output is kept and
# searched too.
status=0
LD_PRELOAD="$asan_rt $ubsan_rt" \
ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:halt_on_error=1:abort_on_error=0:log_path=$work/logs/asan" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:abort_on_error=0" \
R_LIBS="$work/lib" \
    Rscript tools/run-tests.R > >(tee "$work/run.log") 2>&1 || status=$?
wait

found=0
for f in $(find "$work/logs" -type f | sort); do
    echo "==== sanitizer report $(basename "$f")"
    cat "$f"
    found=1
done
if grep -qE 'runtime error:|ERROR: AddressSanitizer|UndefinedBehaviorSanitizer' "$work/run.log"; then
    echo "==== sanitizer report in the test output"
    grep -E -A12 'runtime error:|ERROR: AddressSanitizer|UndefinedBehaviorSanitizer' "$work/run.log" | head -60
    found=1
fi
if [ "$found" -ne 0 ]; then
    echo "check-sanitizers: FAILED, sanitizer reports above" >&2
    exit 1
fi
if [ "$status" -ne 0 ]; then
    echo "check-sanitizers: FAILED, the test suite exited with status $status" >&2
    exit 1
fi
echo "check-sanitizers: OK, no sanitizer report"

# Sourced by the check scripts once they have set $root (the package
# sources).

# make_work NAME creates the temporary directory $work, removed when the
# script exits unless PEAKWEAVER_KEEP is set.
make_work() {
    work="$(mktemp -d "${TMPDIR:-/tmp}/peakweaver-$1.XXXXXX")"
    trap "remove_work check-$1" EXIT
}

remove_work() {
    if [ -n "${PEAKWEAVER_KEEP:-}" ]; then
        echo "$1: kept $work"
    else
        rm -rf "$work"
    fi
}

# build_copy MAKEVARS LOG copies the sources without build products to
# $work/pkg and installs them into $work/lib with the flags of the private
# Makevars file MAKEVARS, so that neither src/ nor the user's own Makevars is
# touched.
build_copy() {
    local makevars="$1" log="$2"
    mkdir -p "$work/pkg" "$work/lib" "$work/logs"
    tar -C "$root" --exclude=.git --exclude='src/*.o' --exclude='src/*.so' \
        --exclude='*.Rcheck' -cf - . | tar -C "$work/pkg" -xf -
    R_MAKEVARS_USER="$makevars" \
        R CMD INSTALL --preclean --no-test-load --library="$work/lib" "$work/pkg" \
        > "$log" 2>&1 || { cat "$log"; return 1; }
}

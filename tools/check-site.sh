#!/usr/bin/env bash
# Checks the documentation site in a real browser: headless Chromium loads
# every page from a static server on the loopback interface, with every
# request outside the site refused, and tools/site-check/check-site.mjs fails
# on any image not shown, local link or resource missing, request to the
# network, console or script error, or page that the package calls for and
# the site lacks (one per man page and per vignette).
#   bash tools/check-site.sh            build the site (tools/build-site.sh)
#                                       into a temporary directory, check it
#   bash tools/check-site.sh DIR        check the site already built in DIR
#   SCREENSHOTS=DIR bash tools/check-site.sh ...   also save a full-page
#                                       screenshot of every page under DIR
# Installs its npm dependency (playwright-core, from package-lock.json) into
# tools/site-check/node_modules when it is missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/tools/check-common.sh"
fail() { echo "check-site: $*" >&2; exit 1; }

chromium="${CHROMIUM:-/usr/bin/chromium}"
[ -x "$chromium" ] || fail "$chromium not found (Debian package chromium)"
command -v node >/dev/null || fail "node not found (Debian package nodejs)"
command -v npm >/dev/null || fail "npm not found (Debian package npm)"
major="$(node -e 'console.log(process.versions.node.split(".")[0])')"
[ "$major" -ge 20 ] || fail "node $(node --version) is too old; playwright-core needs 20 or later"

checker="$root/tools/site-check"
if ! (cd "$checker" && node -e 'import("playwright-core")' >/dev/null 2>&1); then
    echo "check-site: installing playwright-core (npm ci in tools/site-check)"
    (cd "$checker" && npm ci --no-audit --no-fund --loglevel=error) ||
        fail "npm ci in tools/site-check failed"
fi

start=$SECONDS
if [ $# -ge 1 ]; then
    site="$1"
else
    make_work site-check
    trap "remove_work check-site" EXIT
    site="$work/site"
    bash "$root/tools/build-site.sh" "$site"
fi

args=(--site "$site" --pkg "$root")
[ -n "${SCREENSHOTS:-}" ] && args+=(--screenshots "$SCREENSHOTS")
CHROMIUM="$chromium" node "$checker/check-site.mjs" "${args[@]}"
echo "check-site: done in $((SECONDS - start)) s"

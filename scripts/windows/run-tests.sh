#!/usr/bin/env bash
# Runs the Windows test suite of BUILD_DIR with ctest under wine64, in a fresh wine prefix of
# its own that is removed afterwards. ctest itself starts the Linux sandbox broker (a fixture).
# Usage: scripts/windows/run-tests.sh BUILD_DIR [JOBS]
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: scripts/windows/run-tests.sh BUILD_DIR [JOBS]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
jobs=${2:-$(nproc)}
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64)
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/brelvix-wine-XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
# A trust override from the calling environment would change what the TLS tests see.
unset SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE DISPLAY

"$wine" wineboot --init >/dev/null 2>&1
# wineboot leaves its server running for a few seconds; a persistent one can start only after.
"$wineserver" -w
# A persistent wine server and one warm-up run: otherwise wine's helper processes, started by the
# first program, hold ctest's output pipes open and every test waits for them.
"$wineserver" -p
"$wine" "$build/brelvix.exe" version >/dev/null

cd "$build"
# On a pseudo-terminal wine gives the tests a real console (the console tests need one); the
# commands they run get pipes all the same.
# Now and then wine fails to start a test process at all (no output, no time): a failed test is
# tried once more, here only.
script -qefc "ctest --output-on-failure --repeat until-pass:2 -j $jobs" /dev/null </dev/null

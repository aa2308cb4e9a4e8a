#!/usr/bin/env bash
# The README's first command: starts the sandbox portal on a free loopback port and runs the
# client against it with a fresh configuration: log in, list the products, show the status and
# the releases. Usage: scripts/demo.sh BUILD_DIR
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: scripts/demo.sh BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
client="$build/brelvix"
sandbox="$build/brelvix-sandbox"
for binary in "$client" "$sandbox"; do
  if [ ! -x "$binary" ]; then
    echo "demo: $binary is missing; build first (make build)" >&2
    exit 1
  fi
done

# A fresh configuration on every run, so the demo never touches the user's own profiles.
# BRELVIX_DEMO_DIR moves it elsewhere (the tests use a temp dir); only the demo's own files in
# it are replaced.
demo=${BRELVIX_DEMO_DIR:-"$build/demo"}
mkdir -p -m 0700 "$demo"
demo=$(cd "$demo" && pwd)
rm -f "$demo/config.json" "$demo/sandbox.out" "$demo/sandbox.log"
export BRELVIX_CONFIG="$demo/config.json"
unset BRELVIX_PORTAL BRELVIX_PASSWORD

"$sandbox" --listen 127.0.0.1:0 >"$demo/sandbox.out" 2>"$demo/sandbox.log" &
sandbox_pid=$!
stop_sandbox() {
  kill -TERM "$sandbox_pid" 2>/dev/null || true
  wait "$sandbox_pid" 2>/dev/null || true
}
trap stop_sandbox EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The sandbox prints one line, "listening on URL", once its socket accepts connections.
portal=
for _ in $(seq 300); do
  if [ "$(wc -l <"$demo/sandbox.out")" -ge 1 ]; then
    line=$(head -n 1 "$demo/sandbox.out")
    portal=${line#listening on }
    break
  fi
  kill -0 "$sandbox_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -z $portal || $portal != http://* ]]; then
  echo "demo: the sandbox portal did not start" >&2
  cat "$demo/sandbox.log" >&2
  exit 1
fi
echo "Sandbox portal at $portal (log: $demo/sandbox.log)"

# Runs one client command under a short header; the demo stops at the first failing step.
step() {
  local title=$1
  shift
  printf '\n==> %s\n$ brelvix %s\n' "$title" "$*"
  if ! "$client" "$@"; then
    echo "demo: step \"$title\" failed" >&2
    exit 1
  fi
}

BRELVIX_PASSWORD=demo step "Log in as the demo user" \
  login --portal "$portal" --email demo@example.com
step "Products of the tenant" products
step "Status of the current product" status
step "Releases of the current product" releases

# Files go to a directory of their own under the build dir; each download is verified against
# the portal's SHA-256 before it takes its name (the licence document carries no digest).
downloads="$demo/downloads"
mkdir -p "$downloads"
step "Artifacts of Edge Relay" artifacts --product edge
step "Download and verify the artifact for this platform" download --product edge -o "$downloads/"
step "Licence of Edge Relay" license show --product edge
step "Download the licence document" license download --product edge -o "$downloads/"
step "Feed bundles of Edge Relay" feeds list --product edge
step "Download and verify the full threat-intel bundle" \
  feeds download --product edge --feed threat-intel -o "$downloads/"
step "Write the download manifest" manifest --product edge -o "$downloads/manifest.json"
printf '\nDownloaded files are in %s:\n' "$downloads"
ls -l "$downloads"

printf '\nDemo finished; its configuration is in %s\n' "$BRELVIX_CONFIG"

#!/usr/bin/env bash
# The ctest fixture of the Windows tests: starts or stops the Linux sandbox broker, which starts
# sandbox portals on request for the test binary under wine.
# Usage: sandbox-broker.sh start BROKER PORT_FILE | stop PORT_FILE
set -euo pipefail
case ${1:-} in
  start)
    broker=$2 file=$3
    rm -f "$file" "$file.pid"
    # Detached from ctest's pipes, or ctest would wait for it.
    setsid "$broker" "$file" </dev/null >/dev/null 2>"$file.log" &
    echo $! >"$file.pid"
    for _ in $(seq 200); do
      [ -s "$file" ] && exit 0
      kill -0 "$(cat "$file.pid")" 2>/dev/null || break
      sleep 0.05
    done
    echo "the sandbox broker did not start" >&2
    cat "$file.log" >&2 || true
    exit 1
    ;;
  stop)
    file=$2
    if [ -f "$file.pid" ]; then
      # The broker leads its own process group, which holds the sandboxes it started.
      kill -TERM -- "-$(cat "$file.pid")" 2>/dev/null || true
      rm -f "$file.pid"
    fi
    rm -f "$file"
    ;;
  *)
    echo "usage: sandbox-broker.sh start BROKER PORT_FILE | stop PORT_FILE" >&2
    exit 2
    ;;
esac

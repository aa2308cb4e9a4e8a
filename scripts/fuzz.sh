#!/usr/bin/env bash
# Runs every fuzz target of BUILD_DIR for SECONDS each, as many at a time as there are cores.
# Each starts from its committed seeds (tests/fuzz/corpus/NAME) and keeps what it finds in
# BUILD_DIR/corpus/NAME; an input that finds a fault is left in BUILD_DIR/artifacts and ends the
# run with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${2:-60}
jobs=${JOBS:-$(nproc)}
mkdir -p "$build/artifacts" "$build/logs"

targets=()
for binary in "$build"/*_fuzz; do
  [ -x "$binary" ] && targets+=("$(basename "$binary")")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $build" >&2
  exit 1
fi

run_one() {
  local build=$1 seconds=$2 name=$3
  local seeds=tests/fuzz/corpus/$name corpus=$build/corpus/$name
  mkdir -p "$corpus" "$seeds"
  local dictionary=()
  [ -f "tests/fuzz/$name.dict" ] && dictionary=("-dict=tests/fuzz/$name.dict")
  if "$build/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" "${dictionary[@]}" \
      "$corpus" "$seeds" >"$build/logs/$name.log" 2>&1; then
    echo "$name: ok, $(grep -o 'stat::number_of_executed_units: [0-9]*' "$build/logs/$name.log" |
      awk '{print $2}') runs"
  else
    echo "$name: FAULT (log: $build/logs/$name.log)"
    grep -A15 -m1 'FUZZ FAULT\|ERROR: \(AddressSanitizer\|libFuzzer\|UndefinedBehaviorSanitizer\)\|runtime error' \
      "$build/logs/$name.log" || tail -30 "$build/logs/$name.log"
    ls "$build/artifacts/$name-"* 2>/dev/null || true
    return 1
  fi
}
export -f run_one

printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ "$build" "$seconds" {}

#!/usr/bin/env bash
# Verified download of a 1 GiB file from nginx on loopback: brelvix against curl with and without a
# separate hashing pass, once at full speed and once with the server throttled to 100 MiB/s, the
# ratios that the targets name, and the peak memory at 1 GiB and at 4 GiB (RSS_SIZES_MIB). Run by
# hand: bench/download.sh [BUILD_DIR] [SIZE_MIB]. OUT_DIR=/dev/shm/x writes the downloads to
# memory instead of the disk, to see the receive-hash-write pipeline apart from the disk.
here=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-$here/../build}" && pwd)
SIZE_MIB=${2:-1024}
source "$here/common.sh"
need nginx-light hyperfine curl openssl coreutils time python3 bc

big_file "$SIZE_MIB"
start_nginx "$WORK/www"
write_profile "$BASE"

artifacts() {  # artifacts PATH-PREFIX
  printf '{"artifacts":[{"id":"big","name":"big.bin","type":"archive","version":"1","os":"any","arch":"any","sha256":"%s","downloadUrl":"%s/files/big.bin"}]}\n' "$sha" "$1"
}
artifacts "$BASE" > "$WORK/www/api/client/bench/artifacts"

out="$OUT/big.bin"
run_set() {  # run_set LABEL URL-PREFIX
  local url="$2/files/big.bin"
  artifacts "$2" > "$WORK/www/api/client/bench/artifacts"
  echo "== $1"
  hyperfine --warmup 1 --runs "${RUNS:-5}" --export-json "$WORK/$1.json" \
    -n brelvix "$BUILD/brelvix download --quiet -o $out big" \
    -n "curl+sha256sum" "curl -sS -o $out $url && sha256sum $out" \
    -n "curl+openssl" "curl -sS -o $out $url && openssl dgst -sha256 $out" \
    -n curl "curl -sS -o $out $url"
  python3 - "$WORK/$1.json" "$1" <<'PY'
import json, statistics, sys
r = {x["command"]: statistics.median(x["times"]) for x in json.load(open(sys.argv[1]))["results"]}
b = r["brelvix"]
for name in ("curl+sha256sum", "curl+openssl", "curl", "brelvix"):
    print(f"  {name:16s} {r[name]:7.3f} s (median)")
if sys.argv[2] == "full":
    print(f"  verified / curl -o alone:        {b / r['curl']:5.2f}x  (target: at most 1.10x)")
    print(f"  curl && sha256sum / verified:    {r['curl+sha256sum'] / b:5.2f}x  (target: at least 2.5x)")
else:
    print(f"  verified / curl -o alone:        {b / r['curl']:5.2f}x  (target: 1.00x within noise)")
PY
}

# peak_rss SIZE_MIB: the peak memory of a verified download of a file of that size.
peak_rss() {
  local file="$WORK/www/files/rss.bin"
  head -c $(($1 * 1024 * 1024)) /dev/zero > "$file"
  local digest
  digest=$(openssl dgst -sha256 -r "$file" | cut -d' ' -f1)
  printf '{"artifacts":[{"id":"rss","name":"rss.bin","os":"any","arch":"any","sha256":"%s","downloadUrl":"%s/files/rss.bin"}]}\n' \
    "$digest" "$BASE" > "$WORK/www/api/client/bench/artifacts"
  local kib
  kib=$(/usr/bin/time -f %M "$BUILD/brelvix" download --quiet -o "$OUT/rss.bin" rss 2>&1 >/dev/null | tail -1)
  printf '  %5d MiB: brelvix %6.1f MiB (target: below 16 MiB)\n' "$1" "$(echo "$kib / 1024" | bc -l)"
  rm -f "$file" "$OUT/rss.bin"
}

run_set full "$BASE"
RUNS=${SLOW_RUNS:-3} run_set throttled "$BASE/slow"
echo "== peak memory"
printf '  curl -o alone, %d MiB: %s KiB\n' "$SIZE_MIB" \
  "$(/usr/bin/time -f %M curl -sS -o "$out" "$BASE/files/big.bin" 2>&1 >/dev/null | tail -1)"
for size in ${RSS_SIZES_MIB:-1024 4096}; do peak_rss "$size"; done

#!/usr/bin/env bash
# Verified download of a 1 GiB file from nginx on loopback: brelvix against curl with and without a
# separate hashing pass, once at full speed and once with the server throttled to 100 MiB/s, plus
# the peak memory of each. Run by hand: bench/download.sh [BUILD_DIR] [SIZE_MIB].
here=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-$here/../build}" && pwd)
SIZE_MIB=${2:-1024}
source "$here/common.sh"
need nginx-light hyperfine curl openssl coreutils time python3

WORK=$(mktemp -d /tmp/brelvix-bench.XXXXXX)
chmod 755 "$WORK"
mkdir -p "$WORK/www/files" "$WORK/www/api/client/bench" "$WORK/out"
head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom > "$WORK/www/files/big.bin"
sha=$(openssl dgst -sha256 -r "$WORK/www/files/big.bin" | cut -d' ' -f1)
start_nginx "$WORK/www"
write_profile "$BASE"

artifacts() {  # artifacts PATH-PREFIX
  printf '{"artifacts":[{"id":"big","name":"big.bin","type":"archive","version":"1","os":"any","arch":"any","sha256":"%s","downloadUrl":"%s/files/big.bin"}]}\n' "$sha" "$1"
}
artifacts "$BASE" > "$WORK/www/api/client/bench/artifacts"

out="$WORK/out/big.bin"
run_set() {  # run_set LABEL URL-PREFIX
  local url="$2/files/big.bin"
  artifacts "$2" > "$WORK/www/api/client/bench/artifacts"
  echo "== $1"
  hyperfine --warmup 1 --runs "${RUNS:-5}" --export-json "$WORK/$1.json" \
    -n brelvix "$BUILD/brelvix download --quiet -o $out big" \
    -n "curl+sha256sum" "curl -sS -o $out $url && sha256sum $out" \
    -n "curl+openssl" "curl -sS -o $out $url && openssl dgst -sha256 $out" \
    -n curl "curl -sS -o $out $url"
  python3 - "$WORK/$1.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
b = r["brelvix"]
for name in ("curl+sha256sum", "curl+openssl", "curl"):
    print(f"  {name:16s} {r[name]:7.3f} s   brelvix is {r[name] / b:5.2f}x its speed")
print(f"  {'brelvix':16s} {b:7.3f} s")
PY
  echo "   peak memory (KiB):"
  for cmd in "$BUILD/brelvix download --quiet -o $out big" "curl -sS -o $out $url"; do
    printf '    %-8s %s\n' "$(basename "${cmd%% *}")" "$(/usr/bin/time -f %M sh -c "$cmd" 2>&1 >/dev/null | tail -1)"
  done
}

run_set full "$BASE"
RUNS=${SLOW_RUNS:-3} run_set throttled "$BASE/slow"

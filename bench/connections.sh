#!/usr/bin/env bash
# One large file over several connections: brelvix --connections 1, 4 and 8 against aria2c with
# as many connections and its --checksum, from nginx on loopback capping each connection at
# 20 MiB/s; the same brelvix runs unthrottled; --connections 2 and 8 against a server that takes
# two connections at most (limit_conn 2, the rest answered 503); and the peak memory on a 4 GiB
# file, also with its first piece slowed to 1 MiB/s. Medians of RUNS runs (5), ratios and peak RSS in one table. Run by hand:
# bench/connections.sh [BUILD_DIR] [SIZE_MIB]. OUT_DIR=/dev/shm/x writes the downloads to memory.
here=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-$here/../build}" && pwd)
SIZE_MIB=${2:-256}
RSS_MIB=${RSS_MIB:-4096}
RUNS=${RUNS:-5}
# One nginx worker under load would cap several connections by itself.
NGINX_WORKERS=${NGINX_WORKERS:-4}
source "$here/common.sh"
need nginx-light aria2 hyperfine openssl coreutils time python3

big_file "$SIZE_MIB"
# /capped/: 20 MiB/s on each connection; /two/: the same, and two connections at most;
# /slowfirst/: the first piece at 1 MiB/s and the rest unthrottled, so that the window fills.
NGINX_HTTP='limit_conn_zone $binary_remote_addr zone=peers:1m; limit_conn_status 503;
  map $http_range $firstslow { "bytes=0-8388607" 1m; default 0; }'
NGINX_SERVER="location /capped/ { alias $WORK/www/; limit_rate 20m; }
    location /two/ { alias $WORK/www/; limit_rate 20m; limit_conn peers 2; }
    location /slowfirst/ { alias $WORK/www/; limit_rate \$firstslow; }"
start_nginx "$WORK/www"
write_profile "$BASE"

artifact() {  # artifact ID FILE SHA URL
  printf '{"id":"%s","name":"%s","type":"archive","version":"1","os":"any","arch":"any","sha256":"%s","downloadUrl":"%s"}' "$@"
}
{
  printf '{"artifacts":['
  artifact full big.bin "$sha" "$BASE/files/big.bin"; printf ','
  artifact capped big.bin "$sha" "$BASE/capped/files/big.bin"; printf ','
  artifact two big.bin "$sha" "$BASE/two/files/big.bin"
  printf ']}\n'
} > "$WORK/www/api/client/bench/artifacts"

out="$OUT/big.bin"
brelvix() {  # brelvix ID N: the command line of one verified download
  echo "$BUILD/brelvix download --quiet --connections $2 -o $out $1"
}
aria() {  # aria N URL
  echo "aria2c -q -x$1 -s$1 --checksum=sha-256=$sha --file-allocation=falloc --allow-overwrite=true --auto-file-renaming=false -d $OUT -o big.bin $2"
}

declare -a names commands
add() { names+=("$1"); commands+=("$2"); }
add "capped brelvix -c1" "$(brelvix capped 1)"
add "capped brelvix -c4" "$(brelvix capped 4)"
add "capped brelvix -c8" "$(brelvix capped 8)"
add "capped aria2c -x4" "$(aria 4 "$BASE/capped/files/big.bin")"
add "capped aria2c -x8" "$(aria 8 "$BASE/capped/files/big.bin")"
add "full brelvix -c1" "$(brelvix full 1)"
add "full brelvix -c4" "$(brelvix full 4)"
add "full brelvix -c8" "$(brelvix full 8)"
add "two brelvix -c2" "$(brelvix two 2)"
add "two brelvix -c8" "$(brelvix two 8)"

echo "== load before: $(cut -d' ' -f1-3 /proc/loadavg)"
args=()
for i in "${!names[@]}"; do args+=(-n "${names[$i]}" "${commands[$i]}"); done
hyperfine --warmup 1 --runs "$RUNS" --export-json "$WORK/times.json" "${args[@]}" > "$WORK/hyperfine.log"
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"

# The peak memory of one more run of each, and on a file of RSS_MIB (unthrottled, 8 and 16
# connections, and with a first piece at 1 MiB/s).
: > "$WORK/rss.txt"
for i in "${!names[@]}"; do
  kib=$(/usr/bin/time -f %M sh -c "${commands[$i]}" 2>&1 >/dev/null | tail -1)
  echo "${names[$i]}	$kib" >> "$WORK/rss.txt"
done
head -c $((RSS_MIB * 1024 * 1024)) /dev/zero > "$WORK/www/files/big.bin"
sha=$(openssl dgst -sha256 -r "$WORK/www/files/big.bin" | cut -d' ' -f1)
{
  printf '{"artifacts":['
  artifact full big.bin "$sha" "$BASE/files/big.bin"; printf ','
  artifact slowfirst big.bin "$sha" "$BASE/slowfirst/files/big.bin"
  printf ']}\n'
} > "$WORK/www/api/client/bench/artifacts"
for n in 8 16; do
  kib=$(/usr/bin/time -f %M $(brelvix full $n) 2>&1 >/dev/null | tail -1)
  echo "${RSS_MIB} MiB brelvix -c$n	$kib" >> "$WORK/rss.txt"
done
# The hostile shape: the first piece crawls, every other connection runs ahead into the window.
for n in 8 16; do
  kib=$(/usr/bin/time -f %M $(brelvix slowfirst $n) 2>&1 >/dev/null | tail -1)
  echo "${RSS_MIB} MiB, slow first piece, brelvix -c$n	$kib" >> "$WORK/rss.txt"
done

python3 - "$WORK/times.json" "$WORK/rss.txt" "$SIZE_MIB" <<'PY'
import json, statistics, sys
t = {x["command"]: statistics.median(x["times"]) for x in json.load(open(sys.argv[1]))["results"]}
rss = dict(line.rstrip("\n").split("\t") for line in open(sys.argv[2]))
print(f"{sys.argv[3]} MiB file; medians; peak RSS of one more run")
print(f"| {'run':22s} | {'median':>8s} | {'peak RSS':>9s} |")
print(f"|{'-'*24}|{'-'*10}:|{'-'*10}:|")
for name, seconds in t.items():
    print(f"| {name:22s} | {seconds:6.2f} s | {int(rss[name])/1024:5.1f} MiB |")
for name in rss:
    if name not in t:
        print(f"| {name:22s} | {'':8s} | {int(rss[name])/1024:5.1f} MiB |")
def ratio(label, a, b, target):
    print(f"  {label:44s} {t[a] / t[b]:5.2f}x  (target: {target})")
print()
ratio("capped -c4 / -c1", "capped brelvix -c4", "capped brelvix -c1", "at most 0.30x")
ratio("capped -c8 / -c1", "capped brelvix -c8", "capped brelvix -c1", "at most 0.18x")
ratio("capped aria2c -x4 --checksum / brelvix -c4", "capped aria2c -x4", "capped brelvix -c4", "at least 1.3x")
ratio("capped aria2c -x8 --checksum / brelvix -c8", "capped aria2c -x8", "capped brelvix -c8", "at least 1.3x")
ratio("unthrottled -c4 / -c1", "full brelvix -c4", "full brelvix -c1", "at most 1.10x")
ratio("limit_conn 2: -c8 / -c2", "two brelvix -c8", "two brelvix -c2", "at most 1.15x")
PY

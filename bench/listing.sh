#!/usr/bin/env bash
# Listing 100,000 artifacts as JSON: brelvix artifacts --json against curl | jq .artifacts, in one
# run: the median times and their ratio (target: brelvix at most 0.4x), and the peak memory of
# each against the size of the answer (target: brelvix at most 2x).
# Run by hand: bench/listing.sh [BUILD_DIR] [COUNT].
here=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-$here/../build}" && pwd)
COUNT=${2:-100000}
source "$here/common.sh"
need nginx-light hyperfine curl jq time python3

WORK=$(mktemp -d /tmp/brelvix-bench.XXXXXX)
chmod 755 "$WORK"
mkdir -p "$WORK/www/api/client/bench"
answer="$WORK/www/api/client/bench/artifacts"
python3 - "$COUNT" > "$answer" <<'PY'
import json, sys, hashlib
n = int(sys.argv[1])
arts = [{"id": f"a{i}", "name": f"pkg-{i}.tar.gz", "type": "archive", "version": f"1.{i % 50}",
         "channel": "stable", "os": ["linux", "windows", "darwin"][i % 3], "arch": "amd64",
         "sha256": hashlib.sha256(str(i).encode()).hexdigest(), "signature": "sig",
         "sizeMb": i % 900, "signedUrlTtl": "15m", "downloadUrl": f"/downloads/bench/pkg-{i}.tar.gz"}
        for i in range(n)]
json.dump({"product": {"id": "bench", "name": "Bench"}, "artifacts": arts}, sys.stdout)
PY
start_nginx "$WORK/www"
write_profile "$BASE"
url="$BASE/api/client/bench/artifacts"

# The output must be the same list in both, or the comparison means nothing.
"$BUILD/brelvix" artifacts --json | jq -c . > "$WORK/brelvix.out"
curl -sS "$url" | jq -c .artifacts > "$WORK/jq.out"
cmp -s "$WORK/brelvix.out" "$WORK/jq.out" || { echo "brelvix and jq disagree" >&2; exit 1; }

hyperfine --warmup 1 --runs "${RUNS:-5}" --export-json "$WORK/listing.json" \
  -n brelvix "$BUILD/brelvix artifacts --json > /dev/null" \
  -n "curl|jq" "curl -sS $url | jq .artifacts > /dev/null"

peak() {  # peak KiB of a command whose output is dropped, the largest of three runs
  local max=0 kib
  for _ in 1 2 3; do
    kib=$(/usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1)
    [ "$kib" -gt "$max" ] && max=$kib
  done
  echo "$max"
}
brelvix_kib=$(peak "$BUILD/brelvix" artifacts --json)
curl -sS "$url" > "$WORK/answer.json"
jq_kib=$(peak jq .artifacts "$WORK/answer.json")

python3 - "$WORK/listing.json" "$(stat -c %s "$answer")" "$brelvix_kib" "$jq_kib" "$COUNT" <<'PY'
import json, sys
results = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
size, brelvix_kib, jq_kib, count = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
b, j = results["brelvix"]["median"], results["curl|jq"]["median"]
mib = lambda kib: kib / 1024
print(f"listing {count} artifacts, answer {size / 2**20:.1f} MiB ({size} bytes)")
print(f"  time (median)  brelvix {b:.3f} s   curl|jq {j:.3f} s   ratio {b / j:.2f}x  (target <= 0.40x)")
print(f"  peak memory    brelvix {mib(brelvix_kib):.1f} MiB = {brelvix_kib * 1024 / size:.2f}x the answer"
      f"  (target <= 2x)   jq {mib(jq_kib):.1f} MiB = {jq_kib * 1024 / size:.2f}x")
PY

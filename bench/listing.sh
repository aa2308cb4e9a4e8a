#!/usr/bin/env bash
# Listing 100,000 artifacts as JSON: brelvix artifacts --json against curl | jq .artifacts, time and
# peak memory. Run by hand: bench/listing.sh [BUILD_DIR] [COUNT].
here=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-$here/../build}" && pwd)
COUNT=${2:-100000}
source "$here/common.sh"
need nginx-light hyperfine curl jq time python3

WORK=$(mktemp -d /tmp/brelvix-bench.XXXXXX)
chmod 755 "$WORK"
mkdir -p "$WORK/www/api/client/bench"
python3 - "$COUNT" > "$WORK/www/api/client/bench/artifacts" <<'PY'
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
hyperfine --warmup 1 --runs "${RUNS:-5}" --export-json "$WORK/listing.json" \
  -n brelvix "$BUILD/brelvix artifacts --json > /dev/null" \
  -n "curl|jq" "curl -sS $url | jq .artifacts > /dev/null"
python3 - "$WORK/listing.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print(f"  curl|jq {r['curl|jq']:.3f} s, brelvix {r['brelvix']:.3f} s: brelvix is {r['curl|jq'] / r['brelvix']:.2f}x faster")
PY
echo "   peak memory (KiB):"
printf '    brelvix  %s\n' "$(/usr/bin/time -f %M sh -c "$BUILD/brelvix artifacts --json > /dev/null" 2>&1 | tail -1)"
printf '    jq       %s\n' "$(curl -sS "$url" | /usr/bin/time -f %M jq .artifacts 2>&1 >/dev/null | tail -1)"

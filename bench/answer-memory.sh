#!/usr/bin/env bash
# Peak memory of a listing against the size of its answer, whatever the answer's shape:
# `brelvix artifacts --json` and the `brelvix artifacts` table over
#   - empty: a 10 MB answer of `{}` elements (every one a full record once decoded),
#   - padded: `{}` elements padded with blanks to 125 bytes, the densest shape the decoding
#     accepts, at 100 MB,
#   - real: 100,000 artifacts as a portal sends them (32.5 MB),
# and `brelvix manifest` to the terminal and to a file (--output) over a manifest of arrays nested
# 9,998 deep (20 kB, about 200 MB once indented).
# Target: at most 8 times the answer plus 64 MiB, or a clear error.
# Run by hand: bench/answer-memory.sh [BUILD_DIR]. The answers are served by Python's http.server
# on loopback.
here=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-$here/../build}" && pwd)
source "$here/common.sh"

WORK=$(mktemp -d /tmp/brelvix-bench.XXXXXX)
SERVER_PID=
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

www="$WORK/www"
python3 - "$www" <<'PY'
import hashlib, json, os, sys
root = sys.argv[1]

def write(product, text):
    d = os.path.join(root, "api", "client", product)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "artifacts"), "w") as f:
        f.write(text)

head, tail = '{"product":{"id":"bench"},"artifacts":[', ']}'
write("empty", head + ",".join(["{}"] * (10_000_000 // 3)) + tail)
write("padded", head + ",".join(["{" + " " * 122 + "}"] * (100_000_000 // 125)) + tail)
arts = [{"id": f"a{i}", "name": f"pkg-{i}.tar.gz", "type": "archive", "version": f"1.{i % 50}",
         "channel": "stable", "os": ["linux", "windows", "darwin"][i % 3], "arch": "amd64",
         "sha256": hashlib.sha256(str(i).encode()).hexdigest(), "signature": "sig",
         "sizeMb": i % 900, "signedUrlTtl": "15m", "downloadUrl": f"/downloads/bench/pkg-{i}.tar.gz"}
        for i in range(100_000)]
write("real", json.dumps({"product": {"id": "bench", "name": "Bench"}, "artifacts": arts}))
with open(os.path.join(root, "api", "client", "real", "download-manifest"), "w") as f:
    f.write('{"deep":' + "[" * 9998 + "]" * 9998 + "}")
PY

PORT=$(free_port)
python3 -m http.server --bind 127.0.0.1 --directory "$www" "$PORT" > "$WORK/server.log" 2>&1 &
SERVER_PID=$!
for _ in $(seq 50); do
  curl -s -o /dev/null "http://127.0.0.1:$PORT/" && break
  sleep 0.1
done
write_profile "http://127.0.0.1:$PORT"

# One run: "KIB STATUS FIRST-LINE-OF-ERRORS" of brelvix with these words, its output dropped.
measure() {
  local kib rc
  set +e
  /usr/bin/time -o "$WORK/time" -f %M "$BUILD/brelvix" "$@" > /dev/null 2> "$WORK/err"
  rc=$?
  set -e
  kib=$(tail -1 "$WORK/time")
  echo "$kib $rc $(head -c 160 "$WORK/err" | head -1)"
}

report() {  # shape form answer-file words...
  local shape=$1 form=$2 size kib rc message
  size=$(stat -c %s "$3")
  shift 3
  read -r kib rc message < <(measure "$@")
  python3 - "$shape" "$form" "$size" "$kib" "$rc" "$message" <<'PY'
import sys
shape, form, size, kib, rc, message = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6]
mib = 2**20
peak = kib * 1024
target = 8 * size + 64 * mib
outcome = "ok" if rc == "0" else f"exit {rc}: {message}"
print(f"{shape:7} {form:6} {size / mib:7.1f} MiB {peak / mib:7.1f} MiB {peak / size:9.2f}x"
      f" {'within' if peak <= target else 'OVER':>9}  {outcome}")
PY
}

printf '%-7s %-6s %10s %11s %10s %9s  %s\n' shape form answer peak ratio target outcome
for shape in empty padded real; do
  report "$shape" json "$www/api/client/$shape/artifacts" artifacts --product "$shape" --json
  report "$shape" table "$www/api/client/$shape/artifacts" artifacts --product "$shape"
done
manifest="$www/api/client/real/download-manifest"
report deep stdout "$manifest" manifest --product real
report deep file "$manifest" manifest --product real --output "$WORK/manifest.json"

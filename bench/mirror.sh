#!/usr/bin/env bash
# A mirror of 8 files from nginx on loopback, each connection throttled (limit_rate), so that
# running files at once pays as it does against real storage: brelvix mirror --jobs 1 and
# --jobs 4, a shell loop of single `brelvix download` runs, aria2c -j4 with --checksum from an
# input file, and the second run over an unchanged mirror; medians, ratios and the peak memory of
# --jobs 4. Run by hand: bench/mirror.sh [BUILD_DIR] [FILE_MIB] [RATE]; RATE is nginx's
# limit_rate per connection; the defaults are 32 MiB files at 16m.
here=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-$here/../build}" && pwd)
FILE_MIB=${2:-32}
RATE=${3:-16m}
source "$here/common.sh"
need nginx-light aria2 hyperfine openssl time python3

WORK=$(mktemp -d /tmp/brelvix-bench.XXXXXX)
chmod 755 "$WORK"
mkdir -p "$WORK/www/files" "$WORK/www/api/client/bench"
NGINX_WORKERS=2 NGINX_SERVER="location /files/ { limit_rate $RATE; }" start_nginx "$WORK/www"
write_profile "$BASE"

# Eight files, their listing, and aria2's input file with each file's digest.
: > "$WORK/aria2.txt"
records=()
for i in 1 2 3 4 5 6 7 8; do
  head -c $((FILE_MIB * 1024 * 1024)) /dev/urandom > "$WORK/www/files/f$i.bin"
  sha=$(openssl dgst -sha256 -r "$WORK/www/files/f$i.bin" | cut -d' ' -f1)
  records+=("{\"id\":\"f$i\",\"name\":\"f$i.bin\",\"type\":\"archive\",\"version\":\"1\",\"os\":\"any\",\"arch\":\"any\",\"sha256\":\"$sha\",\"downloadUrl\":\"$BASE/files/f$i.bin\"}")
  printf '%s/files/f%s.bin\n  checksum=sha-256=%s\n  out=f%s.bin\n' "$BASE" "$i" "$sha" "$i" >> "$WORK/aria2.txt"
done
(IFS=,; printf '{"artifacts":[%s]}\n' "${records[*]}") > "$WORK/www/api/client/bench/artifacts"
echo '{"bundles":[]}' > "$WORK/www/api/client/bench/feeds"
echo '{"files":8}' > "$WORK/www/api/client/bench/download-manifest"

M="$WORK/m"
# What a shell loop of single downloads does: one file after the other, each verified.
cat > "$WORK/loop.sh" <<LOOP
#!/usr/bin/env bash
set -e
for i in 1 2 3 4 5 6 7 8; do "$BUILD/brelvix" download --quiet -o "$M/" "f\$i" > /dev/null; done
LOOP
chmod +x "$WORK/loop.sh"

echo "== 8 files of $FILE_MIB MiB, $RATE per connection"
hyperfine --runs "${RUNS:-3}" --export-json "$WORK/runs.json" --prepare "rm -rf $M" \
  -n "mirror --jobs 1" "$BUILD/brelvix mirror --quiet --jobs 1 $M" \
  -n "mirror --jobs 4" "$BUILD/brelvix mirror --quiet --jobs 4 $M" \
  -n "download loop" "$WORK/loop.sh" \
  -n "aria2c -j4 --checksum" "aria2c -q -j4 -x1 -s1 --allow-overwrite=true --auto-file-renaming=false -d $M -i $WORK/aria2.txt"

rm -rf "$M"
"$BUILD/brelvix" mirror --quiet --jobs 4 "$M" > /dev/null
hyperfine --warmup 1 --runs "${RUNS_AGAIN:-10}" --export-json "$WORK/again.json" \
  -n "mirror again (unchanged)" "$BUILD/brelvix mirror --quiet $M"
"$BUILD/brelvix" verify "$M" > /dev/null

rm -rf "$M"
rss=$(/usr/bin/time -f %M "$BUILD/brelvix" mirror --quiet --jobs 4 "$M" 2>&1 >/dev/null | tail -1)

python3 - "$WORK/runs.json" "$WORK/again.json" "$rss" <<'PY'
import json, statistics, sys
r = {x["command"]: statistics.median(x["times"]) for x in json.load(open(sys.argv[1]))["results"]}
again = statistics.median(json.load(open(sys.argv[2]))["results"][0]["times"])
one, four = r["mirror --jobs 1"], r["mirror --jobs 4"]
print()
print("| run | median |")
print("|---|---|")
for name, t in r.items():
    print(f"| {name} | {t:.2f} s |")
print(f"| mirror again (unchanged) | {again:.3f} s |")
print()
print(f"--jobs 4 / --jobs 1: {four / one:.2f}x (target at most 0.30x)")
print(f"--jobs 4 / download loop: {four / r['download loop']:.2f}x")
print(f"--jobs 4 / aria2c -j4 --checksum: {four / r['aria2c -j4 --checksum']:.2f}x")
print(f"unchanged re-run: {again:.3f} s (target under 1 s)")
print(f"peak RSS, --jobs 4: {int(sys.argv[3]) / 1024:.1f} MiB (target under 32 MiB)")
PY

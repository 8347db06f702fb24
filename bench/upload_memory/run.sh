#!/usr/bin/env bash
# Peak memory of an image upload run: zelvowiki_cli uploads a folder of
# generated images (default 2,000 of 1 MB each) to a local wiki farm started
# for this run in a temporary folder. Each image is read only when a worker
# sends it, so the peak must stay under the budget however large the folder.
#
# Env: BENCH_BUILD_DIR (build with zelvowiki_cli; default build-bench),
#      UPLOAD_IMAGES (2000), UPLOAD_IMAGE_KB (1024), UPLOAD_BUDGET_MB (150).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
cli=$build/src/cli/zelvowiki_cli
count=${UPLOAD_IMAGES:-2000}
kb=${UPLOAD_IMAGE_KB:-1024}
budget=${UPLOAD_BUDGET_MB:-150}
[ -x "$cli" ] || { echo "upload_memory: $cli is missing (build zelvowiki_cli first)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "upload_memory: /usr/bin/time is needed" >&2; exit 1; }

work=$(mktemp -d)
# The farm's nginx workers may run as another user: they must reach the folder.
chmod 755 "$work"
farm=$work/farm
cleanup() {
  bash "$root/tests/wikifarm/farm.sh" stop "$farm" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

bash "$root/tests/wikifarm/farm.sh" start "$farm" >&2
set -a; . "$farm/farm.env"; set +a

# Valid PNG files of the chosen size: a 1x1 image whose private ancillary
# chunk carries random filler, each file different.
/usr/bin/python3 - "$work/images" "$count" "$kb" <<'PY'
import os, struct, sys, zlib
folder, count, kb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(folder, exist_ok=True)
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)
for i in range(count):
    ihdr = struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)
    idat = zlib.compress(b"\0" + bytes([i & 255, (i >> 8) & 255, 7]))
    head = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat)
    filler = kb * 1024 - len(head) - 12 - 12
    with open(os.path.join(folder, "Bench%05d.png" % i), "wb") as f:
        f.write(head + chunk(b"ruNd", os.urandom(max(filler, 0))) + chunk(b"IEND", b""))
PY

base=$work/base
mkdir -p "$base"
printf '%s\n' "$FARM_BOT_PASS" | "$cli" --base "$base" login "$FARM_BOT_USER" --remember >/dev/null
id=$(printf '{"wikikey":"www","name":"bench","order":"上传图片","upload_dir":"%s","upload_keepfile":true,"thread_num":10,"sleep_time":1}' \
  "$work/images" | "$cli" --base "$base" import - --yes)

start=$(date +%s)
/usr/bin/time -v -o "$work/time.txt" "$cli" --base "$base" run "$id" >"$work/run.log" 2>&1 || {
  echo "upload_memory: the run failed; last lines:" >&2; tail -20 "$work/run.log" >&2; tail -n 5 "$farm"/logs/*.log >&2; exit 1; }
secs=$(( $(date +%s) - start ))
uploaded=$(grep -c '上传完毕' "$work/run.log" || true)
peak_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
peak_mb=$(awk -v k="$peak_kb" 'BEGIN { printf "%.1f", k / 1024 }')
ratio=$(awk -v p="$peak_mb" -v b="$budget" 'BEGIN { printf "%.2f", p / b }')
echo "upload_memory: $uploaded of $count images of $kb KB uploaded in ${secs}s, peak resident memory ${peak_mb} MB (budget ${budget} MB)"
echo "upload_memory peak RSS MB ($count x ${kb} KB): ours $peak_mb, peer $budget, ratio $ratio"
[ "$uploaded" -eq "$count" ] || { echo "upload_memory: not every image was uploaded; last lines:" >&2; tail -20 "$work/run.log" >&2; tail -n 5 "$farm"/logs/*.log >&2; exit 1; }
awk -v p="$peak_mb" -v b="$budget" 'BEGIN { exit !(p < b) }' || { echo "upload_memory: over budget" >&2; exit 1; }

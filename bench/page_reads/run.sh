#!/usr/bin/env bash
# Whole-wiki reads on a local farm started for this run: (a) a category of
# 700 pages of 26 KB, (b) a namespace of 20,000 pages of 2 KB, each read
# whole by the batch page order with template analysis through
# zelvowiki_cli, end to end. In the same run: a plain libcurl reader that
# sends the same batched queries with continuation (the floor: what the
# server itself costs) and mwn (npm, bot.read with high limits). Prints per
# case the seconds and pages of each, ours/floor and ours/mwn, and our peak
# memory. Ours runs with the shortest pause a project allows (1 s after
# each command). Goals: ours <= 1.2x the floor, faster than mwn, every page.
# Env: BENCH_BUILD_DIR (a Release build with ZELVO_BUILD_BENCH=ON),
#      PAGE_READS_CASES ("category namespace"),
#      PAGE_READS_RUNS (1: how often each case is measured, on the same farm;
#      a machine shared with other work needs a few runs to show the spread).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BENCH_BUILD_DIR:?set BENCH_BUILD_DIR to a Release build folder}
cases=${PAGE_READS_CASES:-category namespace}
runs=${PAGE_READS_RUNS:-1}

cmake --build "$build" --target bench_page_reads zelvowiki_cli -j2 >/dev/null
cli=$build/src/cli/zelvowiki_cli
node_dir=$build/bench-node
if [ ! -d "$node_dir/node_modules/mwn" ]; then
  mkdir -p "$node_dir"
  (cd "$node_dir" && npm install --no-audit --no-fund --silent mwn >/dev/null)
fi

farm=$(mktemp -d /tmp/zelvo-bench-farm.XXXXXX)
work=$(mktemp -d /tmp/zelvo-page-reads.XXXXXX)
cleanup() {
  bash "$root/tests/wikifarm/farm.sh" stop "$farm" >/dev/null 2>&1 || true
  rm -rf "$farm" "$work"
}
trap cleanup EXIT
bash "$root/tests/wikifarm/farm.sh" start "$farm" >/dev/null
set -a
# shellcheck disable=SC1091
. "$farm/farm.env"
set +a

# The pages: file names are titles ("_1_" is "/", "_2_" is ":").
python3 - "$work/texts" <<'PY'
import os, sys
out = sys.argv[1]
os.makedirs(out)
def page(i, size, tail):
    text = "{{BenchRow|n=%d|名称=页面%d}}\n" % (i, i)
    line = "批量读取基准测试的正文，第%d页，用来填满页面。\n" % i
    while len(text.encode()) < size:
        text += line
    return text + tail
for i in range(700):
    with open(os.path.join(out, "BenchCat_1_%04d.wiki" % i), "w", encoding="utf-8") as f:
        f.write(page(i, 26 * 1024, "[[分类:BenchCat]]"))
for i in range(20000):
    with open(os.path.join(out, "Html_2_Bench%05d.wiki" % i), "w", encoding="utf-8") as f:
        f.write(page(i, 2 * 1024, ""))
PY
echo "seeding 20,700 pages..." >&2
bash "$root/tests/wikifarm/farm.sh" import-texts "$farm" "$work/texts" >/dev/null

# mwn signs in with a bot password (action=login), granted high limits.
bp=$(bash "$root/tests/wikifarm/farm.sh" php "$farm" createBotPassword.php --appid bench \
  --grants basic,highvolume "$FARM_BOT_USER" 2>&1)
MWN_USER="$FARM_BOT_USER@bench"
MWN_PASSWORD=$(grep -o "password:'[^']*'" <<<"$bp" | sed "s/password:'//; s/'$//")
[ -n "$MWN_PASSWORD" ] || { echo "no bot password: $bp" >&2; exit 1; }
export MWN_USER MWN_PASSWORD NODE_EXTRA_CA_CERTS=$ZELVOWIKI_CA_BUNDLE NODE_PATH=$node_dir/node_modules

base=$work/base
mkdir -p "$base"
printf '%s\n' "$FARM_BOT_PASS" | "$cli" --base "$base" login "$FARM_BOT_USER" --remember >/dev/null

for run in $(seq "$runs"); do
[ "$runs" -gt 1 ] && echo "run $run of $runs"
for c in $cases; do
  if [ "$c" = category ]; then
    label=page_reads_category_700x26KB mode=1 text=BenchCat peer_args=(category BenchCat)
  else
    label=page_reads_namespace_20000x2KB mode=0 text=3000 peer_args=(namespace 3000)
  fi
  # Ours with the shortest pause a project allows (1 s after each command;
  # the peers have none).
  for pause in 1; do
    book=$work/$c-$pause.xlsx
    project=$(printf '{"wikikey":"www","name":"bench %s","order":"批量操作页面","thread_num":4,"sleep_time":%s,"load_mode":%s,"load_mode_text":"%s","load_analysis":true,"load_template":"%s","load_template_name":"BenchRow"}' \
      "$c" "$pause" "$mode" "$text" "$book")
    id=$(printf '%s' "$project" | "$cli" --base "$base" import - --yes)
    /usr/bin/time -f '%e %M' -o "$work/time" "$cli" --base "$base" run "$id" --yes >"$work/ours.log" 2>&1 || true
    read -r s kb <"$work/time"
    pages=$(grep -c '源代码读取完成。' "$work/ours.log" || true)
    echo "$label ours (pause $pause s): ${s}s, $pages pages, peak memory $((kb / 1024)) MB; $(tail -1 "$work/ours.log")"
    ours_s=$s ours_pages=$pages
  done
  floor=$("$build/bench/bench_page_reads" "${peer_args[@]}")
  floor_s=$(awk '{print $2}' <<<"$floor")
  floor_pages=$(awk '{print $4}' <<<"$floor")
  mwn=$(node "$here/peer_mwn.js" "${peer_args[@]}" 2>&1) || true
  mwn_s=$(awk '/^mwn:/ {print $2}' <<<"$mwn")
  mwn_pages=$(awk '/^mwn:/ {print $4}' <<<"$mwn")
  echo "$label pages: ours $ours_pages, floor $floor_pages, mwn ${mwn_pages:-?} ($(tail -1 <<<"$mwn"))"
  echo "$label vs floor: ours ${ours_s}s, peer ${floor_s}s, ratio $(awk -v a="$ours_s" -v b="$floor_s" 'BEGIN{printf "%.2f", a/b}')"
  if [ -n "$mwn_s" ]; then
    echo "$label vs mwn: ours ${ours_s}s, peer ${mwn_s}s, ratio $(awk -v a="$ours_s" -v b="$mwn_s" 'BEGIN{printf "%.2f", a/b}')"
  fi
done
done

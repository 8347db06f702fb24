#!/usr/bin/env bash
# The review window's diff of two 1 MB pages (line diff, then characters of
# the changed lines), against Python's difflib doing the same work and GNU
# diff's line diff alone, same run, same pages.
# Env: BENCH_BUILD_DIR (a Release build with bench_text_diff).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${BENCH_BUILD_DIR:?set BENCH_BUILD_DIR}/bench/bench_text_diff
[ -x "$bin" ] || bin=$BENCH_BUILD_DIR/bench_text_diff
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin" write "$work/old.txt" "$work/new.txt"
ours=$("$bin" run "$work/old.txt" "$work/new.txt")
peer=$(/usr/bin/python3 "$here/peer_difflib.py" "$work/old.txt" "$work/new.txt")
echo "ours: $(grep rows <<<"$ours")"
echo "peer: $(grep changed <<<"$peer")"
val() { awk -v k="$1" '$1 == k { print $2 }' <<<"$2"; }
o=$(val ms "$ours"); p=$(val ms "$peer")
echo "text_diff_1mb_ms (lower is better): ours $o, peer $p, ratio $(awk -v a="$o" -v b="$p" 'BEGIN { printf "%.3f", a / b }')"
# GNU diff compares lines only; the best of three runs of the whole program.
best=""
for _ in 1 2 3; do
  t0=$(date +%s%N)
  /usr/bin/diff "$work/old.txt" "$work/new.txt" >/dev/null || true
  t=$(( ($(date +%s%N) - t0) / 1000 ))
  if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
done
g=$(awk -v t="$best" 'BEGIN { printf "%.2f", t / 1000 }')
echo "text_diff_1mb_ms vs GNU diff, lines only (lower is better): ours $o, peer $g, ratio $(awk -v a="$o" -v b="$g" 'BEGIN { printf "%.3f", a / b }')"

#!/usr/bin/env bash
# The program's own work per page of a replace on a 50 KB page (goal: rules
# and the review's diff under 5 ms), and its regular-expression replacement
# against Python's re doing the same replacement, same run, same page.
# Env: BENCH_BUILD_DIR (a Release build with bench_replace).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${BENCH_BUILD_DIR:?set BENCH_BUILD_DIR}/bench/bench_replace
[ -x "$bin" ] || bin=$BENCH_BUILD_DIR/bench_replace
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin" write "$work/page.txt"
ours=$("$bin" run "$work/page.txt")
peer=$(/usr/bin/python3 "$here/peer_re.py" "$work/page.txt")
echo "ours: $(grep replaced <<<"$ours")"
echo "peer: $(grep replaced <<<"$peer")"
val() { awk -v k="$1" '$1 == k { print $2 }' <<<"$2"; }
o=$(val regex_ms "$ours"); p=$(val ms "$peer"); t=$(val page_ms "$ours")
echo "replace_regex_50kb_ms (lower is better): ours $o, peer $p, ratio $(awk -v a="$o" -v b="$p" 'BEGIN { printf "%.3f", a / b }')"
echo "replace_page_50kb_ms, rules and diff (goal under 5): ours $t"

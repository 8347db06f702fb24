#!/usr/bin/env bash
# Lists every template call with its parameters over a generated corpus of
# realistic pages (24 MB), ours beside python3-mwparserfromhell, same run.
# Env: BENCH_BUILD_DIR (a Release build with bench_wikitext).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${BENCH_BUILD_DIR:?set BENCH_BUILD_DIR}/bench/bench_wikitext
[ -x "$bin" ] || bin=$BENCH_BUILD_DIR/bench_wikitext
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin" write-corpus "$work/corpus.bin" "${WIKITEXT_CORPUS_MB:-24}"
ours=$("$bin" run "$work/corpus.bin")
peer=$(/usr/bin/python3 "$here/peer_mwph.py" "$work/corpus.bin")
echo "ours: $(grep calls <<<"$ours")"
echo "peer: $(grep calls <<<"$peer")"
val() { awk -v k="$1" '$1 == k { print $2 }' <<<"$2"; }
o=$(val mb_per_s "$ours"); p=$(val mb_per_s "$peer")
echo "wikitext_list_calls_mb_per_s: ours $o, peer $p, ratio $(awk -v a="$o" -v b="$p" 'BEGIN { printf "%.1f", a / b }')"
o=$(val peak_mb "$ours"); p=$(val peak_mb "$peer")
echo "wikitext_peak_memory_mb (lower is better): ours $o, peer $p, ratio $(awk -v a="$o" -v b="$p" 'BEGIN { printf "%.2f", a / b }')"

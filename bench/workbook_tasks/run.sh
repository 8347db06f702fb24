#!/usr/bin/env bash
# Workbook tasks against the same work done with python3-openpyxl.
# Needs BENCH_BUILD_DIR (a Release build with ZELVO_BUILD_BENCH=ON).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${BENCH_BUILD_DIR:?set BENCH_BUILD_DIR}/bench/bench_workbook_tasks
py=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rows=${WBT_ROWS:-100000}
redirects=${WBT_REDIRECTS:-200000}
pages=${WBT_PAGES:-20000}

seconds() { awk '/^seconds/ {print $2}' "$1"; }
maxrss_mb() { awk -F: '/Maximum resident set size/ {printf "%.0f", $2/1024}' "$1"; }

line() {  # name ours_out peer_out [ours_stderr]
  local o p
  o=$(seconds "$2"); p=$(seconds "$3")
  echo "$1: ours ${o}s, peer ${p}s, ratio $(awk -v o="$o" -v p="$p" 'BEGIN {printf "%.1f", (o > 0 ? p / o : 0)}')"
  # Where our time went, for whoever reads the run's output.
  if [ -n "${4:-}" ]; then grep -m1 -E '^[a-z]+ [0-9.]+ ' "$4" | sed "s/^/  ours: /" || true; fi
}

$py "$here/peer.py" make_book "$work/book.xlsx" "$rows" 20

/usr/bin/time -v "$bin" template_plan "$work/book.xlsx" >"$work/o1" 2>"$work/t1"
$py "$here/peer.py" template_plan "$work/book.xlsx" >"$work/p1"
grep -h pages "$work/o1" "$work/p1"
line "template_plan_${rows}x20" "$work/o1" "$work/p1" "$work/t1"

/usr/bin/time -v "$bin" redirect "$redirects" "$work/r.xlsx" >"$work/o2" 2>"$work/t2"
$py "$here/peer.py" redirect "$redirects" "$work/rp.xlsx" >"$work/p2"
line "redirect_report_${redirects}" "$work/o2" "$work/p2" "$work/t2"
echo "redirect_report_${redirects} memory: $(maxrss_mb "$work/t2") MB (goal < 1024 MB)"

/usr/bin/time -v "$bin" analysis "$pages" "$work/a.xlsx" >"$work/o3" 2>"$work/t3"
$py "$here/peer.py" analysis "$pages" "$work/ap.xlsx" >"$work/p3"
line "template_analysis_${pages}" "$work/o3" "$work/p3" "$work/t3"

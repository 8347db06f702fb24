#!/usr/bin/env bash
# Workbook reading and writing against peer tools, on the same machine in the
# same run. Needs BENCH_BUILD_DIR (a Release build with ZELVO_BUILD_BENCH=ON).
# Prints "<benchmark>: ours <x>, peer <y>, ratio <r>" lines (times in seconds,
# memory in MiB of peak resident size; ratio = ours / peer).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BENCH_BUILD_DIR:?set BENCH_BUILD_DIR to a Release build folder}
bash "$root/tools/install_deps.sh" "$here/packages.txt" >/dev/null
cmake --build "$build" --target bench_sheets >/dev/null
bin="$build/bench/bench_sheets"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rows=${BENCH_ROWS:-100000}
py=/usr/bin/python3

/usr/bin/python3 "$here/peers.py" make-xlsx "$work/data.xlsx" "$rows" 1
/usr/bin/python3 "$here/peers.py" make-xlsx "$work/two.xlsx" "$rows" 2
profile="$work/lo-profile"
soffice -env:UserInstallation="file://$profile" --headless --calc --convert-to 'xls:MS Excel 97' \
  --outdir "$work" "$work/two.xlsx" >/dev/null 2>&1

# time_of CMD...: the "<seconds>" the command reports; peak RSS in $work/rss (KiB)
run() {
  local out
  out=$(/usr/bin/time -f '%M' -o "$work/rss" "$@")
  echo "${out%% *}"
}
rss_mib() { awk '{printf "%.1f", $1/1024}' "$work/rss"; }
wall() {  # wall time of a command that prints nothing useful
  local t0 t1
  t0=$(date +%s.%N)
  /usr/bin/time -f "%M" -o "$work/rss" "$@" >/dev/null 2>&1 || true  # orcus-xlsx exits 1 even when it read the file
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.3f", b-a}'
}
line() { awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN{printf "%s: ours %s, peer %s, ratio %.3f\n", n, a, b, a/b}'; }

ours=$(run "$bin" read-xlsx "$work/data.xlsx"); ours_mem=$(rss_mib)
peer=$(run $py "$here/peers.py" openpyxl "$work/data.xlsx"); peer_mem=$(rss_mib)
line "read_xlsx_vs_openpyxl_readonly_seconds" "$ours" "$peer"
line "read_xlsx_vs_openpyxl_readonly_peak_mib" "$ours_mem" "$peer_mem"
# orcus-xlsx has no quiet mode: it is timed as a whole process, and so are we.
ours_wall=$(wall "$bin" read-xlsx "$work/data.xlsx")
orcus_wall=$(wall orcus-xlsx -f none "$work/data.xlsx")
line "read_xlsx_vs_orcus_xlsx_process_seconds" "$ours_wall" "$orcus_wall"

ours=$(run "$bin" read-xls "$work/two.xls")
peer=$(run $py "$here/peers.py" xlrd "$work/two.xls")
line "read_xls_vs_xlrd_seconds" "$ours" "$peer"

ours=$(run "$bin" write-xlsx "$work/ours.xlsx" "$rows")
peer=$(run $py "$here/peers.py" xlsxwriter "$work/peer.xlsx" "$rows")
line "write_xlsx_vs_xlsxwriter_seconds" "$ours" "$peer"

#!/usr/bin/env bash
# The project dialog's log panel under 100,000 lines from 10 workers: longest
# event-loop stall and total time, against one append per line.
set -euo pipefail
build=${BENCH_BUILD_DIR:?BENCH_BUILD_DIR must name a Release build folder}
bin=$build/bench/bench_log_panel
[ -x "$bin" ] || { echo "log_panel: $bin not built" >&2; exit 1; }
# The dialog copies every line to standard output as well; keep the terminal quiet.
QT_QPA_PLATFORM=offscreen "$bin" "${1:-100000}" | grep -E ": ours "

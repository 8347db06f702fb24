#!/usr/bin/env bash
# What the run journal costs a text push: 2,000 new pages through the
# project run against a local farm started for this run, with the journal
# and without, in the same run. Prints
#   journal_overhead_text_push_<n>_seconds: ours <with>, peer <without>, ratio <r>
# (goal: the journal costs under 2%, a ratio under 1.02).
# Env: BENCH_BUILD_DIR (a Release build with ZELVO_BUILD_BENCH=ON),
#      JOURNAL_BENCH_EDITS (2000), JOURNAL_BENCH_ROUNDS (1; rounds alternate
#      which of the two runs goes first).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BENCH_BUILD_DIR:?set BENCH_BUILD_DIR to a Release build folder}
edits=${JOURNAL_BENCH_EDITS:-2000}
rounds=${JOURNAL_BENCH_ROUNDS:-1}

cmake --build "$build" --target bench_journal_overhead -j2 >/dev/null
# The journal syncs every line: it goes on the build's disk, not a memory-backed /tmp.
work=$(mktemp -d "$build/journal-bench.XXXXXX")
farm=$(mktemp -d /tmp/zelvo-bench-farm.XXXXXX)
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
"$build/bench/bench_journal_overhead" "$work" "$edits" "$rounds"

#!/usr/bin/env bash
# Checks the style, builds everything and runs every test: the unit, gui and integration labels
# (the integration label starts and stops its own local wiki farm), then the
# core's unit tests again under AddressSanitizer+UBSan, the pool, client and
# workbook-writer tests under ThreadSanitizer, each fuzz target for a bounded time, and
# last the Windows build: its cross toolchain (from its cache), the programs and tests for
# Windows, the unit and gui labels under wine and the integration tests of
# tools/windows/integration_tests.txt under wine against a farm of their own.
# Usage: tools/test.sh [--quick]   (--quick: the main build and its tests only)
# Environment: ZELVO_WINDOWS=0 leaves out the Windows stages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
quick=0
[ "${1:-}" = "--quick" ] && quick=1
jobs=${ZELVO_JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen

# Each stage prints how long it took, so a slow one shows in CI's log.
t_all=$SECONDS
t_stage=$SECONDS
stage_name="packages"
stage_times=()
stage() { # name of the next stage ("" at the end)
  local took=$((SECONDS - t_stage))
  stage_times+=("$(printf '%-40s %4d min %02d s' "$stage_name" $((took / 60)) $((took % 60)))")
  echo "== [$stage_name] took $((took / 60)) min $((took % 60)) s"
  t_stage=$SECONDS
  stage_name=$1
  [ -n "$1" ] && echo "== $1"
  return 0
}
finish() {
  stage ""
  echo "== stage times"
  printf '   %s\n' "${stage_times[@]}"
  echo "== total $(( (SECONDS - t_all) / 60 )) min $(( (SECONDS - t_all) % 60 )) s, status $status"
  exit $status
}

bash tools/install_deps.sh

build() { # dir, cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

status=0
stage "style (clang-format)"
bash tools/check_style.sh || status=1
stage "main build"
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
stage "main tests (unit, gui, integration)"
ctest --test-dir build --output-on-failure -j "$jobs" || status=1
if [ $quick -eq 1 ]; then finish; fi

stage "AddressSanitizer + UBSan: core unit tests"
build build-asan -DCMAKE_BUILD_TYPE=Debug -DZELVO_ASAN=ON -DZELVO_BUILD_GUI=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$root/tools/lsan.supp \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -L unit || status=1

stage "ThreadSanitizer: pool, client and workbook-writer tests"
build build-tsan -DCMAKE_BUILD_TYPE=Debug -DZELVO_TSAN=ON -DZELVO_BUILD_GUI=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tools/tsan.supp \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L unit \
  -R '^(wiki|net)\.|^journal\.ResumeGateTest\.|^tasks\.(AnalysisOrderTest|ClientTest|PlanApplyTest|ReaderLinesTest|RunStartTest|TextTaskPurgeTest|UndoRunTest)\.|^sheets\.StreamWriter\.(LargeSheetStreamsInBlocks|FullDiskIsReportedNotHidden|AwkwardTextsReadBackUnchanged)$' \
  || status=1

if ls tests/fuzz/*_fuzz.cpp >/dev/null 2>&1; then
  stage "fuzz targets, ${ZELVO_FUZZ_SECONDS:-30} s each"
  CXX=clang++ build build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVO_FUZZ=ON -DZELVO_BUILD_GUI=OFF -DZELVO_BUILD_TESTS=OFF
  for f in build-fuzz/tests/fuzz/fuzz_*; do
    name=$(basename "$f"); corpus=build-fuzz/corpus/$name; mkdir -p "$corpus"
    seeds=tests/fuzz/seeds/${name#fuzz_}
    args=("$corpus"); [ -d "$seeds" ] && args+=("$seeds")
    "$f" -max_total_time="${ZELVO_FUZZ_SECONDS:-30}" -rss_limit_mb=2048 -print_final_stats=0 "${args[@]}" \
      >"build-fuzz/$name.log" 2>&1 || { echo "$name failed:"; tail -n 40 "build-fuzz/$name.log"; status=1; }
  done
fi

if [ "${ZELVO_WINDOWS:-1}" != 0 ]; then
  stage "Windows: cross toolchain (cache)"
  ZELVO_WIN_JOBS=${ZELVO_WIN_JOBS:-$jobs} bash tools/windows/toolchain.sh || status=1
  stage "Windows: build, installer and portable zip"
  if ZELVO_JOBS=$jobs bash tools/windows/build.sh --no-toolchain; then
    stage "Windows: unit and gui tests under wine"
    ZELVO_JOBS=$jobs bash tools/windows/test.sh unit gui || status=1
    stage "Windows: integration tests under wine (tools/windows/integration_tests.txt)"
    ZELVO_JOBS=$jobs bash tools/windows/test.sh integration || status=1
  else
    status=1
  fi
fi
finish

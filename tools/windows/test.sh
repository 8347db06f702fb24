#!/usr/bin/env bash
# Runs the Windows build's tests under wine (a Chinese Windows, code page 936) with ctest:
# the unit and gui labels whole, and the integration label against the local wiki farm, which
# runs on the Linux side and is reached over loopback by host name.
# Needs tools/windows/build.sh first.
# Usage: tools/windows/test.sh [LABEL ...]   (default: unit gui integration)
#   ZELVO_JOBS=N  parallel tests (default: number of cores)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build-windows/build
[ -f "$build/CTestTestfile.cmake" ] || { echo "windows tests: no $build (run tools/windows/build.sh)" >&2; exit 1; }
jobs=${ZELVO_JOBS:-$(nproc)}
labels=("$@")
[ ${#labels[@]} -gt 0 ] || labels=(unit gui integration)
status=0
for label in "${labels[@]}"; do
  t=$SECONDS
  echo "windows tests: $label"
  ctest --test-dir "$build" --output-on-failure -j "$jobs" -L "^$label\$" || status=1
  echo "windows tests: [$label] took $(((SECONDS - t) / 60)) min $(((SECONDS - t) % 60)) s"
done
exit $status

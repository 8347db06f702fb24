#!/usr/bin/env bash
# The wiki client's edit rate against its own local farm, beside a plain
# libcurl sender with the same concurrency. Needs BENCH_BUILD_DIR (a Release
# build with ZELVO_BUILD_BENCH=ON); BENCH_CLIENT_EDITS overrides 2000 edits.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BENCH_BUILD_DIR:?set BENCH_BUILD_DIR to a Release build folder}
edits=${BENCH_CLIENT_EDITS:-2000}

cmake --build "$build" --target bench_client -j2 >/dev/null
farm=$(mktemp -d /tmp/zelvo-bench-farm.XXXXXX)
cleanup() { bash "$root/tests/wikifarm/farm.sh" stop "$farm" >/dev/null 2>&1 || true; rm -rf "$farm"; }
trap cleanup EXIT
bash "$root/tests/wikifarm/farm.sh" start "$farm" >/dev/null
set -a
# shellcheck disable=SC1091
. "$farm/farm.env"
set +a
"$build/bench/bench_client" "$edits" 4

#!/usr/bin/env bash
# Builds the benchmarks in Release and runs every bench/<name>/run.sh, each of
# which measures this program and its peer in the same run and prints lines
#   <benchmark>: ours <x>, peer <y>, ratio <r>
# Usage: bash bench/run_all.sh [NAME ...]   (all benchmarks by default)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/install_deps.sh
export BENCH_BUILD_DIR=${BENCH_BUILD_DIR:-$root/build-bench}
cmake -S . -B "$BENCH_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVO_BUILD_BENCH=ON \
  -DZELVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$BENCH_BUILD_DIR" -j "$(nproc)" || exit 1
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for d in bench/*/; do [ -f "$d/run.sh" ] && names+=("$(basename "$d")"); done
fi
status=0
summary=()
for n in "${names[@]}"; do
  echo "== $n"
  out=$(bash "bench/$n/run.sh" 2>&1 | tee /dev/stderr) || status=1
  while IFS= read -r line; do summary+=("$line"); done < <(grep -E ': ours .*, peer .*, ratio ' <<<"$out")
done
echo
echo "== summary"
printf '%s\n' "${summary[@]}"
exit $status

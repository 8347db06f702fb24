#!/usr/bin/env bash
# The style check: every C++ source and header follows .clang-format.
# Usage: tools/check_style.sh [--fix]   (--fix: format the files in place)
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files 'src/*.h' 'src/*.cpp' 'tests/*.h' 'tests/*.cpp' 'bench/*.h' 'bench/*.cpp')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if ! clang-format --dry-run -Werror "${files[@]}" 2>"$report"; then
  grep -E '^[^ ].*: (error|warning):' "$report" | cut -d: -f1 | sort -u | sed 's/^/  not formatted: /'
  echo "style: run tools/check_style.sh --fix"
  exit 1
fi
echo "style: ${#files[@]} files follow .clang-format"

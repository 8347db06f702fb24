#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need.
# Idempotent: packages already present are left alone (--no-upgrade), and the
# package lists are refreshed only when something is missing.
# Usage: tools/install_deps.sh [LIST ...]   (names of tools/packages/*.txt or paths of
# other package lists, such as a benchmark's; all of tools/packages by default)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=()
if [ $# -eq 0 ]; then
  for f in "$here"/packages/*.txt; do lists+=("$f"); done
else
  for n in "$@"; do
    case $n in */*) lists+=("$n") ;; *) lists+=("$here/packages/$n.txt") ;; esac
  done
fi
wanted=$(cat "${lists[@]}" | sed -e 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
missing=()
for p in $wanted; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install_deps: all packages present"
  exit 0
fi
echo "install_deps: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -o DPkg::Lock::Timeout=600 -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends --no-upgrade \
  -o DPkg::Lock::Timeout=600 "${missing[@]}"

#!/usr/bin/env bash
# Builds the program and starts it against a local demo farm: a real MediaWiki
# on loopback (tests/wikifarm/farm.sh) with a demo account.
# Usage: tools/demo.sh [FARM_DIR]        (default: build/demo-farm)
#   ZELVO_DEMO_NO_START=1  build, start the farm and write the settings, but do not open the window
#   ZELVO_JOBS=N           parallel build jobs (default: number of cores)
#   ZELVO_DEMO_BUILD_DIR   build folder (default: build)
# Stop the farm afterwards with: bash tests/wikifarm/farm.sh stop FARM_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${ZELVO_DEMO_BUILD_DIR:-$root/build}
farm_dir=${1:-$build/demo-farm}
jobs=${ZELVO_JOBS:-$(nproc)}

bash tools/install_deps.sh

echo "== 构建 ($build)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"

echo "== 演示农场 ($farm_dir)"
if ! bash tests/wikifarm/farm.sh status "$farm_dir" >/dev/null 2>&1; then
  bash tests/wikifarm/farm.sh start "$farm_dir"
else
  bash tests/wikifarm/farm.sh status "$farm_dir"
fi
farm_dir=$(cd "$farm_dir" && pwd)
env_file=$farm_dir/farm.env
# Read only what the settings need; the password stays in farm.env.
get() { sed -n "s/^$1=//p" "$env_file" | tail -n 1 | sed -e "s/^'//" -e "s/'\$//"; }
url_pattern=$(get ZELVOWIKI_URL_PATTERN)
ca_bundle=$(get ZELVOWIKI_CA_BUNDLE)
avatar_url=$(get ZELVOWIKI_AVATAR_URL)
privileged=$(get ZELVOWIKI_PRIVILEGED)
demo_user=$(get FARM_DEMO_USER)

# The program reads zelvowiki.ini from its base folder, the folder of the executable.
for base in "$build/src/gui" "$build/src/cli"; do
  [ -d "$base" ] || continue
  cat >"$base/zelvowiki.ini" <<EOF
; Written by tools/demo.sh for the local demo farm in $farm_dir
[farm]
url_pattern="$url_pattern"
ca_bundle="$ca_bundle"
avatar_url="$avatar_url"
privileged_accounts="$privileged"
EOF
  echo "设置文件：$base/zelvowiki.ini"
done

echo
echo "演示农场：${url_pattern//\{key\}/www}"
echo "演示账号：$demo_user"
echo "密码保存在：$env_file（FARM_DEMO_PASS 一行，仅本机可读）"
echo "停止农场：bash tests/wikifarm/farm.sh stop $farm_dir"

if [ "${ZELVO_DEMO_NO_START:-0}" = "1" ]; then
  echo "已准备完毕（ZELVO_DEMO_NO_START=1，不启动程序）。"
  exit 0
fi
gui=$build/src/gui/zelvowiki_bot_gui
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$gui" ]; then
  echo "== 启动 $gui"
  exec "$gui"
fi
echo
echo "没有可用的显示器，不启动窗口程序。命令行版本："
echo "  $build/src/cli/zelvowiki_cli --help"

#!/usr/bin/env bash
# Builds the program and starts it against a local demo farm: a real MediaWiki
# on loopback (tests/wikifarm/farm.sh) with a demo account, signed in and
# remembered, and one demo project per order with its inputs ready in
# FARM_DIR/demo (tools/demo/setup.sh). Running it again imports nothing twice.
# Usage: tools/demo.sh [--reset] [FARM_DIR]   (default: build/demo-farm)
#   --reset                put the farm and the demo inputs back, so every demo project runs again as the first time
#   ZELVO_DEMO_NO_START=1  build, start the farm and write the settings, but do not open the window
#   ZELVO_JOBS=N           parallel build jobs (default: number of cores)
#   ZELVO_DEMO_BUILD_DIR   build folder (default: build)
# Stop the farm afterwards with: bash tests/wikifarm/farm.sh stop FARM_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${ZELVO_DEMO_BUILD_DIR:-$root/build}
reset=()
if [ "${1:-}" = "--reset" ]; then reset=(--reset); shift; fi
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
# Read only what is shown; the password stays in farm.env.
get() { sed -n "s/^$1=//p" "$env_file" | tail -n 1 | sed -e "s/^'//" -e "s/'\$//"; }
url_pattern=$(get ZELVOWIKI_URL_PATTERN)
demo_user=$(get FARM_DEMO_USER)

# The window program keeps config.dat and zelvowiki.ini beside itself when
# run from the build folder; the demo projects and the sign-in go there, and
# the command line is pointed at the same folder with --base.
base=$build/src/gui
[ -x "$base/zelvowiki_bot_gui" ] || base=$build/src/cli
bash tools/demo/setup.sh "${reset[@]}" "$farm_dir" "$farm_dir/demo" "$base" "$build"
# The command line alone (without --base) gets the farm's settings too.
[ "$base" = "$build/src/cli" ] || cp -f "$base/zelvowiki.ini" "$build/src/cli/zelvowiki.ini"

echo
echo "演示农场：${url_pattern//\{key\}/www}"
echo "演示账号：$demo_user（已登录并保持登录状态；密码在 $env_file 的 FARM_DEMO_PASS 一行，仅本机可读）"
echo "演示项目与输入文件：$farm_dir/demo（设置文件 $base/config.dat）"
echo "命令行运行演示项目：$build/src/cli/zelvowiki_cli --base $base run \"演示04 文本文件夹\""
echo "重新开始演示：bash tools/demo.sh --reset"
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

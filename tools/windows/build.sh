#!/usr/bin/env bash
# Builds the window program, the command line and their tests for x86_64 Windows with the
# cross toolchain of tools/windows/toolchain.sh (built first when its cache is missing or stale),
# then the two deliverables in build-windows/:
#   zelvowiki-<version>-setup.exe     NSIS installer (Program Files, Start menu, desktop, /S)
#   zelvowiki-<version>-portable.zip  the same programs to unpack anywhere; they keep their files beside themselves
# Qt is linked statically (see README, "Windows"): one .exe per program, no Qt DLLs to ship.
# Usage: tools/windows/build.sh [--no-tests] [--no-toolchain]
#   --no-toolchain: the caller has just run tools/windows/toolchain.sh
# Environment: ZELVO_WIN_CACHE (toolchain cache), ZELVO_JOBS (build jobs, default: number of cores)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cd "$root"
tests=ON
toolchain=1
for a in "$@"; do
  case $a in
    --no-tests) tests=OFF ;;
    --no-toolchain) toolchain=0 ;;
    *) echo "usage: tools/windows/build.sh [--no-tests] [--no-toolchain]" >&2; exit 2 ;;
  esac
done
cache=${ZELVO_WIN_CACHE:-/var/cache/zelvowiki/windows}
tc=$cache/toolchain
out=$root/build-windows
jobs=${ZELVO_JOBS:-$(nproc)}

t_step=$SECONDS
step() {
  local took=$((SECONDS - t_step))
  [ -n "${step_name:-}" ] && echo "windows: [$step_name] took $((took / 60)) min $((took % 60)) s"
  t_step=$SECONDS
  step_name=$1
  [ -n "$1" ] && echo "windows: $1"
  return 0
}

if [ $toolchain -eq 1 ]; then
  step "toolchain"
  ZELVO_WIN_CACHE=$cache bash "$here/toolchain.sh"
fi
[ -f "$tc/KEY" ] || { echo "windows: no toolchain in $tc (run tools/windows/toolchain.sh)" >&2; exit 1; }

step "wine prefix"
bash "$here/wine_env.sh" "$out" "$tc"

step "build"
cmake -S . -B "$out/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$tc/toolchain-mingw64.cmake" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$out/wine-run.sh" -DCMAKE_BUILD_TYPE=Release \
  -DZELVO_BUILD_TESTS=$tests >/dev/null
cmake --build "$out/build" -j "$jobs"

step "packages"
version=$(sed -n 's/^project(ZelvoWiki VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
stage=$out/stage
rm -rf "$stage"
mkdir -p "$stage/translations" "$stage/licenses"
cp "$out/build/src/gui/zelvowiki_bot_gui.exe" "$out/build/src/cli/zelvowiki_cli.exe" "$stage/"
x86_64-w64-mingw32-strip "$stage"/*.exe
cp packaging/windows/zelvowiki.ico "$stage/"
# Qt's own dialogs in Chinese: a static Qt looks for its translations beside the program.
cp /usr/share/qt5/translations/qtbase_zh_CN.qm "$stage/translations/"
printf '[Paths]\r\nPrefix=.\r\nTranslations=translations\r\n' >"$stage/qt.conf"
# The licences of what the programs carry: Qt (LGPL-3), curl, OpenSSL, expat, libzip, zlib.
for p in libqt5core5a libcurl4 libssl3 libexpat1 libzip4 zlib1g; do
  cp "/usr/share/doc/$p/copyright" "$stage/licenses/$p.txt"
done
cp "$tc/VERSIONS" "$stage/licenses/debian-source-versions.txt"
sed 's/$/\r/' packaging/windows/README.txt >"$stage/README.txt"
rm -f "$out/zelvowiki-$version-portable.zip"
(cd "$stage" && zip -qr "$out/zelvowiki-$version-portable.zip" .)
# Only the installed copy carries the marker that sends its files to %APPDATA%\zelvowiki.
printf '%s\r\n' "此文件表示本程序为安装版：设置和运行记录保存在 %APPDATA%\\zelvowiki。" >"$stage/zelvowiki_installed.txt"
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" \
  -DOUTFILE="$out/zelvowiki-$version-setup.exe" packaging/windows/installer.nsi
step ""
ls -l "$out/zelvowiki-$version-setup.exe" "$out/zelvowiki-$version-portable.zip"

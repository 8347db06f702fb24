#!/usr/bin/env bash
# Prepares wine as a Chinese Windows for the cross-built programs and tests:
#   OUT/wineprefix   a 64-bit prefix of its own (made once), CJK fonts for Qt's default families
#   OUT/wine-run.sh  runs a .exe in it under code page 936 (LC_ALL=zh_CN.UTF-8 from the
#                    toolchain's locale folder); the emulator of the cross build's ctest
# Usage: tools/windows/wine_env.sh OUT TOOLCHAIN
set -euo pipefail
out=$1
tc=$2
mkdir -p "$out"
out=$(cd "$out" && pwd)
cat >"$out/wine-run.sh" <<SH
#!/bin/sh
# Runs a Windows program under wine as a Chinese Windows (code page 936).
export WINEPREFIX=\${WINEPREFIX:-$out/wineprefix}
export WINEDEBUG=\${WINEDEBUG:--all}
export WINEDLLOVERRIDES=\${WINEDLLOVERRIDES:-mscoree,mshtml=}
export LOCPATH=$tc/locale
export LC_ALL=zh_CN.UTF-8
exec /usr/lib/wine/wine64 "\$@"
SH
chmod +x "$out/wine-run.sh"
if [ ! -f "$out/wineprefix/.zelvo-ready" ]; then
  rm -rf "$out/wineprefix"
  WINEPREFIX=$out/wineprefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    LOCPATH=$tc/locale LC_ALL=zh_CN.UTF-8 /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
  reg=$out/wineprefix/zelvo-fonts.reg
  {
    printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes]\r\n'
    for f in "SimSun" "NSimSun" "Microsoft YaHei" "Microsoft YaHei UI" "MS Shell Dlg" "MS Shell Dlg 2" "Segoe UI"; do
      printf '"%s"="Noto Sans CJK SC"\r\n' "$f"
    done
  } >"$reg"
  "$out/wine-run.sh" regedit /S 'Z:'"$(echo "$reg" | tr / '\\')" >/dev/null 2>&1
  WINEPREFIX=$out/wineprefix /usr/lib/wine/wineserver -w || true
  touch "$out/wineprefix/.zelvo-ready"
fi

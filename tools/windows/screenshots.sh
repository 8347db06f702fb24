#!/usr/bin/env bash
# Pictures of the Windows window program under wine (a Chinese Windows, code page 936) on a
# virtual X display, into docs/: windows_login.png (first start), windows_main.png (a remembered
# sign-in with a few projects) and windows_project.png (the dialog of one demo project).
# Needs the Windows build: tools/windows/build.sh.
# Usage: tools/windows/screenshots.sh [OUT_DIR]   (default: docs)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
win=$root/build-windows
out=$(mkdir -p "${1:-$root/docs}" && cd "${1:-$root/docs}" && pwd)
exe=$win/build/src/gui/zelvowiki_bot_gui.exe
cli=$win/build/src/cli/zelvowiki_cli.exe
inputs=$win/build/tools/demo/zelvo_demo_inputs.exe
for f in "$exe" "$cli" "$inputs" "$win/wine-run.sh"; do
  [ -e "$f" ] || { echo "screenshots: $f is missing (run tools/windows/build.sh)" >&2; exit 1; }
done
command -v xvfb-run >/dev/null || { echo "xvfb-run missing: bash tools/install_deps.sh gui" >&2; exit 1; }
run() { "$win/wine-run.sh" "$@"; }
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/first" "$work/projects" "$work/demo" "$work/demo_base"
cat >"$work/projects/config.dat" <<'JSON'
{"autologin": true, "wiki_filter": "全部",
 "userinfo": {"name": "示例用户", "id": 7, "userimg": ""},
 "alldata": {
  "0.125": {"id": 0.125, "wikikey": "ZH", "name": "更新模块", "desc": "每周同步 Lua 模块", "order": "以文本更新"},
  "0.25": {"id": 0.25, "wikikey": "ZH", "name": "角色数据", "desc": "从表格生成角色页面", "order": "上传Excel文件（模板）"},
  "0.5": {"id": 0.5, "wikikey": "EN", "name": "图片上传", "desc": "新版本立绘", "order": "上传图片"},
  "0.75": {"id": 0.75, "wikikey": "EN", "name": "重定向报告", "desc": "", "order": "读取重定向"}},
 "alldata_order": [0.125, 0.25, 0.5, 0.75]}
JSON
# The demo projects with Windows paths (Z: is the Linux root under wine).
cp -r "$root/tools/demo/files/text" "$root/tools/demo/files/lists" "$work/demo/"
run "$inputs" "$(winpath "$work/demo")" >/dev/null
cat >"$work/demo_base/config.dat" <<'JSON'
{"autologin": true, "wiki_filter": "全部",
 "userinfo": {"name": "FarmBot", "id": 2, "userimg": ""}, "alldata": {}, "alldata_order": []}
JSON
for f in "$work/demo"/projects/*.json; do
  run "$cli" --base "$(winpath "$work/demo_base")" import "$(winpath "$f")" --yes >/dev/null
done

shot() { # name base [extra arguments]
  xvfb-run -a -s "-screen 0 1280x800x24" "$win/wine-run.sh" "$exe" -platform windows \
    --base "$(winpath "$2")" --screenshot "$(winpath "$out/$1.png")" "${@:3}"
}
shot windows_login "$work/first"
shot windows_main "$work/projects"
shot windows_project "$work/demo_base" --screenshot-project "演示06"
ls -l "$out"/windows_*.png

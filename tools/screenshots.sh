#!/usr/bin/env bash
# Builds the program and takes a picture of each of its start-up windows
# under a virtual X display, into build/screenshots/:
#   login.png        the login dialog (first start, no settings file)
#   main.png         the main window of a remembered sign-in with a few projects
#   main_filter.png  the same list filtered by one wiki key
#   demo_main.png    the main window with the demo projects (tools/demo/setup.sh)
#   demo_project.png the project dialog of one demo project (--screenshot-project)
# Usage: tools/screenshots.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=$root/build/screenshots
jobs=${ZELVO_JOBS:-2}

command -v xvfb-run >/dev/null || { echo "xvfb-run missing: bash tools/install_deps.sh gui" >&2; exit 1; }
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$jobs" --target zelvowiki_bot_gui zelvowiki_cli zelvo_demo_inputs
exe=$build/src/gui/zelvowiki_bot_gui
cli=$build/src/cli/zelvowiki_cli

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/first" "$work/projects" "$work/filtered" "$work/demo" "$work/demo_base"

# A remembered sign-in with projects of two wikis.
write_config() { # dir filter
  cat >"$1/config.dat" <<JSON
{"autologin": true, "wiki_filter": "$2",
 "userinfo": {"name": "示例用户", "id": 7, "userimg": ""},
 "alldata": {
  "0.125": {"id": 0.125, "wikikey": "ZH", "name": "更新模块", "desc": "每周同步 Lua 模块", "order": "以文本更新"},
  "0.25": {"id": 0.25, "wikikey": "ZH", "name": "角色数据", "desc": "从表格生成角色页面", "order": "上传Excel文件（模板）"},
  "0.5": {"id": 0.5, "wikikey": "EN", "name": "图片上传", "desc": "新版本立绘", "order": "上传图片"},
  "0.75": {"id": 0.75, "wikikey": "EN", "name": "重定向报告", "desc": "", "order": "读取重定向"}},
 "alldata_order": [0.125, 0.25, 0.5, 0.75]}
JSON
}
write_config "$work/projects" "全部"
write_config "$work/filtered" "EN"

# The demo projects, imported as tools/demo/setup.sh does, over a remembered
# sign-in (no farm is needed: an import only checks local paths).
cp -r "$root/tools/demo/files/text" "$root/tools/demo/files/lists" "$work/demo/"
"$build/tools/demo/zelvo_demo_inputs" "$work/demo" >/dev/null
cat >"$work/demo_base/config.dat" <<JSON
{"autologin": true, "wiki_filter": "全部",
 "userinfo": {"name": "FarmBot", "id": 2, "userimg": ""}, "alldata": {}, "alldata_order": []}
JSON
for f in "$work/demo"/projects/*.json; do "$cli" --base "$work/demo_base" import "$f" --yes >/dev/null; done

shot() { # name base [extra arguments]
  LANG=zh_CN.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x800x24" "$exe" --base "$2" --screenshot "$out/$1.png" "${@:3}"
}
shot login "$work/first"
shot main "$work/projects"
shot main_filter "$work/filtered"
shot demo_main "$work/demo_base"
shot demo_project "$work/demo_base" --screenshot-project "演示06"
ls -l "$out"

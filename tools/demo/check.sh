#!/usr/bin/env bash
# Runs the demo end to end against a farm, in a temporary folder: set-up,
# every demo project in list order with zelvowiki_cli run, the set-up again
# (no project imported twice), the reset, and every project once more. Each
# run must end with "完成" and log no "[错误]" line.
# Usage: tools/demo/check.sh FARM_DIR BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 2 ] || { echo "usage: $0 FARM_DIR BUILD_DIR" >&2; exit 2; }
farm_dir=$1
build=$(cd "$2" && pwd)
cli=$build/src/cli/zelvowiki_cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
base=$work/base
demo=$work/demo
failures=0

run_all() { # pass name
  local id name order log
  while IFS=$'\t' read -r id _ name order; do
    case $name in 演示[0-9]*) ;; *) continue ;; esac
    log=$work/run.log
    if ! "$cli" --base "$base" run "$id" </dev/null >"$log" 2>&1; then
      echo "FAIL [$1] $name（$order）：退出状态不为 0"; tail -n 15 "$log"; failures=$((failures + 1)); continue
    fi
    if grep -F '[错误]' "$log" >/dev/null; then
      echo "FAIL [$1] $name（$order）：日志中有错误行"; grep -F '[错误]' "$log" | head -n 5; failures=$((failures + 1)); continue
    fi
    if ! tail -n 1 "$log" | grep -q '完成'; then
      echo "FAIL [$1] $name（$order）：最后一行不是“完成”"; tail -n 5 "$log"; failures=$((failures + 1)); continue
    fi
    # What each run must have done, not only that it ended well.
    case $name in
      演示01*) want='[[演示角色卡/甲]] 更新完成。' ;;
      演示04*) want='[[模块:工具/格式]] 更新完成。' ;;
      演示05*) want='“演示图片一.png” 上传完毕。' ;;
      演示06*) want='[[演示角色/甲]] 更新完成。' ;;
      演示09*) want='[[演示删除/甲]] 删除完成。' ;;
      演示10*) want='[[演示删除/甲]] 恢复完成。' ;;
      演示11*) want='已把[[演示移动/旧名一]]移动到[[演示移动/新名一]]。' ;;
      演示12*) want='已把[[演示移动/新名一]]移动到[[演示移动/旧名一]]。' ;;
      演示13*) want='数据保存成功。' ;;
      演示14*) want='[[演示替换/甲]] 更新完成。' ;;
      *) want='' ;;
    esac
    if [ -n "$want" ] && ! grep -qF -- "$want" "$log"; then
      echo "FAIL [$1] $name（$order）：日志中没有“$want”"; tail -n 8 "$log"; failures=$((failures + 1)); continue
    fi
    echo "ok   [$1] $name（$order）"
  done < <("$cli" --base "$base" projects)
}

count() { "$cli" --base "$base" projects | grep -c $'\t演示[0-9]' || true; }

bash "$here/setup.sh" "$farm_dir" "$demo" "$base" "$build"
first=$(count)
[ "$first" -ge 9 ] || { echo "FAIL: only $first demo projects were imported"; exit 1; }
run_all "第一遍"
bash "$here/setup.sh" "$farm_dir" "$demo" "$base" "$build" >/dev/null
again=$(count)
[ "$again" = "$first" ] || { echo "FAIL: a second set-up changed the number of projects from $first to $again"; failures=$((failures + 1)); }
# What the projects left behind.
for f in out/分类条目列表.txt out/重定向报告.xlsx workbooks/角色合并.xlsx; do
  [ -s "$demo/$f" ] || { echo "FAIL: $f was not written"; failures=$((failures + 1)); }
done
[ -z "$(ls "$demo/images")" ] || { echo "FAIL: uploaded images are still in the outbox"; failures=$((failures + 1)); }
bash "$here/setup.sh" --reset "$farm_dir" "$demo" "$base" "$build"
[ -n "$(ls "$demo/images")" ] || { echo "FAIL: the reset did not bring the images back"; failures=$((failures + 1)); }
run_all "重置后"
[ "$failures" = 0 ] || { echo "$failures 个检查失败"; exit 1; }
echo "演示项目全部运行完成（$first 个，两遍）。"

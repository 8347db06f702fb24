#!/usr/bin/env bash
# Prepares the demo projects against a running farm: the inputs under
# DEMO_DIR, the pages they need seeded on the farm, the sign-in of the demo
# account (remembered) and one imported project per demo project in BASE_DIR's
# config.dat. Safe to run again: inputs, seeds and projects that are there
# already are left alone.
#
# Usage: tools/demo/setup.sh [--reset] FARM_DIR DEMO_DIR BASE_DIR BUILD_DIR
#   --reset  put the farm and the inputs back as they were after the first
#            set-up: the pages the projects made are deleted, the seeded pages
#            imported again, the inputs (workbooks, images, lists, text
#            folder) written afresh and the outputs removed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
reset=0
if [ "${1:-}" = "--reset" ]; then reset=1; shift; fi
[ $# -eq 4 ] || { sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
farm_dir=$(cd "$1" && pwd)
mkdir -p "$2" "$3"
demo=$(cd "$2" && pwd)
base=$(cd "$3" && pwd)
build=$(cd "$4" && pwd)
cli=$build/src/cli/zelvowiki_cli
inputs_tool=$build/tools/demo/zelvo_demo_inputs
farm=(bash "$root/tests/wikifarm/farm.sh")
for f in "$cli" "$inputs_tool"; do [ -x "$f" ] || { echo "setup.sh: $f is missing (build first)" >&2; exit 1; }; done

env_file=$farm_dir/farm.env
[ -r "$env_file" ] || { echo "setup.sh: no farm.env in $farm_dir (start the farm first)" >&2; exit 1; }
get() { sed -n "s/^$1=//p" "$env_file" | tail -n 1 | sed -e "s/^'//" -e "s/'\$//"; }

# The program reads its farm settings from zelvowiki.ini in its base folder.
cat >"$base/zelvowiki.ini" <<INI
; Written by tools/demo/setup.sh for the local demo farm in $farm_dir
[farm]
url_pattern="$(get ZELVOWIKI_URL_PATTERN)"
ca_bundle="$(get ZELVOWIKI_CA_BUNDLE)"
avatar_url="$(get ZELVOWIKI_AVATAR_URL)"
privileged_accounts="$(get ZELVOWIKI_PRIVILEGED)"
INI

generated=(seed text lists workbooks images out projects)

if [ $reset = 1 ]; then
  echo "== 重置演示农场与演示输入"
  for d in "${generated[@]}"; do rm -rf "${demo:?}/$d"; done
  rm -f "$demo/.inputs" "$demo/.seeded"
fi

if [ ! -f "$demo/.inputs" ]; then
  echo "== 演示输入（$demo）"
  for d in seed text lists; do
    rm -rf "${demo:?}/$d"
    cp -r "$here/files/$d" "$demo/$d"
  done
  "$inputs_tool" "$demo"
  touch "$demo/.inputs"
fi

# Seeded once per farm: a farm installed afresh (new secret key in its
# LocalSettings.php) gets its pages again.
farm_id="$farm_dir $(cksum <"$farm_dir/LocalSettings.php" | cut -d' ' -f1)"
if [ "$(cat "$demo/.seeded" 2>/dev/null || true)" != "$farm_id" ]; then
  echo "== 在演示农场上准备页面"
  # Pages and files an earlier demo made go first, the seeded pages too:
  # the import's revisions are dated in the past, so they would not replace
  # a newer text. Every project then finds the farm as on the first run.
  titles=$demo/.reset_titles
  { cat "$here/files/reset_titles.txt"
    for f in "$demo"/seed/*.wiki; do
      basename "$f" .wiki | sed -e 's|_1_|/|g' -e 's|_2_|:|g'
    done; } >"$titles"
  "${farm[@]}" php "$farm_dir" deleteBatch.php --r "演示重置" "$titles" \
    >>"$farm_dir/logs/demo-reset.log" 2>&1 || { tail -n 20 "$farm_dir/logs/demo-reset.log" >&2; exit 1; }
  rm -f "$titles"
  "${farm[@]}" import-texts "$farm_dir" "$demo/seed"
  echo "$farm_id" >"$demo/.seeded"
fi

user=$(get FARM_DEMO_USER)
echo "== 登录演示账号 $user（保持登录状态）"
# The password goes through standard input only, never on a command line.
get FARM_DEMO_PASS | "$cli" --base "$base" login "$user" --remember

existing=$("$cli" --base "$base" projects | cut -f3)
for f in "$demo"/projects/*.json; do
  name=$(sed -n 's/^  "name": "\(.*\)",$/\1/p' "$f")
  if printf '%s\n' "$existing" | grep -Fxq -- "$name"; then
    continue
  fi
  id=$("$cli" --base "$base" import "$f" --yes)
  echo "已导入项目：$name（$id）"
done
echo "演示项目：$("$cli" --base "$base" projects | grep -c $'\t演示[0-9]') 个（$base/config.dat）"

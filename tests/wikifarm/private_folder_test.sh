#!/usr/bin/env bash
# A farm whose folder sits inside a folder only its owner may enter (a clone
# under `mktemp -d`) still serves what its web server must read and write:
# the avatar, and an upload large enough to be buffered to a temp file. Its
# secrets stay readable by their owner only.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
outer=$(mktemp -d)
chmod 700 "$outer"
dir=$outer/farm
fail=0
cleanup() {
  bash "$here/farm.sh" stop "$dir" >/dev/null 2>&1 || true
  rm -rf --one-file-system "$outer"
}
trap cleanup EXIT
bash "$here/farm.sh" start "$dir" >/dev/null
# shellcheck disable=SC1091
source "$dir/farm.env"
get() { # host path extra...: prints the status
  curl -sS -o /dev/null -w '%{http_code}' --max-time 60 --cacert "$dir/ca/ca.pem" \
    --resolve "$1.$FARM_DOMAIN:$FARM_HTTPS_PORT:127.0.0.1" "https://$1.$FARM_DOMAIN:$FARM_HTTPS_PORT$2" "${@:3}"
}
check() { # what, got, wanted
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAILED: $1: got $2, wanted $3"; fail=1; fi
}
check "avatar served" "$(get avatar /my_wiki_7_m.png)" 200
body=$(mktemp "$outer/body.XXXXXX")
head -c 3000000 /dev/zero >"$body"
check "large request body accepted" "$(get www '/api.php?action=query&format=json' -F "file=@$body")" 200
for f in farm.env LocalSettings.php ca/ca.key ca/server.key; do
  check "$f is owner-only" "$(stat -c %a "$dir/$f")" 600
done
check "database folder is owner-only" "$(stat -c %a "$dir/data")" 700
exit $fail

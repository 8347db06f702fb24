#!/usr/bin/env bash
# The local wiki farm: one real MediaWiki (SQLite, PHP's built-in server) behind
# an nginx TLS front on loopback, reached as https://<key>.farm.localhost:PORT/.
# Everything it creates or runs lives in the folder DIR it is given.
#
#   farm.sh start DIR               create the farm once, then start it (idempotent)
#   farm.sh stop DIR                stop exactly what start started (safe to repeat)
#   farm.sh status DIR              print whether it runs; exit 0 when it does
#   farm.sh import-xml DIR FILE     import an XML dump, then drain the job queue
#   farm.sh import-texts DIR FOLDER import every file of FOLDER as a page: the file
#                                   name is the title (".wiki"/".txt" dropped, and the
#                                   tool's escapes _1_ = "/", _2_ = ":" etc. undone)
#   farm.sh run-jobs DIR            drain the job queue
#   farm.sh php DIR SCRIPT [ARGS]   run a maintenance script (name or path) on the farm
#
# DIR/farm.env (mode 0600) holds the addresses and the accounts; source it.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
MW=/usr/share/mediawiki
DOMAIN=farm.localhost

die() { echo "farm.sh: $*" >&2; exit 1; }

usage() {
  sed -n '2,16p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

[ $# -ge 2 ] || usage
cmd=$1
mkdir -p "$2"
DIR=$(cd "$2" && pwd)
shift 2

ENV_FILE=$DIR/farm.env
RUN=$DIR/run
LOGS=$DIR/logs

# Maintenance scripts and the web server find the farm through this variable.
export MW_CONFIG_FILE=$DIR/LocalSettings.php

mw_php() { # script args...: runs a MediaWiki maintenance script against the farm
  local script=$1; shift
  case $script in
    */*) ;;
    *) script=$MW/maintenance/${script%.php}.php ;;
  esac
  php "$script" "$@"
}

# Process groups started by this farm, as recorded in run/<name>.pgid.
group_alive() { # name
  local f=$RUN/$1.pgid pgid
  [ -s "$f" ] || return 1
  pgid=$(cat "$f")
  [[ $pgid =~ ^[0-9]+$ ]] || return 1
  # Only a group whose leader still runs our command line counts: a recycled
  # id that now belongs to someone else's process must never be signalled.
  pgrep -g "$pgid" >/dev/null 2>&1 || return 1
  owned_by_farm "$pgid"
}

owned_by_farm() { # pgid: true when some member of the group names DIR on its command line
  local pid
  for pid in $(pgrep -g "$1" 2>/dev/null); do
    if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$DIR/"; then
      return 0
    fi
  done
  return 1
}

stop_group() { # name
  local f=$RUN/$1.pgid pgid i
  [ -s "$f" ] || return 0
  pgid=$(cat "$f")
  if [[ $pgid =~ ^[0-9]+$ ]] && pgrep -g "$pgid" >/dev/null 2>&1 && owned_by_farm "$pgid"; then
    kill -TERM -- "-$pgid" 2>/dev/null || true
    for i in $(seq 1 50); do
      pgrep -g "$pgid" >/dev/null 2>&1 || break
      sleep 0.1
    done
    if pgrep -g "$pgid" >/dev/null 2>&1; then
      kill -KILL -- "-$pgid" 2>/dev/null || true
      for i in $(seq 1 20); do
        pgrep -g "$pgid" >/dev/null 2>&1 || break
        sleep 0.1
      done
    fi
  fi
  rm -f "$f"
}

env_get() { # key: value of KEY in farm.env, empty when absent
  [ -f "$ENV_FILE" ] || return 0
  sed -n "s/^$1=//p" "$ENV_FILE" | tail -n 1 | sed -e "s/^'//" -e "s/'\$//"
}

# Accounts, one per permission level the tool tells apart.
# TWOSTEP signs in with a TOTP code besides its password.
ROLES=(BOT PRIV STAFF BOTONLY SYSOP TWOSTEP)
declare -A ROLE_USER=(
  [BOT]=FarmBot [PRIV]=FarmPrivBot [STAFF]=FarmStaff [BOTONLY]=FarmBotOnly [SYSOP]=FarmSysop
  [TWOSTEP]=FarmTwoStep)
declare -A ROLE_GROUPS=(
  [BOT]=bot,sysop,bureaucrat [PRIV]=bot,sysop [STAFF]=staff [BOTONLY]=bot [SYSOP]=sysop
  [TWOSTEP]=bot,sysop)
# The bot password of BOT: the grants of a text push, without delete or upload.
BOTPW_GRANTS=basic,highvolume,editpage,createeditmovepage
TWOSTEP_SECRET=
BOTPW_USER=
BOTPW_PASS=
# Raised whenever the loaded extensions change: the database then needs update.php.
SCHEMA_STAMP=extensions-1
declare -A ROLE_PASS=()

make_certs() {
  local ca=$DIR/ca
  [ -s "$ca/ca.pem" ] && [ -s "$ca/server.pem" ] && [ -s "$ca/server.key" ] && return 0
  mkdir -p "$ca"
  (
    umask 077
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -sha256 \
      -keyout "$ca/ca.key" -out "$ca/ca.pem" -subj "/CN=Zelvo Farm Test CA" \
      -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -sha256 -keyout "$ca/server.key" \
      -out "$ca/server.csr" -subj "/CN=*.$DOMAIN" 2>/dev/null
    cat >"$ca/server.ext" <<EOF
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:*.$DOMAIN,DNS:$DOMAIN
EOF
    openssl x509 -req -in "$ca/server.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" \
      -CAcreateserial -days 3650 -sha256 -extfile "$ca/server.ext" -out "$ca/server.pem" 2>/dev/null
  )
  chmod 644 "$ca/ca.pem"
}

install_wiki() {
  [ -s "$DIR/LocalSettings.php" ] && [ -s "$DIR/data/wikidb.sqlite" ] && return 0
  rm -f "$DIR/LocalSettings.php"
  rm -rf "$DIR/data"
  mkdir -p "$DIR/data"
  # The administrator of install.php is not used afterwards; its password only
  # passes through a private file.
  local passfile
  passfile=$(mktemp "$DIR/.adminpass.XXXXXX")
  php "$here/php/farmtool.php" password >"$passfile"
  # install.php must not see a settings file yet.
  env -u MW_CONFIG_FILE php "$MW/maintenance/install.php" --confpath="$DIR" --dbtype=sqlite \
    --dbpath="$DIR/data" --dbname=wikidb --server="https://www.$DOMAIN" --scriptpath="" \
    --lang=zh-cn --passfile="$passfile" --skins=Vector "Zelvo Farm" FarmAdmin \
    >"$LOGS/install.log" 2>&1 || { rm -f "$passfile"; tail -n 30 "$LOGS/install.log" >&2; die "install.php failed"; }
  rm -f "$passfile"
  cat >>"$DIR/LocalSettings.php" <<'EOF'

# Local test farm settings (kept in this folder's php/).
require_once __DIR__ . '/php/FarmSettings.php';
EOF
  # Every account is made afresh below: forget passwords of an older database.
  rm -f "$ENV_FILE"
}

ensure_accounts() {
  local role pass lines=""
  for role in "${ROLES[@]}"; do
    pass=$(env_get "FARM_${role}_PASS")
    if [ -n "$pass" ] && [ "$(env_get "FARM_${role}_USER")" = "${ROLE_USER[$role]}" ]; then
      ROLE_PASS[$role]=$pass
      continue
    fi
    pass=$(php "$here/php/farmtool.php" password)
    ROLE_PASS[$role]=$pass
    lines+="${ROLE_USER[$role]}"$'\t'"$pass"$'\t'"${ROLE_GROUPS[$role]}"$'\n'
  done
  [ -n "$lines" ] || return 0
  # Passwords go through standard input, never through a command line.
  printf '%s' "$lines" | mw_php "$DIR/php/farmAccounts.php" >>"$LOGS/accounts.log" 2>&1 ||
    { tail -n 20 "$LOGS/accounts.log" >&2; die "cannot create the farm's accounts"; }
}

schema_current() {
  [ "$(cat "$DIR/data/schema.stamp" 2>/dev/null)" = "$SCHEMA_STAMP" ]
}

update_schema() { # tables of the extensions (OATHAuth's among them)
  schema_current && return 0
  mw_php update.php --quick >"$LOGS/update.log" 2>&1 ||
    { tail -n 30 "$LOGS/update.log" >&2; die "update.php failed"; }
  echo "$SCHEMA_STAMP" >"$DIR/data/schema.stamp"
}

ensure_two_step() { # enrols TWOSTEP with the secret of farm.env, or a new one
  TWOSTEP_SECRET=$(env_get FARM_TWOSTEP_SECRET)
  [ -n "$TWOSTEP_SECRET" ] || TWOSTEP_SECRET=$(head -c 20 /dev/urandom | base32 | tr -d '=')
  printf '%s\n' "$TWOSTEP_SECRET" | mw_php "$DIR/php/farmTwoStep.php" "${ROLE_USER[TWOSTEP]}" \
    >>"$LOGS/accounts.log" 2>&1 || { tail -n 20 "$LOGS/accounts.log" >&2; die "cannot enrol the two-step account"; }
}

ensure_bot_password() {
  BOTPW_USER=$(env_get FARM_BOTPW_USER)
  BOTPW_PASS=$(env_get FARM_BOTPW_PASS)
  [ -n "$BOTPW_USER" ] && [ -n "$BOTPW_PASS" ] && return 0
  # A new application name each time: an older one may still exist.
  local app out
  app=zelvo$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')
  out=$(mw_php createBotPassword.php --appid "$app" --grants "$BOTPW_GRANTS" "${ROLE_USER[BOT]}" 2>>"$LOGS/accounts.log") ||
    die "cannot create the bot password"
  BOTPW_USER=$(printf '%s' "$out" | sed -n "s/.*username:'\([^']*\)'.*/\1/p")
  BOTPW_PASS=$(printf '%s' "$out" | sed -n "s/.*password:'\([^']*\)'.*/\1/p")
  [ -n "$BOTPW_USER" ] && [ -n "$BOTPW_PASS" ] || die "createBotPassword.php printed no login"
}

write_env() { # https port, php port
  local https=$1 phpport=$2 tmp role
  tmp=$(mktemp "$DIR/.farm.env.XXXXXX")
  chmod 600 "$tmp"
  {
    echo "# Local wiki farm in $DIR; passwords are made for this farm only."
    echo "FARM_DIR='$DIR'"
    echo "FARM_DOMAIN='$DOMAIN'"
    echo "FARM_HTTPS_PORT='$https'"
    echo "FARM_PHP_PORT='$phpport'"
    echo "FARM_API_URL='https://www.$DOMAIN:$https/api.php'"
    echo "ZELVOWIKI_URL_PATTERN='https://{key}.$DOMAIN:$https/'"
    echo "ZELVOWIKI_CA_BUNDLE='$DIR/ca/ca.pem'"
    echo "ZELVOWIKI_AVATAR_URL='https://avatar.$DOMAIN:$https/my_wiki_{id}_m.png'"
    echo "ZELVOWIKI_PRIVILEGED='${ROLE_USER[PRIV]}'"
    for role in "${ROLES[@]}"; do
      echo "FARM_${role}_USER='${ROLE_USER[$role]}'"
      echo "FARM_${role}_PASS='${ROLE_PASS[$role]}'"
    done
    echo "FARM_TWOSTEP_SECRET='$TWOSTEP_SECRET'"
    echo "FARM_BOTPW_USER='$BOTPW_USER'"
    echo "FARM_BOTPW_PASS='$BOTPW_PASS'"
    echo "FARM_BOTPW_GRANTS='$BOTPW_GRANTS'"
    echo "FARM_DEMO_USER='${ROLE_USER[BOT]}'"
    echo "FARM_DEMO_PASS='${ROLE_PASS[BOT]}'"
  } >"$tmp"
  mv -f "$tmp" "$ENV_FILE"
}

# What nginx's workers read and write: their temp folders (request bodies of
# uploads, buffered answers) and the avatar. As root nginx hands its workers to
# nobody, who may not be able to pass through the folders above DIR (a clone
# in a 0700 folder), so these live in a folder of their own under /tmp, made
# with an unpredictable name and recorded in run/public.path. Nothing secret
# goes there; the keys, passwords and the database stay in DIR.
public_dir() {
  local f=$RUN/public.path p
  if [ -s "$f" ]; then
    p=$(cat "$f")
    if [ -d "$p" ] && [ ! -L "$p" ] && [ "$(stat -c %u "$p")" = "$(id -u)" ]; then
      echo "$p"; return 0
    fi
  fi
  p=$(mktemp -d /tmp/zelvo-farm-public.XXXXXX)
  chmod 755 "$p"
  echo "$p" >"$f"
  echo "$p"
}

prepare_public() { # public dir: temp folders for the workers, the avatar
  local pub=$1 t
  mkdir -p "$pub/tmp" "$pub/avatar"
  for t in body proxy fastcgi uwsgi scgi; do mkdir -p "$pub/tmp/$t"; done
  chmod 755 "$pub" "$pub/tmp" "$pub/avatar"
  [ "$(id -u)" -eq 0 ] && chown -R nobody:nogroup "$pub/tmp"
  cp -f "$DIR/avatar/avatar.png" "$pub/avatar/avatar.png"
  chmod 644 "$pub/avatar/avatar.png"
}

write_nginx_conf() { # https port, php port, public dir
  local https=$1 phpport=$2 pub=$3 n=$DIR/nginx user_line=""
  mkdir -p "$n"
  # As root nginx hands its workers to nobody: they reach only the public dir.
  [ "$(id -u)" -eq 0 ] && user_line="user nobody nogroup;"
  cat >"$n/nginx.conf" <<EOF
$user_line
worker_processes 1;
daemon off;
pid $RUN/nginx.pid;
error_log $LOGS/nginx-error.log warn;
events { worker_connections 512; }
http {
  access_log $LOGS/nginx-access.log;
  client_body_temp_path $pub/tmp/body;
  proxy_temp_path $pub/tmp/proxy;
  fastcgi_temp_path $pub/tmp/fastcgi;
  uwsgi_temp_path $pub/tmp/uwsgi;
  scgi_temp_path $pub/tmp/scgi;
  types { image/png png; }
  default_type application/octet-stream;
  ssl_certificate $DIR/ca/server.pem;
  ssl_certificate_key $DIR/ca/server.key;
  ssl_protocols TLSv1.2 TLSv1.3;

  server {
    listen 127.0.0.1:$https ssl default_server;
    server_name $DOMAIN *.$DOMAIN;
    client_max_body_size 100m;
    location / {
      proxy_pass http://127.0.0.1:$phpport;
      proxy_http_version 1.1;
      proxy_set_header Host \$http_host;
      proxy_set_header X-Forwarded-Proto https;
      proxy_set_header X-Forwarded-For \$remote_addr;
      proxy_read_timeout 600s;
      proxy_send_timeout 600s;
    }
  }

  # Avatars: every id shows the same picture, except id 0, which has none.
  server {
    listen 127.0.0.1:$https ssl;
    server_name avatar.$DOMAIN;
    root $pub/avatar;
    location = /my_wiki_0_m.png { return 404; }
    location ~ ^/my_wiki_[0-9]+_m\.png\$ { try_files /avatar.png =404; }
    location / { return 404; }
  }
}
EOF
}

spawn() { # name, command...: start in a new session; its process group is recorded
  local name=$1; shift
  rm -f "$RUN/$name.pgid"
  setsid bash -c 'echo $$ >"$0"; exec "$@"' "$RUN/$name.pgid" "$@" \
    </dev/null >>"$LOGS/$name.log" 2>&1 &
  local i
  for i in $(seq 1 50); do
    [ -s "$RUN/$name.pgid" ] && return 0
    sleep 0.05
  done
  die "$name did not start"
}

curl_farm() { # host, path, extra curl args...
  local https; https=$(env_get FARM_HTTPS_PORT)
  curl -sS --max-time 20 --cacert "$DIR/ca/ca.pem" \
    --resolve "$1.$DOMAIN:$https:127.0.0.1" "https://$1.$DOMAIN:$https$2" "${@:3}"
}

bot_can_sign_in() {
  local jar out token
  jar=$(mktemp "$RUN/.jar.XXXXXX")
  out=$(curl_farm www '/api.php?action=query&meta=tokens&type=login&format=json' -c "$jar" -b "$jar" 2>/dev/null) || { rm -f "$jar"; return 1; }
  token=$(printf '%s' "$out" | php -r '$j=json_decode(stream_get_contents(STDIN),true); echo $j["query"]["tokens"]["logintoken"] ?? "";')
  [ -n "$token" ] || { rm -f "$jar"; return 1; }
  out=$(curl_farm www '/api.php' -c "$jar" -b "$jar" \
    --data-urlencode action=clientlogin --data-urlencode format=json \
    --data-urlencode "username=${ROLE_USER[BOT]}" --data-urlencode "password=${ROLE_PASS[BOT]}" \
    --data-urlencode "logintoken=$token" --data-urlencode "loginreturnurl=https://www.$DOMAIN" 2>/dev/null) || { rm -f "$jar"; return 1; }
  rm -f "$jar"
  printf '%s' "$out" | grep -q '"status":"PASS"'
}

# libcurl maps *.localhost to loopback by itself; a peer that asks the system
# resolver (the proxy of the proxy tests) needs the farm's names in /etc/hosts.
# Only root may add them; the tests that need them skip otherwise.
farm_hosts() {
  [ "$(id -u)" -eq 0 ] || return 0
  grep -qF "www.$DOMAIN" /etc/hosts 2>/dev/null && return 0
  printf '127.0.0.1 www.%s test.%s avatar.%s # local wiki farm\n' "$DOMAIN" "$DOMAIN" "$DOMAIN" \
    >>/etc/hosts 2>/dev/null || true
}

is_running() {
  group_alive php && group_alive nginx
}

do_start() {
  bash "$root/tools/install_deps.sh" wikifarm >/dev/null
  local t0=$SECONDS
  mkdir -p "$RUN" "$LOGS" "$DIR/images" "$DIR/cache" "$DIR/tmp" "$DIR/avatar" "$DIR/php"
  # The farm's settings and modules follow the scripts of this checkout.
  cp -f "$here/php/"*.php "$DIR/php/"
  farm_hosts

  local role
  if is_running; then
    for role in "${ROLES[@]}"; do ROLE_PASS[$role]=$(env_get "FARM_${role}_PASS"); done
    if schema_current && bot_can_sign_in; then
      echo "farm: already running at https://www.$DOMAIN:$(env_get FARM_HTTPS_PORT)/"
      return 0
    fi
    do_stop >/dev/null
  fi
  # Leftovers of a farm that was killed without stop.
  stop_group nginx
  stop_group php

  make_certs
  install_wiki
  # The wiki's secret keys and the accounts' password hashes: owner only.
  chmod 600 "$DIR/LocalSettings.php"
  chmod 700 "$DIR/data"
  update_schema
  ensure_accounts
  ensure_two_step
  ensure_bot_password
  [ -s "$DIR/avatar/avatar.png" ] || php "$here/php/farmtool.php" png "$DIR/avatar/avatar.png"
  local pub
  pub=$(public_dir)
  prepare_public "$pub"

  # Ports: the ones of the last start when still free, so addresses stay stable.
  local https phpport
  https=$(php "$here/php/farmtool.php" free-port "$(env_get FARM_HTTPS_PORT)")
  phpport=$(php "$here/php/farmtool.php" free-port "$(env_get FARM_PHP_PORT)")
  while [ "$phpport" = "$https" ]; do
    phpport=$(php "$here/php/farmtool.php" free-port)
  done
  write_env "$https" "$phpport"
  write_nginx_conf "$https" "$phpport" "$pub"

  PHP_CLI_SERVER_WORKERS=4 spawn php php -d upload_max_filesize=100M -d post_max_size=100M \
    -d memory_limit=512M -d max_execution_time=0 -d error_log="$LOGS/php-error.log" \
    -S "127.0.0.1:$phpport" -t "$MW"
  spawn nginx nginx -p "$DIR/nginx/" -c "$DIR/nginx/nginx.conf" -e "$LOGS/nginx-error.log"

  # Seconds on an idle machine; a loaded CI runner may need far longer.
  local deadline=$((SECONDS + ${FARM_START_TIMEOUT:-90}))
  while [ $SECONDS -lt $deadline ]; do
    if ! group_alive php || ! group_alive nginx; then
      tail -n 20 "$LOGS/php.log" "$LOGS/nginx.log" "$LOGS/nginx-error.log" >&2 2>/dev/null || true
      do_stop >/dev/null
      die "a server of the farm ended at start (logs in $LOGS)"
    fi
    if bot_can_sign_in; then
      echo "farm: running at https://www.$DOMAIN:$https/ (ready in $((SECONDS - t0)) s; accounts in $ENV_FILE)"
      return 0
    fi
    sleep 0.1
  done
  do_stop >/dev/null
  die "the farm did not answer within ${FARM_START_TIMEOUT:-90} s (logs in $LOGS)"
}

do_stop() {
  [ -d "$RUN" ] || { echo "farm: not running"; return 0; }
  stop_group nginx
  stop_group php
  rm -f "$RUN/nginx.pid"
  # The public dir holds only copies and temp files: made again at start.
  if [ -s "$RUN/public.path" ]; then
    local pub
    pub=$(cat "$RUN/public.path")
    case $pub in
      /tmp/zelvo-farm-public.*) [ -d "$pub" ] && [ ! -L "$pub" ] && rm -rf --one-file-system "$pub" ;;
    esac
    rm -f "$RUN/public.path"
  fi
  echo "farm: stopped"
}

do_status() {
  if is_running; then
    echo "farm: running at https://www.$DOMAIN:$(env_get FARM_HTTPS_PORT)/ (php on $(env_get FARM_PHP_PORT))"
    return 0
  fi
  echo "farm: not running"
  return 1
}

require_farm() {
  [ -s "$DIR/LocalSettings.php" ] || die "no farm in $DIR (run: farm.sh start $DIR)"
}

do_run_jobs() {
  require_farm
  mw_php runJobs --memory-limit=max --quiet >/dev/null
}

do_import_xml() { # file
  require_farm
  local file=$1
  [ -f "$file" ] || die "no such file: $file"
  mkdir -p "$LOGS" "$DIR/php"
  cp -f "$here/php/"*.php "$DIR/php/"
  local since
  since=$(mw_php "$DIR/php/maxRevision.php")
  # The importer's own link updates are slow; one pass over just the changed
  # pages afterwards fills categories, links and redirects much faster.
  mw_php importDump --quiet --no-updates --username-prefix=seed "$file" >"$LOGS/import.log" 2>&1 ||
    { tail -n 30 "$LOGS/import.log" >&2; die "import of $file failed"; }
  mw_php "$DIR/php/refreshImported.php" --since-rev "$since" >>"$LOGS/import.log" 2>&1 ||
    { tail -n 30 "$LOGS/import.log" >&2; die "link update after the import of $file failed"; }
  mw_php initSiteStats --update >>"$LOGS/import.log" 2>&1 || true
  do_run_jobs
}

do_import_texts() { # folder
  require_farm
  local folder=$1 xml
  [ -d "$folder" ] || die "no such folder: $folder"
  mkdir -p "$DIR/tmp"
  xml=$(mktemp "$DIR/tmp/import.XXXXXX")
  php "$here/php/farmtool.php" texts2xml "$folder" >"$xml"
  do_import_xml "$xml"
  rm -f "$xml"
}

case $cmd in
  start) do_start ;;
  stop) do_stop ;;
  status) do_status ;;
  run-jobs) do_run_jobs ;;
  import-xml) [ $# -eq 1 ] || usage; do_import_xml "$1" ;;
  import-texts) [ $# -eq 1 ] || usage; do_import_texts "$1" ;;
  php) [ $# -ge 1 ] || usage; require_farm; mw_php "$@" ;;
  *) usage ;;
esac

#!/usr/bin/env bash
# A throwaway PostgreSQL server for the record store's tests and benchmark: made with
# initdb in a folder of its own, run as an unprivileged account (the postgres account
# when run as root, else the caller), listening on a Unix socket in that folder only.
#
#   pg_server.sh start DIR   make the server in DIR (when it is not there) and start it;
#                            DIR/connection holds the connection string for the tool's
#                            database (user quarn, password in DIR/pgpass)
#   pg_server.sh stop DIR    stop it (the data stays, start runs it again)
#   pg_server.sh remove DIR  stop it and remove DIR
#   pg_server.sh fixture-start PATHFILE | fixture-stop PATHFILE
#                            the same in a new folder below /tmp whose path goes in PATHFILE
set -euo pipefail

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$bin/initdb" ] || { echo "pg_server.sh: the PostgreSQL server is not installed (apt-get install postgresql)" >&2; exit 1; }

as_server() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

start() {
  local dir=$1
  if [ ! -d "$dir/data" ]; then
    mkdir -p "$dir"
    chmod 700 "$dir"
    head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$dir/admin.pw"
    head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$dir/quarn.pw"
    [ "$(id -u)" -eq 0 ] && chown -R postgres: "$dir"
    as_server "$bin/initdb" -D "$dir/data" -U admin --pwfile="$dir/admin.pw" --auth=scram-sha-256 --no-sync \
      --locale=C -E UTF8 >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
  fi
  as_server "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c port=5432" start >/dev/null ||
    { cat "$dir/server.log" >&2; exit 1; }
  if [ ! -f "$dir/connection" ]; then
    PGPASSWORD=$(cat "$dir/admin.pw") "$bin/psql" -q -h "$dir" -U admin -d postgres -v ON_ERROR_STOP=1 \
      -c "CREATE ROLE quarn LOGIN PASSWORD '$(cat "$dir/quarn.pw")'" -c "CREATE DATABASE quarn_records OWNER quarn" >/dev/null
    # The caller's password file: only the caller may read it, as libpq demands.
    printf '*:*:*:quarn:%s\n' "$(cat "$dir/quarn.pw")" >"$dir/pgpass.tmp"
    chown "$(id -u):$(id -g)" "$dir/pgpass.tmp"
    chmod 600 "$dir/pgpass.tmp"
    mv "$dir/pgpass.tmp" "$dir/pgpass"
    echo "host=$dir port=5432 dbname=quarn_records user=quarn passfile=$dir/pgpass" >"$dir/connection"
  fi
}

stop() {
  local dir=$1
  [ -f "$dir/data/postmaster.pid" ] && as_server "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null
  return 0
}

case "${1:-}" in
  start) start "$2" ;;
  stop) stop "$2" ;;
  remove) stop "$2"; rm -rf "$2" ;;
  fixture-start)
    dir=$(mktemp -d /tmp/quarn-pg-XXXXXX)
    echo "$dir" >"$2"
    start "$dir"
    ;;
  fixture-stop)
    [ -f "$2" ] || exit 0
    dir=$(cat "$2")
    case "$dir" in /tmp/quarn-pg-*) stop "$dir"; rm -rf "$dir" ;; esac
    rm -f "$2"
    ;;
  *) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac

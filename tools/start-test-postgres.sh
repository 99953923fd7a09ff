#!/usr/bin/env bash
# A throwaway PostgreSQL server on the loopback interface for the tests.
#
#   start-test-postgres.sh start [STATE_DIR]   start one (or find it running)
#   start-test-postgres.sh stop  [STATE_DIR]   stop it and delete its data
#
# The cluster lives in a fresh temporary folder, listens on 127.0.0.1 only,
# on a free port, and asks for a password (a random one per cluster). Run as
# root, the server runs as the "postgres" user (or "nobody"). STATE_DIR
# (default: $TMPDIR/kilnar-test-postgres) holds pg.env, mode 0600, with the
# lines PGHOST, PGPORT, PGUSER, PGPASSWORD and PGDATABASE; `start` prints
# the same lines without the password. Starting twice with the same
# STATE_DIR reuses the running server.
set -euo pipefail

action=${1:-start}
state=${2:-${TMPDIR:-/tmp}/kilnar-test-postgres}
env_file=$state/pg.env
root_file=$state/root

die() { echo "start-test-postgres: $*" >&2; exit 1; }

case "$action" in
  start | stop) ;;
  *) die "usage: $0 start|stop [STATE_DIR]" ;;
esac
# Nothing to stop: done, whatever is installed.
[ "$action" = stop ] && [ ! -f "$root_file" ] && exit 0

bindir=${PG_BINDIR:-}
if [ -z "$bindir" ]; then
  bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
fi
[ -n "$bindir" ] && [ -x "$bindir/initdb" ] && [ -x "$bindir/pg_ctl" ] ||
  die "no PostgreSQL server programs found (install the postgresql package or set PG_BINDIR)"

# The server refuses to run as root.
run_user=""
if [ "$(id -u)" -eq 0 ]; then
  if id postgres >/dev/null 2>&1; then run_user=postgres; else run_user=nobody; fi
fi
as_server() {
  if [ -n "$run_user" ]; then runuser -u "$run_user" -- "$@"; else "$@"; fi
}

running() {
  [ -f "$root_file" ] && [ -f "$env_file" ] || return 1
  local root
  root=$(cat "$root_file")
  [ -d "$root/data" ] && as_server "$bindir/pg_ctl" status -D "$root/data" >/dev/null 2>&1
}

stop_cluster() {
  [ -f "$root_file" ] || return 0
  local root
  root=$(cat "$root_file")
  if [ -d "$root/data" ]; then
    as_server "$bindir/pg_ctl" stop -D "$root/data" -m fast -w -t 30 >/dev/null 2>&1 || true
  fi
  case "$root" in
    */kilnar-pg.*) rm -rf -- "$root" ;;
  esac
  rm -f -- "$root_file" "$env_file"
}

print_env() {
  grep -v '^PGPASSWORD=' "$env_file"
  echo "# password: PGPASSWORD in $env_file"
}

if [ "$action" = stop ]; then
  stop_cluster
  exit 0
fi

if running; then
  print_env
  exit 0
fi
stop_cluster  # whatever a crashed run left

mkdir -p "$state"
chmod 700 "$state"
root=$(mktemp -d "${TMPDIR:-/tmp}/kilnar-pg.XXXXXX")
echo "$root" >"$root_file"
password=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
user=kilnar_test
printf '%s\n' "$password" >"$root/pwfile"
chmod 700 "$root"
chmod 600 "$root/pwfile"
[ -z "$run_user" ] || chown -R "$run_user" "$root"

if ! as_server "$bindir/initdb" -D "$root/data" -U "$user" --pwfile="$root/pwfile" \
    --auth=scram-sha-256 -E UTF8 --no-locale --no-sync >"$root/initdb.log" 2>&1; then
  cat "$root/initdb.log" >&2
  stop_cluster
  die "initdb failed"
fi
rm -f "$root/pwfile"

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

started=""
for _ in 1 2 3 4 5; do
  port=$(free_port)
  if as_server "$bindir/pg_ctl" start -D "$root/data" -l "$root/server.log" -w -t 60 \
      -o "-h 127.0.0.1 -p $port -k $root -F" >/dev/null 2>&1; then
    started=yes
    break
  fi
done
if [ -z "$started" ]; then
  cat "$root/server.log" >&2 2>/dev/null || true
  stop_cluster
  die "the server did not start"
fi

umask 077
{
  echo "PGHOST=127.0.0.1"
  echo "PGPORT=$port"
  echo "PGUSER=$user"
  echo "PGPASSWORD=$password"
  echo "PGDATABASE=postgres"
} >"$env_file"
print_env

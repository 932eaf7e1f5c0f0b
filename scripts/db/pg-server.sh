#!/usr/bin/env bash
# A throwaway PostgreSQL server for the database tests: a fresh cluster in a
# temporary directory, listening on 127.0.0.1 and on a Unix socket in that
# directory only, with trust authentication and fsync off.
#
#   scripts/db/pg-server.sh start DIR   create a cluster in the empty or new
#                                       directory DIR and start it; prints the
#                                       client settings as shell assignments:
#                                         export PGHOST=127.0.0.1
#                                         export PGPORT=<port>
#                                         export PGUSER=<superuser>
#   scripts/db/pg-server.sh stop DIR    stop the server of DIR (if it runs) and
#                                       remove DIR
#
# As root the cluster belongs to the system user "postgres" (PostgreSQL refuses
# to run as root); otherwise to the calling user. Progress goes to standard
# error, so that `eval "$(pg-server.sh start DIR)"` takes the settings.
set -euo pipefail

log() { echo "pg-server: $*" >&2; }
die() {
  log "$*"
  exit 1
}

# The directory holding initdb, pg_ctl and postgres.
find_bindir() {
  local dir
  if command -v pg_config >/dev/null 2>&1; then
    dir=$(pg_config --bindir 2>/dev/null || true)
    if [[ -n "$dir" && -x "$dir/initdb" && -x "$dir/pg_ctl" ]]; then
      echo "$dir"
      return 0
    fi
  fi
  # Debian keeps the server binaries out of PATH, one directory per major
  # version; take the newest.
  for dir in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    if [[ -x "$dir/initdb" && -x "$dir/pg_ctl" ]]; then
      echo "$dir"
      return 0
    fi
  done
  dir=$(dirname "$(command -v initdb 2>/dev/null || echo /nonexistent/initdb)")
  if [[ -x "$dir/initdb" && -x "$dir/pg_ctl" ]]; then
    echo "$dir"
    return 0
  fi
  return 1
}

# Runs a command as the cluster's owner.
as_owner() {
  if [[ $(id -u) -eq 0 ]]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

# True when nothing accepts connections on 127.0.0.1:$1.
port_free() {
  ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

start() {
  local dir=$1 bindir owner port tries
  bindir=$(find_bindir) || die "no PostgreSQL server binaries found (initdb, pg_ctl)"
  if [[ $(id -u) -eq 0 ]]; then
    id postgres >/dev/null 2>&1 || die "running as root, but there is no system user 'postgres'"
    owner=postgres
  else
    owner=$(id -un)
  fi

  mkdir -p "$dir"
  [[ -z "$(ls -A "$dir")" ]] || die "$dir is not empty"
  [[ $(id -u) -eq 0 ]] && chown postgres: "$dir"
  chmod 700 "$dir"

  as_owner "$bindir/initdb" -D "$dir/data" -A trust -U "$owner" --no-sync \
    -E UTF8 --locale=C >"$dir/initdb.log" 2>&1 ||
    die "initdb failed; its output:$(printf '\n')$(cat "$dir/initdb.log")"

  # A port that looks free may be taken before the server binds it: try a
  # few random ones.
  for tries in 1 2 3 4 5 6 7 8; do
    port=$((20000 + RANDOM % 30000))
    port_free "$port" || continue
    if as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-k $dir -c listen_addresses=127.0.0.1 -p $port -c fsync=off -c full_page_writes=off -c synchronous_commit=off" \
      start >&2; then
      log "PostgreSQL ($("$bindir/postgres" --version | awk '{print $3}')) on 127.0.0.1:$port, data in $dir/data"
      echo "export PGHOST=127.0.0.1"
      echo "export PGPORT=$port"
      echo "export PGUSER=$owner"
      return 0
    fi
    log "start on port $port failed (try $tries); server log:"
    tail -n 5 "$dir/server.log" >&2 || true
  done
  die "could not start the server"
}

stop() {
  local dir=$1 bindir
  if [[ -f "$dir/data/postmaster.pid" ]]; then
    bindir=$(find_bindir) || die "no PostgreSQL server binaries found (pg_ctl)"
    as_owner "$bindir/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >&2 ||
      log "pg_ctl stop failed"
  fi
  rm -rf "$dir"
}

[[ $# -eq 2 && ( "$1" == start || "$1" == stop ) ]] || die "usage: $0 start DIR | stop DIR"
"$1" "$2"

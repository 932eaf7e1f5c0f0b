#!/usr/bin/env bash
# Runs a command with the databases that the database tests need:
#
#   scripts/db/with-databases.sh <command> [<argument>...]
#
# 1. Installs what is missing (scripts/install-deps.sh --db: PostgreSQL server
#    and psql, Firebird's isql-fb with its embedded engine). Skipped when
#    KXR2_DB_NO_INSTALL=1.
# 2. Starts a throwaway PostgreSQL server on 127.0.0.1 (scripts/db/pg-server.sh)
#    and exports for the command:
#      PGHOST=127.0.0.1  PGPORT=<a free port>  PGUSER=<the server's superuser>
#    Firebird needs no server: the tests open their own database files with
#    isql-fb's embedded engine.
# 3. Runs the command, and ends with its exit code.
# 4. Stops the server and removes its files, however the command ended
#    (also on Ctrl-C or a termination signal).
#
# When the installation or the server start fails, the command still runs, so
# that every other test does; the database tests then skip, or fail when CI=true
# is set (there a missing client or server is never a skip). With CI=true such
# a failure also makes this script exit 1 after the command.
#
# Timing on the development machine (2 cores): the server's initdb, start and
# stop take 1.5 s; the eight database tests 15 to 40 s (README.md here).
set -uo pipefail

if [[ $# -eq 0 ]]; then
  echo "usage: $0 <command> [<argument>...]" >&2
  exit 2
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
setup_failed=0

note() { echo "with-databases: $*" >&2; }

if [[ "${KXR2_DB_NO_INSTALL:-0}" != 1 ]]; then
  if ! "$root/scripts/install-deps.sh" --db; then
    note "installing the database packages failed"
    setup_failed=1
  fi
fi

pgdir=""
cleanup() {
  if [[ -n "$pgdir" ]]; then
    "$here/pg-server.sh" stop "$pgdir" || note "stopping PostgreSQL failed"
    pgdir=""
  fi
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM
trap 'cleanup; exit 129' HUP

pgdir=$(mktemp -d "${TMPDIR:-/tmp}/kxr2-pg.XXXXXX")
if settings=$("$here/pg-server.sh" start "$pgdir"); then
  eval "$settings"
  note "PGHOST=$PGHOST PGPORT=$PGPORT PGUSER=$PGUSER"
else
  note "PostgreSQL could not be started; its tests will not run against a server"
  setup_failed=1
  "$here/pg-server.sh" stop "$pgdir" || true
  pgdir=""
fi

# The command runs in the background (keeping this script's standard input)
# so that a signal to this script is handled at once: it is passed on to the
# command, and the server is stopped when the command has ended.
child=""
forward() {
  [[ -n "$child" ]] && kill -"$1" "$child" 2>/dev/null
  return 0
}
trap 'forward INT' INT
trap 'forward TERM' TERM
trap 'forward HUP' HUP
"$@" <&0 &
child=$!
wait "$child"
status=$?
# A trapped signal ends the wait early; wait again for the command's end.
while kill -0 "$child" 2>/dev/null; do
  wait "$child"
  status=$?
done

cleanup
if [[ $status -eq 0 && $setup_failed -ne 0 && "${CI:-}" == true ]]; then
  note "database set-up failed (CI=true)"
  status=1
fi
exit $status

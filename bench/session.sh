#!/usr/bin/env bash
# Times "/build" of N small sources into PostgreSQL, sqlite3 and Firebird
# three ways: with a client session (one client for the run), with one
# client per source, and the client fed all translated files directly (the
# floor a session can reach); kxr2's own part of such a run ("/build /mark":
# every entry's turn, no client); and the no-op run (nothing changed) of the
# project without a session, against the same runs of another kxr2 binary.
#
#   bench/session.sh [options]
#     --kxr2 PATH    the binary to measure (default build/kxr2)
#     --base PATH    another binary for the per-source and no-op rows (for
#                    instance one built from main); default: none
#     --count N      sources (default 300)
#     --rounds K     rounds over all commands (default 7)
#     --clients L    which clients, comma-separated (default psql,sqlite3,isql)
#
# The PostgreSQL server is a throwaway one (scripts/db/pg-server.sh). Each
# source replaces a view and a routine that exist already after the priming
# run, so every timed run does the same work. The commands of one client
# are timed in rounds, every other round in reverse order, and the medians
# over all rounds are printed as a Markdown table.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

kxr2=build/kxr2
base=
count=300
rounds=7
clients=psql,sqlite3,isql
while [[ $# -gt 0 ]]; do
  case $1 in
  --kxr2) kxr2=$2; shift 2 ;;
  --base) base=$2; shift 2 ;;
  --count) count=$2; shift 2 ;;
  --rounds) rounds=$2; shift 2 ;;
  --clients) clients=$2; shift 2 ;;
  *) echo "$0: unknown option $1" >&2; exit 2 ;;
  esac
done
kxr2=$(realpath "$kxr2")
[[ -z $base ]] || base=$(realpath "$base")

work=$(mktemp -d "${TMPDIR:-/tmp}/kxr2-session-bench.XXXXXX")
. "$here/client-bench-lib.sh"

# Writes the project of one client into DIR: src/sI.mql and the project
# file p.xml, with a session when one is given.
make_project() {
  local dir=$1 client=$2 session=$3 per=$4 kind=$5 binary=$6
  mkdir -p "$dir/src"
  local files=
  for ((i = 1; i <= count; i++)); do
    case $kind in
    psql) printf 'CREATE OR REPLACE VIEW v%d AS SELECT %d AS n;\nCREATE OR REPLACE FUNCTION f%d() RETURNS integer LANGUAGE sql AS $$ SELECT %d $$;\n' \
      "$i" "$i" "$i" "$i" >"$dir/src/s$i.mql" ;;
    sqlite3) printf 'DROP VIEW IF EXISTS v%d;\nCREATE VIEW v%d AS SELECT %d AS n;\n' \
      "$i" "$i" "$i" >"$dir/src/s$i.mql" ;;
    isql) printf 'CREATE OR ALTER VIEW v%d (n) AS SELECT %d FROM RDB$DATABASE;\nSET TERM ^ ;\nCREATE OR ALTER PROCEDURE p%d RETURNS (n INTEGER) AS BEGIN n = %d; SUSPEND; END^\nSET TERM ; ^\n' \
      "$i" "$i" "$i" "$i" >"$dir/src/s$i.mql" ;;
    esac
    files+="<file>src/s$i.mql</file>"
  done
  local head="<project><m4Info><application>m4</application><options>-P</options></m4Info>"
  local element=
  [[ -z $session ]] || element="<session dialect=\"$client\"><commandLine>$session</commandLine></session>"
  printf '%s<isqlInfo><commandLine>%s</commandLine>%s</isqlInfo><sourceFiles>%s</sourceFiles></project>\n' \
    "$head" "$per" "$element" "$files" >"$dir/p.xml"
  # Primed: translated, compiled twice (the second run makes the .bak
  # companions), so that a plain run finds nothing to do.
  (cd "$dir" && "$binary" p.xml /build >/dev/null && "$binary" p.xml >/dev/null)
}

# The three projects of one client, each in a directory of its own, so that
# no run rewrites another's translations: session/, per/ and base/ (for the
# other binary).
make_projects() {
  make_project "$1/session" "$2" "$3" "$4" "$5" "$kxr2"
  make_project "$1/per" "$2" "" "$4" "$5" "$kxr2"
  [[ -z $base ]] || make_project "$1/base" "$2" "" "$4" "$5" "$base"
}

echo "| client | session | one client per source | client fed directly | session / direct | kxr2 alone (/build /mark) | session / (direct + kxr2 alone) | no-op |${base:+ per source, base | no-op, base |}"
echo "|---|---|---|---|---|---|---|---|${base:+---|---|}"

IFS=, read -r -a list <<<"$clients"
for client in "${list[@]}"; do
  dir=$work/$client
  case $client in
  psql)
    pgdir=$work/pg
    eval "$("$root/scripts/db/pg-server.sh" start "$pgdir")"
    createdb bench
    make_projects "$dir" psql "psql -X -q -d bench" "psql -X -q -v ON_ERROR_STOP=1 -d bench -f #FILE_NAME#" psql
    direct=(bash -c "cd '$dir/per' && psql -X -q -v ON_ERROR_STOP=1 -d bench $(for ((i = 1; i <= count; i++)); do printf -- '-f src/s%d.sql ' "$i"; done)")
    ;;
  sqlite3)
    make_projects "$dir" sqlite3 "sqlite3 -bail $work/bench.db" "sqlite3 -bail $work/bench.db \".read #FILE_NAME#\"" sqlite3
    direct=(bash -c "cd '$dir/per' && for ((i = 1; i <= $count; i++)); do echo \".read src/s\${i}.sql\"; done | sqlite3 -bail $work/bench.db")
    ;;
  isql)
    export FIREBIRD_LOCK=$work/fblock
    echo "CREATE DATABASE '$work/bench.fdb';" | isql-fb -q -user SYSDBA >/dev/null
    make_projects "$dir" isql "isql-fb -q -bail -user SYSDBA $work/bench.fdb" "isql-fb -q -bail -user SYSDBA -i #FILE_NAME# $work/bench.fdb" isql
    direct=(bash -c "cd '$dir/per' && for ((i = 1; i <= $count; i++)); do echo \"INPUT src/s\${i}.sql;\"; done | isql-fb -q -bail -user SYSDBA $work/bench.fdb")
    ;;
  esac
  commands=(session per direct alone noop)
  [[ -z $base ]] || commands+=(baseper basenoop)
  declare -A times=()
  for ((round = 1; round <= rounds; round++)); do
    order=("${commands[@]}")
    if ((round % 2 == 0)); then
      order=()
      for ((k = ${#commands[@]} - 1; k >= 0; k--)); do order+=("${commands[k]}"); done
    fi
    for c in "${order[@]}"; do
      case $c in
      session) t=$(cd "$dir/session" && time_once "$kxr2" p.xml /build) ;;
      per) t=$(cd "$dir/per" && time_once "$kxr2" p.xml /build) ;;
      direct) t=$(time_once "${direct[@]}") ;;
      alone) t=$(cd "$dir/per" && time_once "$kxr2" p.xml /build /mark) ;;
      noop) t=$(cd "$dir/per" && time_once "$kxr2" p.xml) ;;
      baseper) t=$(cd "$dir/base" && time_once "$base" p.xml /build) ;;
      basenoop) t=$(cd "$dir/base" && time_once "$base" p.xml) ;;
      esac
      times[$c]+="$t "
    done
  done
  m() { tr ' ' '\n' <<<"${times[$1]}" | grep . | median; }
  s=$(m session) p=$(m per) d=$(m direct) a=$(m alone) n=$(m noop)
  row="| $client | ${s} s | ${p} s | ${d} s | $(awk "BEGIN {printf \"%.2f\", $s/$d}")x | ${a} s | $(awk "BEGIN {printf \"%.2f\", $s/($d+$a)}")x | ${n} s |"
  [[ -z $base ]] || row+=" $(m baseper) s | $(m basenoop) s |"
  echo "$row"
  unset times
  if [[ $client == psql ]]; then
    "$root/scripts/db/pg-server.sh" stop "$pgdir" >/dev/null 2>&1 || true
    pgdir=
  fi
done

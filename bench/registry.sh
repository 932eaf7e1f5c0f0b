#!/usr/bin/env bash
# Times the no-op run (nothing changed) of N small sources into sqlite3 and
# PostgreSQL, with a client session, two ways: deciding by the local .bak
# companions and compile state (no registry: no client starts), and by the
# target's registry in the database (one session start and the registry's
# queries: lock, columns, rows, release). Also a dry run with the registry.
#
#   bench/registry.sh [options]
#     --kxr2 PATH    the binary to measure (default build/kxr2)
#     --count N      sources (default 300)
#     --rounds K     rounds over all commands (default 7)
#     --clients L    which clients, comma-separated (default sqlite3,psql)
#
# The PostgreSQL server is a throwaway one (scripts/db/pg-server.sh). The
# commands of one client are timed in rounds, every other round in reverse
# order, and the medians over all rounds are printed as a Markdown table.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

kxr2=build/kxr2
count=300
rounds=7
clients=sqlite3,psql
while [[ $# -gt 0 ]]; do
  case $1 in
  --kxr2) kxr2=$2; shift 2 ;;
  --count) count=$2; shift 2 ;;
  --rounds) rounds=$2; shift 2 ;;
  --clients) clients=$2; shift 2 ;;
  *) echo "$0: unknown option $1" >&2; exit 2 ;;
  esac
done
kxr2=$(realpath "$kxr2")

work=$(mktemp -d "${TMPDIR:-/tmp}/kxr2-registry-bench.XXXXXX")
. "$here/client-bench-lib.sh"

# Writes the project of one client into DIR (src/sI.mql and p.xml), with a
# registry when asked, and primes it: compiled, then run once more (the
# second run makes the .bak companions without a registry).
make_project() {
  local dir=$1 client=$2 session=$3 registry=$4
  mkdir -p "$dir/src"
  local files=
  for ((i = 1; i <= count; i++)); do
    case $client in
    psql) printf 'CREATE OR REPLACE VIEW v%d AS SELECT %d AS n;\n' "$i" "$i" >"$dir/src/s$i.mql" ;;
    sqlite3) printf 'DROP VIEW IF EXISTS v%d;\nCREATE VIEW v%d AS SELECT %d AS n;\n' \
      "$i" "$i" "$i" >"$dir/src/s$i.mql" ;;
    esac
    files+="<file>src/s$i.mql</file>"
  done
  local element="<session dialect=\"$client\"><commandLine>$session</commandLine></session>"
  [[ -z $registry ]] || element+="<registry project=\"bench\"/>"
  printf '<project><m4Info><application>m4</application><options>-P</options></m4Info><isqlInfo>%s</isqlInfo><sourceFiles>%s</sourceFiles></project>\n' \
    "$element" "$files" >"$dir/p.xml"
  (cd "$dir" && "$kxr2" p.xml /build >/dev/null && "$kxr2" p.xml >/dev/null)
}

echo "| client | no-op, .bak and state | no-op, registry | registry - local | /dry, registry |"
echo "|---|---|---|---|---|"

IFS=, read -r -a list <<<"$clients"
for client in "${list[@]}"; do
  dir=$work/$client
  case $client in
  psql)
    pgdir=$work/pg
    eval "$("$root/scripts/db/pg-server.sh" start "$pgdir")"
    createdb bench_local
    createdb bench_registry
    make_project "$dir/local" psql "psql -X -q -d bench_local" ""
    make_project "$dir/registry" psql "psql -X -q -d bench_registry" yes
    ;;
  sqlite3)
    make_project "$dir/local" sqlite3 "sqlite3 -bail $work/local.db" ""
    make_project "$dir/registry" sqlite3 "sqlite3 -bail $work/registry.db" yes
    ;;
  esac
  commands=(local registry dry)
  declare -A times=()
  for ((round = 1; round <= rounds; round++)); do
    order=("${commands[@]}")
    if ((round % 2 == 0)); then
      order=()
      for ((k = ${#commands[@]} - 1; k >= 0; k--)); do order+=("${commands[k]}"); done
    fi
    for c in "${order[@]}"; do
      case $c in
      local) t=$(cd "$dir/local" && time_once "$kxr2" p.xml) ;;
      registry) t=$(cd "$dir/registry" && time_once "$kxr2" p.xml) ;;
      dry) t=$(cd "$dir/registry" && time_once "$kxr2" p.xml /dry) ;;
      esac
      times[$c]+="$t "
    done
  done
  m() { tr ' ' '\n' <<<"${times[$1]}" | grep . | median; }
  l=$(m local) r=$(m registry) d=$(m dry)
  echo "| $client | ${l} s | ${r} s | $(awk "BEGIN {printf \"%.3f\", $r-$l}") s | ${d} s |"
  unset times
  if [[ $client == psql ]]; then
    "$root/scripts/db/pg-server.sh" stop "$pgdir" >/dev/null 2>&1 || true
    pgdir=
  fi
done

#!/usr/bin/env bash
# Times whole kxr2 runs on a generated project with hyperfine:
#   bench/project_run.sh [path/to/kxr2] [number of sources]
# The client is sqlite3 on a scratch database. The project is primed with two
# plain runs, so the timed plain run finds no changes (m4 per source plus the
# comparison with the ".bak" companion); "/build" compiles every source;
# "/script" translates and joins.
set -euo pipefail
kxr2=$(realpath "${1:-build/kxr2}")
count=${2:-200}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

mkdir -p "$dir/include" "$dir/src"
cat >"$dir/include/common.m4" <<'M4'
m4_define(`ID_COLUMN', `id INTEGER PRIMARY KEY')m4_dnl
M4
{
  echo '<project><m4Info><application>m4</application><options>-P</options></m4Info>'
  echo "<isqlInfo><commandLine>sqlite3 -bail bench.db \".read '#FILE_NAME#'\"</commandLine></isqlInfo>"
  echo '<includes><include>include</include></includes><sourceFiles>'
  for i in $(seq "$count"); do
    printf 'm4_include(`common.m4'"'"')m4_dnl\nCREATE TABLE IF NOT EXISTS t%d (ID_COLUMN, name TEXT);\n' "$i" \
      >"$dir/src/t$i.mql"
    echo "<file>src/t$i.mql</file>"
  done
  echo '</sourceFiles></project>'
} >"$dir/bench.xml"

cd "$dir"
"$kxr2" bench.xml >/dev/null
"$kxr2" bench.xml >/dev/null
hyperfine --warmup 1 --runs 10 \
  -n "no changes ($count sources)" "$kxr2 bench.xml" \
  -n "/build ($count sources)" "$kxr2 bench.xml /build" \
  -n "/script ($count sources)" "$kxr2 bench.xml /script"

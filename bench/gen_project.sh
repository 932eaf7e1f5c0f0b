#!/usr/bin/env bash
# Generates a kxr2 project of N sources for sqlite3, together with the bare
# equivalents the benchmarks compare kxr2 with:
#
#   bench/gen_project.sh DIR N            N small sources (a table each)
#   bench/gen_project.sh DIR 1 --mib M    one source that translates to M MiB
#
# DIR must not exist yet. It receives:
#   bench.xml              the project (m4 -P, include/, src/tI.mql, sqlite3 on
#                          an in-memory database, so that a client start costs
#                          the same for the first source and the thousandth)
#   loop_plain.sh          per source, the m4 command line kxr2 runs (same
#                          program and arguments), writing the translated
#                          file, M4Error.log and M4Trace.log itself
#   loop_build.sh          the same, each translation followed by the sqlite3
#                          command line kxr2 runs for it with /build
#   loop_script.sh         the m4 loop, then the translations joined into
#                          bench.xml.sql
#   Makefile               one rule per source with the same m4 command line,
#                          each writing its translation and private error
#                          and trace files, for make -jN
set -euo pipefail

usage() {
  echo "usage: $0 DIR N [--mib M]" >&2
  exit 2
}

[[ $# -ge 2 ]] || usage
dir=$1
count=$2
mib=0
shift 2
while [[ $# -gt 0 ]]; do
  case $1 in
  --mib)
    [[ $# -ge 2 ]] || usage
    mib=$2
    shift 2
    ;;
  *) usage ;;
  esac
done
[[ $count =~ ^[1-9][0-9]*$ ]] || usage
[[ $mib =~ ^[0-9]+$ ]] || usage
[[ ! -e $dir ]] || {
  echo "$0: $dir exists already" >&2
  exit 1
}

mkdir -p "$dir/include" "$dir/src"
dir=$(cd "$dir" && pwd -P)

cat >"$dir/include/common.m4" <<'M4'
m4_divert(-1)
# Shared column definitions of the generated tables.
m4_define(`ID_COLUMN', `id INTEGER PRIMARY KEY AUTOINCREMENT')
m4_define(`AUDIT_COLUMNS', `created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT')
m4_define(`MONEY', `$1 INTEGER NOT NULL DEFAULT 0 CHECK ($1 >= 0)')
m4_divert(0)m4_dnl
M4

# A source of about 600 bytes that translates to one table and one index.
write_table_source() {
  local i=$1
  cat >"$dir/src/t$i.mql" <<EOF
m4_include(\`common.m4')m4_dnl
-- Table $i of the generated benchmark schema.
CREATE TABLE IF NOT EXISTS t$i (
  ID_COLUMN,
  name TEXT NOT NULL,
  note TEXT,
  quantity INTEGER NOT NULL DEFAULT 1 CHECK (quantity > 0),
  MONEY(price),
  MONEY(discount),
  AUDIT_COLUMNS
);
m4_ifdef(\`KXR_DEBUG', \`-- Debug build: one more index.
CREATE INDEX IF NOT EXISTS t${i}_note ON t$i(note);
')m4_dnl
CREATE INDEX IF NOT EXISTS t${i}_name ON t$i(name);
EOF
}

# A source of plain SQL comment lines (no macro calls, so m4 streams it)
# that translates to exactly M MiB.
write_big_source() {
  local line
  line=$(printf -- '-- %060d' 0) # 64 bytes with its line end
  {
    for _ in $(seq 1024); do printf '%s\n' "$line"; done
  } >"$dir/src/chunk"
  for _ in $(seq "$((mib * 16))"); do cat "$dir/src/chunk"; done >"$dir/src/t1.mql"
  rm "$dir/src/chunk"
}

if [[ $mib -gt 0 ]]; then
  [[ $count -eq 1 ]] || usage
  write_big_source
else
  for i in $(seq "$count"); do write_table_source "$i"; done
fi

{
  echo '<?xml version="1.0"?>'
  echo '<project>'
  echo '  <m4Info><application>m4</application><options>-P</options></m4Info>'
  echo "  <isqlInfo><commandLine>sqlite3 -bail :memory: \".read '#FILE_NAME#'\"</commandLine></isqlInfo>"
  echo '  <includes><include>include</include></includes>'
  echo '  <sourceFiles>'
  for i in $(seq "$count"); do echo "    <file>src/t$i.mql</file>"; done
  echo '  </sourceFiles>'
  echo '</project>'
} >"$dir/bench.xml"

# The argument vectors kxr2 hands to its children, written as shell words.
q() { printf '%q' "$1"; }
m4_line() {
  local i=$1
  echo "m4 -P $(q "-I$dir/include") -oM4Trace.log $(q "$dir/src/t$i.mql")"
}
sql_line() {
  local i=$1
  echo "sqlite3 -bail :memory: $(q ".read '$dir/src/t$i.sql'")"
}

{
  echo '#!/usr/bin/env bash'
  echo "cd $(q "$dir") || exit 1"
  for i in $(seq "$count"); do
    echo "$(m4_line "$i") >$(q "$dir/src/t$i.sql") 2>M4Error.log || exit 1"
  done
} >"$dir/loop_plain.sh"

{
  echo '#!/usr/bin/env bash'
  echo "cd $(q "$dir") || exit 1"
  for i in $(seq "$count"); do
    echo "$(m4_line "$i") >$(q "$dir/src/t$i.sql") 2>M4Error.log || exit 1"
    echo "$(sql_line "$i") || exit 1"
  done
} >"$dir/loop_build.sh"

{
  echo '#!/usr/bin/env bash'
  echo "cd $(q "$dir") || exit 1"
  for i in $(seq "$count"); do
    echo "$(m4_line "$i") >$(q "$dir/src/t$i.sql") 2>M4Error.log || exit 1"
  done
  printf 'cat'
  for i in $(seq "$count"); do printf ' %s' "$(q "$dir/src/t$i.sql")"; done
  echo ' >bench.xml.sql || exit 1'
} >"$dir/loop_script.sh"

# Every target is remade on every call, as kxr2 translates every source on
# every run. Private error and trace files per source, as kxr2 /jobs keeps.
{
  echo '.PHONY: all'
  printf 'all:'
  for i in $(seq "$count"); do printf ' src/t%d.sql' "$i"; done
  echo
  printf '.PHONY:'
  for i in $(seq "$count"); do printf ' src/t%d.sql' "$i"; done
  echo
  for i in $(seq "$count"); do
    echo "src/t$i.sql:"
    printf '\tm4 -P %s -o%s %s >%s 2>%s\n' "$(q "-I$dir/include")" "$(q "$dir/src/t$i.sql.trace")" \
      "$(q "$dir/src/t$i.mql")" "$(q "$dir/src/t$i.sql")" "$(q "$dir/src/t$i.sql.err")"
  done
} >"$dir/Makefile"

chmod +x "$dir"/loop_*.sh
echo "$dir"

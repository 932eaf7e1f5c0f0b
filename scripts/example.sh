#!/usr/bin/env bash
# Installs what is missing, builds kxr2 and runs it on the bundled sqlite3
# example: it starts from a new database and no earlier translations, makes
# three plain runs (the first two compile every source, the third finds no
# changes), one run with /script, then shows the tables that landed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKXR2_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"

example=examples/sqlite
# Forgets earlier runs: the database, translations, companions, logs,
# translation records, compile state and the project script, so that every
# run below does what it says.
rm -f "$example/shop.db"
find "$example" \( -name '*.sql' -o -name '*.sql.bak' -o -name '*.sql.tmp' \
  -o -name 'M4Error.log' -o -name 'M4Trace.log' -o -name '*.xml.deps' \
  -o -name '*.xml.deps-*' -o -name '*.xml.state' -o -name '*.xml.state-*' \) -delete
for run in 1 2 3; do
  echo "=== run $run: build/kxr2 $example/shop.xml"
  build/kxr2 "$example/shop.xml"
done
echo "=== build/kxr2 $example/shop.xml /script"
build/kxr2 "$example/shop.xml" /script
echo "=== project script: $example/shop.xml.sql ($(wc -c <"$example/shop.xml.sql") bytes)"
echo "=== tables and views in $example/shop.db"
sqlite3 "$example/shop.db" ".tables"
echo "=== order_statuses"
sqlite3 "$example/shop.db" "SELECT status FROM order_statuses;"
echo "=== order_totals"
sqlite3 -header -column "$example/shop.db" "SELECT * FROM order_totals;"

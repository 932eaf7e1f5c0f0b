#!/usr/bin/env bash
# Runs the PostgreSQL and Firebird example projects end to end:
#
#   scripts/db/run-examples.sh
#
# Installs what is missing (scripts/install-deps.sh --db), builds kxr2 into
# build/, starts a throwaway PostgreSQL server (scripts/db/with-databases.sh),
# and for each example: starts from a new, empty database and no earlier
# translations, runs kxr2 three times (the first two compile every source,
# the third finds no changes), once with /script, shows what landed in the
# database, and runs the project script on a second, empty database.
# The Firebird example keeps its database in examples/firebird/shop.fdb.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"

if [[ "${KXR2_EXAMPLES_INNER:-}" != 1 ]]; then
  scripts/install-deps.sh --db
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKXR2_BUILD_TESTS=OFF >/dev/null
  cmake --build build -j"$(nproc)"
  KXR2_DB_NO_INSTALL=1 KXR2_EXAMPLES_INNER=1 exec scripts/db/with-databases.sh "$0"
fi

kxr2=$root/build/kxr2

# Forgets earlier runs: translations, companions, logs and project script.
clean() {
  find "$1" \( -name '*.sql' -o -name '*.sql.bak' -o -name '*.sql.tmp' \
    -o -name 'M4Error.log' -o -name 'M4Trace.log' \) -delete
}

runs() { # <project file>
  for run in 1 2 3; do
    echo "=== run $run: kxr2 $1"
    "$kxr2" "$1"
  done
  echo "=== kxr2 $1 /script"
  "$kxr2" "$1" /script
  echo "=== project script: $1.sql ($(wc -c <"$1.sql") bytes)"
}

echo "##### PostgreSQL: examples/postgres (server $PGHOST:$PGPORT, user $PGUSER)"
export PGOPTIONS="-c client_min_messages=warning"
psql -X -q -d postgres -c "DROP DATABASE IF EXISTS shop" -c "CREATE DATABASE shop" \
  -c "DROP DATABASE IF EXISTS shop_from_script" -c "CREATE DATABASE shop_from_script"
clean examples/postgres
# The example names its database (shop); server, port and user are psql's
# own PGHOST, PGPORT and PGUSER, which with-databases.sh exports.
runs examples/postgres/shop.xml
echo "=== database shop"
psql -X -d shop -c '\dt' -c '\dv' -c '\df place_order' -c 'SELECT * FROM order_totals'
echo "=== the project script on the empty database shop_from_script"
psql -X -q -v ON_ERROR_STOP=1 -d shop_from_script -f examples/postgres/shop.xml.sql
psql -X -d shop_from_script -c '\dt' -c '\dv'

echo "##### Firebird: examples/firebird (embedded engine, no server)"
fresh=$(mktemp -d "${TMPDIR:-/tmp}/kxr2-fb.XXXXXX")
trap 'rm -rf "$fresh"' EXIT
# The engine's lock directory: one of our own, so that it does not matter
# which user created the default /tmp/firebird.
export FIREBIRD_LOCK=${FIREBIRD_LOCK:-$fresh/lock}
clean examples/firebird
rm -f examples/firebird/shop.fdb
echo "CREATE DATABASE '$root/examples/firebird/shop.fdb';" >"$fresh/create.sql"
isql-fb -q -bail -i "$fresh/create.sql"
runs examples/firebird/shop.xml
echo "=== database examples/firebird/shop.fdb"
printf 'SHOW TABLES;\nSHOW VIEWS;\nSHOW PROCEDURES;\nSELECT * FROM order_totals;\n' >"$fresh/show.sql"
isql-fb -q -i "$fresh/show.sql" examples/firebird/shop.fdb
echo "=== the project script on an empty database"
echo "CREATE DATABASE '$fresh/shop.fdb';" >"$fresh/create.sql"
isql-fb -q -bail -i "$fresh/create.sql"
isql-fb -q -bail -i examples/firebird/shop.xml.sql "$fresh/shop.fdb"
printf 'SHOW TABLES;\nSHOW VIEWS;\nSHOW PROCEDURES;\n' >"$fresh/show.sql"
isql-fb -q -i "$fresh/show.sql" "$fresh/shop.fdb"

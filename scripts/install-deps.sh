#!/usr/bin/env bash
# Installs the Debian packages kxr2 needs, and only those that are missing.
#   scripts/install-deps.sh               what building and running the tool needs
#   scripts/install-deps.sh --tests       that, plus what the test suite needs
#   scripts/install-deps.sh --db          that, plus the database clients and the
#                                         PostgreSQL server for the database tests
#   scripts/install-deps.sh --tests --db  both
# Idempotent: with everything in place it installs nothing. Runs as root
# without prompts (or through sudo when not root).
set -euo pipefail

packages=(cmake g++ make libexpat1-dev m4 sqlite3)
for arg in "$@"; do
  case "$arg" in
  # dpkg-dev: dpkg-shlibdeps, which the Debian package test needs.
  --tests) packages+=(googletest libgtest-dev dpkg-dev) ;;
  # PostgreSQL: server binaries (initdb, pg_ctl, postgres) and psql.
  # Firebird: isql-fb and the engine plugin that lets isql-fb open a local
  # database file without a server. firebird3.0-server is left out on
  # purpose: it only adds the network server and its service, which the
  # tests do not use.
  --db) packages+=(postgresql postgresql-client firebird3.0-utils firebird3.0-server-core) ;;
  *)
    echo "install-deps.sh: unknown option: $arg" >&2
    exit 2
    ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"

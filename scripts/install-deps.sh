#!/usr/bin/env bash
# Installs the Debian packages kxr2 needs, and only those that are missing.
#   scripts/install-deps.sh               what building and running the tool needs
#   scripts/install-deps.sh --tests       that, plus what the test suite needs
#                                         (with its sanitizer and fuzz stages)
#   scripts/install-deps.sh --db          that, plus the database clients and the
#                                         PostgreSQL server for the database tests
#   scripts/install-deps.sh --tests --db  both
#   scripts/install-deps.sh --windows     what cross-building the Windows
#                                         kxr2.exe and testing it under wine
#                                         needs (with its tests and package)
# Idempotent: with everything in place it installs nothing. Runs as root
# without prompts (or through sudo when not root). While another package
# manager run holds apt's locks it waits, at most KXR2_APT_LOCK_TIMEOUT
# seconds (600 by default), and says so.
set -euo pipefail

# nlohmann-json3-dev: the header-only JSON library of the run report;
# libxxhash-dev: the header-only content digests of the translation records;
# both for the Linux and the Windows build alike.
packages=(cmake g++ make libexpat1-dev nlohmann-json3-dev libxxhash-dev m4 sqlite3)
for arg in "$@"; do
  case "$arg" in
  # dpkg-dev: dpkg-shlibdeps, which the Debian package test needs.
  # clang with libclang-rt-dev (compiler-rt: the libFuzzer, AddressSanitizer,
  # UndefinedBehaviorSanitizer and ThreadSanitizer runtimes) for the
  # sanitizer and fuzz stages; llvm for llvm-symbolizer, which turns the
  # addresses in a sanitizer report into file and line.
  --tests) packages+=(googletest libgtest-dev dpkg-dev clang libclang-rt-dev llvm) ;;
  # PostgreSQL: server binaries (initdb, pg_ctl, postgres) and psql.
  # Firebird: isql-fb and the engine plugin that lets isql-fb open a local
  # database file without a server. firebird3.0-server is left out on
  # purpose: it only adds the network server and its service, which the
  # tests do not use.
  --db) packages+=(postgresql postgresql-client firebird3.0-utils firebird3.0-server-core) ;;
  # mingw-w64's -posix compilers (std::thread), wine to run the tests,
  # googletest's sources to cross-build it, groff for the plain-text manual
  # in the ZIP package.
  --windows) packages+=(g++-mingw-w64-x86-64-posix wine wine64 googletest groff-base) ;;
  *)
    echo "install-deps.sh: unknown option: $arg" >&2
    exit 2
    ;;
  esac
done

# A meta-package whose work an installed versioned package already does:
# installing the meta-package would pull its newest version and upgrade the
# PostgreSQL packages of a development machine. What it stands for is
# checked instead.
present_otherwise() {
  case "$1" in
  postgresql-client) command -v psql >/dev/null ;;
  postgresql) compgen -G '/usr/lib/postgresql/*/bin/initdb' >/dev/null ;;
  *) return 1 ;;
  esac
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" &&
    ! present_otherwise "$p"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)

# Another package manager run (unattended upgrades, a second install) holds
# apt's locks for a while: wait for them, up to a limit, instead of failing.
# dpkg's lock is waited for by apt itself (DPkg::Lock::Timeout); the lock of
# the package lists, which "apt-get update" takes, by trying again.
lock_limit=${KXR2_APT_LOCK_TIMEOUT:-600}
lock_deadline=$((SECONDS + lock_limit))
apt_get() {
  local out status
  while :; do
    local left=$((lock_deadline - SECONDS))
    ((left < 1)) && left=1
    status=0
    out=$("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get -o DPkg::Lock::Timeout="$left" "$@" 2>&1) || status=$?
    [[ -n $out ]] && printf '%s\n' "$out"
    if ((status != 0)) && grep -q "Could not get lock" <<<"$out" && ((SECONDS < lock_deadline)); then
      echo "install-deps.sh: another package manager run holds apt's lock; waiting" \
        "(at most $((lock_deadline - SECONDS)) s more)" >&2
      sleep 5
      continue
    fi
    if ((status != 0)) && grep -q "Could not get lock" <<<"$out"; then
      echo "install-deps.sh: apt's lock was still held after ${lock_limit} s; giving up" >&2
    fi
    return "$status"
  done
}

echo "Installing: ${missing[*]}"
apt_get update -qq
# --no-upgrade: what is installed stays at its version.
apt_get install -y -qq --no-install-recommends --no-upgrade "${missing[@]}"

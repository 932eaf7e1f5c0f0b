#!/usr/bin/env bash
# Installs what is missing, cross-builds the Windows kxr2.exe and its tests
# with mingw-w64 (in build-win/), and runs the tests under wine in a fresh,
# temporary wine prefix:
#   scripts/test-windows.sh [ctest options...]
# One wine server is kept for the whole run (a tiny program then starts in
# milliseconds instead of seconds) and is always stopped at the end; the
# prefix is removed. A failed test is repeated once, and only here: wine
# rarely fails a process start with an internal error (1359).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --windows
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-win -j"$(nproc)"

wine64=$(command -v wine64 || true)
[[ -n $wine64 ]] || wine64=/usr/lib/wine/wine64
prefix=$(mktemp -d "${TMPDIR:-/tmp}/kxr2-wine.XXXXXX")
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# No windows on a desktop that happens to be there.
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT

# A fresh prefix; then the persistent server and wine's system services,
# all with their standard streams away from ctest's pipes.
"$wine64" wineboot -i </dev/null >/dev/null 2>&1
wineserver -w
wineserver -p </dev/null >/dev/null 2>&1
"$wine64" cmd.exe /c exit </dev/null >/dev/null 2>&1

ctest --test-dir build-win --output-on-failure -j"$(nproc)" --repeat until-pass:2 "$@"

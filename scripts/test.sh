#!/usr/bin/env bash
# Installs what is missing, builds kxr2 with its tests and runs them all.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --tests
cmake -S . -B build-tests -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-tests -j"$(nproc)"

run_tests=(ctest --test-dir build-tests --output-on-failure -j"$(nproc)")
if [[ -x scripts/db/with-databases.sh ]]; then
  scripts/db/with-databases.sh "${run_tests[@]}"
else
  "${run_tests[@]}"
fi

# The Windows build: cross-built with mingw-w64 and tested under wine.
scripts/test-windows.sh

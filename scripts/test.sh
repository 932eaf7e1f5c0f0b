#!/usr/bin/env bash
# Installs what is missing, then runs every test stage in order and stops at
# the first that fails:
#   1. the Linux tests: kxr2 with all its tests (unit, end-to-end, database,
#      install and package) built with g++ in build-tests and run with ctest;
#   2. the sanitizer stages (scripts/sanitize.sh): the unit and end-to-end
#      tests under AddressSanitizer + UndefinedBehaviorSanitizer, the
#      process-runner tests under ThreadSanitizer;
#   3. the fuzz stage (scripts/fuzz.sh): each libFuzzer target for 20 seconds;
#   4. the Windows stage (scripts/test-windows.sh): kxr2.exe and its tests
#      cross-built with mingw-w64 and run under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

timings=()
stage_start=0
stage() {
  echo
  echo "==> $1"
  stage_start=$SECONDS
}
stage_done() {
  timings+=("$(printf '%5d s  %s' $((SECONDS - stage_start)) "$1")")
}

scripts/install-deps.sh --tests

stage "Linux tests: unit, end-to-end, database, install and package tests (g++, build-tests)"
cmake -S . -B build-tests -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-tests -j"$(nproc)"
run_tests=(ctest --test-dir build-tests --output-on-failure -j"$(nproc)")
if [[ -x scripts/db/with-databases.sh ]]; then
  scripts/db/with-databases.sh "${run_tests[@]}"
else
  "${run_tests[@]}"
fi
stage_done "Linux tests"

stage "AddressSanitizer + UndefinedBehaviorSanitizer: unit and end-to-end tests (clang, build-asan)"
scripts/sanitize.sh asan
stage_done "AddressSanitizer + UndefinedBehaviorSanitizer"

stage "ThreadSanitizer: process-runner tests (clang, build-tsan)"
scripts/sanitize.sh tsan
stage_done "ThreadSanitizer"

stage "Fuzzing: each libFuzzer target for 20 s (clang, build-fuzz)"
scripts/fuzz.sh all 20
stage_done "Fuzzing"

stage "Windows: kxr2.exe and its tests cross-built with mingw-w64 (build-win), run under wine"
scripts/test-windows.sh
stage_done "Windows under wine"

echo
echo "==> All test stages passed; wall time per stage:"
printf '%s\n' "${timings[@]}"

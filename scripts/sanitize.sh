#!/usr/bin/env bash
# Builds the test suite with sanitizers and runs it.
#   scripts/sanitize.sh [asan|tsan|all]      default: all
#
# asan  The tool, the test child, the unit and the end-to-end tests built
#       with clang, AddressSanitizer and UndefinedBehaviorSanitizer (-O1) in
#       build-asan, and all of their tests run with ctest (with the docs and
#       completion tests, which read texts and call bash). The database,
#       install and package tests (ctest labels db and install) are not built
#       here: they need the database servers and repeat the plain build.
# tsan  The unit tests built with ThreadSanitizer in build-tsan; the
#       process-runner and client-session tests (unit.ExecProcess.*,
#       unit.ClientSessionTest.*) are run.
#
# Any sanitizer report fails the stage: undefined behaviour is not recovered
# from, and a report ends the process with an exit code of its own (99 for
# address, undefined and leak reports, 66 for ThreadSanitizer) that no test
# takes for the tool's failure code 1.
set -euo pipefail
cd "$(dirname "$0")/.."

stage=${1:-all}
case "$stage" in
asan | tsan | all) ;;
*)
  echo "usage: scripts/sanitize.sh [asan|tsan|all]" >&2
  exit 2
  ;;
esac
jobs=$(nproc)

# Configures a clang build tree with the given sanitizer flags.
configure() {
  local dir=$1 flags=$2
  cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS="$flags -O1 -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DKXR2_BUILD_DB_TESTS=OFF >/dev/null
}

# Two end-to-end tests run the tool where the sanitizers' own runtime cannot
# work: without /proc, and with no process or thread left to start (the leak
# checker needs both). The plain Linux stage runs them.
asan_excluded='^e2e\.(Shell\.ErrorLogWithoutProcIsPlacedFromTheProgramName|Failure\.NoProcessesLeftIsAFailedStart)$'

if [[ $stage == asan || $stage == all ]]; then
  flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
  configure build-asan "$flags"
  cmake --build build-asan -j"$jobs" --target kxr2 kxr2_testchild unit_tests e2e_tests docs_tests
  ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:check_initialization_order=1:exitcode=99 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=99 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs" -E "$asan_excluded"
fi

if [[ $stage == tsan || $stage == all ]]; then
  configure build-tsan "-fsanitize=thread"
  cmake --build build-tsan -j"$jobs" --target kxr2_testchild unit_tests
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:exitcode=66 \
    ctest --test-dir build-tsan --output-on-failure -j"$jobs" -R '^unit\.(ExecProcess|ClientSessionTest)\.'
fi

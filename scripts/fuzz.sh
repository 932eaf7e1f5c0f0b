#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (-fsanitize=fuzzer,address,undefined)
# and runs one or all of them for a given time.
#   scripts/fuzz.sh [target|all] [seconds]     default: all, 60 seconds each
# Targets: project_file command_split env_expand flag_reading format line_excerpt
# glob records_file m4_report compile_state registry_output.
#
# Each target runs on a copy of its seed corpus (fuzz/corpus/<target>) in a
# temporary directory, so the committed corpus never grows. Its libFuzzer
# output goes to build-fuzz/logs/<target>.log; an input that crashes it, trips
# a sanitizer, leaks or times out is kept in build-fuzz/artifacts/<target>/,
# and the script then ends with exit code 1 after running the other targets.
# Reproduce a finding with: build-fuzz/fuzz/<target>_fuzzer <input file>
set -euo pipefail
cd "$(dirname "$0")/.."

all_targets=(project_file command_split env_expand flag_reading format line_excerpt glob
  records_file m4_report compile_state registry_output)
# The longest input each target is given: a small project file; command
# texts up to the runner's limit of 8191 characters would only slow the
# search, so shorter ones; flag values are short words or numbers; a line
# excerpt needs a few lines of a document; a glob pattern and a path are
# each a few directories long; a records file of a few entries, m4's
# report of a source with a few includes and a compile state of a few
# events are a few KiB, and so is a registry's answer of a few rows.
declare -A max_len=(
  [project_file]=4096
  [command_split]=1024
  [env_expand]=1024
  [flag_reading]=64
  [format]=512
  [line_excerpt]=1024
  [glob]=512
  [records_file]=8192
  [m4_report]=4096
  [compile_state]=8192
  [registry_output]=4096
)

usage() {
  local IFS='|'
  echo "usage: scripts/fuzz.sh [${all_targets[*]}|all] [seconds]" >&2
  exit 2
}

target=${1:-all}
seconds=${2:-60}
[[ $# -le 2 && $seconds =~ ^[1-9][0-9]*$ ]] || usage
if [[ $target == all ]]; then
  targets=("${all_targets[@]}")
elif [[ -n ${max_len[$target]+set} ]]; then
  targets=("$target")
else
  usage
fi

build=build-fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKXR2_BUILD_TESTS=OFF -DKXR2_BUILD_FUZZERS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/%/_fuzzer}" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/logs"

# Undefined behaviour already ends a run (-fno-sanitize-recover); show where.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

failed=()
for t in "${targets[@]}"; do
  cp -R "fuzz/corpus/$t" "$work/$t"
  artifacts="$build/artifacts/$t"
  mkdir -p "$artifacts"
  log="$build/logs/$t.log"
  # An input that runs for 30 s counts as a hang. The limit leaves room for
  # a stalled shared machine: under load a flag reading that takes
  # microseconds was once held up for more than 10 s.
  args=(
    -max_len="${max_len[$t]}"
    -rss_limit_mb=2048
    -timeout=30
    -max_total_time="$seconds"
    -print_final_stats=1
    -artifact_prefix="$artifacts/"
  )
  [[ -f fuzz/$t.dict ]] && args+=(-dict="fuzz/$t.dict")

  if "$build/fuzz/${t}_fuzzer" "${args[@]}" "$work/$t" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz $t: no findings in ${seconds} s (${runs:-?} runs, corpus grew to $(find "$work/$t" -type f | wc -l) inputs)"
  else
    echo "fuzz $t: FINDING (log: $log)" >&2
    grep -E '^(==[0-9]+==|SUMMARY|artifact_prefix|terminate|  what)|ERROR' "$log" | head -20 >&2 || true
    failed+=("$t")
  fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz: findings in: ${failed[*]} (inputs in $build/artifacts/)" >&2
  exit 1
fi

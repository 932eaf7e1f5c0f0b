#!/usr/bin/env bash
# Times the no-op run of the Windows build under wine against the floor of
# any run that starts m4 per source:
#
#   bench/wine-noop.sh [--build DIR] [--count N] [--rounds K] [--dir DIR]
#
# DIR is a Windows build tree (default build-win, as scripts/test-windows.sh
# makes it), holding kxr2.exe and the m4 stand-in of the Windows tests
# (kxr2_m4stub.exe, which reports what it reads as GNU m4 does). The project:
# N sources (default 300), each including two of ten shared files from two
# include directories. Rows, in alternating rounds (each round runs both,
# every other round in reverse order), medians:
#   kxr2.exe no-op    the unchanged, recorded project (primed, and past the
#                     two-second window in which a recorded file is vouched
#                     for by its content only); it must start no m4
#   loop              a static mingw program that starts the stand-in once
#                     per source (CreateProcessA and a wait), as a run that
#                     translates every source must
# One wine server is kept for the whole run and stopped at the end; the
# prefix and the project are removed.
set -euo pipefail

build=build-win
count=300
rounds=5
base=${TMPDIR:-/tmp}
while [[ $# -gt 0 ]]; do
  case $1 in
  --build) build=$2; shift 2 ;;
  --count) count=$2; shift 2 ;;
  --rounds) rounds=$2; shift 2 ;;
  --dir) base=$2; shift 2 ;;
  *) echo "$0: unknown option $1" >&2; exit 2 ;;
  esac
done
build=$(realpath "$build")
for file in kxr2.exe tests/kxr2_m4stub.exe; do
  [[ -f $build/$file ]] || { echo "$0: $build/$file is missing (scripts/test-windows.sh builds it)" >&2; exit 1; }
done
wine64=$(command -v wine64 || true)
[[ -n $wine64 ]] || wine64=/usr/lib/wine/wine64

work=$(mktemp -d -p "$base" kxr2wine.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
"$wine64" wineboot -i </dev/null >/dev/null 2>&1
wineserver -w
wineserver -p </dev/null >/dev/null 2>&1

proj=$work/proj
mkdir -p "$proj/inc1" "$proj/inc2" "$proj/src"
cp "$build/kxr2.exe" "$work/"
cp "$build/tests/kxr2_m4stub.exe" "$proj/m4.exe"
for ((i = 0; i < 10; i++)); do
  printf -- '-- shared %d\n' "$i" >"$proj/inc$((i % 2 + 1))/shared$i.m4"
done
files=
for ((n = 0; n < count; n++)); do
  printf 'include(shared%d.m4)\ninclude(shared%d.m4)\nCREATE TABLE t%d (id INTEGER);\n' \
    $((n % 10)) $(((n * 7 + 3) % 10)) "$n" >"$proj/src/t$n.mql"
  files+="    <file>src/t$n.mql</file>"$'\n'
done
cat >"$proj/bench.xml" <<XML
<?xml version="1.0"?>
<project>
  <m4Info><application>m4</application><options></options></m4Info>
  <isqlInfo><commandLine>m4.exe --version</commandLine></isqlInfo>
  <includes><include>inc1</include><include>inc2</include></includes>
  <sourceFiles>
${files}  </sourceFiles>
</project>
XML

# The floor: the stand-in started once per source by a minimal program.
cat >"$work/loop.cpp" <<'CPP'
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <string>
int main(int, char** argv) {
  const int count = std::atoi(argv[1]);
  for (int n = 0; n < count; ++n) {
    std::string command = "m4.exe -Iinc1 -Iinc2 src\\t" + std::to_string(n) + ".mql";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &pi))
      return 1;
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}
CPP
x86_64-w64-mingw32-g++-posix -O2 -static -o "$work/loop.exe" "$work/loop.cpp"

cd "$proj"
starts=$work/m4starts
export KXR2_M4STUB_REPORTS=$starts
run_kxr2() { "$wine64" "$work/kxr2.exe" bench.xml </dev/null >/dev/null; }
run_loop() { "$wine64" "$work/loop.exe" "$count" </dev/null >/dev/null 2>&1; }
# Wine now and then fails a process start with an internal error (1359): a
# priming run that fails is run again, as the Windows tests are.
prime() {
  for attempt in 1 2 3; do
    run_kxr2 2>/dev/null && return 0
    echo "priming run failed (attempt $attempt), run again" >&2
  done
  return 1
}
prime
prime
prime
sleep 2.2
prime
: >"$starts"

: >"$work/rounds.txt"
for ((i = 0; i < 2 * rounds; i++)); do
  order=(kxr2 loop)
  ((i % 2)) && order=(loop kxr2)
  for name in "${order[@]}"; do
    before=$(stat -c %s "$starts")
    start=$(date +%s%N)
    "run_$name"
    ms=$((($(date +%s%N) - start) / 1000000))
    echo "$name $ms $(($(stat -c %s "$starts") - before))" >>"$work/rounds.txt"
  done
done

python3 - "$work/rounds.txt" "$count" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    name, ms, starts = line.split()
    rows.setdefault(name, []).append((int(ms), int(starts)))
count = int(sys.argv[2])
print(f"{count} sources, {len(rows['kxr2'])} rounds each, milliseconds:")
print("| run | rounds (ms) | median | m4 starts per run |")
print("|---|---|---|---|")
names = {"kxr2": "kxr2.exe no-op", "loop": f"loop: m4 stand-in {count} times"}
for key in ("kxr2", "loop"):
    times = [ms for ms, _ in rows[key]]
    starts = sorted({s for _, s in rows[key]})
    print(f"| {names[key]} | {', '.join(map(str, times))} | {statistics.median(times):.0f} | "
          f"{'/'.join(map(str, starts))} |")
k = statistics.median(ms for ms, _ in rows["kxr2"])
l = statistics.median(ms for ms, _ in rows["loop"])
print(f"kxr2.exe no-op / loop: {k / l:.3f}")
PY

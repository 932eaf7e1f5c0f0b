#!/usr/bin/env bash
# Times what the translation records save, in one hyperfine run:
#
#   bench/records.sh [--kxr2 PATH] [--count N] [--rounds K] [--dir DIR] [--out DIR]
#
# The project: N sources (default 1000), m4 -P, each including two or three
# of ten shared files from two include directories (inc1 and inc2; inc2's
# files are also looked for in inc1 first) and one sinclude of a file that
# does not exist. Rows:
#   spawn loop         a minimal C++ program that starts m4 on each source
#                      (posix_spawn and wait, output to /dev/null): the
#                      floor of any run that starts m4 per source
#   no-op, records     kxr2 on the unchanged, recorded project
#   no-op, /jobs:2     the same with /jobs:2 (translations that would run ahead)
#   no-op, /nocache    kxr2 starting m4 for every source, as without records
#   make no-op         GNU make with every include declared as a dependency
#   ninja no-op        ninja with the same dependencies
#   changed, records   every source edited before each run, kxr2 /script
#   changed, /nocache  the same with /nocache
# With --noop-only, only the no-op rows of kxr2, make and ninja are timed, in
# alternating rounds: the rows that start m4 for every source take minutes
# at --count 10000 and say nothing new about the no-op.
# The changed rows use /script (no client) so that only the translations are
# compared; every source's text alternates between two versions (prepare
# step), so each timed run finds all of them changed. The no-op rows are
# timed once more in alternating rounds (each round runs every no-op once,
# every other round in reverse order), whose medians are the figures that
# count: hyperfine runs all rounds of one command before the next.
# --count 10000 gives the large project (its priming runs m4 30,000 times).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

kxr2=build/kxr2
count=1000
rounds=10
base=${TMPDIR:-/tmp}
out=
noop_only=0

while [[ $# -gt 0 ]]; do
  case $1 in
  --kxr2) kxr2=$2; shift 2 ;;
  --count) count=$2; shift 2 ;;
  --rounds) rounds=$2; shift 2 ;;
  --dir) base=$2; shift 2 ;;
  --out) out=$2; shift 2 ;;
  --noop-only) noop_only=1; shift ;;
  *) echo "$0: unknown option $1" >&2; exit 2 ;;
  esac
done
for tool in hyperfine m4 make ninja g++ python3; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing" >&2; exit 1; }
done
kxr2=$(realpath "$kxr2")
work=$(mktemp -d -p "$base" kxr2records.XXXXXX)
trap 'rm -rf "$work"' EXIT
[[ -n $out ]] || out=$work/results
mkdir -p "$out"
out=$(cd "$out" && pwd)

proj=$work/proj
mkdir -p "$proj/inc1" "$proj/inc2" "$proj/src" "$proj/out"
python3 - "$proj" "$count" <<'PY'
import sys, random
proj, count = sys.argv[1], int(sys.argv[2])
random.seed(7)
for i in range(10):
    with open(f"{proj}/inc{i % 2 + 1}/shared{i}.m4", "w") as f:
        f.write(f"m4_define(`SHARED_{i}', `-- shared {i}')m4_dnl\n")
sources = []
for n in range(count):
    picks = random.sample(range(10), random.choice([2, 3]))
    body = "".join(f"m4_include(`shared{i}.m4')" for i in picks)
    body += "m4_sinclude(`optional.m4')\n"
    body += f"CREATE TABLE t{n} (id INTEGER);\n"
    body += "".join(f"SHARED_{i}\n" for i in picks)
    open(f"{proj}/src/t{n}.mql", "w").write(body)
    sources.append((f"src/t{n}.mql", picks))
files = "\n".join(f"    <file>{s}</file>" for s, _ in sources)
open(f"{proj}/bench.xml", "w").write(f"""<?xml version="1.0"?>
<project>
  <m4Info><application>m4</application><options>-P</options></m4Info>
  <isqlInfo><commandLine>true "#FILE_NAME#"</commandLine></isqlInfo>
  <includes><include>inc1</include><include>inc2</include></includes>
  <sourceFiles>
{files}
  </sourceFiles>
</project>
""")
# make and ninja: one rule per source, the includes declared as inputs.
def incs(picks):
    return " ".join(f"inc{i % 2 + 1}/shared{i}.m4" for i in picks)
with open(f"{proj}/Makefile", "w") as mk:
    mk.write("all: " + " ".join(f"out/t{n}.sql" for n in range(count)) + "\n")
    for n, (s, picks) in enumerate(sources):
        mk.write(f"out/t{n}.sql: {s} {incs(picks)}\n\tm4 -P -Iinc1 -Iinc2 {s} >$@\n")
with open(f"{proj}/build.ninja", "w") as nj:
    nj.write("rule m4\n  command = m4 -P -Iinc1 -Iinc2 $in > $out\n")
    for n, (s, picks) in enumerate(sources):
        nj.write(f"build out/n{n}.sql: m4 {s} | {incs(picks)}\n")
with open(f"{proj}/sources.txt", "w") as f:
    f.write("\n".join(s for s, _ in sources) + "\n")
PY

# The floor: m4 started once per source by a minimal program.
cat >"$work/spawn_loop.cpp" <<'CPP'
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fstream>
#include <string>
extern char** environ;
int main(int, char** argv) {
  std::ifstream list(argv[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (std::string source; std::getline(list, source);) {
    char m4[] = "m4", p[] = "-P", i1[] = "-Iinc1", i2[] = "-Iinc2";
    char* args[] = {m4, p, i1, i2, source.data(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "m4", &actions, nullptr, args, environ) != 0)
      return 1;
    int status;
    waitpid(pid, &status, 0);
  }
}
CPP
g++ -O2 -o "$work/spawn_loop" "$work/spawn_loop.cpp"

cd "$proj"
# Primed: the records written, every translation compiled twice (so that
# the plain run finds no changes), make's and ninja's outputs made.
"$kxr2" bench.xml >/dev/null
"$kxr2" bench.xml >/dev/null
"$kxr2" bench.xml >/dev/null
make -s -j2 >/dev/null
ninja >/dev/null
sleep 2.2 # past the window in which a new file is vouched for by content only
"$kxr2" bench.xml >/dev/null

# Every source edited: its second line alternates between two texts.
cat >"$work/edit_all.sh" <<'SH'
#!/usr/bin/env bash
cd "$1"
while read -r s; do
  if grep -q '^-- b$' "$s"; then sed -i 's/^-- b$/-- a/' "$s"; else sed -i '1a -- b' "$s"; fi
done <sources.txt
SH
chmod +x "$work/edit_all.sh"

if ((!noop_only)); then
hyperfine --style basic --runs "$rounds" --export-json "$out/noop.json" \
  --export-markdown "$out/noop.md" \
  -n "spawn loop (m4 per source)" "$work/spawn_loop sources.txt" \
  -n "no-op, records" "$kxr2 bench.xml" \
  -n "no-op, /jobs:2" "$kxr2 bench.xml /jobs:2" \
  -n "no-op, /nocache" "$kxr2 bench.xml /nocache" \
  -n "make no-op" "make -s" \
  -n "ninja no-op" "ninja" >/dev/null
hyperfine --style basic --runs "$rounds" --export-json "$out/changed.json" \
  --export-markdown "$out/changed.md" --prepare "$work/edit_all.sh $proj" \
  -n "changed, records (/script)" "$kxr2 bench.xml /script" \
  -n "changed, /nocache (/script)" "$kxr2 bench.xml /script /nocache" >/dev/null
fi

# The no-op rows in alternating rounds.
: >"$out/noop-rounds.txt"
noops=("kxr2 records" "kxr2 /jobs:2" "make" "ninja")
run_noop() {
  case $1 in
  "kxr2 records") "$kxr2" bench.xml ;;
  "kxr2 /jobs:2") "$kxr2" bench.xml /jobs:2 ;;
  make) make -s ;;
  ninja) ninja ;;
  esac >/dev/null
}
for ((i = 0; i < 2 * rounds; i++)); do
  order=("${noops[@]}")
  if ((i % 2)); then
    order=()
    for ((k = ${#noops[@]} - 1; k >= 0; k--)); do order+=("${noops[k]}"); done
  fi
  for name in "${order[@]}"; do
    start=$(date +%s%N)
    run_noop "$name"
    echo "$name|$(($(date +%s%N) - start))" >>"$out/noop-rounds.txt"
  done
done

if ((!noop_only)); then
# hyperfine runs all rounds of one command before the next, so a machine
# whose speed drifts over minutes skews the two changed rows against each
# other. The same comparison once more in pairs, one run of each after
# every source was edited, alternating which goes first; the median of the
# pairs' ratios is the figure that counts.
: >"$out/pairs.txt"
for ((i = 0; i < rounds; i++)); do
  order=("/script" "/script /nocache")
  ((i % 2)) && order=("/script /nocache" "/script")
  for switches in "${order[@]}"; do
    "$work/edit_all.sh" "$proj"
    start=$(date +%s%N)
    # shellcheck disable=SC2086
    "$kxr2" bench.xml $switches >/dev/null
    echo "$switches $(($(date +%s%N) - start))" >>"$out/pairs.txt"
  done
done
fi

python3 - "$out/noop.json" "$out/changed.json" "$out/pairs.txt" "$out/noop-rounds.txt" "$count" "$noop_only" <<'PY'
import json, statistics, sys
r = {}
if sys.argv[6] != "1":
    for name in sys.argv[1:3]:
        r.update({x["command"]: x for x in json.load(open(name))["results"]})
    med = {k: v["median"] for k, v in r.items()}
    spawn = med["spawn loop (m4 per source)"]
    print("| run | median | vs spawn loop |")
    print("|---|---|---|")
    for k, v in med.items():
        print(f"| {k} | {v * 1000:.1f} ms | {v / spawn * 100:.1f} % |")
    print()
    print(f"no-op with records / spawn loop: {med['no-op, records'] / spawn * 100:.2f} %")
    print(f"no-op with records / ninja no-op: {med['no-op, records'] / med['ninja no-op']:.2f}x")
    print(f"no-op with records / make no-op: {med['no-op, records'] / med['make no-op']:.2f}x")
    print(f"all changed, records / /nocache: "
          f"{(med['changed, records (/script)'] / med['changed, /nocache (/script)'] - 1) * 100:+.1f} %")
    rec, nocache = [], []
    for line in open(sys.argv[3]):
        switches, ns = line.rsplit(" ", 1)
        (nocache if "/nocache" in switches else rec).append(int(ns) / 1e9)
    ratios = sorted(r / n for r, n in zip(rec, nocache))
    print(f"all changed, alternating pairs ({len(ratios)}): median "
          f"{(ratios[len(ratios) // 2] - 1) * 100:+.1f} % "
          f"(pairs from {(ratios[0] - 1) * 100:+.1f} % to {(ratios[-1] - 1) * 100:+.1f} %)")
times = {}
for line in open(sys.argv[4]):
    name, ns = line.rstrip("\n").split("|")
    times.setdefault(name, []).append(int(ns) / 1e6)
count = int(sys.argv[5])
print()
print(f"no-op, alternating rounds ({len(times['ninja'])} each), medians:")
print("| run | median | per source |")
print("|---|---|---|")
med = {k: statistics.median(v) for k, v in times.items()}
for name, m in med.items():
    print(f"| {name} | {m:.1f} ms | {m * 1000 / count:.1f} µs |")
print(f"kxr2 records / ninja: {med['kxr2 records'] / med['ninja']:.2f}x; "
      f"/ make: {med['kxr2 records'] / med['make']:.2f}x; "
      f"kxr2 /jobs:2 / ninja: {med['kxr2 /jobs:2'] / med['ninja']:.2f}x")
PY

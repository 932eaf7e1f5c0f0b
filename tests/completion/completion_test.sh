#!/usr/bin/env bash
# The bash completion of kxr2 (completion/kxr2), called as bash calls it:
# COMP_WORDS split with the default COMP_WORDBREAKS (":" tears a switch
# from its value), COMP_CWORD, COMP_LINE and COMP_POINT. It offers project
# files first, the switches "kxr2 --help" lists after them, the target
# names the project file declares after /target: and file names after
# /report:.
#
#   tests/completion/completion_test.sh <completion file> <kxr2 binary>
set -euo pipefail

completion=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
kxr2=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/kxr2-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# shellcheck source=/dev/null
source "$completion"
complete -p kxr2 | grep -q -- '-F _kxr2' || fail "no completion registered for kxr2"

# The replies to a command line typed up to its end, sorted, one per line.
complete_line() {
  COMP_LINE=$1
  COMP_POINT=${#COMP_LINE}
  COMP_WORDBREAKS=${COMP_WORDBREAKS:-$' \t\n"\'><=;|&(:'}
  # Words as bash splits them: at blanks, and ':' as a word of its own.
  local spaced=${COMP_LINE//:/ : }
  read -r -a COMP_WORDS <<<"$spaced"
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  if [[ $COMP_LINE == *' ' ]]; then
    COMP_WORDS+=("")
    COMP_CWORD=${#COMP_WORDS[@]}
    COMP_CWORD=$((COMP_CWORD - 1))
  fi
  COMPREPLY=()
  _kxr2
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

expect() {
  local line=$1 expected=$2 got
  got=$(complete_line "$line")
  [[ "$got" == "$expected" ]] || fail "'$line': expected [$(tr '\n' ' ' <<<"$expected")], got [$(tr '\n' ' ' <<<"$got")]"
}

cd "$work"
mkdir sub
: >notes.txt
: >report.json
: >r2.json
: >'r*.json'
cat >p.xml <<'XML'
<project>
  <isqlInfo><commandLine>sqlite3 dev.db</commandLine></isqlInfo>
  <targets>
    <target name="test"><commandLine>sqlite3 test.db</commandLine></target>
    <target
        name='prod'><commandLine>psql -d shop</commandLine></target>
  </targets>
</project>
XML

# The project file: XML files and directories.
expect "kxr2 " "p.xml
sub"
expect "kxr2 -" "--help
--version
-h"
# Every switch "kxr2 --help" lists, and no other.
help_switches=$("$kxr2" --help | tr -d '\r' | sed -n 's/^  \(\/[a-z0-9]*:\{0,1\}\).*/\1/p' | LC_ALL=C sort -u)
expect "kxr2 p.xml /" "$help_switches"
expect "kxr2 p.xml /t" "/target:
/trace"
expect "kxr2 p.xml /dry /j" "/jobs
/jobs:"
# The target names, the part before the colon left to bash.
expect "kxr2 p.xml /target:" "prod
test"
expect "kxr2 p.xml /target:p" "prod"
expect "kxr2 p.xml /TARGET:t" "test"
expect "kxr2 missing.xml /target:" ""
# File names after /report:.
# A name with a pattern character is taken as it is, never expanded.
expect "kxr2 p.xml /report:r" "r*.json
r2.json
report.json"
expect "kxr2 p.xml /report:s" "sub"

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "completion: all checks passed"

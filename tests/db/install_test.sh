#!/usr/bin/env bash
# Installs a build into a temporary prefix and runs the installed kxr2:
#   - the installed files (binary, manual page, examples, bash completion)
#     are there, the manual page renders without warnings and the completion
#     completes a switch;
#   - a small sqlite3 project: two compiling runs, a run without changes, a
#     project script;
#   - the installed sqlite3 example, copied out of share/doc;
#   - a failed run of a kxr2 installed in a directory the user cannot write:
#     the message on standard error, then the report that Error.log could not
#     be written, exit code 1.
#
#   tests/db/install_test.sh <build directory>
#
# Exit code 77 (skipped) when m4 or sqlite3 is missing, unless CI=true.
set -euo pipefail

build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kxr2-install.XXXXXX")
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
chmod 755 "$work"
prefix=$work/prefix
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
skip() {
  if [[ "${CI:-}" == true ]]; then
    echo "FAIL: $* (CI=true: not skipped)" >&2
    exit 1
  fi
  echo "SKIP: $*" >&2
  exit 77
}
# Standard output of a run without the carriage returns.
run_kxr2() {
  "$prefix/bin/kxr2" "$@" 2>"$work/err" | tr -d '\r'
  return "${PIPESTATUS[0]}"
}

for tool in m4 sqlite3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

echo "== cmake --install $build --prefix $prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log" >&2; exit 1; }

# --- installed files ---------------------------------------------------------
[[ -x "$prefix/bin/kxr2" ]] || fail "bin/kxr2 not installed"
man=$prefix/share/man/man1/kxr2.1.gz
[[ -f "$man" ]] || man=$prefix/share/man/man1/kxr2.1
if [[ ! -f "$man" ]]; then
  fail "share/man/man1/kxr2.1(.gz) not installed"
elif command -v man >/dev/null; then
  rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$man" 2>"$work/man.err") ||
    fail "man -l $man failed"
  if [[ -s "$work/man.err" ]]; then
    fail "man page warnings: $(cat "$work/man.err")"
  fi
  for section in NAME SYNOPSIS OPTIONS "PROJECT FILE" FILES "EXIT STATUS"; do
    grep -q "^$section" <<<"$rendered" || fail "man page lacks the section $section"
  done
fi
[[ -f "$prefix/share/doc/kxr2/examples/sqlite/shop.xml" ]] ||
  fail "share/doc/kxr2/examples/sqlite not installed"
# Only the examples' own files are installed: exactly what the repository
# holds of them (its .gitignore files aside), whatever earlier runs of the
# examples left in the source tree.
source_root=$(cd "$(dirname "$0")/../.." && pwd)
if git -C "$source_root" rev-parse --git-dir >/dev/null 2>&1; then
  expected=$(git -C "$source_root" ls-files examples | grep -v '/\.gitignore$' |
    sed 's|^examples/||' | sort)
  installed=$(cd "$prefix/share/doc/kxr2/examples" && find . -type f | sed 's|^\./||' | sort)
  [[ "$installed" == "$expected" ]] ||
    fail "installed examples differ from the repository's: $(diff <(echo "$expected") <(echo "$installed") | tr '\n' ' ')"
fi

# The bash completion: installed where bash-completion looks, and it
# completes kxr2's switches when sourced.
completion=$prefix/share/bash-completion/completions/kxr2
if [[ ! -f "$completion" ]]; then
  fail "share/bash-completion/completions/kxr2 not installed"
else
  offered=$(bash -c 'source "$1"; COMP_LINE="kxr2 p.xml /tr"; COMP_POINT=${#COMP_LINE}
    _kxr2; printf "%s\n" "${COMPREPLY[@]}"' _ "$completion")
  [[ "$offered" == /trace ]] || fail "installed completion offers '$offered' for /tr"
fi

# --- a small sqlite3 project ---------------------------------------------------
proj=$work/project
mkdir -p "$proj/macros"
cat >"$proj/macros/defs.m4" <<'EOF'
m4_define(`KEY_COLUMN', `id INTEGER PRIMARY KEY')m4_dnl
EOF
cat >"$proj/items.mql" <<'EOF'
m4_include(`defs.m4')m4_dnl
CREATE TABLE IF NOT EXISTS items (KEY_COLUMN, name TEXT NOT NULL);
EOF
cat >"$proj/item_names.mql" <<'EOF'
CREATE VIEW IF NOT EXISTS item_names AS SELECT name FROM items;
EOF
cat >"$proj/tiny.xml" <<'EOF'
<project>
  <m4Info><application>m4</application><options>-P</options></m4Info>
  <isqlInfo><commandLine>sqlite3 -bail tiny.db ".read '#FILE_NAME#'"</commandLine></isqlInfo>
  <includes><include>macros</include></includes>
  <sourceFiles><file>items.mql</file><file>item_names.mql</file></sourceFiles>
</project>
EOF

expect_outcomes() { # <label> <expected outcome> <output>
  local n
  n=$(grep -c "^$2\$" <<<"$3" || true)
  [[ $n -eq 2 ]] || fail "$1: expected 2 lines '$2', got $n in:"$'\n'"$3"
}

for run in 1 2 3; do
  out=$(cd "$proj" && run_kxr2 tiny.xml) || fail "run $run exit code $?: $(cat "$work/err")"
  if [[ $run -lt 3 ]]; then
    expect_outcomes "run $run" "Processed OK" "$out"
  else
    expect_outcomes "run $run" "No changes found" "$out"
  fi
done
tables=$(sqlite3 "$proj/tiny.db" "SELECT name FROM sqlite_master ORDER BY name" | tr '\n' ' ')
[[ "$tables" == "item_names items " ]] || fail "tables in tiny.db: '$tables'"
(cd "$proj" && run_kxr2 tiny.xml /script >/dev/null) || fail "/script run failed: $(cat "$work/err")"
cmp -s "$proj/tiny.xml.sql" <(cat "$proj/items.sql" "$proj/item_names.sql") ||
  fail "tiny.xml.sql is not the joined translations"

# --- the installed sqlite3 example --------------------------------------------
example=$work/example
cp -r "$prefix/share/doc/kxr2/examples/sqlite" "$example"
xml=$(cd "$example" && ls *.xml | head -n 1)
for run in 1 2 3; do
  out=$(run_kxr2 "$example/$xml") || fail "example run $run exit code $?: $(cat "$work/err")"
done
changed=$(grep -c "^Processed OK$" <<<"$out" || true)
[[ $changed -eq 0 ]] || fail "example: third run compiled $changed sources"
grep -q "^No changes found$" <<<"$out" || fail "example: third run found no unchanged source"

# --- an installation directory the user cannot write ---------------------------
rm -f "$prefix/bin/Error.log"
if [[ $(id -u) -eq 0 ]]; then
  if id nobody >/dev/null 2>&1 && command -v runuser >/dev/null; then
    as_user=(runuser -u nobody --)
  else
    as_user=()
    echo "note: no user 'nobody' or no runuser: the read-only check is left out" >&2
  fi
else
  as_user=(env)
  chmod a-w "$prefix/bin"
fi
if [[ ${#as_user[@]} -gt 0 ]]; then
  set +e
  (cd "$work" && "${as_user[@]}" "$prefix/bin/kxr2" no-such-project.xml >"$work/ro.out" 2>"$work/ro.err")
  status=$?
  set -e
  chmod u+w "$prefix/bin"
  mapfile -t err < <(tr -d '\r' <"$work/ro.err")
  [[ $status -eq 1 ]] || fail "read-only install: exit code $status"
  [[ "${err[0]:-}" == "Project file not found: no-such-project.xml" ]] ||
    fail "read-only install: first line on stderr: '${err[0]:-}'"
  [[ "${err[1]:-}" == *"$prefix/bin/Error.log"* ]] ||
    fail "read-only install: no report about Error.log on stderr: '${err[1]:-}'"
  [[ ! -e "$prefix/bin/Error.log" ]] || fail "read-only install: Error.log was written"
  echo "read-only install, stderr:"
  printf '  %s\n' "${err[@]}"
fi

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install test passed"

#!/usr/bin/env bash
# Builds the Windows ZIP package of a cross-built build directory with CPack,
# in a temporary directory, and checks it: the files it holds, a kxr2.exe that
# imports nothing but system DLLs, the plain-text manual with CR LF line ends,
# and that the packaged kxr2.exe runs on its own and its help names the
# packaged manual (under the given emulator, wine, when one is named).
#
#   tests/win32/package_zip_test.sh <build directory> [emulator]
#
# Exit code 77 (skipped) when cpack or the mingw-w64 objdump is missing,
# unless CI=true.
set -euo pipefail

build=$(cd "$1" && pwd)
emulator=${2:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/kxr2-zip.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
for tool in cpack x86_64-w64-mingw32-objdump; do
  if ! command -v "$tool" >/dev/null; then
    [[ "${CI:-}" == true ]] && { echo "FAIL: $tool is not installed (CI=true)" >&2; exit 1; }
    echo "SKIP: $tool is not installed" >&2
    exit 77
  fi
done

echo "== cpack -G ZIP --config $build/CPackConfig.cmake -B $work"
cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
zips=("$work"/*.zip)
[[ ${#zips[@]} -eq 1 && -f "${zips[0]}" ]] || { echo "FAIL: no single .zip in $work" >&2; exit 1; }
zip=${zips[0]}
top=$(basename "$zip" .zip)
echo "== $(basename "$zip")"
[[ $top =~ ^kxr2-[0-9]+\.[0-9]+\.[0-9]+-win64$ ]] || fail "package name: $top"

mkdir "$work/x"
(cd "$work/x" && cmake -E tar xf "$zip")
root=$work/x/$top
for file in kxr2.exe README.md kxr2.txt examples/sqlite/shop.xml examples/postgres/shop.xml \
  examples/firebird/shop.xml; do
  [[ -f "$root/$file" ]] || fail "missing in the package: $file"
done
leftovers=$(cd "$root" && find . -name '*.sql' -o -name '*.bak' -o -name '*.tmp' -o -name '*.db' \
  -o -name '*.log' -o -name '*.dll')
[[ -z $leftovers ]] || fail "files that do not belong in the package: $leftovers"

# Only system DLLs: the C and C++ runtimes are linked in.
imports=$(x86_64-w64-mingw32-objdump -p "$root/kxr2.exe" | sed -n 's/^\s*DLL Name: //p')
echo "== kxr2.exe imports: $(echo $imports)"
while read -r dll; do
  case "${dll,,}" in
  kernel32.dll | msvcrt.dll | ole32.dll | oleaut32.dll | user32.dll | advapi32.dll) ;;
  *) fail "kxr2.exe needs $dll beside it" ;;
  esac
done <<<"$imports"

grep -q "SYNOPSIS" "$root/kxr2.txt" || fail "kxr2.txt holds no manual"
lines=$(wc -l <"$root/kxr2.txt")
crlf=$(grep -c $'\r$' "$root/kxr2.txt" || true)
[[ $lines -gt 20 && $crlf -eq $lines ]] || fail "kxr2.txt: $crlf of $lines lines end in CR LF"

# The packaged exe runs from where it was unpacked: banner, usage, exit code 1,
# and its Error.log beside it.
if [[ -n $emulator ]]; then
  set +e
  (cd "$work" && "$emulator" "$root/kxr2.exe" >"$work/out.txt" 2>"$work/err.txt")
  code=$?
  set -e
  [[ $code -eq 1 ]] || fail "kxr2.exe without arguments: exit code $code"
  head -c 22 "$work/out.txt" | grep -q "^KXR2 1.0.3 (Kestrax 2)" || fail "no banner: $(cat "$work/out.txt")"
  grep -q "Invalid command line" "$work/err.txt" || fail "no usage text: $(cat "$work/err.txt")"
  [[ -f "$root/Error.log" ]] || fail "no Error.log beside the packaged kxr2.exe"

  # The help names the manual that the package puts beside kxr2.exe.
  set +e
  (cd "$work" && "$emulator" "$root/kxr2.exe" --help >"$work/help.txt" 2>&1)
  code=$?
  set -e
  [[ $code -eq 0 ]] || fail "kxr2.exe --help: exit code $code"
  manual=$(tr -d '\r' <"$work/help.txt" | sed -n 's/^Manual: \([^ ]*\) beside kxr2\.exe.*/\1/p')
  [[ -n $manual && -f "$root/$manual" ]] ||
    fail "kxr2.exe --help names no manual of the package: $(tail -n 1 "$work/help.txt")"
fi

[[ $failures -eq 0 ]] || exit 1
echo "OK"

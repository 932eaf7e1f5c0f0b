#!/usr/bin/env bash
# Builds the Debian package of a build directory with CPack, in a temporary
# directory, and checks it: name and version, the dependencies that
# dpkg-shlibdeps found (libc6, libstdc++6, libexpat1), m4 recommended,
# the files it installs (the bash completion among them), and that the
# packaged kxr2 runs.
#
#   tests/db/package_test.sh <build directory>
#
# Exit code 77 (skipped) when cpack, dpkg-deb or dpkg-shlibdeps is missing,
# unless CI=true.
set -euo pipefail

build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kxr2-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null; then
    [[ "${CI:-}" == true ]] && { echo "FAIL: $tool is not installed (CI=true)" >&2; exit 1; }
    echo "SKIP: $tool is not installed (Debian package dpkg-dev)" >&2
    exit 77
  fi
done

echo "== cpack -G DEB --config $build/CPackConfig.cmake -B $work"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
debs=("$work"/*.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || { echo "FAIL: no single .deb in $work" >&2; exit 1; }
deb=${debs[0]}
echo "== $(basename "$deb")"
dpkg-deb -f "$deb" Package Version Architecture Depends Recommends Suggests Section

field() { dpkg-deb -f "$deb" "$1"; }
[[ "$(field Package)" == kxr2 ]] || fail "Package: $(field Package)"
depends=$(field Depends)
for lib in libc6 libstdc++6 libexpat1; do
  [[ ",$depends" == *[,\ ]$lib\ * || ",$depends" == *[,\ ]$lib ]] ||
    fail "Depends lacks $lib: $depends"
done
[[ "$depends" != *pugixml* ]] || fail "Depends names pugixml: $depends"
[[ "$depends" != *m4* ]] || fail "m4 must be recommended, not a dependency: $depends"
[[ "$(field Recommends)" == m4 ]] || fail "Recommends: $(field Recommends)"
[[ "$(field Suggests)" == *sqlite3* ]] || fail "Suggests: $(field Suggests)"

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for file in ./usr/bin/kxr2 ./usr/share/man/man1/kxr2.1.gz ./usr/share/doc/kxr2/examples/sqlite/shop.xml \
  ./usr/share/bash-completion/completions/kxr2; do
  grep -qx "$file" <<<"$contents" || fail "the package lacks $file"
done
if grep -E '\.(db|fdb|bak|tmp)$|M4(Error|Trace)\.log$' <<<"$contents"; then
  fail "the package holds files left by example runs"
fi

# The packaged binary runs: without arguments it shows the banner and the
# usage failure, exit code 1.
dpkg-deb -x "$deb" "$work/root"
set +e
"$work/root/usr/bin/kxr2" >"$work/out" 2>"$work/err"
status=$?
set -e
[[ $status -eq 1 ]] || fail "packaged kxr2 without arguments: exit code $status"
banner=$(head -n 1 "$work/out" | tr -d '\r')
[[ "$banner" == "KXR2 $(field Version) "* ]] ||
  fail "packaged kxr2: banner '$banner' does not show the package version $(field Version)"
grep -q 'Invalid command line' "$work/err" || fail "packaged kxr2: no usage failure"

# The help names the manual page, which the package holds, and --version the
# package's version.
help_manual=$("$work/root/usr/bin/kxr2" --help | tr -d '\r' | tail -n 1)
[[ "$help_manual" == "Manual: man kxr2" && -f "$work/root/usr/share/man/man1/kxr2.1.gz" ]] ||
  fail "packaged kxr2 --help: '$help_manual', or no manual page in the package"
version=$("$work/root/usr/bin/kxr2" --version | tr -d '\r')
[[ "$version" == "KXR2 $(field Version) "* ]] ||
  fail "packaged kxr2 --version: '$version' does not show the package version $(field Version)"

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package test passed"

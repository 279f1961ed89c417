#!/usr/bin/env bash
# Checks the Windows release archive under Wine: unpacked into a folder
# whose name holds spaces and letters outside ASCII, it holds what a user
# needs, every tool there (jexplay.exe too) answers --version with the
# archive's version, and the demo player plays to its end.
#
#   tests/windows/check_package.sh ARCHIVE.zip
#
# Needs Wine with a prefix (WINEPREFIX) and a display (DISPLAY).
set -euo pipefail
archive=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
fail() {
  echo "check_package: $*" >&2
  exit 1
}
version=$(basename "$archive" | sed -n 's/^jex-\(.*\)-win64\.zip$/\1/p')
[ -n "$version" ] || fail "not a release archive's name: $archive"
dir=$(mktemp -d "${TMPDIR:-/tmp}/jex paquet é 映画.XXXXXX")
trap 'rm -rf "$dir"' EXIT
(cd "$dir" && cmake -E tar xf "$archive")
root="$dir/jex-$version-win64"
for file in README.txt LICENSE.txt MoviePlayer.exe MoviePlayerDemo.exe jexinfo.exe jexdump.exe \
  jexbundle.exe jexdemo.exe; do
  [ -f "$root/$file" ] || fail "$file is missing"
done
# jexenc.exe and jexplay.exe come with the libraries built for Windows.
if [ -f "$root/jexenc.exe" ]; then
  [ -f "$root/COPYING.txt" ] || fail "jexenc.exe without its COPYING.txt"
  [ -f "$root/jexplay.exe" ] || fail "jexenc.exe without jexplay.exe"
  [ -f "$root/licenses/libsdl2.txt" ] || fail "jexplay.exe without the licence of SDL2"
fi
grep -q $'\r$' "$root/README.txt" || fail "README.txt without Windows line ends"

for tool in jexinfo jexdump jexbundle jexdemo jexenc jexplay; do
  [ -f "$root/$tool.exe" ] || continue
  said=$(cd "$root" && wine "$tool.exe" --version 2>/dev/null | tr -d '\r') ||
    fail "$tool.exe --version failed"
  [ "$said" = "$tool $version" ] || fail "$tool.exe --version said: $said"
done

# The demo: a 1.5 s pause, then 11.2 s of movie, and exit code 0.
start=$(date +%s)
(cd "$root" && timeout 120 wine MoviePlayerDemo.exe) || fail "the demo player failed ($?)"
elapsed=$(($(date +%s) - start))
[ "$elapsed" -ge 12 ] || fail "the demo ended after $elapsed s"
echo "check_package: $(basename "$archive") unpacked, every tool answers, the demo played in $elapsed s"

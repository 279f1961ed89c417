#!/usr/bin/env bash
# Makes the Windows release archive from a cross build:
#
#   scripts/package-windows.sh [BUILD_DIR] [OUT_DIR]
#
# BUILD_DIR (default build/win) is built first if needed; OUT_DIR (default
# BUILD_DIR) gets jex-VERSION-win64.zip, holding the stripped programs that
# the build made (MoviePlayer.exe, the demo player, jexinfo.exe, jexdump.exe,
# jexbundle.exe, jexdemo.exe and, where their libraries were built,
# jexenc.exe and jexplay.exe), README.txt, LICENSE.txt, jexenc's
# COPYING.txt and the licences of the libraries inside jexenc.exe and
# jexplay.exe. Prints the archive's path.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/win}
out=${2:-$build}
host=x86_64-w64-mingw32
cmake --build "$build" -j"$(nproc)" >&2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "package-windows: no version in $build" >&2; exit 1; }
name=jex-$version-win64
stage=$(mktemp -d "${TMPDIR:-/tmp}/jex-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name"

programs=(MoviePlayer/MoviePlayer.exe bin/MoviePlayerDemo.exe tools/jexinfo/jexinfo.exe
  tools/jexdump/jexdump.exe tools/jexbundle/jexbundle.exe tools/jexdemo/jexdemo.exe)
[ -f "$build/tools/jexenc/jexenc.exe" ] && programs+=(tools/jexenc/jexenc.exe)
[ -f "$build/tools/jexplay/jexplay.exe" ] && programs+=(tools/jexplay/jexplay.exe)
for program in "${programs[@]}"; do
  [ -f "$build/$program" ] || { echo "package-windows: $build/$program is missing" >&2; exit 1; }
done
for program in "${programs[@]}"; do
  cp "$build/$program" "$stage/$name/"
done
# The demo player is the player with the demo movie appended: made again
# from the stripped player, so that the movie follows it directly.
rm "$stage/$name/MoviePlayerDemo.exe"
$host-strip "$stage/$name"/*.exe
cat "$stage/$name/MoviePlayer.exe" "$build/MoviePlayer/demo.jex" >"$stage/$name/MoviePlayerDemo.exe"

# Text files with Windows line ends.
crlf() { sed 's/\r*$/\r/' "$1" >"$2"; }
sed "s/@VERSION@/$version/" cmake/windows/README.txt >"$stage/README.txt"
crlf "$stage/README.txt" "$stage/$name/README.txt"
crlf LICENSE "$stage/$name/LICENSE.txt"
[ -f "$build/tools/jexenc/jexenc.exe" ] && crlf tools/jexenc/COPYING "$stage/$name/COPYING.txt"
deps=$(sed -n 's/^JEX_WINDOWS_DEPS:PATH=//p' "$build/CMakeCache.txt")
if [ -n "$deps" ] && [ -d "$deps/share/licenses" ]; then
  mkdir -p "$stage/$name/licenses"
  for f in "$deps/share/licenses"/*.copyright; do
    crlf "$f" "$stage/$name/licenses/$(basename "$f" .copyright).txt"
  done
fi
mkdir -p "$out"
archive=$(cd "$out" && pwd)/$name.zip
rm -f "$archive"
(cd "$stage" && cmake -E tar cf "$archive" --format=zip "$name")
echo "$archive"

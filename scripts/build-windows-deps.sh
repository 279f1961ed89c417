#!/usr/bin/env bash
# Cross-builds the libraries of jexenc and jexplay for 64-bit Windows with
# mingw-w64, as static libraries, from the sources of Debian's own packages:
# zlib, libpng, libimagequant, libsndfile (WAV, AIFF and the other formats
# it reads itself; no FLAC, Ogg, Opus or MPEG), libsoxr and SDL2 (video,
# render, audio and events only).
#
#   scripts/build-windows-deps.sh [PREFIX]
#
# PREFIX (default $JEX_WINDOWS_DEPS, else ~/.cache/jex/mingw-w64-deps) gets
# include/ and lib/. It is a cache outside the source tree: a second run
# with the same script finds it complete and does nothing. The sources come
# from `apt-get source`; where apt knows no source packages, a deb-src entry
# for the suites of the machine's own deb entries is added first (as root).
# Prints the prefix on its last line.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=${1:-${JEX_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/jex/mingw-w64-deps}}
host=x86_64-w64-mingw32
stamp="$prefix/.complete"
key=$(cat "$here/build-windows-deps.sh" "$here/windows-deps/merge_qsort.c" | sha256sum | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$key" ]; then
  echo "$prefix"
  exit 0
fi
"$here/install-deps.sh" --windows >&2

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if ! apt-get source --print-uris -qq zlib >/dev/null 2>&1; then
  # deb-src entries for the same suites as the deb ones.
  echo "build-windows-deps: adding deb-src entries for the machine's suites" >&2
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    grep -q '^Types:.*deb-src' "$f" && continue
    grep -q '^Types: *deb *$' "$f" || continue
    sed 's/^Types: *deb *$/Types: deb-src/' "$f" |
      $sudo tee "/etc/apt/sources.list.d/jex-src-$(basename "$f")" >/dev/null
  done
  if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      $sudo tee /etc/apt/sources.list.d/jex-src.list >/dev/null
  fi
  $sudo apt-get update -qq
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/jex-windows-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"
mkdir -p "$prefix/include" "$prefix/lib"

# Unpacks the newest source version of the package that can be had (a
# mirror may lack the newest one's files) and prints its folder.
fetch() {
  local package=$1 version
  mkdir -p "$work/$package"
  for version in $(apt-cache showsrc "$package" | awk '/^Version:/ {print $2}' | sort -ruV); do
    if (cd "$work/$package" && apt-get source -qq --only-source "$package=$version" >/dev/null 2>&1); then
      echo "build-windows-deps: $package $version" >&2
      find "$work/$package" -mindepth 1 -maxdepth 1 -type d
      return 0
    fi
    rm -rf "${work:?}/$package"/*
  done
  echo "build-windows-deps: cannot get the source of $package" >&2
  return 1
}

export CC=$host-gcc-posix CFLAGS="-O2 -DNDEBUG"
jobs=$(nproc)
# Runs a step quietly; shows what it said when it fails.
quiet() {
  if ! "$@" >"$work/step.log" 2>&1; then
    cat "$work/step.log" >&2
    echo "build-windows-deps: failed: $*" >&2
    exit 1
  fi
}
cmake_build() {  # source folder, then options
  local source=$1
  shift
  quiet cmake -S "$source" -B "$source/build-win" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 \
    -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER=$host-g++-posix \
    -DCMAKE_RC_COMPILER=$host-windres -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF "$@"
  quiet cmake --build "$source/build-win" -j"$jobs"
  quiet cmake --install "$source/build-win"
}

# Compiles C files of a source folder into one static library.
c_library() {  # source folder, library name, then the files' names without .c
  local source=$1 library=$2 objects=() c
  shift 2
  for c in "$@"; do
    quiet $CC $CFLAGS ${EXTRA_CFLAGS:-} -c "$source/$c.c" -o "$work/$library-$c.o"
    objects+=("$work/$library-$c.o")
  done
  $host-ar rcs "$prefix/lib/lib$library.a" "${objects[@]}"
}

src=$(fetch zlib)
c_library "$src" z adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast \
  inflate inftrees trees uncompr zutil
cp "$src/zlib.h" "$src/zconf.h" "$prefix/include/"

src=$(fetch libpng1.6)
cmake_build "$src" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
  -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a"

# libimagequant: its C files into one static library, without OpenMP (one
# thread: the same result on every machine), sorting its palette as the GNU
# C library's qsort does, so that it makes the palettes of Debian's own
# build on Linux (see merge_qsort.c).
src=$(fetch libimagequant)
cp "$here/windows-deps/merge_qsort.c" "$src/"
EXTRA_CFLAGS="-std=c99 -DUSE_SSE=1 -Wno-attributes -Dqsort=jex_merge_qsort" c_library "$src" \
  imagequant libimagequant blur mediancut mempool nearest pam kmeans merge_qsort
cp "$src/libimagequant.h" "$prefix/include/"

src=$(fetch libsndfile)
cmake_build "$src" -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF -DBUILD_PROGRAMS=OFF \
  -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DENABLE_CPACK=OFF -DENABLE_PACKAGE_CONFIG=OFF \
  -DINSTALL_PKGCONFIG_MODULE=OFF -DINSTALL_MANPAGES=OFF

src=$(fetch libsoxr)
cmake_build "$src" -DWITH_OPENMP=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF \
  -DWITH_LSR_BINDINGS=OFF

# SDL2 for jexplay: what a window, its picture, sound and events need. No
# joystick, haptic, sensor, power, OpenGL ES or Vulkan support, no tests.
src=$(fetch libsdl2)
cmake_build "$src" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_TESTS=OFF \
  -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF -DSDL_HIDAPI=OFF -DSDL_SENSOR=OFF -DSDL_POWER=OFF \
  -DSDL_VULKAN=OFF -DSDL_OPENGLES=OFF -DSDL_CCACHE=OFF -DSDL2_DISABLE_UNINSTALL=ON

# The licences of what goes into jexenc.exe and jexplay.exe.
mkdir -p "$prefix/share/licenses"
for package in zlib libpng1.6 libimagequant libsndfile libsoxr libsdl2; do
  cp "$(find "$work/$package" -mindepth 1 -maxdepth 1 -type d)/debian/copyright" \
    "$prefix/share/licenses/$package.copyright"
done
echo "$key" >"$stamp"
echo "$prefix"

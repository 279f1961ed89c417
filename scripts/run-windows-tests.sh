#!/usr/bin/env bash
# Cross-builds everything for 64-bit Windows with mingw-w64 and runs the test
# suite under Wine: the window tests on a private Xvfb server, the sound tests
# on a PulseAudio null sink (a device that plays in real time).
# Usage: scripts/run-windows-tests.sh [BUILD_DIR] [extra cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --windows
build="${1:-build/win}"
shift || true

# A jexdump and a jexenc for this machine, to compare the Windows ones with:
# those of the Linux build when there is one, else ones built just for this.
host_jexdump=${JEX_HOST_JEXDUMP:-}
if [ -z "$host_jexdump" ]; then
  if [ -x build/tools/jexdump/jexdump ]; then
    host_jexdump=$PWD/build/tools/jexdump/jexdump
  else
    cmake -S . -B build/host-tools -G Ninja -DJEX_BUILD_TESTS=OFF -DJEX_BUILD_BENCH=OFF \
      -DJEX_BUILD_PLAYER=OFF >/dev/null
    cmake --build build/host-tools -j"$(nproc)" --target jexdump jexenc
    host_jexdump=$PWD/build/host-tools/tools/jexdump/jexdump
  fi
fi
host_jexenc=${JEX_HOST_JEXENC:-$(dirname "$(dirname "$host_jexdump")")/jexenc/jexenc}
[ -x "$host_jexenc" ] || host_jexenc=""

# jexenc's libraries for Windows, cross-built once into a cache outside the
# source tree.
windows_deps=$(scripts/build-windows-deps.sh | tail -n 1)

cmake -S . -B "$build" -G Ninja -DJEX_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake \
  -DJEX_HOST_JEXDUMP="$host_jexdump" -DJEX_HOST_JEXENC="$host_jexenc" \
  -DJEX_WINDOWS_DEPS="$windows_deps" "$@"
cmake --build "$build" -j"$(nproc)"

export WINEPREFIX="$PWD/$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
cleanup=()
finish() {
  for pid in "${cleanup[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
}
trap finish EXIT

# The display: a private Xvfb, unless one was given.
if [ -z "${JEX_WINE_DISPLAY:-}" ]; then
  exec {fd}<> <(:)
  Xvfb -displayfd "$fd" -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null &
  cleanup+=($!)
  read -r -t 10 -u "$fd" number
  export DISPLAY=":$number"
else
  export DISPLAY="$JEX_WINE_DISPLAY"
fi

# The sound device: PulseAudio with a null sink, paced by the clock. A
# server started here runs as a child of this script and ends with it.
if ! pactl info >/dev/null 2>&1; then
  pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit 2>/dev/null &
  cleanup+=($!)
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
fi
if ! pactl list short sinks 2>/dev/null | grep -q null; then
  pactl load-module module-null-sink >/dev/null
fi

# A prefix made once; later runs reuse it. Once the prefix has settled, one
# server and Wine's own services stay up for the whole run: parallel tests
# then never race to start a server, or reach one that is just shutting down
# (a program that fails to start that way exits 1 at once, silently). The
# services start here, away from the tests' output, which they would
# otherwise keep open.
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1
wineserver -w
wineserver -p
wineboot >/dev/null 2>&1 </dev/null
export JEX_REQUIRE_X_TESTS=1 JEX_REQUIRE_SOUND_TESTS=1
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"

# The release archive, made and checked as a user would unpack it.
archive=$(scripts/package-windows.sh "$build" | tail -n 1)
tests/windows/check_package.sh "$archive"

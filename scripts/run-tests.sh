#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test suite:
#   1. the native suite (CTest) in BUILD_DIR: engine, tools, players, the
#      real-window tests on Xvfb, the example host;
#   2. the browser player's tests in headless Chromium (run-web-tests.sh);
#   3. the Windows cross build's tests under Wine (run-windows-tests.sh).
# Installs the Debian packages each needs first.
#
#   scripts/run-tests.sh [--native] [BUILD_DIR] [extra cmake options...]
#
# --native runs the native suite alone (BUILD_DIR defaults to build).
set -euo pipefail
cd "$(dirname "$0")/.."
native_only=0
if [ "${1:-}" = "--native" ]; then
  native_only=1
  shift
fi
scripts/install-deps.sh
build="${1:-build}"
shift || true
cmake -S . -B "$build" -DJEX_WERROR=ON "$@"
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
[ "$native_only" -eq 1 ] && exit 0

echo "== The browser player in headless Chromium"
scripts/run-web-tests.sh "$build"
echo "== The Windows build under Wine"
JEX_HOST_JEXDUMP="$PWD/$build/tools/jexdump/jexdump" scripts/run-windows-tests.sh

#!/usr/bin/env bash
# Runs a Windows program under Wine: the emulator of the cross build.
# The Wine prefix lies in the build tree unless WINEPREFIX is set; it is made
# on first use. Wine's own diagnostics stay quiet unless WINEDEBUG is set.
set -euo pipefail
if [ -z "${WINEPREFIX:-}" ]; then
  build=$PWD
  while [ "$build" != / ] && [ ! -f "$build/CMakeCache.txt" ]; do build=$(dirname "$build"); done
  [ "$build" = / ] && build=${TMPDIR:-/tmp}/jex-wine-$(id -u)
  export WINEPREFIX="$build/wine-prefix"
fi
export WINEDEBUG=${WINEDEBUG:--all}
# No prompt to install Mono or Gecko: nothing here needs them.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # Serialised: parallel tests may all arrive here at once.
  ( flock 9; [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1 ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"

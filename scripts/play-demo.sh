#!/usr/bin/env bash
# Builds the demo player (the player with the demo movie appended) and plays
# it full-screen; Escape ends it. Extra arguments go to the player (-l loops).
# On a machine without a display the demo plays to its end with SDL's dummy
# video and audio drivers, so nothing is seen or heard.
# Installs the Debian packages the build needs first, when any is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${JEX_BUILD_DIR:-build/demo}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DJEX_BUILD_TESTS=OFF -DJEX_BUILD_BENCH=OFF
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target MoviePlayerDemo

player="$build/bin/MoviePlayerDemo"
if [ ! -x "$player" ]; then
  echo "play-demo: $player was not built (is the demo generator jexdemo part of this tree?)" >&2
  exit 1
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$player" "$@"
fi
echo "play-demo: no display (neither DISPLAY nor WAYLAND_DISPLAY is set);" \
  "playing the demo to its end with SDL's dummy video and audio drivers." >&2
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
status=0
"$player" "$@" || status=$?
echo "play-demo: the demo played to its end (exit code $status)." >&2
exit "$status"

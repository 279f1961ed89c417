#!/usr/bin/env bash
# Builds the browser player: the engine and the page's host compiled with
# clang for the WebAssembly system interface, the <jex-player> module and
# the standalone page around them, into OUTDIR (jex-player.js,
# jex-player.css, jexworklet.js, jex.wasm; index.html, jexplayer.js,
# jexplayer.css, favicon.svg; package.json, which makes OUTDIR an npm
# package). Installs the Debian packages it needs when any is missing.
# Usage: scripts/build-web.sh OUTDIR
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: scripts/build-web.sh OUTDIR" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)

packages=(clang-14 lld-14 wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32
  libclang-rt-14-dev-wasm32)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
cp "$root/LICENSE" "$out/"
if [ ${#missing[@]} -ne 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The engine's sources, built with its internal headers, and the page's
# host, built with the public headers only (and the player's movie
# locator): the host can reach nothing of the engine's state.
engine_sources=(
  "$root"/engine/decoder.cpp "$root"/engine/decoder_devices.cpp "$root"/engine/driver.cpp
  "$root"/engine/frame_clock.cpp "$root"/engine/frame_convert.cpp "$root"/engine/frame_reader.cpp
  "$root"/engine/stream_input.cpp "$root"/engine/system_clock.cpp
  "$root"/audio/audio_decode.cpp "$root"/audio/audio_stream.cpp
  "$root"/video/block_common.cpp "$root"/video/blocks16.cpp "$root"/video/blocks8.cpp
  "$root"/video/blocks8_half.cpp "$root"/video/blocks_raw.cpp "$root"/video/palette.cpp
  "$root"/video/screen_copy.cpp "$root"/video/video_buffers.cpp
)
host_sources=("$root"/MoviePlayer/movie_locator.cpp "$root"/web/jexweb.cpp)
# Built for size, without exceptions, run-time types or iostreams; a
# reactor has no main and is started by its _initialize export.
flags=(--target=wasm32-wasi -std=c++17 -Os -flto -fno-exceptions -fno-rtti
  -ffunction-sections -fdata-sections -Wall -Wextra -Wpedantic -Werror -DJEX_STATIC -DNDEBUG
  -I"$root"/engine/include -I"$root"/platform/include)
objects="$out/.objects"
rm -rf "$objects"
mkdir -p "$objects"
compile() {  # compile OBJECT-PREFIX INCLUDES... -- SOURCES...
  local prefix=$1 includes=()
  shift
  while [ "$1" != "--" ]; do includes+=("$1"); shift; done
  shift
  for source in "$@"; do
    clang++-14 "${flags[@]}" "${includes[@]}" -c "$source" \
      -o "$objects/$prefix-$(basename "$source" .cpp).o"
  done
}
compile engine -I"$root"/engine -I"$root"/audio -I"$root"/video -- "${engine_sources[@]}"
compile host -I"$root"/MoviePlayer -- "${host_sources[@]}"
clang++-14 "${flags[@]}" -mexec-model=reactor -Wl,--gc-sections -Wl,--strip-all \
  -Wl,-z,stack-size=262144 -o "$out/jex.wasm" "$objects"/*.o
rm -rf "$objects"

for file in jex-player.js jex-player.css jexworklet.js index.html jexplayer.js jexplayer.css \
  favicon.svg package.json; do
  cp "$root/web/$file" "$out/"
done
cp "$root/LICENSE" "$out/"
echo "build-web: $out/jex.wasm $(stat -c %s "$out/jex.wasm") bytes"

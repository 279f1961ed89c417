#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when
# any is missing. Needs root (or sudo) only when something must be installed.
#
#   scripts/install-deps.sh [--windows] [--web] [--fuzz]
#
# --windows  also what the Windows cross build and its tests under Wine need:
#            mingw-w64, Wine, and PulseAudio for a sound device
# --web      also what the browser player and its tests need: clang 14 for
#            WebAssembly and Chromium (Node.js and npm where missing: the web
#            test script)
# --fuzz     also clang 14 with libFuzzer, its sanitizers and llvm-14's
#            coverage tools
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libsdl2-dev libpng-dev
  libimagequant-dev libsndfile1-dev libsoxr-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xdotool x11-apps x11-utils openbox
  vpx-tools
  help2man man-db desktop-file-utils shared-mime-info libglib2.0-bin libxml2-utils
)
for group in "$@"; do
  case "$group" in
    --windows) packages+=(g++-mingw-w64-x86-64 wine wine64 pulseaudio pulseaudio-utils) ;;
    --web)
      packages+=(clang-14 lld-14 wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32
        libclang-rt-14-dev-wasm32 chromium)
      ;;
    --fuzz) packages+=(clang-14 libclang-rt-14-dev llvm-14) ;;
    *)
      echo "install-deps: unknown group $group (--windows, --web or --fuzz)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

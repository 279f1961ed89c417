#!/usr/bin/env bash
# Builds the browser player and runs its tests in headless Chromium: the
# tools that make the test movies and their reference frames and sound are
# built in BUILD_DIR (default build), the site in BUILD_DIR/web-tests/site.
# Installs what it needs (Debian's chromium, the compiler packages through
# build-web.sh, puppeteer-core from npm) when missing.
# Usage: scripts/run-web-tests.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="${1:-build}"
scripts/install-deps.sh --web
need=()
command -v chromium >/dev/null 2>&1 || need+=(chromium)
command -v node >/dev/null 2>&1 || need+=(nodejs)
command -v npm >/dev/null 2>&1 || need+=(npm)
if [ ${#need[@]} -ne 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

# A tree configured before keeps its generator.
generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S . -B "$build" "${generator[@]}" -DJEX_WERROR=ON >/dev/null
cmake --build "$build" -j2 --target jexdemo jexdump make_web_movies

work="$root/$build/web-tests"
rm -rf "$work"
mkdir -p "$work/site/movies" "$work/ref"
scripts/build-web.sh "$work/site"

movies="$work/site/movies"
"$build/tools/jexdemo/jexdemo" "$movies/demo.jex"
"$build/tests/web/make_web_movies" "$movies"
# The page plays every byte of sound the movie holds: the reference keeps
# it all too.
dump=("$build/tools/jexdump/jexdump" --full-sound)
"${dump[@]}" "$movies/demo.jex" "$work/ref/demo" 2>/dev/null
"${dump[@]}" --mode-flags 1 "$movies/demo.jex" "$work/ref/half" 2>/dev/null
"${dump[@]}" "$movies/hicolour.jex" "$work/ref/hicolour" 2>/dev/null
"${dump[@]}" "$movies/untimed.jex" "$work/ref/untimed" 2>/dev/null

(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
JEX_WEB_SITE="$work/site" JEX_WEB_REF="$work/ref" JEX_WEB_OUT="$work" \
  node --test --test-concurrency=1 tests/web/

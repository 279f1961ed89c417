#!/usr/bin/env bash
# Measures the line coverage that replaying the committed fuzz corpora (and
# regression cases) reaches, with clang's source-based coverage, in
# build/fuzz-coverage. Prints one line per source file of the engine and
# the locator.
#
#   scripts/fuzz-coverage.sh [CORPUS_ROOT]   (default fuzz/corpus)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(realpath "${1:-fuzz/corpus}")

# clang-14 with libFuzzer and llvm-14 come from Debian.
scripts/install-deps.sh --fuzz

build=build/fuzz-coverage
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DJEX_BUILD_TESTS=OFF -DJEX_BUILD_BENCH=OFF -DJEX_BUILD_PLAYER=OFF \
  -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
harnesses=()
for dir in "$root"/*/; do harnesses+=("$(basename "$dir")"); done
cmake --build "$build" -j2 --target "${harnesses[@]}" >/dev/null
rm -f "$build"/*.profraw
objects=()
for h in "${harnesses[@]}"; do
  inputs=("$root/$h")
  [ -d "fuzz/regressions/$h" ] && inputs+=("fuzz/regressions/$h")
  LLVM_PROFILE_FILE="$PWD/$build/$h.profraw" "$build/fuzz/$h" "${inputs[@]}" >/dev/null
  objects+=(-object "$build/fuzz/$h")
done
llvm-profdata-14 merge -o "$build/all.profdata" "$build"/*.profraw
# Columns: file, lines, missed lines, line coverage.
llvm-cov-14 report "${objects[@]:1}" -instr-profile="$build/all.profdata" \
  engine audio video MoviePlayer/movie_locator.cpp tools/check tools/jexinfo 2>/dev/null |
  awk '/^(engine|audio|video|MoviePlayer|tools|TOTAL)/ {printf "%-34s %6s %6s %8s\n", $1, $8, $9, $10}'

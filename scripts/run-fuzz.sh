#!/usr/bin/env bash
# Builds the fuzz harnesses with clang, libFuzzer, ASan and UBSan in
# build/fuzzing (not build/fuzz: a build tree in build/ keeps its fuzz/
# folder there) and runs each for SECONDS (default 60) on its seed corpus
# with the dictionary. Any finding (crash, leak, timeout, out-of-memory)
# fails the script; libFuzzer leaves the input that caused it in
# build/fuzzing/findings.
#
#   scripts/run-fuzz.sh [SECONDS] [HARNESS...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true

# clang-14 with libFuzzer and llvm-14 come from Debian.
scripts/install-deps.sh --fuzz

build=build/fuzzing
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S . -B "$build" "${generator[@]}" \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJEX_WERROR=ON -DJEX_SANITIZE=ON -DJEX_BUILD_FUZZ=ON \
  -DJEX_BUILD_TESTS=OFF -DJEX_BUILD_BENCH=OFF -DJEX_BUILD_PLAYER=OFF

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for dir in fuzz/corpus/*/; do
    harnesses+=("$(basename "$dir")")
  done
fi
cmake --build "$build" -j2 --target "${harnesses[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
findings=$build/findings
mkdir -p "$findings"
status=0
for h in "${harnesses[@]}"; do
  # libFuzzer adds what it finds to the first directory, so the committed
  # corpus is copied and only read.
  work=$build/corpus/$h
  mkdir -p "$work"
  cp -n fuzz/corpus/"$h"/* "$work"/ 2>/dev/null || true
  [ -d fuzz/regressions/"$h" ] && cp -n fuzz/regressions/"$h"/* "$work"/ 2>/dev/null || true
  echo "== $h: ${seconds}s"
  log=$build/$h.log
  if "$build/fuzz/$h" "$work" -dict=fuzz/jex.dict -max_total_time="$seconds" \
      -max_len=65536 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
      -artifact_prefix="$findings/$h-" -print_final_stats=1 >"$log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' "$log"
  else
    # The report of what was found, without the dictionary listing.
    grep -v -E '^("|#)' "$log" | tail -n 60
    echo "FINDING in $h (log: $log, input: $findings/$h-*)"
    status=1
  fi
done
exit $status

// Fuzz target: the quick scan that players and tools make of a movie file
// before playing it, over arbitrary bytes. Built with libFuzzer when
// JEX_BUILD_FUZZ is on (clang); otherwise it replays the files named on its
// command line.
#include <cstdint>
#include <cstdio>

#include "fuzz_replay.h"
#include "movie_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::FILE *file = std::tmpfile();
  if (file == nullptr) return 0;
  if (size != 0) std::fwrite(data, 1, size, file);
  std::rewind(file);
  const jex::scan::MovieSummary summary = jex::scan::ScanMovie(file);
  std::fclose(file);
  // What was counted agrees with itself.
  if (summary.duration_us != uint64_t{summary.frames} * summary.period_us) __builtin_trap();
  return 0;
}

#ifndef JEX_LIBFUZZER
int main(int argc, char **argv) { return jex::fuzz::ReplayFiles(argc, argv); }
#endif

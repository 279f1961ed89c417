// Fuzz harness: plays arbitrary bytes as a movie on the in-memory back end,
// with a sound device and a virtual clock. The last input byte chooses the
// host (fuzz_playback.h), the bytes before it are the movie. Built with
// libFuzzer when JEX_BUILD_FUZZ is on (clang); otherwise the same file
// builds a replayer of the files named on its command line.
#include <cstddef>
#include <cstdint>

#include "fuzz_playback.h"
#include "fuzz_replay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  jex::fuzz::PlayMovieBytes(data, size - 1, data[size - 1]);
  return 0;
}

#ifndef JEX_LIBFUZZER
int main(int argc, char **argv) { return jex::fuzz::ReplayFiles(argc, argv); }
#endif

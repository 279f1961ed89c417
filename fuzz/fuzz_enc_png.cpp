// Fuzz target: decodes arbitrary bytes as a PNG picture for the movie
// authoring tool. Built with libFuzzer when JEX_BUILD_FUZZ is on (clang);
// otherwise the same file builds a replayer of the files named on its
// command line.
#include <cstdint>
#include <cstdio>

#include "fuzz_replay.h"
#include "picture_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  try {
    const jexenc::Image image = jexenc::DecodePng(data, size, "input");
    if (image.rgb.size() != static_cast<size_t>(image.width) * image.height * 3) std::abort();
  } catch (const jexenc::InputError &) {
  }
  return 0;
}

#ifndef JEX_LIBFUZZER
int main(int argc, char **argv) { return jex::fuzz::ReplayFiles(argc, argv); }
#endif

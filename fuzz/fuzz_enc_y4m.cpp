// Fuzz target: reads arbitrary bytes as a YUV4MPEG2 stream for the movie
// authoring tool, through a memory-backed stream.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_replay.h"
#include "picture_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  std::FILE *file = fmemopen(copy.empty() ? nullptr : copy.data(), copy.size(), "rb");
  if (file == nullptr) return 0;
  try {
    jexenc::Y4mReader reader(file, "input");
    jexenc::Image image;
    for (int frames = 0; frames < 64 && reader.Next(image); ++frames) {
      if (image.rgb.size() != static_cast<size_t>(image.width) * image.height * 3) std::abort();
    }
  } catch (const jexenc::InputError &) {
  }
  std::fclose(file);
  return 0;
}

#ifndef JEX_LIBFUZZER
int main(int argc, char **argv) { return jex::fuzz::ReplayFiles(argc, argv); }
#endif

// Replays fuzz inputs without libFuzzer: each file named on the command
// line is handed to LLVMFuzzerTestOneInput once.
#ifndef JEX_FUZZ_REPLAY_H
#define JEX_FUZZ_REPLAY_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace jex::fuzz {

inline int ReplayFiles(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    std::FILE *file = std::fopen(argv[i], "rb");
    if (file == nullptr) {
      std::perror(argv[i]);
      return 2;
    }
    std::vector<uint8_t> bytes;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
      bytes.push_back(static_cast<uint8_t>(c));
    }
    std::fclose(file);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  return 0;
}

}  // namespace jex::fuzz

#endif  // JEX_FUZZ_REPLAY_H

// Replays fuzz inputs without libFuzzer: each file named on the command
// line, and each file inside a directory named there, is handed to
// LLVMFuzzerTestOneInput once. A harness that finds a fault traps, so a
// replay that returns has met every check.
#ifndef JEX_FUZZ_REPLAY_H
#define JEX_FUZZ_REPLAY_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace jex::fuzz {

inline bool ReplayFile(const std::filesystem::path &path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
    return false;
  }
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                   std::istreambuf_iterator<char>()};
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return true;
}

// Exit status 0 when every input was read and replayed, 2 otherwise.
inline int ReplayFiles(int argc, char **argv) {
  size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
      std::vector<std::filesystem::path> files;
      for (const auto &entry : std::filesystem::directory_iterator(path, error)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      if (error) {
        std::fprintf(stderr, "cannot list %s\n", argv[i]);
        return 2;
      }
      std::sort(files.begin(), files.end());
      for (const auto &file : files) {
        if (!ReplayFile(file)) return 2;
        ++replayed;
      }
    } else {
      if (!ReplayFile(path)) return 2;
      ++replayed;
    }
  }
  std::printf("replayed %zu inputs\n", replayed);
  return 0;
}

}  // namespace jex::fuzz

#endif  // JEX_FUZZ_REPLAY_H

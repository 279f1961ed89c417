// The long movie the seeking benchmarks use: 10 minutes at 15 frames per
// second, 640 x 480 (about 100 MB), made by repeating the demo movie's
// frames, written once to the temporary folder.
#ifndef JEX_BENCH_LONG_MOVIE_H
#define JEX_BENCH_LONG_MOVIE_H

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace jex::bench {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFrames = 9000;  // 10 minutes at 15 frames per second
constexpr uint16_t kFrameChunk = 3, kEndChunk = 4;

// The demo's chunks: those before its first frame chunk, then the rest up
// to its end-of-stream chunk repeated until the movie has kFrames frames.
inline std::string MakeLongMovie() {
  const std::string path =
      (std::filesystem::temp_directory_path() / "jex_bench_ten_minutes.jex").string();
  if (std::filesystem::exists(path)) return path;
  std::ifstream in(JEX_BENCH_DEMO_MOVIE, std::ios::binary);
  const Bytes demo(std::istreambuf_iterator<char>(in), {});
  if (demo.size() < 30) return {};
  struct Chunk {
    size_t start, size;
    uint16_t type;
  };
  std::vector<Chunk> chunks;
  for (size_t pos = 26; pos + 4 <= demo.size();) {
    const size_t length = demo[pos] | demo[pos + 1] << 8;
    const uint16_t type = static_cast<uint16_t>(demo[pos + 2] | demo[pos + 3] << 8);
    if (length == 0 || pos + 4 + length > demo.size()) break;  // the closing header
    chunks.push_back({pos, 4 + length, type});
    pos += 4 + length;
  }
  Bytes out(demo.begin(), demo.begin() + 26);
  const auto put = [&out, &demo](const Chunk &c) {
    out.insert(out.end(), demo.begin() + static_cast<std::ptrdiff_t>(c.start),
               demo.begin() + static_cast<std::ptrdiff_t>(c.start + c.size));
  };
  size_t first = 0;
  while (first < chunks.size() && chunks[first].type != kFrameChunk) put(chunks[first++]);
  uint32_t frames = 0;
  const Chunk *end = nullptr;
  while (frames < kFrames) {
    for (size_t i = first; i < chunks.size() && frames < kFrames; ++i) {
      if (chunks[i].type == kEndChunk) {
        end = &chunks[i];
        break;
      }
      put(chunks[i]);
      if (chunks[i].type == kFrameChunk) ++frames;
    }
    if (end == nullptr) return {};
  }
  put(*end);
  out.insert(out.end(), {0, 0, 5, 0});
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(out.data()), static_cast<std::streamsize>(out.size()));
  return path;
}

}  // namespace jex::bench

#endif  // JEX_BENCH_LONG_MOVIE_H

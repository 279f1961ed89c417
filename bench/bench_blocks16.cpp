// Speed of the 16-bit block decoder on full 640 x 480 high-colour pictures
// of a realistic mix of encodings, against a plain copy of one picture
// buffer measured in the same run (counter x_memcpy: decode time / copy
// time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "blocks16.h"
#include "blocks8.h"
#include "frame_bench.h"

namespace {

constexpr uint32_t kBlocksWide = 80, kBlocksHigh = 60;
constexpr size_t kPixelsWide = kBlocksWide * 8, kRows = kBlocksHigh * 8;
constexpr size_t kRowWidth = kPixelsWide * 2;
constexpr size_t kFrameBytes = kRowWidth * kRows;

struct Picture {
  std::vector<uint8_t> map, data;
  unsigned counts[16] = {};  // blocks per encoding
};

// Main-stream bytes of a painted block, from the flags in its colour words.
size_t PaintedBytes(unsigned code, const uint8_t *b) {
  auto flag = [b](size_t i) { return (b[i + 1] & 0x80) != 0; };
  switch (code) {
    case 7:
      return flag(0) ? 6 : 12;
    case 8:
      return flag(0) ? 16 : 24;
    case 9:
      return flag(0) ? 16 : flag(4) ? 12 : 24;
    case 10:
      return flag(0) ? 32 : 48;
    case 11:
      return 128;
    case 12:
      return 32;
    case 13:
      return 8;
    default:  // 14
      return 2;
  }
}

// One whole picture that fits one record: about 35% blocks unchanged or
// copied, 20% motion (encodings 2-6), 43% two- and four-colour patterns,
// 2% raw. Motion vectors are drawn until their source lies inside the
// buffer.
Picture MakePicture(uint32_t seed) {
  std::mt19937 rng(seed);
  auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  auto byte = [&rng]() { return static_cast<uint8_t>(rng()); };
  Picture p;
  std::vector<uint8_t> main, motion;
  auto source_fits = [](size_t dst, int dx, int dy) {
    const int64_t src = static_cast<int64_t>(dst) + int64_t{dy} * kRowWidth + 2 * dx;
    return src >= 0 && static_cast<uint64_t>(src) + 7 * kRowWidth + 16 <= kFrameBytes;
  };
  auto block = [&](size_t dst) -> unsigned {
    const uint32_t r = pick(100);
    if (r < 12) return 0;
    if (r < 35) return r < 30 ? 1 : 15;
    if (r < 55) {
      const unsigned e = 2 + pick(5);
      for (int attempt = 0; attempt < 16; ++attempt) {
        const uint8_t b0 = byte();
        int dx, dy;
        if (e == 2 || e == 3) {
          const jex::MotionVector v = jex::kEncoding2Motion[b0];
          dx = e == 2 ? v.dx : -v.dx;
          dy = e == 2 ? v.dy : -v.dy;
        } else if (e == 4) {
          dx = jex::kEncoding4Motion[b0].dx;
          dy = jex::kEncoding4Motion[b0].dy;
        } else {
          dx = static_cast<int>(pick(33)) - 16;  // small vectors, as real motion is
          dy = static_cast<int>(pick(33)) - 16;
        }
        if (!source_fits(dst, dx, dy)) continue;
        if (e <= 4) {
          motion.push_back(b0);
        } else {
          main.push_back(static_cast<uint8_t>(dx));
          main.push_back(static_cast<uint8_t>(dy));
        }
        return e;
      }
      return 0;
    }
    static const unsigned kPainted[] = {7, 8, 9, 10, 12, 13, 14};
    const unsigned e = r < 98 ? kPainted[pick(7)] : 11;
    uint8_t b[128];
    for (uint8_t &v : b) v = byte();
    main.insert(main.end(), b, b + PaintedBytes(e, b));
    return e;
  };
  for (size_t by = 0; by < kBlocksHigh; ++by) {
    for (size_t pair = 0; pair < kBlocksWide / 2; ++pair) {
      const size_t dst = by * 8 * kRowWidth + pair * 32;
      const unsigned lo = block(dst);
      const unsigned hi = block(dst + 16);
      ++p.counts[lo];
      ++p.counts[hi];
      p.map.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
  }
  const size_t offset = 2 + main.size();
  p.data = {static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8)};
  p.data.insert(p.data.end(), main.begin(), main.end());
  p.data.insert(p.data.end(), motion.begin(), motion.end());
  return p;
}

std::string MixLabel(const Picture &p) {
  const double total = kBlocksWide * kBlocksHigh;
  auto share = [&](std::initializer_list<int> codes) {
    unsigned n = 0;
    for (int c : codes) n += p.counts[c];
    return std::to_string(static_cast<int>(100.0 * n / total + 0.5)) + "%";
  };
  return "copy/keep " + share({0, 1, 15}) + ", motion " + share({2, 3, 4, 5, 6}) + ", patterns " +
         share({7, 8, 9, 10, 12, 13, 14}) + ", raw " + share({11});
}

// Median time of one plain copy of a picture buffer, in nanoseconds.
void BM_DecodeBlocks16Frame640x480(benchmark::State &state) {
  // A record holds at most 65535 bytes, 14 of them before the video data:
  // a picture that does not fit is drawn again.
  Picture picture = MakePicture(1234);
  for (uint32_t seed = 1235; picture.data.size() > 65535 - 14; ++seed) picture = MakePicture(seed);
  std::vector<uint8_t> current(kFrameBytes), other(kFrameBytes);
  std::mt19937 rng(99);
  for (uint8_t &b : current) b = static_cast<uint8_t>(rng());
  for (uint8_t &b : other) b = static_cast<uint8_t>(rng());

  jex::VideoState video;
  video.current_pixels = current.data();
  video.other_pixels = other.data();
  video.interleave = 1;
  video.high_colour = true;
  video.row_width = kRowWidth;
  video.buffer_rows = kRows;
  jex::BuildRowOffsetTable(video);
  const jex::Span map{picture.map.data(), static_cast<uint32_t>(picture.map.size())};
  const jex::Span data{picture.data.data(), static_cast<uint32_t>(picture.data.size())};
  if (!jex::DecodeBlocks16(video, map, data, 0, 0, kBlocksWide, kBlocksHigh)) {
    state.SkipWithError("the generated picture does not decode");
    return;
  }

  jex::bench::TimeFrameDecodes(state, kFrameBytes, picture.data.size(), MixLabel(picture), [&] {
    return jex::DecodeBlocks16(video, map, data, 0, 0, kBlocksWide, kBlocksHigh);
  });
}
BENCHMARK(BM_DecodeBlocks16Frame640x480);

}  // namespace

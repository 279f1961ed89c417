// Speed of the 8-bit block decoder on full 640 x 480 pictures of a
// realistic mix of encodings, against a plain copy of one picture buffer
// measured in the same run (counter x_memcpy: decode time / copy time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "blocks8.h"
#include "frame_bench.h"

namespace {

constexpr uint32_t kBlocksWide = 80, kBlocksHigh = 60;
constexpr size_t kRowWidth = kBlocksWide * 8, kRows = kBlocksHigh * 8;
constexpr size_t kFrameBytes = kRowWidth * kRows;

struct Picture {
  std::vector<uint8_t> map, data;
  unsigned counts[17] = {};  // blocks per encoding; [16]: blocks in skip runs
};

// One whole picture: about 30% blocks unchanged, copied or skipped, 20%
// motion (encodings 2-5), 40% two- and four-colour patterns, 10% raw.
// Motion vectors are drawn until their source lies inside the buffer.
Picture MakePicture(uint32_t seed) {
  std::mt19937 rng(seed);
  auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  auto byte = [&rng]() { return static_cast<uint8_t>(rng()); };
  Picture p;
  auto source_fits = [](size_t dst, int dx, int dy) {
    const int64_t src = static_cast<int64_t>(dst) + int64_t{dy} * kRowWidth + dx;
    return src >= 0 && static_cast<uint64_t>(src) + 7 * kRowWidth + 8 <= kFrameBytes;
  };
  // Appends one block's encoding and bytes; returns the encoding used.
  auto block = [&](size_t dst) -> unsigned {
    const uint32_t r = pick(100);
    if (r < 12) return 0;
    if (r < 25) return 1;
    if (r < 45) {
      const unsigned e = 2 + pick(4);
      for (int attempt = 0; attempt < 16; ++attempt) {
        const uint8_t b0 = byte(), b1 = byte();
        int dx, dy;
        if (e == 2 || e == 3) {
          const jex::MotionVector v = jex::kEncoding2Motion[b0];
          dx = e == 2 ? v.dx : -v.dx;
          dy = e == 2 ? v.dy : -v.dy;
        } else if (e == 4) {
          dx = jex::kEncoding4Motion[b0].dx;
          dy = jex::kEncoding4Motion[b0].dy;
        } else {
          dx = static_cast<int8_t>(b0 % 32 - 16);  // small vectors, as real motion is
          dy = static_cast<int8_t>(b1 % 32 - 16);
        }
        if (!source_fits(dst, dx, dy)) continue;
        p.data.push_back(e == 5 ? static_cast<uint8_t>(dx) : b0);
        if (e == 5) p.data.push_back(static_cast<uint8_t>(dy));
        return e;
      }
      return 0;
    }
    if (r < 90) {
      static const unsigned kPatterns[] = {7, 8, 9, 10, 12, 13, 14, 15};
      const unsigned e = kPatterns[pick(8)];
      // Enough random bytes for any variant; the variant then takes what
      // it needs, and the surplus is cut again below.
      const size_t start = p.data.size();
      for (int k = 0; k < 32; ++k) p.data.push_back(byte());
      size_t used = 0;
      const uint8_t *b = p.data.data() + start;
      switch (e) {
        case 7:
          used = b[0] <= b[1] ? 10 : 4;
          break;
        case 8:
          used = b[0] <= b[1] ? 16 : 12;
          break;
        case 9:
          used = b[0] <= b[1] ? (b[2] <= b[3] ? 20 : 8) : 12;
          break;
        case 10:
          used = b[0] <= b[1] ? 32 : 24;
          break;
        case 12:
          used = 16;
          break;
        case 13:
          used = 4;
          break;
        case 14:
          used = 1;
          break;
        default:
          used = 2;
          break;
      }
      p.data.resize(start + used);
      return e;
    }
    for (int k = 0; k < 64; ++k) p.data.push_back(byte());
    return 11;
  };

  const size_t pairs = kBlocksWide / 2 * kBlocksHigh;
  for (size_t pair = 0; pair < pairs;) {
    const size_t dst = (pair / (kBlocksWide / 2)) * 8 * kRowWidth + (pair % (kBlocksWide / 2)) * 16;
    if (pick(100) < 3 && pairs - pair >= 4) {
      const unsigned n = pick(3);  // runs of 2 to 4 pairs
      p.map.push_back(static_cast<uint8_t>(n << 4 | 6));
      p.counts[16] += 2 * (n + 2);
      pair += n + 2;
      continue;
    }
    const unsigned lo = block(dst);
    const unsigned hi = block(dst + 8);
    ++p.counts[lo];
    ++p.counts[hi];
    p.map.push_back(static_cast<uint8_t>(hi << 4 | lo));
    ++pair;
  }
  return p;
}

std::string MixLabel(const Picture &p) {
  const double total = kBlocksWide * kBlocksHigh;
  auto share = [&](std::initializer_list<int> codes) {
    unsigned n = 0;
    for (int c : codes) n += p.counts[c];
    return std::to_string(static_cast<int>(100.0 * n / total + 0.5)) + "%";
  };
  return "copy/keep/skip " + share({0, 1, 16}) + ", motion " + share({2, 3, 4, 5}) + ", patterns " +
         share({7, 8, 9, 10, 12, 13, 14, 15}) + ", raw " + share({11});
}

// Time of one plain copy of a picture buffer, in nanoseconds: the median
// of several batches, so that a neighbour's burst on a shared machine does
// not set the scale.
void BM_DecodeBlocks8Frame640x480(benchmark::State &state) {
  const Picture picture = MakePicture(1234);
  std::vector<uint8_t> current(kFrameBytes), other(kFrameBytes);
  std::mt19937 rng(99);
  for (uint8_t &b : current) b = static_cast<uint8_t>(rng());
  for (uint8_t &b : other) b = static_cast<uint8_t>(rng());

  jex::VideoState video;
  video.current_pixels = current.data();
  video.other_pixels = other.data();
  video.interleave = 1;
  video.row_width = kRowWidth;
  video.buffer_rows = kRows;
  jex::BuildRowOffsetTable(video);
  const jex::Span map{picture.map.data(), static_cast<uint32_t>(picture.map.size())};
  const jex::Span data{picture.data.data(), static_cast<uint32_t>(picture.data.size())};
  if (!jex::DecodeBlocks8(video, map, data, 0, 0, kBlocksWide, kBlocksHigh)) {
    state.SkipWithError("the generated picture does not decode");
    return;
  }

  jex::bench::TimeFrameDecodes(state, kFrameBytes, picture.data.size(), MixLabel(picture), [&] {
    return jex::DecodeBlocks8(video, map, data, 0, 0, kBlocksWide, kBlocksHigh);
  });
}
BENCHMARK(BM_DecodeBlocks8Frame640x480);

void BM_Memcpy640x480(benchmark::State &state) {
  std::vector<uint8_t> src(kFrameBytes, 1), dst(kFrameBytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kFrameBytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_Memcpy640x480);

}  // namespace

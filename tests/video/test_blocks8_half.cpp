// Tests of the half-height 8-bit block decoder: painted blocks keep the
// even rows of the full decoder's blocks and take the same bytes, copies
// use halved vertical motion, the block grid is 4 rows high, and damaged
// records are refused without a byte touched outside the buffers. Also the
// half-height pictures through playback with mode flags 1 and 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "blocks8.h"
#include "blocks8_half.h"
#include "guarded_video.h"

namespace jex::testing {
namespace {

constexpr uint8_t kPoison = GuardedVideo::kPoison;

// 8-bit buffers of wb x hb blocks of 8 x 8 pixels, or of 8 x 4 when half.
struct Frame8 : GuardedVideo {
  Frame8(uint32_t wb, uint32_t hb, bool half)
      : GuardedVideo(wb * 8, hb * (half ? 4 : 8)), half_(half) {}

  bool Decode(const Bytes &map, const Bytes &data, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    const ExactBytes m(map), d(data);
    return Run([&](VideoState &v) {
      return half_ ? DecodeBlocks8Half(v, m.span(), d.span(), x, y, w, h)
                   : DecodeBlocks8(v, m.span(), d.span(), x, y, w, h);
    });
  }
  // Row r of block (bx, by): eight pixels.
  Bytes Row(uint32_t bx, uint32_t by, uint32_t r) {
    const uint8_t *p = current() + (by * (half_ ? 4 : 8) + r) * rw() + bx * 8;
    return Bytes(p, p + 8);
  }
  Bytes Lines(uint32_t bx, uint32_t by) {
    Bytes lines;
    for (uint32_t r = 0; r < (half_ ? 4u : 8u); ++r) {
      const Bytes row = Row(bx, by, r);
      lines.insert(lines.end(), row.begin(), row.end());
    }
    return lines;
  }

 private:
  bool half_;
};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Bytes a painted encoding takes in the 8-bit decoders, given its bytes.
size_t PaintedBytes(unsigned code, const uint8_t *b) {
  switch (code) {
    case 7:
      return b[0] <= b[1] ? 10 : 4;
    case 8:
      return b[0] <= b[1] ? 16 : 12;
    case 9:
      return b[0] <= b[1] ? (b[2] <= b[3] ? 20 : 8) : 12;
    case 10:
      return b[0] <= b[1] ? 32 : 24;
    case 11:
      return 64;
    case 12:
      return 16;
    case 13:
      return 4;
    case 14:
      return 1;
    case 15:
      return 2;
    default:
      return 0;
  }
}

// Painted blocks are rows 0, 2, 4, 6 of the full decoder's blocks (rows 0
// to 3 for the checkerboard), unchanged blocks and skip runs stay, and
// both decoders take the same bytes.
TEST(Blocks8Half, PaintedBlocksKeepTheEvenRowsOfTheFullDecoder) {
  constexpr uint32_t kWb = 8, kHb = 5;
  std::mt19937 rng(8);
  auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  for (int round = 0; round < 300; ++round) {
    const uint32_t w = 2 * (1 + pick(kWb / 2)), h = 1 + pick(kHb);
    const uint32_t x = pick(kWb - w + 1), y = pick(kHb - h + 1);
    Bytes map, data;
    std::vector<unsigned> codes;  // per block in order; 1 for skipped
    while (codes.size() < size_t{w} * h) {
      const size_t pairs_left = (size_t{w} * h - codes.size()) / 2;
      if (pick(8) == 0 && pairs_left >= 2) {
        const uint32_t n = pick(static_cast<uint32_t>(std::min<size_t>(pairs_left - 2, 15)) + 1);
        map.push_back(static_cast<uint8_t>(n << 4 | 6));
        codes.insert(codes.end(), 2 * (n + 2), 1);
        continue;
      }
      uint8_t byte = 0;
      for (int side = 0; side < 2; ++side) {
        const unsigned code = pick(10) == 0 ? 1 : 7 + pick(9);
        uint8_t b[64];
        for (uint8_t &v : b) v = static_cast<uint8_t>(rng());
        data.insert(data.end(), b, b + PaintedBytes(code, b));
        byte |= static_cast<uint8_t>(code << (4 * side));
        codes.push_back(code);
      }
      map.push_back(byte);
    }
    Frame8 full(kWb, kHb, false), half(kWb, kHb, true);
    ASSERT_TRUE(full.Decode(map, data, x, y, w, h)) << round;
    ASSERT_TRUE(half.Decode(map, data, x, y, w, h)) << round;
    EXPECT_EQ(half.video.rect_y, 4 * y);
    EXPECT_EQ(half.video.rect_h, 4 * h);
    for (uint32_t i = 0; i < codes.size(); ++i) {
      const uint32_t bx = x + i % w, by = y + i / w;
      for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t row = codes[i] == 15 ? k : 2 * k;
        ASSERT_EQ(half.Row(bx, by, k), full.Row(bx, by, row))
            << "round " << round << " block " << i << " code " << codes[i] << " line " << k;
      }
    }
    // Nothing outside the rectangle was written.
    Bytes outside = half.CurrentBytes();
    for (uint32_t r = 4 * y; r < 4 * (y + h); ++r) {
      std::fill_n(outside.begin() + r * half.rw() + 8 * x, 8 * w, kPoison);
    }
    ASSERT_EQ(outside, Bytes(half.size(), kPoison)) << round;
    // The same data one byte short is refused by both (when the last block
    // takes any).
    if (!data.empty() && codes.back() != 1) {
      const Bytes cut(data.begin(), data.end() - 1);
      Frame8 full_cut(kWb, kHb, false), half_cut(kWb, kHb, true);
      EXPECT_FALSE(full_cut.Decode(map, cut, x, y, w, h)) << round;
      EXPECT_FALSE(half_cut.Decode(map, cut, x, y, w, h)) << round;
    }
  }
}

TEST(Blocks8Half, LinesOfTheSpecialEncodings) {
  Frame8 f(2, 1, true);
  Bytes raw(64);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i);
  // Encoding 11, then encoding 15 with c0 = 1, c1 = 2.
  ASSERT_TRUE(f.Decode({0xFB}, Cat({raw, {1, 2}}), 0, 0, 2, 1));
  EXPECT_EQ(
      f.Lines(0, 0),
      Cat({Bytes(raw.begin(), raw.begin() + 8), Bytes(raw.begin() + 16, raw.begin() + 24),
           Bytes(raw.begin() + 32, raw.begin() + 40), Bytes(raw.begin() + 48, raw.begin() + 56)}));
  EXPECT_EQ(f.Lines(1, 0), Cat({{1, 2, 1, 2, 1, 2, 1, 2},
                                {2, 1, 2, 1, 2, 1, 2, 1},
                                {1, 2, 1, 2, 1, 2, 1, 2},
                                {2, 1, 2, 1, 2, 1, 2, 1}}));
}

TEST(Blocks8Half, WorkedExampleThirdAndEighthBlocks) {
  Frame8 f(8, 1, true);
  const Bytes map = {0xDE, 0xD7, 0xDD, 0x7E};
  const Bytes data = {0x02, 0x03, 0x01, 0x01, 0x00, 0x2E, 0x01, 0x9C, 0x73, 0x00, 0x00,
                      0x26, 0x01, 0x00, 0x03, 0x00, 0x00, 0x04, 0x00, 0x02, 0x01, 0x02,
                      0x01, 0x14, 0x07, 0x0E, 0x1C, 0x38, 0x70, 0xE0, 0xC0, 0x80};
  ASSERT_TRUE(f.Decode(map, data, 0, 0, 8, 1));
  EXPECT_EQ(f.Lines(2, 0), Cat({{0x2E, 0x2E, 0x2E, 0x2E, 1, 1, 1, 1},
                                {1, 1, 0x2E, 0x2E, 0x2E, 0x2E, 1, 1},
                                {1, 1, 1, 1, 0x2E, 0x2E, 0x2E, 0x2E},
                                {1, 1, 1, 1, 1, 1, 0x2E, 0x2E}}));
  EXPECT_EQ(f.Lines(7, 0), Cat({{0x14, 0x14, 0x14, 1, 1, 1, 1, 1},
                                {1, 1, 0x14, 0x14, 0x14, 1, 1, 1},
                                {1, 1, 1, 1, 0x14, 0x14, 0x14, 1},
                                {1, 1, 1, 1, 1, 1, 0x14, 0x14}}));
  // The second block, encoding 13 with 3, 1, 1, 0.
  EXPECT_EQ(f.Lines(1, 0), Cat({{3, 3, 3, 3, 1, 1, 1, 1},
                                {3, 3, 3, 3, 1, 1, 1, 1},
                                {1, 1, 1, 1, 0, 0, 0, 0},
                                {1, 1, 1, 1, 0, 0, 0, 0}}));
}

// The lines of the block at (bx, by) of a buffer read through a linear
// offset, as a half-height copy takes them.
Bytes SourceLines(const uint8_t *buffer, size_t rw, size_t px, size_t row) {
  Bytes lines;
  for (size_t k = 0; k < 4; ++k) {
    const uint8_t *p = buffer + (row + k) * rw + px;
    lines.insert(lines.end(), p, p + 8);
  }
  return lines;
}

TEST(Blocks8Half, CopiesUseHalvedVerticalMotion) {
  struct Case {
    const char *name;
    uint8_t code;
    Bytes bytes;
    bool from_other;
    int dx, dy;  // in pixels and buffer lines
  };
  const Case cases[] = {
      {"encoding 0", 0, {}, true, 0, 0},
      {"encoding 5, dy -3, one line up", 5, {0x00, 0xFD}, true, 0, -1},
      {"encoding 5, dy -1, same lines", 5, {0x00, 0xFF}, true, 0, 0},
      {"encoding 5, dy 3", 5, {0xFF, 0x03}, true, -1, 1},
      {"encoding 4, 0x88", 4, {0x88}, true, 0, 0},
      {"encoding 4, dy -8", 4, {0x0F}, true, 7, -4},
      {"encoding 2, B = 56: next block row", 2, {56}, false, -14, 4},
      {"encoding 2, B = 7: (8, 1) stays on its lines", 2, {7}, false, 8, 0},
      {"encoding 3, B = 7: (-8, -1) stays on its lines", 3, {7}, false, -8, 0},
      {"encoding 3, B = 255: (-11, -14)", 3, {255}, false, -11, -7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Frame8 f(6, 6, true);
    f.PatternCurrent();
    const Bytes before = f.CurrentBytes();
    // The copy is the left block of the pair at (2, 3); the right block is
    // encoding 14, which shows the bytes the copy took.
    ASSERT_TRUE(
        f.Decode({static_cast<uint8_t>(0xE0 | c.code)}, Cat({c.bytes, {0x77}}), 2, 3, 2, 1));
    const uint8_t *source = c.from_other ? f.other() : before.data();
    EXPECT_EQ(f.Lines(2, 3), SourceLines(source, f.rw(), 16 + c.dx, 12 + c.dy));
    EXPECT_EQ(f.Lines(3, 3), Bytes(32, 0x77));
  }
}

TEST(Blocks8Half, BlockRowsAreFourLinesApart) {
  Frame8 f(2, 16, true);
  // y = 10, h = 5: buffer rows 40 to 59.
  ASSERT_TRUE(f.Decode(Bytes(5, 0xEE), Bytes(10, 9), 0, 10, 2, 5));
  EXPECT_EQ(f.video.rect_x, 0u);
  EXPECT_EQ(f.video.rect_y, 40u);
  EXPECT_EQ(f.video.rect_w, 16u);
  EXPECT_EQ(f.video.rect_h, 20u);
  for (size_t row = 0; row < 64; ++row) {
    const uint8_t expected = row >= 40 && row < 60 ? 9 : kPoison;
    EXPECT_EQ(f.current()[row * f.rw()], expected) << row;
    EXPECT_EQ(f.current()[row * f.rw() + 15], expected) << row;
  }
  // A skip run wraps to the next block row of the rectangle: 0x06 covers
  // the last pair of row 0 and the first of row 1.
  Frame8 g(4, 2, true);
  ASSERT_TRUE(g.Decode({0xEE, 0x06, 0xEE}, Bytes(4, 5), 0, 0, 4, 2));
  EXPECT_EQ(g.Lines(1, 0), Bytes(32, 5));
  EXPECT_EQ(g.Lines(2, 0), Bytes(32, kPoison));
  EXPECT_EQ(g.Lines(1, 1), Bytes(32, kPoison));
  EXPECT_EQ(g.Lines(2, 1), Bytes(32, 5));
}

TEST(Blocks8Half, DamagedRecordsAreRefused) {
  struct Case {
    const char *name;
    Bytes map, data;
    uint32_t x, y, w, h;
  };
  const Case cases[] = {
      {"map short", {0x11}, {}, 0, 0, 4, 1},
      {"data short", {0xEE}, {1}, 0, 0, 2, 1},
      {"encoding 11 short", {0x1B}, Bytes(63, 0), 0, 0, 2, 1},
      {"skip run past the rectangle", {0x16}, {}, 0, 0, 4, 1},
      {"encoding 6 in a high nibble", {0x61}, {}, 0, 0, 2, 1},
      {"rectangle below the half-height buffer", Bytes(2, 0x11), {}, 0, 1, 2, 2},
      {"rectangle right of the buffer", {0x11}, {}, 3, 0, 2, 1},
      {"odd width", Bytes(2, 0x11), {}, 0, 0, 3, 1},
      {"zero height", {0x11}, {}, 0, 0, 2, 0},
      {"encoding 5 dy -3 in the top block row", {0x15}, {0x00, 0xFD}, 0, 0, 2, 1},
      {"encoding 5 dy 2 in the bottom block row", {0x15}, {0x00, 0x02}, 0, 1, 2, 1},
      {"encoding 3 from before the buffer", {0x13}, {0}, 0, 0, 2, 1},
      {"encoding 2 past the buffer", {0x21}, {0}, 2, 1, 2, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Frame8 f(4, 2, true);
    EXPECT_FALSE(f.Decode(c.map, c.data, c.x, c.y, c.w, c.h));
  }
  // What fits half-height buffers is accepted: two block rows of 4 lines,
  // and dy -1 halved to 0 in the top block row.
  Frame8 f(4, 2, true);
  EXPECT_TRUE(f.Decode(Bytes(2, 0x11), {}, 0, 0, 2, 2));
  EXPECT_TRUE(f.Decode({0x15}, {0x00, 0xFF}, 0, 0, 2, 1));
  f.video.interleave = 2;
  EXPECT_FALSE(f.Decode({0x11}, {}, 0, 0, 2, 1));
  EXPECT_EQ(f.video.rect_h, 0u);
}

// Mode flags 1 and 2 give 640 x 240 buffers for an 80 x 60 block movie and
// the same half-height pictures.
class HalfHeightPlayback : public ShowingEngineTest {};

TEST_F(HalfHeightPlayback, ModeFlagsOneAndTwoDecodeHalfHeightPictures) {
  // Every block one colour from its position, in 8 x 8 encoding 14.
  Bytes map(2400, 0xEE), data(4800);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 80 + i / 80);
  writer::MovieWriter w;
  w.BeginChunk(writer::kVideoSetup);
  w.InitVideoBuffers(2, 80, 60, 1, 0);
  w.EndOfChunk();
  w.BeginChunk(writer::kFrame);
  w.DecodingMap(map);
  w.VideoData(OP_VIDEO_DATA, 3, 0, 0, 80, 60, 0, data);
  w.ShowFrame(1, 0, 0);
  w.EndOfChunk();
  w.BeginChunk(writer::kEndOfStream);
  w.EndOfStream();
  const Bytes movie = w.Finish();

  for (uint32_t flags : {1u, 2u}) {
    SCOPED_TRACE(flags);
    ResetEngine();
    SetUp();
    SetMovieModeFlags(flags);
    SetMovieScreen(640, 480, 640, 0, nullptr, 0, 0, nullptr, 0);
    MemoryStream stream(movie);
    ASSERT_EQ(Prep(stream), MOVIE_OK);
    ASSERT_EQ(StepMovie(), MOVIE_OK);
    ASSERT_EQ(ShownFrames::frames.size(), 1u);
    const ShownFrames::Frame &shown = ShownFrames::frames[0];
    EXPECT_EQ(shown.rows, 240u);
    EXPECT_EQ(shown.row_width, 640u);
    EXPECT_EQ(shown.x, 0u);
    EXPECT_EQ(shown.y, 0u);
    EXPECT_EQ(shown.w, 640u);
    EXPECT_EQ(shown.h, 240u);
    ASSERT_EQ(shown.pixels.size(), 640u * 240u);
    for (size_t row = 0; row < 240; row += 3) {
      for (size_t px = 0; px < 640; px += 5) {
        const size_t block = (row / 4) * 80 + px / 8;
        ASSERT_EQ(shown.pixels[row * 640 + px], data[block]) << row << " " << px;
      }
    }
    EXPECT_EQ(StepMovie(), MOVIE_END);
  }
}

// Arbitrary bytes as map, data and rectangle: decoded or refused, never a
// byte outside the buffers.
TEST(Blocks8Half, ArbitraryRecordsStayInsideTheBuffers) {
  std::mt19937 rng(84);
  for (int round = 0; round < 2000; ++round) {
    Frame8 f(6, 4, true);
    Bytes map(rng() % 16), data(rng() % 200);
    for (uint8_t &b : map) b = static_cast<uint8_t>(rng());
    for (uint8_t &b : data) b = static_cast<uint8_t>(rng());
    f.Decode(map, data, rng() % 7, rng() % 5, rng() % 8, rng() % 5);
  }
}

}  // namespace
}  // namespace jex::testing

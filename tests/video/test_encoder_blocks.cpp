// The 8-bit block encoder, checked by decoding its output with the engine's
// own DecodeBlocks8: every record must rebuild the target exactly, and each
// coding must be the one chosen for a block made for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "block_encoder.h"
#include "blocks8.h"
#include "engine_state.h"

namespace jex {
namespace {

using encoder::BlockKind;
using encoder::EncodedBlocks;
using encoder::EncodeRequest;
using encoder::EncodeStats;
using Pixels = std::vector<uint8_t>;

// A picture of w x h pixels and the buffers a record is decoded with.
struct Scene {
  uint32_t width = 0, height = 0;
  Pixels target, current, other;
  bool current_known = true, other_known = true;

  Scene(uint32_t w, uint32_t h, uint8_t fill = 0)
      : width(w), height(h), target(w * h, fill), current(w * h, fill), other(w * h, fill) {}

  uint8_t &at(Pixels &p, uint32_t x, uint32_t y) { return p[y * width + x]; }

  EncodeRequest Request(uint32_t x = 0, uint32_t y = 0, uint32_t w = 0, uint32_t h = 0) const {
    EncodeRequest r;
    r.width = width;
    r.height = height;
    r.target = target.data();
    r.current = current_known ? current.data() : nullptr;
    r.other = other_known ? other.data() : nullptr;
    r.x = x;
    r.y = y;
    r.w = w != 0 ? w : width / 8;
    r.h = h != 0 ? h : height / 8;
    return r;
  }
};

// Decodes a record into copies of the scene's buffers; an unknown buffer
// is replaced by `poison`, so a record that reads it shows.
Pixels Decode(const Scene &s, const EncodeRequest &r, const EncodedBlocks &coded,
              uint8_t poison = 0xA5) {
  Pixels current = s.current_known ? s.current : Pixels(s.current.size(), poison);
  Pixels other = s.other_known ? s.other : Pixels(s.other.size(), poison ^ 0x5A);
  VideoState video;
  video.current_pixels = current.data();
  video.other_pixels = other.data();
  video.width_blocks = static_cast<uint8_t>(s.width / 8);
  video.height_blocks = static_cast<uint8_t>(s.height / 8);
  video.interleave = 1;
  video.row_width = s.width;
  video.buffer_rows = s.height;
  BuildRowOffsetTable(video);
  const bool ok = DecodeBlocks8(
      video, Span{coded.map.data(), static_cast<uint32_t>(coded.map.size())},
      Span{coded.data.data(), static_cast<uint32_t>(coded.data.size())}, r.x, r.y, r.w, r.h);
  EXPECT_TRUE(ok);
  return current;
}

// The decoded picture: the target inside the rectangle, the current buffer
// (as it was) outside it.
void ExpectRoundTrip(const Scene &s, const EncodeRequest &r, const EncodedBlocks &coded) {
  for (uint8_t poison : {0xA5, 0x3C}) {
    const Pixels decoded = Decode(s, r, coded, poison);
    for (uint32_t y = 0; y < s.height; ++y) {
      for (uint32_t x = 0; x < s.width; ++x) {
        const bool inside = x / 8 >= r.x && x / 8 < r.x + r.w && y / 8 >= r.y && y / 8 < r.y + r.h;
        if (!inside && !s.current_known) continue;
        const uint8_t want = inside ? s.target[y * s.width + x] : s.current[y * s.width + x];
        ASSERT_EQ(decoded[y * s.width + x], want) << "pixel " << x << ", " << y;
      }
    }
  }
}

EncodedBlocks EncodeAndCheck(const Scene &s, const EncodeRequest &r, EncodeStats *stats = nullptr) {
  const EncodedBlocks coded = EncodeBlocks8(r, stats);
  ExpectRoundTrip(s, r, coded);
  return coded;
}

// Pixels of an 8 x 8 block written as eight rows of eight characters; each
// character is a colour: '0' to '9' and 'a' to 'z' stand for 10 + their
// index times 3 (so colours spread over the byte), '.' for 0.
void PutBlock(Pixels &p, uint32_t width, uint32_t bx, uint32_t by, const char *rows) {
  for (int i = 0; i < 64; ++i) {
    const char ch = rows[i];
    const uint8_t v =
        ch == '.' ? 0 : static_cast<uint8_t>(10 + 3 * (ch <= '9' ? ch - '0' : ch - 'a' + 10));
    p[(by * 8 + i / 8) * width + bx * 8 + i % 8] = v;
  }
}

// Diagonals of eight colours: every quadrant holds seven.
constexpr const char *kSevenColourQuadrants =
    "12345678"
    "23456781"
    "34567812"
    "45678123"
    "56781234"
    "67812345"
    "78123456"
    "81234567";

struct PatternCase {
  const char *name;
  BlockKind kind;
  size_t bytes;  // video data of the block
  const char *rows;
};

// One block made for each pattern coding: the cheapest exact coding of it
// is the one named.
const PatternCase kPatternCases[] = {
    {"solid", BlockKind::kSolid, 1,
     "77777777"
     "77777777"
     "77777777"
     "77777777"
     "77777777"
     "77777777"
     "77777777"
     "77777777"},
    {"checker", BlockKind::kChecker, 2,
     "12121212"
     "21212121"
     "12121212"
     "21212121"
     "12121212"
     "21212121"
     "12121212"
     "21212121"},
    {"quadrants", BlockKind::kQuadrants, 4,
     "11112222"
     "11112222"
     "11112222"
     "11112222"
     "33334444"
     "33334444"
     "33334444"
     "33334444"},
    {"7 cells", BlockKind::kTwoColourCells, 4,
     "11221122"
     "11221122"
     "22112211"
     "22112211"
     "11111122"
     "11111122"
     "22222211"
     "22222211"},
    {"9 cells", BlockKind::kFourColourCells, 8,
     "11223344"
     "11223344"
     "22334411"
     "22334411"
     "33441122"
     "33441122"
     "44112233"
     "44112233"},
    {"7 pixels", BlockKind::kTwoColourPixels, 10,
     "12111111"
     "11211111"
     "11121111"
     "11112111"
     "11111211"
     "11111121"
     "11111112"
     "21111111"},
    {"8 sides", BlockKind::kTwoColourSides, 12,
     "12113434"
     "21113443"
     "11213344"
     "12123434"
     "21113443"
     "11213344"
     "12123434"
     "21113443"},
    {"8 levels", BlockKind::kTwoColourLevels, 12,
     "12112112"
     "21121121"
     "11211211"
     "12112112"
     "34433443"
     "43344334"
     "34343434"
     "33443344"},
    {"9 wide", BlockKind::kFourColourWide, 12,
     "11223344"
     "22334411"
     "33441122"
     "44112233"
     "11223344"
     "22334411"
     "33441122"
     "44112233"},
    {"9 tall", BlockKind::kFourColourTall, 12,
     "12341234"
     "12341234"
     "23412341"
     "23412341"
     "34123412"
     "34123412"
     "41234123"
     "41234123"},
    {"8 quadrants", BlockKind::kTwoColourQuadrants, 16,
     "12123434"
     "21214343"
     "12123434"
     "21214343"
     "56567878"
     "65658787"
     "56567878"
     "65658787"},
    {"12 cells", BlockKind::kCells, 16,
     "11223344"
     "11223344"
     "55667788"
     "55667788"
     "11223344"
     "11223344"
     "55667788"
     "55667788"},
    {"9 pixels", BlockKind::kFourColourPixels, 20,
     "12341234"
     "23412341"
     "34123412"
     "41234123"
     "12341234"
     "23412341"
     "34123412"
     "41234123"},
    {"10 sides", BlockKind::kFourColourSides, 24,
     "12345678"
     "23416785"
     "34127856"
     "41238567"
     "12345678"
     "23416785"
     "34127856"
     "41238567"},
    {"10 levels", BlockKind::kFourColourLevels, 24,
     "12341234"
     "23412341"
     "34123412"
     "41234123"
     "56785678"
     "67856785"
     "78567856"
     "85678567"},
    {"10 quadrants", BlockKind::kFourColourQuadrants, 32,
     "12342345"
     "23413452"
     "34124523"
     "41235234"
     "34564567"
     "45635674"
     "56346745"
     "63457456"},
    {"raw", BlockKind::kRaw, 64, kSevenColourQuadrants},
    // Colour 0 alone in a half that needs A > B, and equal colours in the
    // first quadrant, which must take the "<=" branch.
    {"8 sides, half of colour 0", BlockKind::kTwoColourSides, 12,
     "....3434"
     "....3443"
     "....3344"
     "....3434"
     "....3443"
     "....3344"
     "....3434"
     "....3443"},
    {"8 quadrants, one colour first", BlockKind::kTwoColourQuadrants, 16,
     "11113434"
     "11114343"
     "11113434"
     "11114343"
     "56567878"
     "65658787"
     "56567878"
     "65658787"},
    {"9 tall, three colours", BlockKind::kFourColourTall, 12,
     "12.12.12"
     "12.12.12"
     "2.12.12."
     "2.12.12."
     ".12.12.1"
     ".12.12.1"
     "12.12.12"
     "12.12.12"},
};

class PatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PatternTest, BlockTakesItsCoding) {
  const PatternCase &c = GetParam();
  // Block 0 holds the pattern, block 1 a colour of its own.
  Scene s(16, 8);
  s.current_known = s.other_known = false;
  PutBlock(s.target, 16, 0, 0, c.rows);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 8; x < 16; ++x) s.at(s.target, x, y) = 250;
  }
  EncodeStats stats;
  const EncodedBlocks coded = EncodeAndCheck(s, s.Request(), &stats);
  EXPECT_EQ(stats.Blocks(c.kind), c.kind == BlockKind::kSolid ? 2u : 1u);
  ASSERT_EQ(coded.map.size(), 1u);
  EXPECT_EQ(coded.map[0], encoder::EncodingOf(c.kind) | (14u << 4));
  EXPECT_EQ(coded.data.size(), c.bytes + 1);
}

INSTANTIATE_TEST_SUITE_P(EveryPattern, PatternTest, ::testing::ValuesIn(kPatternCases),
                         [](const ::testing::TestParamInfo<PatternCase> &info) {
                           std::string name = info.param.name;
                           for (char &ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// Colours a block with bytes taken from a seeded generator, in a pattern
// too rich for anything but motion or raw pixels.
void PutNoise(Pixels &p, uint32_t width, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h,
              uint32_t seed) {
  std::mt19937 rng(seed);
  for (uint32_t y = y0; y < y0 + h; ++y) {
    for (uint32_t x = x0; x < x0 + w; ++x) p[y * width + x] = static_cast<uint8_t>(rng());
  }
}

TEST(BlockEncoderTest, MotionCodingsFindTheirSources) {
  // 6 x 4 blocks; the block under test is (2, 1), at pixels (16, 8).
  struct Case {
    const char *name;
    BlockKind kind;
    uint8_t byte0;          // first video-data byte of the block
    Pixels Scene::*source;  // where the block's pixels are found
    int x, y;
  };
  const Case cases[] = {
      {"copy from the other buffer", BlockKind::kCopyOther, 0, &Scene::other, 16, 8},
      {"unchanged", BlockKind::kUnchanged, 0, &Scene::current, 16, 8},
      {"encoding 2, 12 pixels right", BlockKind::kMotionAhead, 4, &Scene::current, 28, 8},
      {"encoding 3, 8 pixels left", BlockKind::kMotionBehind, 0, &Scene::target, 8, 8},
      {"encoding 4, (3, -2)", BlockKind::kMotionNear, 0x6B, &Scene::other, 19, 6},
      {"encoding 5, (-13, 9)", BlockKind::kMotionFar, 0xF3, &Scene::other, 3, 17},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Scene s(48, 32);
    PutNoise(s.target, 48, 0, 0, 48, 32, 1);
    PutNoise(s.current, 48, 0, 0, 48, 32, 2);
    PutNoise(s.other, 48, 0, 0, 48, 32, 3);
    Pixels block(64);
    PutNoise(block, 8, 0, 0, 8, 8, 4);
    auto put = [&](Pixels &p, int x, int y) {
      for (int r = 0; r < 8; ++r) {
        for (int k = 0; k < 8; ++k) p[(y + r) * 48 + x + k] = block[r * 8 + k];
      }
    };
    put(s.target, 16, 8);
    put(s.*c.source, c.x, c.y);
    EncodeStats stats;
    const EncodedBlocks coded = EncodeAndCheck(s, s.Request(), &stats);
    EXPECT_EQ(stats.Blocks(c.kind), 1u);
    // The block is the 9th of the record, the left one of the 5th pair; the
    // block after it is raw.
    ASSERT_GT(coded.map.size(), 4u);
    EXPECT_EQ(coded.map[4], encoder::EncodingOf(c.kind) | (11u << 4));
    if (encoder::EncodingOf(c.kind) >= 2) {
      // Blocks 0 to 7 are raw, 64 bytes each.
      const size_t offset = 8 * 64;
      ASSERT_GT(coded.data.size(), offset);
      EXPECT_EQ(coded.data[offset], c.byte0);
      if (c.kind == BlockKind::kMotionFar) {
        EXPECT_EQ(coded.data[offset + 1], 9);
      }
    }
  }
}

TEST(BlockEncoderTest, UnknownBuffersAreNeverRead) {
  // The same block repeated everywhere: with the buffers unknown only
  // encoding 3 may copy, from blocks this record has already written.
  Scene s(32, 16);
  s.current_known = s.other_known = false;
  for (uint32_t by = 0; by < 2; ++by) {
    for (uint32_t bx = 0; bx < 4; ++bx) {
      PutBlock(s.target, 32, bx, by, kSevenColourQuadrants);
    }
  }
  EncodeStats stats;
  EncodeAndCheck(s, s.Request(), &stats);
  EXPECT_EQ(stats.Blocks(BlockKind::kRaw), 1u);
  EXPECT_EQ(stats.Blocks(BlockKind::kMotionBehind), 7u);
}

TEST(BlockEncoderTest, SkipRunsCoverUnchangedPairsAcrossRows) {
  // 10 x 4 blocks = 20 pairs, all unchanged but pair 2 (blocks 4 and 5).
  Scene s(80, 32);
  PutNoise(s.target, 80, 0, 0, 80, 32, 9);
  s.current = s.target;
  s.at(s.target, 4 * 8, 0) ^= 1;
  EncodeStats stats;
  const EncodedBlocks coded = EncodeAndCheck(s, s.Request(), &stats);
  // Two pairs as one run, the changed pair (raw + unchanged), then 17 pairs
  // in one run.
  EXPECT_EQ(coded.map, (encoder::Bytes{0x06, 0x1B, 0xF6}));
  EXPECT_EQ(stats.skip_runs, 2u);
  EXPECT_EQ(stats.Blocks(BlockKind::kSkipped), 38u);
  EXPECT_EQ(stats.Blocks(BlockKind::kUnchanged), 1u);
}

TEST(BlockEncoderTest, LongRunsSplitWithoutALonePair) {
  struct Case {
    uint32_t pairs;
    encoder::Bytes map;
  };
  const Case cases[] = {
      {1, {0x11}},        {2, {0x06}},        {17, {0xF6}},
      {18, {0xE6, 0x06}}, {19, {0xF6, 0x06}}, {36, {0xF6, 0xF6, 0x06}},
  };
  for (const Case &c : cases) {
    Scene s(16 * c.pairs, 8, 42);
    const EncodedBlocks coded = EncodeAndCheck(s, s.Request());
    EXPECT_EQ(coded.map, c.map) << c.pairs << " pairs";
    EXPECT_TRUE(coded.data.empty());
  }
}

TEST(BlockEncoderTest, KnownBytesOfTheSampleMovie) {
  // Blocks whose coding is known byte for byte: quadrants 3, 1, 1, 0; two
  // colours 0x2E, 0x01 in 2 x 2 cells; a diagonal of colour 0x14 on 1.
  Scene s(24, 8);
  s.current_known = s.other_known = false;
  const uint8_t cells[4][4] = {{0x2E, 0x2E, 0x01, 0x01},
                               {0x01, 0x2E, 0x2E, 0x01},
                               {0x01, 0x01, 0x2E, 0x2E},
                               {0x01, 0x01, 0x01, 0x2E}};
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      s.at(s.target, x, y) = (y < 4) ? (x < 4 ? 3 : 1) : (x < 4 ? 1 : 0);
      s.at(s.target, 8 + x, y) = cells[y / 2][x / 2];
      s.at(s.target, 16 + x, y) = (x >= y && x <= y + 2) ? 0x14 : 0x01;
    }
  }
  // Rectangle of the first two blocks, then of the third and a neighbour.
  const EncodedBlocks first = EncodeAndCheck(s, s.Request(0, 0, 2, 1));
  EXPECT_EQ(first.map, (encoder::Bytes{0x7D}));
  EXPECT_EQ(first.data, (encoder::Bytes{0x03, 0x01, 0x01, 0x00, 0x2E, 0x01, 0x9C, 0x73}));
  const EncodedBlocks third = EncodeAndCheck(s, s.Request(1, 0, 2, 1));
  EXPECT_EQ(third.map, (encoder::Bytes{0x77}));
  const encoder::Bytes diagonal{0x01, 0x14, 0x07, 0x0E, 0x1C, 0x38, 0x70, 0xE0, 0xC0, 0x80};
  EXPECT_TRUE(std::equal(diagonal.begin(), diagonal.end(), third.data.end() - 10));
}

// Random pictures built from moved, repeated and painted pieces of the
// buffers, in random rectangles, with buffers known or not: every record
// rebuilds its target exactly.
TEST(BlockEncoderTest, RandomPicturesRoundTrip) {
  std::mt19937 rng(20240611);
  EncodeStats total;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const uint32_t wb = 2 * (1 + rng() % 6), hb = 1 + rng() % 8;
    Scene s(wb * 8, hb * 8);
    const uint32_t width = s.width;
    PutNoise(s.current, width, 0, 0, width, s.height, rng());
    // Few colours, so the pattern codings get their turn.
    for (uint8_t &v : s.current) v = static_cast<uint8_t>(v % (2 + round % 7) * 37);
    s.other = s.current;
    for (uint32_t i = 0; i < s.other.size(); i += 1 + rng() % 5) s.other[i] ^= 0x40;
    for (uint32_t by = 0; by < hb; ++by) {
      for (uint32_t bx = 0; bx < wb; ++bx) {
        const int dx = static_cast<int>(rng() % 33) - 16, dy = static_cast<int>(rng() % 33) - 16;
        const uint32_t pick = rng() % 5;
        for (uint32_t r = 0; r < 8; ++r) {
          for (uint32_t c = 0; c < 8; ++c) {
            const int x = static_cast<int>(bx * 8 + c), y = static_cast<int>(by * 8 + r);
            const int sx = std::clamp(x + dx, 0, static_cast<int>(width) - 1);
            const int sy = std::clamp(y + dy, 0, static_cast<int>(s.height) - 1);
            uint8_t v = 0;
            switch (pick) {
              case 0:
                v = s.current[y * width + x];
                break;
              case 1:
                v = s.other[sy * width + sx];
                break;
              case 2:
                v = s.current[sy * width + sx];
                break;
              case 3:
                v = static_cast<uint8_t>(((r / 2) ^ (c / 4)) * 17 + bx);
                break;
              default:
                v = static_cast<uint8_t>(rng() % 3 * 101);
                break;
            }
            s.target[y * width + x] = v;
          }
        }
      }
    }
    s.current_known = round % 4 != 1;
    s.other_known = round % 4 != 2;
    const uint32_t w = 2 * (1 + rng() % (wb / 2)), h = 1 + rng() % hb;
    const uint32_t x = rng() % (wb - w + 1), y = rng() % (hb - h + 1);
    EncodeAndCheck(s, s.Request(x, y, w, h), &total);
  }
  // The rounds reach most codings; the exact mix depends on the data.
  uint32_t used = 0;
  for (uint64_t n : total.blocks) used += n != 0;
  EXPECT_GE(used, 15u);
}

TEST(BlockEncoderTest, RejectsInvalidGeometry) {
  Scene s(32, 16);
  const EncodeRequest good = s.Request();
  auto with = [&](auto change) {
    EncodeRequest r = good;
    change(r);
    return r;
  };
  EXPECT_THROW(EncodeBlocks8(with([](EncodeRequest &r) { r.w = 3; })), std::invalid_argument);
  EXPECT_THROW(EncodeBlocks8(with([](EncodeRequest &r) { r.h = 0; })), std::invalid_argument);
  EXPECT_THROW(EncodeBlocks8(with([](EncodeRequest &r) { r.x = 2; })), std::invalid_argument);
  EXPECT_THROW(EncodeBlocks8(with([](EncodeRequest &r) { r.y = 1; })), std::invalid_argument);
  EXPECT_THROW(EncodeBlocks8(with([](EncodeRequest &r) { r.width = 30; })), std::invalid_argument);
  EXPECT_THROW(EncodeBlocks8(with([](EncodeRequest &r) { r.target = nullptr; })),
               std::invalid_argument);
}

}  // namespace
}  // namespace jex

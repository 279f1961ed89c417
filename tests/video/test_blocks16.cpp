// Tests of the 16-bit block decoder: the two streams, the variants chosen by
// bit 15 and the colours it clears, the bytes every variant takes, copies
// that overlap their own block, random records against a plain decoder,
// and refusal of damaged records without a byte touched outside the
// buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "blocks16.h"
#include "blocks8.h"
#include "guarded_video.h"

namespace jex::testing {
namespace {

using Words = std::vector<uint16_t>;

// Appends each word low byte first, so 0x1234 becomes 0x34, 0x12. Bit 15, the flag bit, therefore
// lands in the top bit of a word's second byte.
void PutWords(Bytes &out, std::initializer_list<uint16_t> words) {
  for (uint16_t w : words) {
    out.push_back(static_cast<uint8_t>(w));
    out.push_back(static_cast<uint8_t>(w >> 8));
  }
}

// Video data: the motion stream offset, the main stream, the motion stream.
Bytes Stream(const Bytes &main, const Bytes &motion = {}) {
  Bytes data;
  // The offset counts from the start of the data and includes its own two bytes, so three main
  // bytes give 5 and two empty streams give just 02 00. It is a 16-bit field, so main must stay
  // below 65534 bytes for the motion stream to be found.
  PutWords(data, {static_cast<uint16_t>(2 + main.size())});
  data.insert(data.end(), main.begin(), main.end());
  data.insert(data.end(), motion.begin(), motion.end());
  return data;
}

// High-colour buffers of wb x hb blocks.
struct Frame16 : GuardedVideo {
  // A block is 8 pixels of two bytes across and 8 rows down, hence 16 bytes by 8 rows for each
  // one.
  Frame16(uint32_t wb, uint32_t hb) : GuardedVideo(wb * 16, hb * 8, true) {}

  // The rectangle is given in blocks, not pixels or bytes. The map holds two blocks to a byte, w /
  // 2 bytes for each row of blocks.
  bool Decode(const Bytes &map, const Bytes &data, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    const ExactBytes m(map), d(data);
    return Run([&](VideoState &v) { return DecodeBlocks16(v, m.span(), d.span(), x, y, w, h); });
  }

  // rw() is in bytes while px counts pixels, so only the column is doubled.
  uint16_t Px(size_t px, size_t row) { return LoadU16(current() + row * rw() + 2 * px); }
  uint16_t OtherPx(size_t px, size_t row) { return LoadU16(other() + row * rw() + 2 * px); }
  // Row r of block (bx, by), eight words.
  Words Row(uint32_t bx, uint32_t by, uint32_t r) {
    Words row;
    for (uint32_t i = 0; i < 8; ++i) row.push_back(Px(bx * 8 + i, by * 8 + r));
    return row;
  }
  // Joins the rows top to bottom into 64 words, the same length Fill gives by default, so a
  // painted block can be compared in one step.
  Words Block(uint32_t bx, uint32_t by) {
    Words block;
    for (uint32_t r = 0; r < 8; ++r) {
      const Words row = Row(bx, by, r);
      block.insert(block.end(), row.begin(), row.end());
    }
    return block;
  }
};

Words Fill(uint16_t word, size_t n = 64) { return Words(n, word); }

TEST(Blocks16, UnchangedCodesReadNothingAfterTheMotionOffset) {
  Frame16 f(6, 4);
  f.PatternCurrent();
  // The whole buffer is kept, not just the rectangle, so a write to a neighbouring block would
  // show as well.
  const Bytes before = f.CurrentBytes();
  // Codes 1 and 15 in both nibbles; the data is the offset field alone.
  ASSERT_TRUE(f.Decode({0x11, 0xF1, 0x1F, 0xFF}, Stream({}), 1, 1, 4, 2));
  EXPECT_EQ(f.CurrentBytes(), before);
  // Horizontal values of the recorded rectangle are bytes and vertical ones are rows: block column
  // 1 is 1 * 16 = 16 and block row 1 is 1 * 8 = 8; likewise 4 blocks across give 64 and 2 down
  // give 16.
  EXPECT_EQ(f.video.rect_x, 16u);
  EXPECT_EQ(f.video.rect_y, 8u);
  EXPECT_EQ(f.video.rect_w, 64u);
  EXPECT_EQ(f.video.rect_h, 16u);
}

TEST(Blocks16, StreamsAdvanceIndependently) {
  // A row coded 2, 14, 3, 1: motion byte, colour word, motion byte.
  Frame16 f(4, 2);
  f.PatternCurrent();
  // Block 1 is saved before decoding because the same record paints it over after block 0 has
  // copied it.
  const Words right = f.Block(1, 0);
  Bytes main;
  PutWords(main, {0x1234});
  // Encoding 2 with byte 0 copies the next block, still as it was;
  // encoding 3 with byte 0 copies the block just painted.
  ASSERT_TRUE(f.Decode({0xE2, 0x13}, Stream(main, {0, 0}), 0, 0, 4, 1));
  EXPECT_EQ(f.Block(0, 0), right);
  EXPECT_EQ(f.Block(1, 0), Fill(0x1234));
  EXPECT_EQ(f.Block(2, 0), Fill(0x1234));

  // The main stream is bounded by the end of the data, not by the motion
  // stream offset: here both start at byte 2.
  Bytes overlapping;
  // The bytes are 02 00 21 43. The offset is 2, so encoding 14 finds its word at the very place
  // where the motion stream starts as well.
  PutWords(overlapping, {2, 0x4321});
  ASSERT_TRUE(f.Decode({0x1E}, overlapping, 0, 1, 2, 1));
  EXPECT_EQ(f.Block(0, 1), Fill(0x4321));
}

TEST(Blocks16, Encoding7FlagChoosesTheVariantAndClearsItsColours) {
  Frame16 f(2, 1);
  // A = 0x8000: 2 x 2 cells, A drawn as 0x0000 and B without bit 15. Grid
  // 0x0001, 0x0000: only the top-left cell takes B.
  Bytes main;
  PutWords(main, {0x8000, 0xFFFF});
  main.insert(main.end(), {0x01, 0x00});
  PutWords(main, {0x0BAD});  // the next block's colour
  // The low nibble is the left block, so 0xE7 is encoding 7 followed by 14. The second block shows
  // how many bytes the first one took: with any count but 6 it would not be painted 0x0BAD.
  ASSERT_TRUE(f.Decode({0xE7}, Stream(main), 0, 0, 2, 1));
  EXPECT_EQ(f.Row(0, 0, 0), (Words{0x7FFF, 0x7FFF, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(f.Row(0, 0, 1), (Words{0x7FFF, 0x7FFF, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(f.Row(0, 0, 2), Fill(0, 8));
  EXPECT_EQ(f.Block(1, 0), Fill(0x0BAD)) << "6 bytes taken";

  // A = 0x7FFF, B = 0xFFFF: one bit per pixel, B written as stored.
  main.clear();
  PutWords(main, {0x7FFF, 0xFFFF});
  // One byte per row, lowest bit leftmost: 0x0F gives B to the four left pixels and 0xF0 to the
  // four right ones.
  main.insert(main.end(), {0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0});
  PutWords(main, {0x0BAD});
  ASSERT_TRUE(f.Decode({0xE7}, Stream(main), 0, 0, 2, 1));
  EXPECT_EQ(f.Row(0, 0, 0),
            (Words{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF}));
  EXPECT_EQ(f.Row(0, 0, 1),
            (Words{0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}));
  EXPECT_EQ(f.Block(1, 0), Fill(0x0BAD)) << "12 bytes taken";
}

TEST(Blocks16, Encoding8HalvesKeepTheUnflaggedHalfAsStored) {
  Frame16 f(2, 1);
  Bytes main;
  // Left half: A = 0x8001 (flag), B = 0x8004; right half: A = 0x0001, B =
  // 0x8003. Left rows: upper row A, lower row B; right rows the reverse.
  PutWords(main, {0x8001, 0x8004});
  // Each byte covers two rows of the half, the upper one in its low nibble. 0xF0 therefore draws
  // four pixels of A above four of B.
  main.insert(main.end(), {0xF0, 0xF0, 0xF0, 0xF0});
  // The second half's A has no bit 15, which selects the left/right split. Its B, 0x8003, must
  // come out with bit 15 still set, since clearing applies only to the half whose A carries the
  // flag.
  PutWords(main, {0x0001, 0x8003});
  main.insert(main.end(), {0x0F, 0x0F, 0x0F, 0x0F});
  ASSERT_TRUE(f.Decode({0x18}, Stream(main), 0, 0, 2, 1));
  for (uint32_t r = 0; r < 8; r += 2) {
    EXPECT_EQ(f.Row(0, 0, r), (Words{1, 1, 1, 1, 0x8003, 0x8003, 0x8003, 0x8003})) << r;
    EXPECT_EQ(f.Row(0, 0, r + 1), (Words{4, 4, 4, 4, 1, 1, 1, 1})) << r;
  }
  // Both flags: top and bottom halves, all four colours cleared.
  main.clear();
  PutWords(main, {0x8001, 0x8002});
  // With top and bottom halves a byte is one full row of eight pixels, so 0x00 and 0xFF give whole
  // rows of A and B in turn.
  main.insert(main.end(), {0x00, 0xFF, 0x00, 0xFF});
  PutWords(main, {0x8003, 0xFFFF});
  main.insert(main.end(), {0x0F, 0x0F, 0x0F, 0x0F});
  ASSERT_TRUE(f.Decode({0x18}, Stream(main), 0, 0, 2, 1));
  EXPECT_EQ(f.Row(0, 0, 0), Fill(1, 8));
  EXPECT_EQ(f.Row(0, 0, 1), Fill(2, 8));
  EXPECT_EQ(f.Row(0, 0, 4), (Words{0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 3, 3, 3, 3}));
}

TEST(Blocks16, EveryVariantTakesItsBytes) {
  // A flag on the second half alone must not change the size: for encoding 8 the word at byte 8,
  // and for encoding 10 the word at byte 16, counts only when word 0 is flagged too. The quadrant
  // cases set just that later word and still expect the full 24 and 48 bytes.
  struct Case {
    const char *name;
    unsigned encoding;
    std::vector<std::pair<size_t, uint16_t>> words;  // flag words at byte offsets
    size_t bytes;
  };
  const Case cases[] = {
      {"7 rows", 7, {}, 12},
      {"7 cells", 7, {{0, 0x8000}}, 6},
      {"8 quadrants", 8, {{8, 0x8000}}, 24},
      {"8 left/right", 8, {{0, 0x8000}}, 16},
      {"8 top/bottom", 8, {{0, 0x8000}, {8, 0x8000}}, 16},
      {"9 pixels", 9, {}, 24},
      {"9 cells", 9, {{4, 0x8000}}, 12},
      {"9 pairs", 9, {{0, 0x8000}}, 16},
      {"9 row pairs", 9, {{0, 0x8000}, {4, 0x8000}}, 16},
      {"10 quadrants", 10, {{16, 0x8000}}, 48},
      {"10 left/right", 10, {{0, 0x8000}}, 32},
      {"10 top/bottom", 10, {{0, 0x8000}, {16, 0x8000}}, 32},
      {"11", 11, {}, 128},
      {"12", 12, {}, 32},
      {"13", 13, {}, 8},
      {"14", 14, {}, 2},
      {"5", 5, {}, 2},
      {"6", 6, {}, 2},
      {"4 reads the motion stream", 4, {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Frame16 f(4, 4);
    // Zero words carry no flag, so only the listed words choose the variant, and zero bytes serve
    // encodings 5 and 6 as the vector (0, 0).
    Bytes main(c.bytes, 0);
    for (const auto &w : c.words) {
      main[w.first] = static_cast<uint8_t>(w.second);
      main[w.first + 1] = static_cast<uint8_t>(w.second >> 8);
    }
    // A marker for the next block, coded 14. If the variant took too few bytes, that block would
    // be painted from the filler before it; if too many, the word would be passed over.
    PutWords(main, {0x0BAD});
    // The block sits at (1, 1), so that zero vectors stay inside.
    ASSERT_TRUE(
        f.Decode({static_cast<uint8_t>(0xE0 | c.encoding)}, Stream(main, {0x88}), 1, 1, 2, 1));
    EXPECT_EQ(f.Block(2, 1), Fill(0x0BAD));
  }
}

TEST(Blocks16, Encoding6CopiesOverlappingSourcesUnitByUnit) {
  Frame16 f(3, 3);
  // The frame has 24 x 24 = 576 pixels, so the words run from 1 to 575 * 7 + 1 = 4026 without
  // repeating. A pixel copied from the wrong place cannot match by chance.
  for (size_t i = 0; i < f.size() / 2; ++i) {
    const uint16_t word = static_cast<uint16_t>(i * 7 + 1);
    f.current()[2 * i] = static_cast<uint8_t>(word);
    f.current()[2 * i + 1] = static_cast<uint8_t>(word >> 8);
  }
  const Bytes original = f.CurrentBytes();
  // (0, 0): the block copies itself.
  ASSERT_TRUE(f.Decode({0x16}, Stream({0x00, 0x00}), 1, 1, 2, 1));
  EXPECT_EQ(f.CurrentBytes(), original);

  // (0, -1): every row becomes the buffer row just above the block.
  const Words above = f.Row(1, 0, 7);
  ASSERT_TRUE(f.Decode({0x16}, Stream({0x00, 0xFF}), 1, 1, 2, 1));
  for (uint32_t r = 0; r < 8; ++r) EXPECT_EQ(f.Row(1, 1, r), above) << r;

  // (-1, 0): p(-1) p0 p1 ... p7 becomes p(-1) p0 p0 p2 p2 p4 p4 p6.
  std::memcpy(f.current(), original.data(), original.size());
  // Two pixels are read together and then written. The first unit puts p(-1) p0 at columns 0 and
  // 1; the next reads columns 1 and 2, now p0 and the untouched p2, and so on.
  ASSERT_TRUE(f.Decode({0x61}, Stream({0xFF, 0x00}), 0, 1, 2, 1));
  for (uint32_t r = 0; r < 8; ++r) {
    const size_t row = 8 + r;
    auto p = [&](int i) { return LoadU16(original.data() + row * f.rw() + 2 * (8 + i)); };
    EXPECT_EQ(f.Row(1, 1, r), (Words{p(-1), p(0), p(0), p(2), p(2), p(4), p(4), p(6)})) << r;
  }
}

// A plain reading of the decoder: pixel by pixel, no tables, for records
// whose streams and sources are known to be sufficient.
struct Plain16 {
  // Both are counted in 16-bit pixels, not bytes, so indexes here need no doubling.
  size_t width, height;  // pixels, rows
  Words cur, oth;

  // For encodings 2, 3 and 6 `from` is cur itself. It has to stay a reference: with a separate
  // copy, an overlapping source would not show the pixels already written.
  void Copy(const Words &from, size_t px, size_t row, int dx, int dy) {
    const int64_t dst = static_cast<int64_t>(row * width + px);
    // The source is a plain linear index, so a vector may run past the left or right edge into the
    // neighbouring row. Only the ends of the buffer limit it, and at() throws beyond them.
    const int64_t src = dst + int64_t{dy} * static_cast<int64_t>(width) + dx;
    for (int64_t r = 0; r < 8; ++r) {
      for (int64_t u = 0; u < 8; u += 2) {
        const int64_t w = static_cast<int64_t>(width);
        // Both words are read before either is written. With a vector of (-1, 0), copying one
        // pixel at a time would smear p(-1) across the whole row instead.
        const uint16_t a = from.at(static_cast<size_t>(src + r * w + u));
        const uint16_t b = from.at(static_cast<size_t>(src + r * w + u + 1));
        cur.at(static_cast<size_t>(dst + r * w + u)) = a;
        cur.at(static_cast<size_t>(dst + r * w + u + 1)) = b;
      }
    }
  }

  void Decode(const Bytes &map, const Bytes &data, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    // The two positions move separately: main passes the offset field and advances by the size of
    // each block, while motion starts at the offset and advances by one byte for encodings 2, 3
    // and 4.
    size_t main = 2, motion = LoadU16(data.data());
    // byte and word are relative to the current block's first byte. A case must therefore finish
    // painting before it adds to main, or its pixels would be read from the next block.
    auto byte = [&](size_t i) { return data.at(main + i); };
    auto word = [&](size_t i) { return static_cast<uint16_t>(byte(i) | byte(i + 1) << 8); };
    auto bit = [](unsigned v, unsigned i) { return (v >> i) & 1u; };
    const uint16_t kF = 0x8000, kC = 0x7FFF;
    for (uint32_t by = 0; by < h; ++by) {
      for (uint32_t bx = 0; bx < w; ++bx) {
        // Even columns take the low nibble. With w = 4, block (3, 1) is in byte 1 * 2 + 1 = 3,
        // high nibble.
        const uint8_t m = map.at(by * (w / 2) + bx / 2);
        const unsigned code = (bx & 1) ? m >> 4 : m & 15;
        const size_t px = (x + bx) * 8, row = (y + by) * 8;
        // Calls pixel(column, row) for the 64 pixels of the block, both counted from its top left
        // corner.
        auto paint = [&](auto pixel) {
          for (unsigned r = 0; r < 8; ++r) {
            for (unsigned i = 0; i < 8; ++i) cur.at((row + r) * width + px + i) = pixel(i, r);
          }
        };
        switch (code) {
          case 0:
            Copy(oth, px, row, 0, 0);
            break;
          case 2:
          case 3: {
            const MotionVector v = kEncoding2Motion[data.at(motion++)];
            // Encoding 3 uses the same table with both signs turned, so byte 0 points one block
            // right for encoding 2 and one block left for encoding 3.
            Copy(cur, px, row, code == 2 ? v.dx : -v.dx, code == 2 ? v.dy : -v.dy);
            break;
          }
          case 4: {
            const MotionVector v = kEncoding4Motion[data.at(motion++)];
            Copy(oth, px, row, v.dx, v.dy);
            break;
          }
          case 5:
          case 6:
            // The bytes are signed, x first and then y, so 0xFF is -1.
            Copy(code == 5 ? oth : cur, px, row, static_cast<int8_t>(byte(0)),
                 static_cast<int8_t>(byte(1)));
            main += 2;
            break;
          case 7: {
            const bool cells = word(0) & kF;
            const uint16_t a = cells ? word(0) & kC : word(0), b = cells ? word(2) & kC : word(2);
            const unsigned grid = byte(4) | byte(5) << 8;
            paint([&](unsigned i, unsigned r) {
              // In the cell variant pixel (3, 2) uses grid bit 1 * 4 + 1 = 5; in the row variant
              // the same pixel uses bit 3 of the third row byte.
              const unsigned s = cells ? bit(grid, (r / 2) * 4 + i / 2) : bit(byte(4 + r), i);
              return s ? b : a;
            });
            main += cells ? 6 : 12;
            break;
          }
          case 8: {
            // The word at byte 8 is a flag only if word 0 is flagged. Otherwise it belongs to the
            // second quadrant, as an ordinary colour.
            const bool f1 = word(0) & kF, f2 = f1 && (word(8) & kF);
            paint([&](unsigned i, unsigned r) -> uint16_t {
              if (!f1) {
                // Quadrants run down the left side first, then down the right, six bytes each.
                // Pixel (5, 1) is in the third one: q = 6 * 2 = 12, bit 1 * 4 + 1 = 5.
                const size_t q = 6 * ((i / 4) * 2 + r / 4);
                const unsigned bits = byte(q + 4) | byte(q + 5) << 8;
                return bit(bits, (r % 4) * 4 + i % 4) ? word(q + 2) : word(q);
              }
              if (!f2) {
                const size_t q = 8 * (i / 4);
                // Only the left half loses bit 15. The right half's A has it clear already, or f2
                // would be set, and its B is drawn as stored.
                const uint16_t a = i < 4 ? word(q) & kC : word(q);
                const uint16_t b = i < 4 ? word(q + 2) & kC : word(q + 2);
                return bit(byte(q + 4 + r / 2), (r % 2) * 4 + i % 4) ? b : a;
              }
              const size_t q = 8 * (r / 4);
              return bit(byte(q + 4 + r % 4), i) ? word(q + 2) & kC : word(q) & kC;
            });
            main += f1 ? 16 : 24;
            break;
          }
          case 9: {
            const bool f0 = word(0) & kF, f2 = word(4) & kF;
            // Only the first and third colours can be flags and lose bit 15; the second and fourth
            // are drawn as stored whatever the variant.
            const uint16_t c[4] = {static_cast<uint16_t>(f0 ? word(0) & kC : word(0)), word(2),
                                   static_cast<uint16_t>(f2 ? word(4) & kC : word(4)), word(6)};
            paint([&](unsigned i, unsigned r) {
              unsigned field;
              if (!f0 && !f2) {
                // Two bits for each pixel, two bytes a row: 8 bytes of colours and 16 of fields
                // make 24.
                field = byte(8 + 2 * r + i / 4) >> (2 * (i % 4));
              } else if (!f0) {
                // One field for each 2 x 2 cell, one byte for two rows: 8 + 4 = 12 bytes.
                field = byte(8 + r / 2) >> (2 * (i / 2));
              } else if (!f2) {
                // One field for two pixels side by side, one byte a row: 8 + 8 = 16 bytes.
                field = byte(8 + r) >> (2 * (i / 2));
              } else {
                // One field for two pixels, one above the other, so two bytes serve a pair of
                // rows: again 16 bytes, but laid out differently from the side-by-side pairs.
                field = byte(8 + 2 * (r / 2) + i / 4) >> (2 * (i % 4));
              }
              return c[field & 3];
            });
            main += (!f0 && !f2) ? 24 : (!f0 ? 12 : 16);
            break;
          }
          case 10: {
            const bool f1 = word(0) & kF, f2 = f1 && (word(16) & kF);
            paint([&](unsigned i, unsigned r) -> uint16_t {
              size_t q;
              unsigned field;
              bool clear_first;
              if (!f1) {
                // Each quadrant has four colours and four row bytes, 12 in all, in the same order
                // as for encoding 8. Pixel (6, 5) gives q = 36 and reads byte 36 + 8 + 1 = 45
                // shifted right by 4.
                q = 12 * ((i / 4) * 2 + r / 4);
                field = byte(q + 8 + r % 4) >> (2 * (i % 4));
                clear_first = false;
              } else if (!f2) {
                q = 16 * (i / 4);
                field = byte(q + 8 + r) >> (2 * (i % 4));
                // Of the halves side by side only the left one starts with a flagged colour; with
                // top and bottom halves both do.
                clear_first = i < 4;
              } else {
                q = 16 * (r / 4);
                field = byte(q + 8 + 2 * (r % 4) + i / 4) >> (2 * (i % 4));
                clear_first = true;
              }
              field &= 3;
              const uint16_t colour = word(q + 2 * field);
              // Only the flag word itself, colour 0 of a half, is cleared. The other three keep
              // bit 15, unlike encoding 8, where both colours of a flagged half lose it.
              return field == 0 && clear_first ? colour & kC : colour;
            });
            main += f1 ? 32 : 48;
            break;
          }
          case 11:
            paint([&](unsigned i, unsigned r) { return word(2 * (8 * r + i)); });
            main += 128;
            break;
          case 12:
            paint([&](unsigned i, unsigned r) { return word(2 * ((r / 2) * 4 + i / 2)); });
            main += 32;
            break;
          case 13:
            // Four words for 4 x 4 cells, read across and then down: top left, top right, bottom
            // left, bottom right. The quadrants of encodings 8 and 10 go down first.
            paint([&](unsigned i, unsigned r) { return word(2 * ((r / 4) * 2 + i / 4)); });
            main += 8;
            break;
          case 14:
            paint([&](unsigned, unsigned) { return word(0); });
            main += 2;
            break;
          default:  // 1 and 15
            break;
        }
      }
    }
  }
};

// Main-stream bytes of a block coded `code` whose bytes start at b.
size_t MainBytes(unsigned code, const uint8_t *b) {
  // Words are stored low byte first, so bit 15 is the top bit of the byte at i + 1.
  auto flag = [b](size_t i) { return (b[i + 1] & 0x80) != 0; };
  switch (code) {
    case 5:
    case 6:
    case 14:
      return 2;
    case 7:
      return flag(0) ? 6 : 12;
    case 8:
      // The second flag is not looked at, as both kinds of halves take the same 16 bytes; the same
      // holds for the 32 of encoding 10.
      return flag(0) ? 16 : 24;
    case 9:
      // Word 0 is tested first because with it set the size is 16 whether or not the word at byte
      // 4 is flagged.
      return flag(0) ? 16 : flag(4) ? 12 : 24;
    case 10:
      return flag(0) ? 32 : 48;
    case 11:
      return 128;
    case 12:
      return 32;
    case 13:
      return 8;
    default:
      return 0;
  }
}

Words ToWords(const Bytes &bytes) {
  Words words(bytes.size() / 2);
  for (size_t i = 0; i < words.size(); ++i) words[i] = LoadU16(bytes.data() + 2 * i);
  return words;
}

TEST(Blocks16, MatchesAPlainDecoderOnRandomRecords) {
  constexpr uint32_t kWb = 8, kHb = 6;
  // A fixed seed makes the rounds repeat from run to run, so the round number in a failure message
  // is enough to find the record again.
  std::mt19937 rng(1616);
  auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  for (int round = 0; round < 300; ++round) {
    Frame16 f(kWb, kHb);
    f.PatternCurrent();
    // The width is even, from 2 to 8, because a map byte holds two blocks. The position is then
    // drawn from what is left, so the rectangle always fits the frame.
    const uint32_t w = 2 * (1 + pick(kWb / 2)), h = 1 + pick(kHb);
    const uint32_t x = pick(kWb - w + 1), y = pick(kHb - h + 1);
    // The plain decoder gets its copies of both buffers before the real one runs, so the two start
    // from the same pixels.
    Plain16 plain{kWb * 8, kHb * 8, ToWords(f.CurrentBytes()), ToWords(f.OtherBytes())};

    auto fits = [&](size_t px, size_t row, int dx, int dy) {
      const int64_t src = static_cast<int64_t>(row * plain.width + px) +
                          int64_t{dy} * static_cast<int64_t>(plain.width) + dx;
      // Accepts a source by its first and last pixel only, so one that wraps around a row edge is
      // still tried. For the bottom left block, row 40 of a 64 x 48 frame, dx = 56 just fits: 2560
      // + 56 + 448 + 8 = 3072.
      return src >= 0 && static_cast<size_t>(src) + 7 * plain.width + 8 <= plain.cur.size();
    };
    // The map must start as zeros because the two codes of a byte are ORed in one after the other.
    Bytes map(w / 2 * h, 0), main, motion;
    for (uint32_t by = 0; by < h; ++by) {
      for (uint32_t bx = 0; bx < w; ++bx) {
        const size_t px = (x + bx) * 8, row = (y + by) * 8;
        unsigned code = pick(16);
        if (code >= 2 && code <= 6) {
          bool found = false;
          for (int attempt = 0; attempt < 64 && !found; ++attempt) {
            const uint8_t b0 = static_cast<uint8_t>(rng()), b1 = static_cast<uint8_t>(rng());
            // For encodings 5 and 6 each part lies between -12 and 12, short enough that a source
            // often overlaps its own block.
            int dx = static_cast<int8_t>(b0 % 25 - 12), dy = static_cast<int8_t>(b1 % 25 - 12);
            if (code == 2 || code == 3) {
              const MotionVector v = kEncoding2Motion[b0];
              dx = code == 2 ? v.dx : -v.dx;
              dy = code == 2 ? v.dy : -v.dy;
            } else if (code == 4) {
              dx = kEncoding4Motion[b0].dx;
              dy = kEncoding4Motion[b0].dy;
            }
            // Nothing is appended until a vector fits, so rejected tries leave no stray bytes in
            // either stream.
            if (!fits(px, row, dx, dy)) continue;
            found = true;
            if (code <= 4) {
              motion.push_back(b0);
            } else {
              main.push_back(static_cast<uint8_t>(dx));
              main.push_back(static_cast<uint8_t>(dy));
            }
          }
          // If none of the 64 tries fits, the block becomes unchanged, which needs no bytes in
          // either stream.
          if (!found) code = 1;
        } else {
          uint8_t block[128];
          for (uint8_t &b : block) b = static_cast<uint8_t>(rng());
          // The random bytes decide the flags too, so the size is worked out from them and only
          // that many are kept; 128 is the largest, for encoding 11. Codes 0, 1 and 15 add
          // nothing.
          main.insert(main.end(), block, block + MainBytes(code, block));
        }
        map[by * (w / 2) + bx / 2] |= static_cast<uint8_t>((bx & 1) ? code << 4 : code);
      }
    }
    const Bytes data = Stream(main, motion);
    ASSERT_TRUE(f.Decode(map, data, x, y, w, h)) << "round " << round;
    plain.Decode(map, data, x, y, w, h);
    // Compares the whole current buffer, so pixels changed outside the rectangle fail as well.
    ASSERT_EQ(ToWords(f.CurrentBytes()), plain.cur) << "round " << round;
  }
}

TEST(Blocks16, DamagedRecordsAreRefused) {
  // Stream works the offset out itself, so records with a wrong offset are built here with the
  // value given.
  auto with_l = [](uint16_t l, const Bytes &rest) {
    Bytes data;
    PutWords(data, {l});
    data.insert(data.end(), rest.begin(), rest.end());
    return data;
  };
  struct Case {
    const char *name;
    Bytes map, data;
    uint32_t x, y, w, h;
  };
  // The short records stop one byte before what the variant needs, or before the flag word that
  // chooses it. Those that lack vector bytes sit at (1, 1), away from the edges, so that the
  // missing byte is the reason for refusal. In the last case the block is (5, 3), bottom right in
  // a 6 x 4 frame, where a shift of one pixel already passes the end.
  const Case cases[] = {
      {"map shorter than the rectangle", {0x11}, Stream({}), 0, 0, 4, 1},
      {"no motion stream offset", {0x11}, {2}, 0, 0, 2, 1},
      {"motion stream offset 0", {0x11}, with_l(0, {}), 0, 0, 2, 1},
      {"motion stream offset 1", {0x11}, with_l(1, {}), 0, 0, 2, 1},
      {"motion stream offset past the data", {0x11}, with_l(5, {1}), 0, 0, 2, 1},
      {"encoding 14 without its word", {0x1E}, Stream({0x34}), 0, 0, 2, 1},
      {"encoding 7 rows short", {0x17}, Stream(Bytes(11, 0)), 0, 0, 2, 1},
      {"encoding 7 cells short", {0x17}, Stream({0, 0x80, 0, 0, 0}), 0, 0, 2, 1},
      {"encoding 8 short of its flag word", {0x18}, Stream({0, 0x80, 0, 0}), 0, 0, 2, 1},
      {"encoding 9 short", {0x19}, Stream(Bytes(23, 0)), 0, 0, 2, 1},
      {"encoding 10 short", {0x1A}, Stream(Bytes(47, 0)), 0, 0, 2, 1},
      {"encoding 11 short", {0x1B}, Stream(Bytes(127, 0)), 0, 0, 2, 1},
      {"encoding 12 short", {0x1C}, Stream(Bytes(31, 0)), 0, 0, 2, 1},
      {"encoding 13 short", {0x1D}, Stream(Bytes(7, 0)), 0, 0, 2, 1},
      {"encoding 5 short", {0x15}, Stream({0}), 1, 1, 2, 1},
      {"encoding 4 without its motion byte", {0x14}, Stream({}), 1, 1, 2, 1},
      {"second motion byte missing", {0x44}, Stream({}, {0x88}), 1, 1, 2, 1},
      {"rectangle right of the buffer", Bytes(2, 0x11), Stream({}), 4, 0, 4, 1},
      {"rectangle below the buffer", Bytes(2, 0x11), Stream({}), 0, 3, 2, 2},
      {"rectangle far away", {0x11}, Stream({}), 0xFFFF, 0xFFFF, 2, 1},
      {"odd width", Bytes(2, 0x11), Stream({}), 0, 0, 3, 1},
      {"zero width", {0x11}, Stream({}), 0, 0, 0, 1},
      {"zero height", {0x11}, Stream({}), 0, 0, 2, 0},
      {"encoding 3 source before the buffer", {0x13}, Stream({}, {0}), 0, 0, 2, 1},
      {"encoding 4 source past the buffer", {0x14}, Stream({}, {0xF8}), 0, 3, 2, 1},
      {"encoding 6 source one row above the buffer", {0x16}, Stream({0x00, 0xFF}), 0, 0, 2, 1},
      {"encoding 5 source one row below the buffer", {0x15}, Stream({0x00, 0x01}), 0, 3, 2, 1},
      {"encoding 6 source one pixel past the end", {0x61}, Stream({0x01, 0x00}), 4, 3, 2, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Frame16 f(6, 4);
    EXPECT_FALSE(f.Decode(c.map, c.data, c.x, c.y, c.w, c.h));
  }
}

TEST(Blocks16, BuffersAndInterleaveAreChecked) {
  Frame16 f(4, 2);
  // Two blocks coded 14, one word each. Each refusal below spoils one thing and puts it back, so
  // the same record can succeed at the end.
  const Bytes map = {0xEE};
  Bytes main;
  PutWords(main, {1, 2});
  const Bytes data = Stream(main);
  f.video.interleave = 2;
  EXPECT_FALSE(f.Decode(map, data, 0, 0, 2, 1));
  EXPECT_EQ(f.video.rect_w, 0u) << "a refused rectangle is left empty";
  f.video.interleave = 1;
  f.video.current_pixels = nullptr;
  EXPECT_FALSE(f.Decode(map, data, 0, 0, 2, 1));
  f.video.current_pixels = f.current();
  const ExactBytes d(data);
  EXPECT_FALSE(DecodeBlocks16(f.video, Span{}, d.span(), 0, 0, 2, 1)) << "no map";
  EXPECT_FALSE(DecodeBlocks16(f.video, Span{map.data(), 1}, Span{}, 0, 0, 2, 1)) << "no data";
  // The frame's starting fill is still there after the refusals, so none of them painted before
  // giving up.
  EXPECT_EQ(f.Block(0, 0), Fill(0xCCCC));
  EXPECT_TRUE(f.Decode(map, data, 0, 0, 2, 1));
  EXPECT_EQ(f.Block(1, 0), Fill(2));
}

// Opcode 17 on high-colour buffers through playback, on a screen described
// as high colour; under non-zero mode flags the record is refused.
class HighColourPlayback : public ShowingEngineTest {
 protected:
  static Bytes Movie() {
    Bytes main;
    // Three colours for the three blocks coded 14, in map order: two in the top row, then the
    // first of the bottom row.
    PutWords(main, {0xFFFF, 0x1234, 0x7C00});
    writer::MovieWriter w;
    w.BeginChunk(writer::kVideoSetup);
    w.InitVideoBuffers(2, 4, 2, 1, 1);
    w.EndOfChunk();
    w.BeginChunk(writer::kFrame);
    // Row 0: 14, 14, 1, 1; row 1: 14, 2 (from 8 pixels on), 1, 1.
    w.DecodingMap({0xEE, 0x11, 0x2E, 0x11});
    w.VideoData(OP_VIDEO_DATA, 3, 0, 0, 4, 2, 0, Stream(main, {0}));
    w.ShowFrame(1, 0, 0);
    w.EndOfChunk();
    return w.Finish();
  }
};

TEST_F(HighColourPlayback, DecodesSixteenBitBlocks) {
  SetMovieScreen(640, 480, 1280, 0, nullptr, 0, 0, nullptr, 1);
  MemoryStream stream(Movie());
  ASSERT_EQ(Prep(stream), MOVIE_OK);
  ASSERT_EQ(StepMovie(), MOVIE_OK);
  ASSERT_EQ(ShownFrames::frames.size(), 1u);
  const ShownFrames::Frame &shown = ShownFrames::frames[0];
  EXPECT_EQ(shown.row_width, 64u);
  EXPECT_EQ(shown.rows, 16u);
  EXPECT_EQ(shown.w, 64u);
  EXPECT_EQ(shown.h, 16u);
  // The 64 is the row width in bytes: 4 blocks of 8 pixels at two bytes each.
  auto px = [&](size_t x, size_t row) { return LoadU16(shown.pixels.data() + row * 64 + 2 * x); };
  EXPECT_EQ(px(0, 0), 0xFFFF) << "encoding 14 keeps bit 15";
  EXPECT_EQ(px(15, 7), 0x1234);
  EXPECT_EQ(px(16, 0), 0u) << "unchanged: the new surface's zeros";
  EXPECT_EQ(px(7, 15), 0x7C00);
  EXPECT_EQ(px(8, 8), 0u) << "copied from the block to its right";
}

TEST_F(HighColourPlayback, ModeFlagsRefuseHighColourRecords) {
  SetMovieModeFlags(1);
  SetMovieScreen(640, 480, 1280, 0, nullptr, 0, 0, nullptr, 1);
  MemoryStream stream(Movie());
  ASSERT_EQ(Prep(stream), MOVIE_OK);
  // Preparing the movie succeeds even under the flags; the refusal comes only when the step
  // reaches the video record.
  EXPECT_EQ(StepMovie(), MOVIE_INVALID_FILE);
}

// Arbitrary bytes as map, data and rectangle: decoded or refused, never a
// byte outside the buffers (the sanitizer build watches reads too).
TEST(Blocks16, ArbitraryRecordsStayInsideTheBuffers) {
  std::mt19937 rng(17);
  for (int round = 0; round < 2000; ++round) {
    Frame16 f(6, 4);
    Bytes map(rng() % 16), data(rng() % 300);
    for (uint8_t &b : map) b = static_cast<uint8_t>(rng());
    for (uint8_t &b : data) b = static_cast<uint8_t>(rng());
    // About half of the records with room for the field get a small offset with a zero high byte,
    // since most random 16-bit values would point past at most 299 bytes and end the test at the
    // offset check.
    if (data.size() >= 2 && rng() % 2)
      data[0] = static_cast<uint8_t>(rng() % data.size()), data[1] = 0;
    // The ranges reach past the 6 x 4 frame and include zero and odd widths. The result is ignored
    // because either answer is allowed here.
    f.Decode(map, data, rng() % 7, rng() % 5, rng() % 8, rng() % 5);
  }
}

}  // namespace
}  // namespace jex::testing

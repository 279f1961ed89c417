// Tests of the 8-bit block decoder: exact pixels and bytes taken by every
// encoding and variant, skip runs, copies inside the current buffer, the
// update rectangle, and refusal of damaged records without a byte touched
// outside the two buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "blocks8.h"
#include "guarded_video.h"

namespace jex {
namespace {

// Decodes small hand-built records into guarded buffers and compares the current picture, pixel by
// pixel, with results written out by hand. Frame owns the two buffers and the VideoState that
// points at them; a test may alter that state, then calls Frame::Decode, which makes exact-size
// copies of map and data, runs DecodeBlocks8 and checks the guards and the other buffer whatever
// the outcome. The tests then read blocks back through the Frame helpers. Byte counts are proved
// in pairs: a record decodes with the right data and is refused with one byte fewer.
constexpr uint8_t kPoison = 0xCC;

using testing::Bytes;
using testing::GuardedBuffer;

// The pair of video buffers: the current one poisoned, the other one filled
// with a pattern that tells its pixels apart.
class Frame {
 public:
  // The byte casts limit a frame to 255 blocks each way. The row offset table is built last
  // because it depends on row_width, which equals the width in pixels since a pixel is one byte.
  Frame(uint32_t wb, uint32_t hb)
      : wb_(wb), hb_(hb), current_(size_t{wb} * 8 * hb * 8), other_(size_t{wb} * 8 * hb * 8) {
    std::memset(current_.pixels(), kPoison, current_.size());
    for (size_t i = 0; i < other_.size(); ++i) other_.pixels()[i] = OtherPixel(i);
    video.current_pixels = current_.pixels();
    video.other_pixels = other_.pixels();
    video.width_blocks = static_cast<uint8_t>(wb);
    video.height_blocks = static_cast<uint8_t>(hb);
    // The decoder accepts 1 here and refuses 0 and 2, so other tests rely on this value being set.
    video.interleave = 1;
    video.row_width = wb * 8;
    video.buffer_rows = hb * 8;
    BuildRowOffsetTable(video);
  }

  // The first term alone repeats after 256 pixels, which is only four rows in a 64-pixel-wide
  // frame. The second term shifts each stretch of 256 by 11, so pixel 0 is 1 but pixel 256 is 12,
  // and a copy taken from the wrong rows shows.
  static uint8_t OtherPixel(size_t i) { return static_cast<uint8_t>(i * 37 + (i >> 8) * 11 + 1); }

  // Decodes with map and data in exact-size allocations, so that reading
  // one byte past either is caught by the sanitizer.
  bool Decode(const Bytes &map, const Bytes &data, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    // A zero-length array still has a non-null pointer, so an empty map reaches the decoder as a
    // valid pointer with size 0. The null case has to be tested without this helper.
    std::unique_ptr<uint8_t[]> m(new uint8_t[map.size()]);
    std::unique_ptr<uint8_t[]> d(new uint8_t[data.size()]);
    // An empty vector may return null from data(), and memcpy must not be given null even for zero
    // bytes.
    if (!map.empty()) std::memcpy(m.get(), map.data(), map.size());
    if (!data.empty()) std::memcpy(d.get(), data.data(), data.size());
    // Snapshot for the comparison after the call; copies read from this buffer, so a stray write
    // could otherwise pass as a wrong source.
    const Bytes other_before(other_.pixels(), other_.pixels() + other_.size());
    const bool ok = DecodeBlocks8(video, Span{m.get(), static_cast<uint32_t>(map.size())},
                                  Span{d.get(), static_cast<uint32_t>(data.size())}, x, y, w, h);
    // These are EXPECT checks, so they also run for refused records and the decoder's own result
    // still reaches the caller.
    EXPECT_TRUE(current_.GuardsIntact());
    EXPECT_TRUE(other_.GuardsIntact());
    EXPECT_EQ(0, std::memcmp(other_before.data(), other_.pixels(), other_.size()))
        << "the other buffer is only read";
    return ok;
  }

  uint8_t *current() { return current_.pixels(); }
  uint8_t *other() { return other_.pixels(); }
  size_t size() const { return current_.size(); }
  size_t rw() const { return size_t{wb_} * 8; }
  uint8_t Cur(size_t px, size_t row) { return current_.pixels()[row * rw() + px]; }
  Bytes CurrentBytes() { return Bytes(current(), current() + size()); }

  // The 8 rows of block (bx, by) of the current buffer, as hex digits
  // (only for colours below 16) or as a vector.
  std::vector<std::string> BlockHex(uint32_t bx, uint32_t by) {
    static const char kHex[] = "0123456789ABCDEF";
    std::vector<std::string> rows;
    for (size_t r = 0; r < 8; ++r) {
      std::string row;
      for (size_t i = 0; i < 8; ++i) {
        const uint8_t p = Cur(bx * 8 + i, by * 8 + r);
        // Poison is above 15 and becomes '?', which appears in no expected row, so an unpainted
        // pixel fails the comparison.
        row += p < 16 ? kHex[p] : '?';
      }
      rows.push_back(row);
    }
    return rows;
  }
  // Takes a linear pixel offset instead of block coordinates, so a source may start anywhere, even
  // near a row's end where its eight pixels run on into the next row. There is no range check:
  // offset + 7 * rw() + 8 must not exceed the buffer size.
  Bytes Block(const uint8_t *buffer, size_t offset) {
    Bytes block;
    for (size_t r = 0; r < 8; ++r) {
      block.insert(block.end(), buffer + offset + r * rw(), buffer + offset + r * rw() + 8);
    }
    return block;
  }
  Bytes CurrentBlock(uint32_t bx, uint32_t by) { return Block(current(), by * 8 * rw() + bx * 8); }

  // Public so that a test can change a field, such as interleave or a buffer pointer, between
  // construction and Decode.
  VideoState video;

 private:
  uint32_t wb_, hb_;
  GuardedBuffer current_, other_;
};

// The parentheses matter: braces would build a two-element vector holding n and value.
Bytes Repeat(uint8_t value, size_t n) { return Bytes(n, value); }

// --- The worked example: the first eight blocks of a real first picture.

TEST(Blocks8, FirstEightBlocksOfAFirstPicture) {
  // The low nibble of a map byte is the left block and the high nibble the right one, so 0xDE is
  // encoding 14 followed by 13. In order, the eight blocks take 1, 4, 4, 4, 4, 4, 1 and 10 bytes,
  // 32 in total.
  Frame f(8, 1);
  const Bytes map = {0xDE, 0xD7, 0xDD, 0x7E};
  const Bytes data = {0x02, 0x03, 0x01, 0x01, 0x00, 0x2E, 0x01, 0x9C, 0x73, 0x00, 0x00,
                      0x26, 0x01, 0x00, 0x03, 0x00, 0x00, 0x04, 0x00, 0x02, 0x01, 0x02,
                      0x01, 0x14, 0x07, 0x0E, 0x1C, 0x38, 0x70, 0xE0, 0xC0, 0x80};
  ASSERT_TRUE(f.Decode(map, data, 0, 0, 8, 1));

  auto quadrants = [](uint8_t tl, uint8_t tr, uint8_t bl, uint8_t br) {
    Bytes b;
    for (int r = 0; r < 8; ++r) {
      for (int i = 0; i < 8; ++i) b.push_back(r < 4 ? (i < 4 ? tl : tr) : (i < 4 ? bl : br));
    }
    return b;
  };
  EXPECT_EQ(f.CurrentBlock(0, 0), Repeat(0x02, 64));
  EXPECT_EQ(f.CurrentBlock(1, 0), quadrants(3, 1, 1, 0));
  const uint8_t A = 0x2E, B = 0x01;
  // The colours 0x2E, 0x01 are in descending order, which selects one bit per 2x2 cell. Bits are
  // used from the lowest up and a set bit means the second colour: 0x9C gives 0,0,1,1 for the top
  // cells (A A B B) and then 1,0,0,1 (B A A B).
  const Bytes third = {A, A, A, A, B, B, B, B, A, A, A, A, B, B, B, B,  //
                       B, B, A, A, A, A, B, B, B, B, A, A, A, A, B, B,  //
                       B, B, B, B, A, A, A, A, B, B, B, B, A, A, A, A,  //
                       B, B, B, B, B, B, A, A, B, B, B, B, B, B, A, A};
  EXPECT_EQ(f.CurrentBlock(2, 0), third);
  EXPECT_EQ(f.CurrentBlock(3, 0), quadrants(0, 0, 0x26, 1));
  EXPECT_EQ(f.CurrentBlock(4, 0), quadrants(0, 3, 0, 0));
  EXPECT_EQ(f.CurrentBlock(5, 0), quadrants(4, 0, 2, 1));
  EXPECT_EQ(f.CurrentBlock(6, 0), Repeat(0x02, 64));
  Bytes diagonal;
  // Here the colours ascend (0x01, 0x14), so each row has its own byte. 0x07 sets pixels 0 to 2 of
  // row 0, and each later byte moves the band one pixel right until it is cut off at the edge.
  for (int r = 0; r < 8; ++r) {
    for (int i = 0; i < 8; ++i) diagonal.push_back(i >= r && i <= r + 2 ? 0x14 : 0x01);
  }
  EXPECT_EQ(f.CurrentBlock(7, 0), diagonal);

  // All 32 data bytes are taken: one fewer does not decode.
  Frame g(8, 1);
  EXPECT_FALSE(g.Decode(map, Bytes(data.begin(), data.end() - 1), 0, 0, 8, 1));
}

// --- Every painting encoding and variant: the pixels and the bytes taken.

struct PaintCase {
  const char *name;
  // Must fit in a nibble, as the test places it in either half of a map byte.
  uint8_t encoding;
  // Exactly the bytes the block takes; the test appends or withholds a byte around this.
  Bytes data;
  std::vector<std::string> rows;  // colour of each pixel, one hex digit
};

// The order of the leading colours selects the variant. For encodings 8 and 10, first <= second
// means quadrants; otherwise the second colour group, at byte 6 or 12, decides: ascending or equal
// is left and right, descending is top and bottom. For encoding 9 both colour pairs count: with
// the first ascending, the second picks single pixels or 2x2 cells; with the first descending, it
// picks pairs of pixels or pairs of rows.
std::vector<PaintCase> PaintCases() {
  // Indices are read from the low bits up: 0xE4 holds 0,1,2,3 in two-bit steps, so colours 1,2,3,4
  // give "1234". Quadrants of encodings 8 and 10 come top-left, bottom-left, top-right,
  // bottom-right, unlike encoding 13, which goes across first. In the first quadrant case, 3, 4,
  // 0xF0, 0x0F therefore paints the lower left, with the low nibble of 0xF0 giving "3333" and the
  // high one "4444".
  std::vector<PaintCase> cases = {
      {"7 one bit per pixel",
       7,
       {1, 2, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},
       {"21111111", "12111111", "11211111", "11121111", "11112111", "11111211", "11111121",
        "11111112"}},
      {"7 equal colours take the row-byte variant",
       7,
       {3, 3, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0},
       {"33333333", "33333333", "33333333", "33333333", "33333333", "33333333", "33333333",
        "33333333"}},
      {"7 one bit per 2x2 cell",
       7,
       {9, 1, 0x9C, 0x73},
       {"99991111", "99991111", "11999911", "11999911", "11119999", "11119999", "11111199",
        "11111199"}},
      {"8 quadrants",
       8,
       {1, 2, 0x21, 0x84, 3, 4, 0xF0, 0x0F, 6, 5, 0x11, 0x88, 7, 8, 0x00, 0xFF},
       {"21115666", "12115666", "11216665", "11126665", "33337777", "44447777", "44448888",
        "33338888"}},
      {"8 left and right halves",
       8,
       {2, 1, 0x21, 0x84, 0x0F, 0xF0, 3, 4, 0x12, 0x48, 0x00, 0xFF},
       {"12223433", "21224333", "22123334", "22213343", "11113333", "22223333", "22224444",
        "11114444"}},
      {"8 halves with equal right colours stay left and right",
       8,
       {2, 1, 0x21, 0x84, 0x0F, 0xF0, 5, 5, 0x12, 0x48, 0x00, 0xFF},
       {"12225555", "21225555", "22125555", "22215555", "11115555", "22225555", "22225555",
        "11115555"}},
      {"8 top and bottom halves",
       8,
       {2, 1, 0x01, 0x80, 0x0F, 0xF0, 4, 3, 0x03, 0xC0, 0x55, 0xAA},
       {"12222222", "22222221", "11112222", "22221111", "33444444", "44444433", "34343434",
        "43434343"}},
      {"9 two bits per pixel",
       9,
       {1,    2,    3,    4,    0xE4, 0x1B, 0x00, 0xFF, 0x55, 0xAA,
        0x1B, 0xE4, 0x44, 0x11, 0x88, 0xCC, 0x00, 0x00, 0xFF, 0xFF},
       {"12344321", "11114444", "22223333", "43211234", "12122121", "13131414", "11111111",
        "44444444"}},
      {"9 two bits per 2x2 cell",
       9,
       {1, 2, 4, 3, 0xE4, 0x1B, 0x00, 0x9C},
       {"11224433", "11224433", "33442211", "33442211", "11111111", "11111111", "11332244",
        "11332244"}},
      {"9 two bits per pair of pixels",
       9,
       {2, 1, 3, 4, 0xE4, 0x1B, 0x00, 0xFF, 0x55, 0xAA, 0x44, 0x27},
       {"22113344", "44331122", "22222222", "44444444", "11111111", "33333333", "22112211",
        "44113322"}},
      {"9 two bits per pixel of a pair of rows",
       9,
       {2, 1, 4, 3, 0xE4, 0x1B, 0x00, 0xFF, 0x55, 0xAA, 0x44, 0x11},
       {"21433412", "21433412", "22223333", "22223333", "11114444", "11114444", "21211212",
        "21211212"}},
      {"10 quadrants",
       10,
       {1, 2,   3,   4,   0xE4, 0x1B, 0x00, 0xFF, 6,   5,   8,   7,   0x55, 0xAA, 0x00, 0xFF,
        9, 0xA, 0xB, 0xC, 0x1B, 0xE4, 0x55, 0xAA, 0xD, 0xE, 0xF, 0x0, 0x44, 0x11, 0x88, 0xCC},
       {"1234CBA9", "43219ABC", "1111AAAA", "4444BBBB", "5555DEDE", "8888EDED", "6666DFDF",
        "7777D0D0"}},
      {"10 left and right halves",
       10,
       {2, 1, 3, 4, 0xE4, 0x1B, 0x00, 0xFF, 0x55, 0xAA, 0x44, 0x11,
        5, 6, 7, 8, 0x00, 0x55, 0xAA, 0xFF, 0xE4, 0x1B, 0x88, 0xCC},
       {"21345555", "43126666", "22227777", "44448888", "11115678", "33338765", "21215757",
        "12125858"}},
      {"10 top and bottom halves",
       10,
       {2, 1, 3, 4, 0xE4, 0x1B, 0x00, 0xFF, 0x55, 0xAA, 0x44, 0x11,
        6, 5, 7, 8, 0xE4, 0x1B, 0xFF, 0x00, 0xAA, 0x55, 0x88, 0xCC},
       {"21344312", "22224444", "11113333", "21211212", "65788756", "88886666", "77775555",
        "67676868"}},
      {"12 2x2 cells",
       12,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 0},
       {"11223344", "11223344", "55667788", "55667788", "99AABBCC", "99AABBCC", "DDEEFF00",
        "DDEEFF00"}},
      {"13 quadrants top-left, top-right, bottom-left, bottom-right",
       13,
       {1, 2, 3, 4},
       {"11112222", "11112222", "11112222", "11112222", "33334444", "33334444", "33334444",
        "33334444"}},
      {"14 one colour",
       14,
       {7},
       {"77777777", "77777777", "77777777", "77777777", "77777777", "77777777", "77777777",
        "77777777"}},
      {"15 checkerboard",
       15,
       {1, 2},
       {"12121212", "21212121", "12121212", "21212121", "12121212", "21212121", "12121212",
        "21212121"}},
  };
  PaintCase raw{"11 raw pixels", 11, {}, {}};
  static const char kHex[] = "0123456789ABCDEF";
  for (int r = 0; r < 8; ++r) {
    std::string row;
    for (int i = 0; i < 8; ++i) {
      // Values stay below 16 so that each has a hex digit. Since 7 and 16 share no factor,
      // neighbours differ: row 0 runs 0, 7, 14, 5 and so on, which exposes a swapped or shifted
      // pixel.
      const uint8_t v = static_cast<uint8_t>((r * 8 + i) * 7 % 16);
      raw.data.push_back(v);
      row += kHex[v];
    }
    raw.rows.push_back(row);
  }
  cases.push_back(raw);
  return cases;
}

TEST(Blocks8, EveryPaintingEncodingAndVariant) {
  // No case uses this value as a colour, so it cannot be mistaken for a pixel of the block under
  // test.
  constexpr uint8_t kNext = 0x5A;
  for (const PaintCase &c : PaintCases()) {
    SCOPED_TRACE(c.name);
    // The block is the left one of a pair whose right block (encoding 14)
    // takes the byte right after it: that proves how many bytes it took.
    Bytes data = c.data;
    data.push_back(kNext);
    Frame f(4, 2);
    // For encoding 7 the map byte is 0xE7. If the left block took too few bytes, the right one
    // would be painted with a leftover data byte; too many, and it would have none.
    ASSERT_TRUE(f.Decode({static_cast<uint8_t>(0xE0 | c.encoding)}, data, 1, 1, 2, 1));
    EXPECT_EQ(f.BlockHex(1, 1), c.rows);
    EXPECT_EQ(f.CurrentBlock(2, 1), Repeat(kNext, 64));
    // One byte fewer leaves the pair's second block without its byte.
    Frame g(4, 2);
    EXPECT_FALSE(g.Decode({static_cast<uint8_t>(0xE0 | c.encoding)}, c.data, 1, 1, 2, 1));
    // As the right block of a pair, after a block that takes no byte.
    Frame h(4, 2);
    // For encoding 7 the map byte is 0x71. Encoding 1 leaves the left block as it was, so the
    // block under test gets exactly c.data, and its position in the high nibble is covered as
    // well.
    ASSERT_TRUE(h.Decode({static_cast<uint8_t>(c.encoding << 4 | 1)}, c.data, 1, 1, 2, 1));
    EXPECT_EQ(h.BlockHex(2, 1), c.rows);
    EXPECT_EQ(h.CurrentBlock(1, 1), Repeat(kPoison, 64));
  }
}

// --- Block copies.

struct CopyCase {
  const char *name;
  // In 0xE_ bytes the right block is encoding 14, in 0x1_ bytes it is left unchanged; 0x3_ bytes
  // put the copy on the right.
  uint8_t map;  // a pair; the block under test is at block (2, 2)
  // Includes the colour 9 of a paired encoding 14 block: after the copy's own bytes when that
  // block is on the right, before them when it is on the left.
  Bytes data;
  bool from_other;
  int dx, dy;  // where the source lies, from the block under test
  bool right;  // the block under test is the right one of the pair
};

TEST(Blocks8, BlockCopiesTakeTheirSourceOnTheLinearBuffer) {
  // Encoding 4 holds dx + 8 in its low nibble and dy + 8 in its high one, so 0x7F is (7, -1).
  // Encoding 5 has dx and dy as signed bytes, 0xEE being -18. For encoding 2, a byte below 56
  // gives (8 + b % 7, b / 7); from 56 on, with n = b - 56, it gives (n % 29 - 14, 8 + n / 29), so
  // 255 has n = 199 and gives (11, 14). Encoding 3 negates that vector.
  const CopyCase cases[] = {
      {"0 same block of the other buffer", 0xE0, {9}, true, 0, 0, false},
      {"4 with 0x88 is encoding 0", 0xE4, {0x88, 9}, true, 0, 0, false},
      {"4 with 0x00", 0xE4, {0x00, 9}, true, -8, -8, false},
      {"4 with 0x7F", 0xE4, {0x7F, 9}, true, 7, -1, false},
      {"5 with FF 01", 0xE5, {0xFF, 0x01, 9}, true, -1, 1, false},
      {"5 with 80 01", 0xE5, {0x80, 0x01, 9}, true, -128, 1, false},
      {"5 across the left edge", 0xE5, {0xEE, 0x03, 9}, true, -18, 3, false},
      {"2 with 0 reads the next block before it is painted", 0xE2, {0, 9}, false, 8, 0, false},
      {"2 with 55", 0x12, {55}, false, 14, 7, false},
      {"2 with 56", 0x12, {56}, false, -14, 8, false},
      {"2 with 255", 0x12, {255}, false, 11, 14, false},
      {"3 with 0 reads the block painted just before", 0x3E, {9, 0}, false, -8, 0, true},
      {"3 with 7", 0x31, {7}, false, -8, -1, true},
      {"3 with 84", 0x31, {84}, false, -14, -8, true},
  };
  for (const CopyCase &c : cases) {
    SCOPED_TRACE(c.name);
    Frame f(8, 6);
    // Poison would make all sources look alike, so the current buffer gets a pattern, saved before
    // the decode as the expected source.
    for (size_t i = 0; i < f.size(); ++i) f.current()[i] = static_cast<uint8_t>(i * 13 + 5);
    const Bytes before = f.CurrentBytes();
    ASSERT_TRUE(f.Decode({c.map}, c.data, 2, 2, 2, 1));
    const size_t dst = 2 * 8 * f.rw() + (c.right ? 3 : 2) * 8;
    // Coordinates are flattened before the motion is added, so a source may wrap across an edge.
    // For the 0xEE 0x03 case, dst is 16 * 64 + 16 = 1040 and src is 1040 + 192 - 18 = 1214: row
    // 18, pixel 62, continuing at the start of row 19.
    const size_t src = dst + c.dy * static_cast<ptrdiff_t>(f.rw()) + c.dx;
    const uint8_t *source = c.from_other ? f.other() : before.data();
    Bytes expected = f.Block(source, src);
    if (c.map == 0x3E) expected = Repeat(9, 64);  // the block before holds colour 9
    EXPECT_EQ(f.CurrentBlock(c.right ? 3 : 2, 2), expected);
  }
}

TEST(Blocks8, CopiesSeeWhatTheRecordHasRewrittenSoFar) {
  // Block row 0 of the rectangle is painted in colours 1 to 4; every block
  // of row 1 is encoding 3 with 7, a copy from (-8, -1): its row 0 comes
  // from the last row of the block up and to the left, rows 1-7 from the
  // block to its left, both as this record has already rewritten them.
  Frame f(6, 3);
  // Values from 100 to 149 cannot be confused with the painted colours 1 to 4.
  for (size_t i = 0; i < f.size(); ++i) f.current()[i] = static_cast<uint8_t>(100 + i % 50);
  const Bytes before = f.CurrentBytes();
  ASSERT_TRUE(f.Decode({0xEE, 0xEE, 0x33, 0x33}, {1, 2, 3, 4, 7, 7, 7, 7}, 1, 0, 4, 2));
  const size_t rw = f.rw();
  // The first block reads block column 0, outside the rectangle: old pixels.
  EXPECT_EQ(f.CurrentBlock(1, 1), f.Block(before.data(), 7 * rw));
  // Comparing with the finished left neighbour works because blocks are decoded left to right and
  // that neighbour is not written again.
  for (uint32_t bx = 2; bx <= 4; ++bx) {
    Bytes expected;
    for (size_t r = 0; r < 8; ++r) {
      for (size_t i = 0; i < 8; ++i) {
        expected.push_back(r == 0 ? static_cast<uint8_t>(bx - 1)
                                  : f.Cur((bx - 1) * 8 + i, 8 + r - 1));
      }
    }
    EXPECT_EQ(f.CurrentBlock(bx, 1), expected) << "block " << bx;
  }
  // And the chain really carried the old pixels of block column 0 along.
  EXPECT_EQ(f.Cur(4 * 8, 8 + 7), before[(7 + 4) * rw]);
}

// --- Skip runs.

TEST(Blocks8, SkipRunsLeaveBlocksAndFollowTheBlockOrder) {
  struct SkipCase {
    const char *name;
    uint32_t w, h;
    Bytes map;
    // Expands to w * h entries, counted left to right and then down, the order in which the
    // decoder walks the rectangle.
    std::vector<bool> painted;  // per block of the rectangle, in block order
  };
  auto blocks = [](std::initializer_list<std::pair<size_t, bool>> runs) {
    std::vector<bool> v;
    for (const auto &run : runs) v.insert(v.end(), run.first, run.second);
    return v;
  };
  // A low nibble of 6 starts a run and the high nibble plus 2 is its length in pairs: 0xF6 is 15 +
  // 2 = 17 pairs, or 34 blocks. The whole run uses one map byte, and the next byte belongs to the
  // first pair after it.
  const SkipCase cases[] = {
      {"0x06 leaves two pairs", 6, 1, {0x06, 0xEE}, blocks({{4, false}, {2, true}})},
      {"0x16 leaves three pairs", 8, 1, {0x16, 0xEE}, blocks({{6, false}, {2, true}})},
      {"0xF6 leaves seventeen pairs across rows",
       12,
       3,
       {0xF6, 0xEE},
       blocks({{34, false}, {2, true}})},
      {"a run from the last pair of a row goes on in the next",
       4,
       2,
       {0xEE, 0x06, 0xEE},
       blocks({{2, true}, {4, false}, {2, true}})},
      {"a run may end on the last pair", 4, 2, {0xEE, 0x16}, blocks({{2, true}, {6, false}})},
  };
  for (const SkipCase &c : cases) {
    SCOPED_TRACE(c.name);
    // The rectangle starts at (1, 1) in a larger frame, so a decoder that ignored the origin or
    // wrapped at the frame's width would paint the wrong blocks.
    Frame f(c.w + 2, c.h + 1);
    size_t painted = 0;
    for (bool p : c.painted) painted += p;
    // Each painted block takes one byte; the run takes none.
    ASSERT_TRUE(f.Decode(c.map, Repeat(7, painted), 1, 1, c.w, c.h));
    for (size_t k = 0; k < c.painted.size(); ++k) {
      const uint32_t bx = 1 + static_cast<uint32_t>(k % c.w);
      const uint32_t by = 1 + static_cast<uint32_t>(k / c.w);
      EXPECT_EQ(f.CurrentBlock(bx, by), Repeat(c.painted[k] ? 7 : kPoison, 64)) << "block " << k;
    }
    // One painted byte fewer must fail: the run read no video data.
    Frame g(c.w + 2, c.h + 1);
    // The cases each paint at least two blocks, so painted - 1 does not wrap below zero.
    EXPECT_FALSE(g.Decode(c.map, Repeat(7, painted - 1), 1, 1, c.w, c.h));
  }
}

// --- Update rectangle.

TEST(Blocks8, UpdateRectangleAndNothingOutsideIt) {
  Frame f(12, 6);
  // One map byte covers two blocks, so 8 x 3 blocks need 12 bytes, while encoding 14 needs 24 data
  // bytes.
  const Bytes map = Repeat(0xEE, 12);
  ASSERT_TRUE(f.Decode(map, Repeat(3, 24), 2, 1, 8, 3));
  // The record counts in blocks and the update rectangle in pixels, hence each field is 8 times
  // its argument.
  EXPECT_EQ(f.video.rect_x, 16u);
  EXPECT_EQ(f.video.rect_y, 8u);
  EXPECT_EQ(f.video.rect_w, 64u);
  EXPECT_EQ(f.video.rect_h, 24u);
  for (size_t row = 0; row < 48; ++row) {
    for (size_t px = 0; px < 96; ++px) {
      const bool inside = px >= 16 && px < 80 && row >= 8 && row < 32;
      // ASSERT stops at the first wrong pixel; otherwise one misplaced block would report 64
      // failures.
      ASSERT_EQ(f.Cur(px, row), inside ? 3 : kPoison) << px << "," << row;
    }
  }
  // The record reads twelve map bytes: eleven are not enough.
  Frame g(12, 6);
  EXPECT_FALSE(g.Decode(Repeat(0xEE, 11), Repeat(3, 24), 2, 1, 8, 3));
}

// --- Damaged records.

struct DamagedCase {
  const char *name;
  Bytes map, data;
  // Full 32-bit values, so that sums can overflow: x = 0xFFFFFFFE with w = 2 wraps to 0 and would
  // pass a plain x + w <= width check.
  uint32_t x, y, w, h;
};

// Most short-data cases pair the block with encoding 1, which takes no byte, so the shortage
// belongs to the encoding named. Some stop before the variant is even known: encoding 8 with 7
// bytes lacks byte 7, the second half of the comparison that picks the layout. The motion cases
// sit at the buffer's edges: the block at (5, 3) ends at byte 1536, the buffer size, so encoding 5
// with dx = 1 reads one pixel too far.
TEST(Blocks8, DamagedRecordsAreRefusedInsideTheBuffers) {
  // The frame is 6 x 4 blocks; record fields follow.
  const DamagedCase cases[] = {
      {"odd width", {0xEE, 0xEE}, {1, 1, 1, 1}, 0, 0, 3, 1},
      {"zero width", {0xEE}, {1, 1}, 0, 0, 0, 1},
      {"zero height", {0xEE}, {1, 1}, 0, 0, 2, 0},
      {"rectangle past the right edge", {0xEE}, {1, 1}, 5, 0, 2, 1},
      {"rectangle past the bottom", {0xEE}, {1, 1}, 0, 4, 2, 1},
      {"huge x", {0xEE}, {1, 1}, 0xFFFFFFFEu, 0, 2, 1},
      {"huge height", {0xEE}, {1, 1}, 0, 0, 2, 0xFFFFFFFFu},
      {"map too short", {0xEE, 0xEE}, Repeat(1, 6), 0, 0, 6, 1},
      {"empty map", {}, {}, 0, 0, 2, 1},
      {"encoding 6 in a high nibble", {0x61}, {}, 0, 0, 2, 1},
      {"skip run past the rectangle", {0x06}, {}, 0, 0, 2, 1},
      {"long skip run past the rectangle", {0xEE, 0xF6}, {1, 1}, 0, 0, 6, 4},
      {"encoding 2 without its byte", {0x12}, {}, 0, 0, 2, 1},
      {"encoding 3 without its byte", {0x13}, {}, 2, 2, 2, 1},
      {"encoding 4 without its byte", {0x14}, {}, 2, 2, 2, 1},
      {"encoding 5 with one byte", {0x15}, {0}, 2, 2, 2, 1},
      {"encoding 7 short of 10", {0x17}, {1, 2, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 2, 1},
      {"encoding 7 short of 4", {0x17}, {2, 1, 0}, 0, 0, 2, 1},
      {"encoding 7 with one byte", {0x17}, {2}, 0, 0, 2, 1},
      {"encoding 8 short of 16", {0x18}, Repeat(0, 15), 0, 0, 2, 1},
      {"encoding 8 short of 12", {0x18}, {2, 1, 0, 0, 0, 0, 1, 2, 0, 0, 0}, 0, 0, 2, 1},
      {"encoding 8 with 7 bytes", {0x18}, {2, 1, 0, 0, 0, 0, 1}, 0, 0, 2, 1},
      {"encoding 9 short of 20", {0x19}, Repeat(0, 19), 0, 0, 2, 1},
      {"encoding 9 short of 8", {0x19}, {1, 2, 4, 3, 0, 0, 0}, 0, 0, 2, 1},
      {"encoding 9 short of 12", {0x19}, {2, 1, 3, 4, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 2, 1},
      {"encoding 9 with 3 bytes", {0x19}, {2, 1, 3}, 0, 0, 2, 1},
      {"encoding 10 short of 32", {0x1A}, Repeat(0, 31), 0, 0, 2, 1},
      {"encoding 10 short of 24",
       {0x1A},
       {2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       0,
       0,
       2,
       1},
      {"encoding 10 with 13 bytes", {0x1A}, {2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, 0, 2, 1},
      {"encoding 11 short of 64", {0x1B}, Repeat(0, 63), 0, 0, 2, 1},
      {"encoding 12 short of 16", {0x1C}, Repeat(0, 15), 0, 0, 2, 1},
      {"encoding 13 short of 4", {0x1D}, {1, 2, 3}, 0, 0, 2, 1},
      {"encoding 14 without its byte", {0x1E}, {}, 0, 0, 2, 1},
      {"encoding 15 with one byte", {0x1F}, {1}, 0, 0, 2, 1},
      {"right block short of its bytes", {0xEE}, {1}, 0, 0, 2, 1},
      {"encoding 2 reading past the buffer's end", {0x21}, {0}, 4, 3, 2, 1},
      {"encoding 2 reading below the buffer", {0x12}, {56}, 0, 3, 2, 1},
      {"encoding 3 reading before the buffer", {0x13}, {0}, 0, 0, 2, 1},
      {"encoding 3 reading above the buffer", {0x13}, {84}, 2, 0, 2, 1},
      {"encoding 4 reading before the buffer", {0x14}, {0x00}, 0, 0, 2, 1},
      {"encoding 4 reading below the buffer", {0x41}, {0xF8}, 4, 3, 2, 1},
      {"encoding 5 one pixel past the end", {0x51}, {0x01, 0x00}, 4, 3, 2, 1},
      {"encoding 5 one pixel before the start", {0x15}, {0xFF, 0x00}, 0, 0, 2, 1},
      {"encoding 5 far away", {0x15}, {0x7F, 0x7F}, 0, 0, 2, 1},
  };
  for (const DamagedCase &c : cases) {
    SCOPED_TRACE(c.name);
    Frame f(6, 4);
    // Only refusal, the guards and the other buffer are checked. Pixels of the current buffer are
    // not compared, since a record may fail after some of its blocks were painted.
    EXPECT_FALSE(f.Decode(c.map, c.data, c.x, c.y, c.w, c.h));
  }
}

TEST(Blocks8, BuffersAndInterleaveAreChecked) {
  Frame f(4, 2);
  const Bytes map = {0xEE};
  const Bytes data = {1, 1};
  f.video.interleave = 2;
  EXPECT_FALSE(f.Decode(map, data, 0, 0, 2, 1));
  f.video.interleave = 0;
  EXPECT_FALSE(f.Decode(map, data, 0, 0, 2, 1));
  f.video.interleave = 1;
  // Kept so that the pointer can be restored; the next case must fail because of the other buffer
  // alone.
  uint8_t *current = f.video.current_pixels;
  f.video.current_pixels = nullptr;
  EXPECT_FALSE(f.Decode(map, data, 0, 0, 2, 1));
  f.video.current_pixels = current;
  f.video.other_pixels = nullptr;
  EXPECT_FALSE(f.Decode(map, data, 0, 0, 2, 1));
  EXPECT_EQ(f.video.rect_w, 0u) << "a refused rectangle is left empty";
  // Checked after all four refusals, so none of them painted the first block.
  EXPECT_EQ(f.CurrentBlock(0, 0), Repeat(kPoison, 64));
  // A missing map (null) is refused too.
  f.video.other_pixels = f.other();
  // Called directly because Frame::Decode passes a non-null pointer even for an empty map.
  EXPECT_FALSE(DecodeBlocks8(f.video, Span{}, Span{data.data(), 2}, 0, 0, 2, 1));
  // Sources that cross the picture's left or right edge stay inside the
  // buffer memory and are allowed.
  EXPECT_TRUE(f.Decode({0x15}, {0xFF, 0x00}, 0, 1, 2, 1));
  // The right block starts at pixel 24 of a 32-pixel row; moved by 1 its last pixel is the first
  // of the next row, still well inside the 512-byte buffer.
  EXPECT_TRUE(f.Decode({0x51}, {0x01, 0x00}, 2, 0, 2, 1));
}

TEST(Blocks8, RowOffsetTableFollowsTheRowWidth) {
  VideoState video;
  video.row_width = 640;
  BuildRowOffsetTable(video);
  // The index is a motion byte read as signed: 0 to 127 go down, 128 to 255 stand for -128 to -1
  // and go up.
  const int32_t *t = video.row_offset;
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[1], 640);
  EXPECT_EQ(t[127], 127 * 640);
  EXPECT_EQ(t[128], -128 * 640);
  EXPECT_EQ(t[255], -640);
  // A decode uses offsets of its own width even when its table was last
  // built for a different one.
  Frame f(4, 3);
  // Leaves a table for width 640 behind while the frame is 32 pixels wide. With that stale offset
  // the copy would start at 640 + 8 = 648 and run past the 768-byte buffer, instead of starting at
  // 32 + 8 = 40.
  f.video.row_width = 640;
  BuildRowOffsetTable(f.video);
  f.video.row_width = f.rw();
  for (size_t i = 0; i < f.size(); ++i) f.current()[i] = static_cast<uint8_t>(i);
  const Bytes before = f.CurrentBytes();
  ASSERT_TRUE(f.Decode({0x12}, {7}, 0, 0, 2, 1));  // from (8, 1)
  EXPECT_EQ(f.CurrentBlock(0, 0), f.Block(before.data(), f.rw() + 8));
}

TEST(Blocks8, MotionTables) {
  // The picks sit where the pattern changes: 6 and 7 end and begin a row of seven vectors, 55 and
  // 56 separate the two regions, and 84 and 85 end and begin a row of 29.
  const std::pair<int, MotionVector> two[] = {{0, {8, 0}},    {6, {14, 0}},   {7, {8, 1}},
                                              {55, {14, 7}},  {56, {-14, 8}}, {84, {14, 8}},
                                              {85, {-14, 9}}, {255, {11, 14}}};
  for (const auto &e : two) {
    EXPECT_EQ(kEncoding2Motion[e.first].dx, e.second.dx) << e.first;
    EXPECT_EQ(kEncoding2Motion[e.first].dy, e.second.dy) << e.first;
  }
  for (int b = 0; b < 256; ++b) {
    const MotionVector v = kEncoding2Motion[b];
    // A block is 8 x 8, so a shift of 8 or more on one axis clears it. The same holds for the
    // negated vectors that encoding 3 uses.
    EXPECT_TRUE(v.dx >= 8 || v.dy >= 8) << b;  // never overlaps its block
    // Byte 0x7F, or 127, gives dx = 15 - 8 = 7 and dy = 7 - 8 = -1; 0x88 gives no motion.
    EXPECT_EQ(kEncoding4Motion[b].dx, b % 16 - 8);
    EXPECT_EQ(kEncoding4Motion[b].dy, b / 16 - 8);
  }
}

}  // namespace
}  // namespace jex

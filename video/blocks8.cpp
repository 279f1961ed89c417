// The 8-bit block decoder. Blocks of 8 x 8 palette indices are decoded in
// map order: pairs from left to right within a block row, block rows from
// the top. Every encoding and variant selects one fixed piece of work; bit
// patterns become pixels through precomputed byte masks, so nothing is
// decided per pixel. All bounds are checked once per record (rectangle,
// buffers) or once per block (map byte, data bytes, motion source).
#include "blocks8.h"

#include <cstddef>
#include <cstring>

namespace jex {

namespace {

constexpr std::array<MotionVector, 256> MakeEncoding2Motion() {
  std::array<MotionVector, 256> table{};
  for (int b = 0; b < 256; ++b) {
    if (b < 56) {
      table[b] = MotionVector{static_cast<int8_t>(8 + b % 7), static_cast<int8_t>(b / 7)};
    } else {
      table[b] = MotionVector{static_cast<int8_t>(-14 + (b - 56) % 29),
                              static_cast<int8_t>(8 + (b - 56) / 29)};
    }
  }
  return table;
}

constexpr std::array<MotionVector, 256> MakeEncoding4Motion() {
  std::array<MotionVector, 256> table{};
  for (int b = 0; b < 256; ++b) {
    table[b] = MotionVector{static_cast<int8_t>(b % 16 - 8), static_cast<int8_t>(b / 16 - 8)};
  }
  return table;
}

}  // namespace

constexpr std::array<MotionVector, 256> kEncoding2Motion = MakeEncoding2Motion();
constexpr std::array<MotionVector, 256> kEncoding4Motion = MakeEncoding4Motion();

static_assert(kEncoding2Motion[0].dx == 8 && kEncoding2Motion[0].dy == 0, "motion 2");
static_assert(kEncoding2Motion[55].dx == 14 && kEncoding2Motion[55].dy == 7, "motion 2");
static_assert(kEncoding2Motion[56].dx == -14 && kEncoding2Motion[56].dy == 8, "motion 2");
static_assert(kEncoding2Motion[255].dx == 11 && kEncoding2Motion[255].dy == 14, "motion 2");
static_assert(kEncoding4Motion[0x88].dx == 0 && kEncoding4Motion[0x88].dy == 0, "motion 4");

namespace {

// Row widths above this are refused, so that every entry of the row-offset
// table (at most 128 rows away) fits its signed 32 bits. Buffers made by the
// engine are at most 255 blocks of 16-bit pixels wide (4080 bytes).
constexpr uint32_t kMaxRowWidth = 1u << 23;

int32_t g_row_offset[256] = {};

// Byte masks: 0xFF where a pixel takes its second colour (or the set bit of
// a two-bit field), 0x00 elsewhere, in memory order, so that they work the
// same on either byte order.
struct RowMasks {
  uint32_t left;   // pixels 0-3
  uint32_t right;  // pixels 4-7
};
struct FieldMasks {
  uint32_t bit0;  // low bit of each pixel's two-bit field
  uint32_t bit1;  // high bit
};
struct WideFieldMasks {
  FieldMasks left;   // pixels 0-3: fields 0 and 1, each over two pixels
  FieldMasks right;  // pixels 4-7: fields 2 and 3
};

struct PatternTables {
  // Row byte or two-rows byte: bit i to pixel i of left (bits 0-3) and right
  // (bits 4-7); a two-rows byte reads left as the upper row.
  RowMasks bits[256];
  // Nibble of 2 x 2 cells: bit i to pixels 2i and 2i + 1.
  RowMasks cells[16];
  // Two-bit pattern byte: field i to pixel i.
  FieldMasks fields[256];
  // Two-bit pattern byte: field i to pixels 2i and 2i + 1.
  WideFieldMasks wide_fields[256];
};

uint32_t MaskFromBits(unsigned b0, unsigned b1, unsigned b2, unsigned b3) {
  const uint8_t bytes[4] = {
      static_cast<uint8_t>(b0 ? 0xFF : 0), static_cast<uint8_t>(b1 ? 0xFF : 0),
      static_cast<uint8_t>(b2 ? 0xFF : 0), static_cast<uint8_t>(b3 ? 0xFF : 0)};
  uint32_t mask;
  std::memcpy(&mask, bytes, 4);
  return mask;
}

PatternTables MakePatternTables() {
  PatternTables t{};
  for (unsigned v = 0; v < 256; ++v) {
    auto bit = [v](unsigned i) { return (v >> i) & 1u; };
    t.bits[v] = {MaskFromBits(bit(0), bit(1), bit(2), bit(3)),
                 MaskFromBits(bit(4), bit(5), bit(6), bit(7))};
    t.fields[v] = {MaskFromBits(bit(0), bit(2), bit(4), bit(6)),
                   MaskFromBits(bit(1), bit(3), bit(5), bit(7))};
    t.wide_fields[v] = {{MaskFromBits(bit(0), bit(0), bit(2), bit(2)),
                         MaskFromBits(bit(1), bit(1), bit(3), bit(3))},
                        {MaskFromBits(bit(4), bit(4), bit(6), bit(6)),
                         MaskFromBits(bit(5), bit(5), bit(7), bit(7))}};
    if (v < 16) {
      t.cells[v] = {MaskFromBits(bit(0), bit(0), bit(1), bit(1)),
                    MaskFromBits(bit(2), bit(2), bit(3), bit(3))};
    }
  }
  return t;
}

const PatternTables kPatterns = MakePatternTables();

inline uint32_t Splat(uint8_t colour) { return 0x01010101u * colour; }

inline void Put4(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }

inline void PutRow(uint8_t *p, uint32_t left, uint32_t right) {
  Put4(p, left);
  Put4(p + 4, right);
}

// Two colours: a clear bit selects A, a set bit B.
struct TwoColours {
  uint32_t a;
  uint32_t a_xor_b;
  TwoColours(uint8_t ca, uint8_t cb) : a(Splat(ca)), a_xor_b(Splat(ca) ^ Splat(cb)) {}
  uint32_t Pick(uint32_t mask) const { return a ^ (a_xor_b & mask); }
};

// Four colours: field value v selects colour cv.
struct FourColours {
  uint32_t c0, c0_xor_c1, c2, c2_xor_c3;
  explicit FourColours(const uint8_t *c)
      : c0(Splat(c[0])),
        c0_xor_c1(Splat(c[0]) ^ Splat(c[1])),
        c2(Splat(c[2])),
        c2_xor_c3(Splat(c[2]) ^ Splat(c[3])) {}
  uint32_t Pick(FieldMasks m) const {
    const uint32_t low = c0 ^ (c0_xor_c1 & m.bit0);   // c0 or c1
    const uint32_t high = c2 ^ (c2_xor_c3 & m.bit0);  // c2 or c3
    return low ^ ((low ^ high) & m.bit1);
  }
};

// Copies an 8 x 8 block row by row, each row as two units of 4 pixels, in
// that order: a source in the current buffer is read as the buffer holds it
// at that moment.
inline void CopyBlock(uint8_t *dst, const uint8_t *src, size_t rw) {
  for (int r = 0; r < 8; ++r) {
    uint32_t unit;
    std::memcpy(&unit, src, 4);
    Put4(dst, unit);
    std::memcpy(&unit, src + 4, 4);
    Put4(dst + 4, unit);
    dst += rw;
    src += rw;
  }
}

// One record's decoding: buffers, geometry and the video-data cursor.
struct BlockDecoder {
  uint8_t *current;
  const uint8_t *other;
  size_t rw;
  size_t last_source;  // highest offset at which a whole 8 x 8 source fits
  const uint8_t *data;
  size_t left;  // video-data bytes not yet taken

  // Copies into the block at off from buffer base, (dx, dy) away. The
  // source is found on the linear buffer, so it may wrap across the
  // picture's left or right edge, but never outside the buffer.
  bool CopyFrom(const uint8_t *base, size_t off, int dx, uint8_t dy) const {
    const int64_t src = static_cast<int64_t>(off) + g_row_offset[dy] + dx;
    if (src < 0 || static_cast<uint64_t>(src) > last_source) return false;
    CopyBlock(current + off, base + src, rw);
    return true;
  }

  bool Decode(unsigned encoding, size_t off);
};

// Encoding 7: two colours, one bit per pixel (A <= B) or per 2 x 2 cell.
inline size_t TwoColourBlock(uint8_t *d, size_t rw, const uint8_t *b, size_t left) {
  const TwoColours c(b[0], b[1]);
  if (b[0] <= b[1]) {
    if (left < 10) return 0;
    for (int r = 0; r < 8; ++r) {
      const RowMasks m = kPatterns.bits[b[2 + r]];
      PutRow(d + r * rw, c.Pick(m.left), c.Pick(m.right));
    }
    return 10;
  }
  if (left < 4) return 0;
  for (int k = 0; k < 4; ++k) {
    const unsigned nibble = (b[2 + (k >> 1)] >> ((k & 1) * 4)) & 0x0F;
    const RowMasks m = kPatterns.cells[nibble];
    const uint32_t l = c.Pick(m.left), r = c.Pick(m.right);
    uint8_t *row = d + 2 * k * rw;
    PutRow(row, l, r);
    PutRow(row + rw, l, r);
  }
  return 4;
}

// 4 x 4 pixels in two colours from two two-rows bytes.
inline void TwoColourQuadrant(uint8_t *d, size_t rw, const uint8_t *q) {
  const TwoColours c(q[0], q[1]);
  const RowMasks m01 = kPatterns.bits[q[2]], m23 = kPatterns.bits[q[3]];
  Put4(d, c.Pick(m01.left));
  Put4(d + rw, c.Pick(m01.right));
  Put4(d + 2 * rw, c.Pick(m23.left));
  Put4(d + 3 * rw, c.Pick(m23.right));
}

// Encoding 8: two colours per quadrant, per left/right or per top/bottom half.
inline size_t TwoColourParts(uint8_t *d, size_t rw, const uint8_t *b, size_t left) {
  if (b[0] <= b[1]) {
    if (left < 16) return 0;
    // Quadrants top-left, bottom-left, top-right, bottom-right.
    TwoColourQuadrant(d, rw, b);
    TwoColourQuadrant(d + 4 * rw, rw, b + 4);
    TwoColourQuadrant(d + 4, rw, b + 8);
    TwoColourQuadrant(d + 4 * rw + 4, rw, b + 12);
    return 16;
  }
  if (left < 12) return 0;
  if (b[6] <= b[7]) {
    for (int half = 0; half < 2; ++half) {
      const uint8_t *p = b + 6 * half;
      const TwoColours c(p[0], p[1]);
      uint8_t *col = d + 4 * half;
      for (int k = 0; k < 4; ++k) {
        const RowMasks m = kPatterns.bits[p[2 + k]];
        Put4(col + 2 * k * rw, c.Pick(m.left));
        Put4(col + (2 * k + 1) * rw, c.Pick(m.right));
      }
    }
  } else {
    for (int half = 0; half < 2; ++half) {
      const uint8_t *p = b + 6 * half;
      const TwoColours c(p[0], p[1]);
      uint8_t *top = d + 4 * half * rw;
      for (int k = 0; k < 4; ++k) {
        const RowMasks m = kPatterns.bits[p[2 + k]];
        PutRow(top + k * rw, c.Pick(m.left), c.Pick(m.right));
      }
    }
  }
  return 12;
}

// Encoding 9: four colours, two bits per pixel, per 2 x 2 cell, per
// horizontal pair of pixels, or per pixel of a pair of rows.
inline size_t FourColourBlock(uint8_t *d, size_t rw, const uint8_t *b, size_t left) {
  const FourColours c(b);
  const uint8_t *p = b + 4;
  if (b[0] <= b[1]) {
    if (b[2] <= b[3]) {
      if (left < 20) return 0;
      for (int r = 0; r < 8; ++r) {
        PutRow(d + r * rw, c.Pick(kPatterns.fields[p[2 * r]]),
               c.Pick(kPatterns.fields[p[2 * r + 1]]));
      }
      return 20;
    }
    if (left < 8) return 0;
    for (int k = 0; k < 4; ++k) {
      const WideFieldMasks &m = kPatterns.wide_fields[p[k]];
      const uint32_t l = c.Pick(m.left), r = c.Pick(m.right);
      PutRow(d + 2 * k * rw, l, r);
      PutRow(d + (2 * k + 1) * rw, l, r);
    }
    return 8;
  }
  if (left < 12) return 0;
  if (b[2] <= b[3]) {
    for (int r = 0; r < 8; ++r) {
      const WideFieldMasks &m = kPatterns.wide_fields[p[r]];
      PutRow(d + r * rw, c.Pick(m.left), c.Pick(m.right));
    }
  } else {
    for (int k = 0; k < 4; ++k) {
      const uint32_t l = c.Pick(kPatterns.fields[p[2 * k]]);
      const uint32_t r = c.Pick(kPatterns.fields[p[2 * k + 1]]);
      PutRow(d + 2 * k * rw, l, r);
      PutRow(d + (2 * k + 1) * rw, l, r);
    }
  }
  return 12;
}

// 4 x 4 pixels in four colours, one two-bit pattern byte per row.
inline void FourColourQuadrant(uint8_t *d, size_t rw, const uint8_t *q) {
  const FourColours c(q);
  for (int r = 0; r < 4; ++r) Put4(d + r * rw, c.Pick(kPatterns.fields[q[4 + r]]));
}

// Encoding 10: four colours per quadrant, per left/right or per top/bottom half.
inline size_t FourColourParts(uint8_t *d, size_t rw, const uint8_t *b, size_t left) {
  if (b[0] <= b[1]) {
    if (left < 32) return 0;
    FourColourQuadrant(d, rw, b);
    FourColourQuadrant(d + 4 * rw, rw, b + 8);
    FourColourQuadrant(d + 4, rw, b + 16);
    FourColourQuadrant(d + 4 * rw + 4, rw, b + 24);
    return 32;
  }
  if (left < 24) return 0;
  if (b[12] <= b[13]) {
    for (int half = 0; half < 2; ++half) {
      const uint8_t *p = b + 12 * half;
      const FourColours c(p);
      uint8_t *col = d + 4 * half;
      for (int r = 0; r < 8; ++r) Put4(col + r * rw, c.Pick(kPatterns.fields[p[4 + r]]));
    }
  } else {
    for (int half = 0; half < 2; ++half) {
      const uint8_t *p = b + 12 * half;
      const FourColours c(p);
      uint8_t *top = d + 4 * half * rw;
      for (int r = 0; r < 4; ++r) {
        PutRow(top + r * rw, c.Pick(kPatterns.fields[p[4 + 2 * r]]),
               c.Pick(kPatterns.fields[p[5 + 2 * r]]));
      }
    }
  }
  return 24;
}

bool BlockDecoder::Decode(unsigned encoding, size_t off) {
  const uint8_t *b = data;
  uint8_t *d = current + off;
  size_t used = 0;
  switch (encoding) {
    case 0:
      CopyBlock(d, other + off, rw);
      return true;
    case 1:
      return true;
    case 2:
    case 3: {
      if (left < 1) return false;
      const MotionVector v = kEncoding2Motion[b[0]];
      const bool ok = encoding == 2 ? CopyFrom(current, off, v.dx, static_cast<uint8_t>(v.dy))
                                    : CopyFrom(current, off, -v.dx, static_cast<uint8_t>(-v.dy));
      if (!ok) return false;
      used = 1;
      break;
    }
    case 4: {
      if (left < 1) return false;
      const MotionVector v = kEncoding4Motion[b[0]];
      if (!CopyFrom(other, off, v.dx, static_cast<uint8_t>(v.dy))) return false;
      used = 1;
      break;
    }
    case 5:
      if (left < 2) return false;
      if (!CopyFrom(other, off, static_cast<int8_t>(b[0]), b[1])) return false;
      used = 2;
      break;
    case 6:
      // A skip run is only coded in the low nibble, which never gets here.
      return false;
    case 7:
      if (left < 2) return false;
      used = TwoColourBlock(d, rw, b, left);
      break;
    case 8:
      if (left < 8) return false;  // both comparisons' bytes
      used = TwoColourParts(d, rw, b, left);
      break;
    case 9:
      if (left < 4) return false;
      used = FourColourBlock(d, rw, b, left);
      break;
    case 10:
      if (left < 14) return false;  // both comparisons' bytes
      used = FourColourParts(d, rw, b, left);
      break;
    case 11:
      if (left < 64) return false;
      for (int r = 0; r < 8; ++r) std::memcpy(d + r * rw, b + 8 * r, 8);
      used = 64;
      break;
    case 12:
      if (left < 16) return false;
      for (int k = 0; k < 4; ++k) {
        const uint8_t *p = b + 4 * k;
        const uint8_t row[8] = {p[0], p[0], p[1], p[1], p[2], p[2], p[3], p[3]};
        std::memcpy(d + 2 * k * rw, row, 8);
        std::memcpy(d + (2 * k + 1) * rw, row, 8);
      }
      used = 16;
      break;
    case 13: {
      if (left < 4) return false;
      const uint32_t tl = Splat(b[0]), tr = Splat(b[1]), bl = Splat(b[2]), br = Splat(b[3]);
      for (int r = 0; r < 4; ++r) PutRow(d + r * rw, tl, tr);
      for (int r = 4; r < 8; ++r) PutRow(d + r * rw, bl, br);
      used = 4;
      break;
    }
    case 14: {
      if (left < 1) return false;
      const uint32_t c = Splat(b[0]);
      for (int r = 0; r < 8; ++r) PutRow(d + r * rw, c, c);
      used = 1;
      break;
    }
    default: {  // 15
      if (left < 2) return false;
      const uint8_t even[4] = {b[0], b[1], b[0], b[1]};
      const uint8_t odd[4] = {b[1], b[0], b[1], b[0]};
      uint32_t e, o;
      std::memcpy(&e, even, 4);
      std::memcpy(&o, odd, 4);
      for (int r = 0; r < 8; r += 2) {
        PutRow(d + r * rw, e, e);
        PutRow(d + (r + 1) * rw, o, o);
      }
      used = 2;
      break;
    }
  }
  if (used == 0) return false;  // a pattern variant ran past the data
  data += used;
  left -= used;
  return true;
}

}  // namespace

void BuildRowOffsetTable(uint32_t row_width) {
  for (int i = 0; i < 256; ++i) {
    const int64_t rows = i < 128 ? i : i - 256;
    g_row_offset[i] = static_cast<int32_t>(rows * static_cast<int64_t>(row_width));
  }
}

const int32_t *RowOffsetTable() { return g_row_offset; }

bool DecodeBlocks8(VideoState &video, Span map, Span data, uint32_t x, uint32_t y, uint32_t w,
                   uint32_t h) {
  video.rect_x = video.rect_y = video.rect_w = video.rect_h = 0;
  const uint64_t rw = video.row_width;
  if (video.current_pixels == nullptr || video.other_pixels == nullptr) return false;
  if (video.interleave != 1) return false;
  if (w == 0 || h == 0 || (w & 1u) != 0) return false;
  if (rw > kMaxRowWidth) return false;
  if ((uint64_t{x} + w) * 8 > rw || (uint64_t{y} + h) * 8 > video.buffer_rows) return false;
  if (map.data == nullptr) return false;  // no decoding map in scope

  // Rows lie one block-row of 8 apart here: the interleave count is 1.
  video.rect_x = 8 * x;
  video.rect_w = 8 * w;
  video.rect_y = 8 * y;
  video.rect_h = 8 * h;

  // The table follows the row width; rebuild it if the caller has not.
  if (g_row_offset[1] != static_cast<int32_t>(rw)) BuildRowOffsetTable(video.row_width);

  const size_t buffer_size = static_cast<size_t>(rw) * video.buffer_rows;
  BlockDecoder dec{video.current_pixels,
                   video.other_pixels,
                   static_cast<size_t>(rw),
                   buffer_size - (7 * static_cast<size_t>(rw) + 8),
                   data.data,
                   data.data != nullptr ? data.size : 0};

  const size_t pairs_per_row = w / 2;
  const size_t total_pairs = pairs_per_row * h;
  const size_t block_row_step = 8 * static_cast<size_t>(rw);
  size_t row_start = size_t{y} * block_row_step + size_t{x} * 8;
  size_t pair_in_row = 0;
  const uint8_t *m = map.data;
  const uint8_t *const map_end = map.data + map.size;

  for (size_t pair = 0; pair < total_pairs;) {
    if (m == map_end) return false;
    const unsigned code = *m++;
    if ((code & 0x0F) == 6) {
      // Skip run: this pair and the (high nibble + 1) pairs after it keep
      // their pixels; the run follows the block order across block rows.
      const size_t run = (code >> 4) + 2;
      if (run > total_pairs - pair) return false;
      pair += run;
      pair_in_row += run;
      row_start += (pair_in_row / pairs_per_row) * block_row_step;
      pair_in_row %= pairs_per_row;
      continue;
    }
    const size_t off = row_start + 16 * pair_in_row;
    if (!dec.Decode(code & 0x0F, off) || !dec.Decode(code >> 4, off + 8)) return false;
    ++pair;
    if (++pair_in_row == pairs_per_row) {
      pair_in_row = 0;
      row_start += block_row_step;
    }
  }
  return true;
}

}  // namespace jex

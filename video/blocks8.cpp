// The 8-bit block decoder. Blocks of 8 x 8 palette indices are decoded in
// map order: pairs from left to right within a block row, block rows from
// the top. Every encoding and variant selects one fixed piece of work; bit
// patterns become pixels through precomputed byte masks, so nothing is
// decided per pixel. All bounds are checked once per record (rectangle,
// buffers) or once per block (map byte, data bytes, motion source).
#include "blocks8.h"

#include <cstddef>
#include <cstring>

#include "block_common.h"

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

inline TwoColours Two(uint8_t a, uint8_t b) { return TwoColours(Splat8(a), Splat8(b)); }

inline FourColours Four(const uint8_t *c) {
  return FourColours(Splat8(c[0]), Splat8(c[1]), Splat8(c[2]), Splat8(c[3]));
}

inline void PutRow(uint8_t *p, uint32_t left, uint32_t right) {
  Put4(p, left);
  Put4(p + 4, right);
}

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
  const int32_t *row_offset;
  size_t rw;
  size_t last_source;  // highest offset at which a whole 8 x 8 source fits
  const uint8_t *data;
  size_t left;  // video-data bytes not yet taken

  // Copies into the block at off from buffer base, (dx, dy) away. The
  // source is found on the linear buffer, so it may wrap across the
  // picture's left or right edge, but never outside the buffer.
  bool CopyFrom(const uint8_t *base, size_t off, int dx, uint8_t dy) const {
    const int64_t src = static_cast<int64_t>(off) + row_offset[dy] + dx;
    if (src < 0 || static_cast<uint64_t>(src) > last_source) return false;
    CopyBlock(current + off, base + src, rw);
    return true;
  }

  bool Decode(unsigned encoding, size_t off);
};

// Encoding 7: two colours, one bit per pixel (A <= B) or per 2 x 2 cell.
inline size_t TwoColourBlock(uint8_t *d, size_t rw, const uint8_t *b, size_t left) {
  const TwoColours c = Two(b[0], b[1]);
  if (b[0] <= b[1]) {
    if (left < 10) return 0;
    for (int r = 0; r < 8; ++r) {
      const RowMasks m = kPatterns8.bits[b[2 + r]];
      PutRow(d + r * rw, c.Pick(m.left), c.Pick(m.right));
    }
    return 10;
  }
  if (left < 4) return 0;
  for (int k = 0; k < 4; ++k) {
    const unsigned nibble = (b[2 + (k >> 1)] >> ((k & 1) * 4)) & 0x0F;
    const RowMasks m = kPatterns8.cells[nibble];
    const uint32_t l = c.Pick(m.left), r = c.Pick(m.right);
    uint8_t *row = d + 2 * k * rw;
    PutRow(row, l, r);
    PutRow(row + rw, l, r);
  }
  return 4;
}

// 4 x 4 pixels in two colours from two two-rows bytes.
inline void TwoColourQuadrant(uint8_t *d, size_t rw, const uint8_t *q) {
  const TwoColours c = Two(q[0], q[1]);
  const RowMasks m01 = kPatterns8.bits[q[2]], m23 = kPatterns8.bits[q[3]];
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
      const TwoColours c = Two(p[0], p[1]);
      uint8_t *col = d + 4 * half;
      for (int k = 0; k < 4; ++k) {
        const RowMasks m = kPatterns8.bits[p[2 + k]];
        Put4(col + 2 * k * rw, c.Pick(m.left));
        Put4(col + (2 * k + 1) * rw, c.Pick(m.right));
      }
    }
  } else {
    for (int half = 0; half < 2; ++half) {
      const uint8_t *p = b + 6 * half;
      const TwoColours c = Two(p[0], p[1]);
      uint8_t *top = d + 4 * half * rw;
      for (int k = 0; k < 4; ++k) {
        const RowMasks m = kPatterns8.bits[p[2 + k]];
        PutRow(top + k * rw, c.Pick(m.left), c.Pick(m.right));
      }
    }
  }
  return 12;
}

// Encoding 9: four colours, two bits per pixel, per 2 x 2 cell, per
// horizontal pair of pixels, or per pixel of a pair of rows.
inline size_t FourColourBlock(uint8_t *d, size_t rw, const uint8_t *b, size_t left) {
  const FourColours c = Four(b);
  const uint8_t *p = b + 4;
  if (b[0] <= b[1]) {
    if (b[2] <= b[3]) {
      if (left < 20) return 0;
      for (int r = 0; r < 8; ++r) {
        PutRow(d + r * rw, c.Pick(kPatterns8.fields[p[2 * r]]),
               c.Pick(kPatterns8.fields[p[2 * r + 1]]));
      }
      return 20;
    }
    if (left < 8) return 0;
    for (int k = 0; k < 4; ++k) {
      const WideFieldMasks &m = kPatterns8.wide_fields[p[k]];
      const uint32_t l = c.Pick(m.left), r = c.Pick(m.right);
      PutRow(d + 2 * k * rw, l, r);
      PutRow(d + (2 * k + 1) * rw, l, r);
    }
    return 8;
  }
  if (left < 12) return 0;
  if (b[2] <= b[3]) {
    for (int r = 0; r < 8; ++r) {
      const WideFieldMasks &m = kPatterns8.wide_fields[p[r]];
      PutRow(d + r * rw, c.Pick(m.left), c.Pick(m.right));
    }
  } else {
    for (int k = 0; k < 4; ++k) {
      const uint32_t l = c.Pick(kPatterns8.fields[p[2 * k]]);
      const uint32_t r = c.Pick(kPatterns8.fields[p[2 * k + 1]]);
      PutRow(d + 2 * k * rw, l, r);
      PutRow(d + (2 * k + 1) * rw, l, r);
    }
  }
  return 12;
}

// 4 x 4 pixels in four colours, one two-bit pattern byte per row.
inline void FourColourQuadrant(uint8_t *d, size_t rw, const uint8_t *q) {
  const FourColours c = Four(q);
  for (int r = 0; r < 4; ++r) Put4(d + r * rw, c.Pick(kPatterns8.fields[q[4 + r]]));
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
      const FourColours c = Four(p);
      uint8_t *col = d + 4 * half;
      for (int r = 0; r < 8; ++r) Put4(col + r * rw, c.Pick(kPatterns8.fields[p[4 + r]]));
    }
  } else {
    for (int half = 0; half < 2; ++half) {
      const uint8_t *p = b + 12 * half;
      const FourColours c = Four(p);
      uint8_t *top = d + 4 * half * rw;
      for (int r = 0; r < 4; ++r) {
        PutRow(top + r * rw, c.Pick(kPatterns8.fields[p[4 + 2 * r]]),
               c.Pick(kPatterns8.fields[p[5 + 2 * r]]));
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
      const uint32_t tl = Splat8(b[0]), tr = Splat8(b[1]), bl = Splat8(b[2]), br = Splat8(b[3]);
      for (int r = 0; r < 4; ++r) PutRow(d + r * rw, tl, tr);
      for (int r = 4; r < 8; ++r) PutRow(d + r * rw, bl, br);
      used = 4;
      break;
    }
    case 14: {
      if (left < 1) return false;
      const uint32_t c = Splat8(b[0]);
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

void BuildRowOffsetTable(VideoState &video) {
  for (int i = 0; i < 256; ++i) {
    const int64_t rows = i < 128 ? i : i - 256;
    video.row_offset[i] = static_cast<int32_t>(rows * static_cast<int64_t>(video.row_width));
  }
  video.row_offset_width = video.row_width;
}

bool DecodeBlocks8(VideoState &video, Span map, Span data, uint32_t x, uint32_t y, uint32_t w,
                   uint32_t h) {
  video.rect_x = video.rect_y = video.rect_w = video.rect_h = 0;
  if (map.data == nullptr) return false;  // no decoding map in scope
  if (!PlaceBlockRecord(video, x, y, w, h, 8, 8)) return false;

  const size_t rw = video.row_width;
  const size_t buffer_size = rw * video.buffer_rows;
  BlockDecoder dec{video.current_pixels,
                   video.other_pixels,
                   video.row_offset,
                   rw,
                   buffer_size - (7 * rw + 8),
                   data.data,
                   data.data != nullptr ? data.size : 0};
  return WalkBlockMap8(video, map, x, y, w, h, 8,
                       [&dec](unsigned encoding, size_t off) { return dec.Decode(encoding, off); });
}

}  // namespace jex

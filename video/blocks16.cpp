// The 16-bit block decoder. Blocks of 8 x 8 colour words are decoded in map
// order, one map byte for each pair of blocks. The video data holds two
// streams read independently: the main stream (colours and patterns, and
// the vectors of encodings 5 and 6) and the motion stream (one byte for
// each block coded 2, 3 or 4). Bit 15 of some colour words chooses the
// variant of encodings 7 to 10 and is then cleared from the colours drawn.
// Every row is written as four units of two pixels; bit patterns become
// units through precomputed masks, so nothing is decided per pixel. Bounds
// are checked once per record (rectangle, buffers, map) or once per block
// (stream bytes, copy source).
#include "blocks16.h"

#include <cstddef>

#include "block_common.h"
#include "blocks8.h"

namespace jex {

namespace {

constexpr uint16_t kFlag = 0x8000;
constexpr uint16_t kColour = 0x7FFF;

inline uint16_t Word(const uint8_t *p) { return LoadU16(p); }

inline void PutRow(uint8_t *p, uint32_t u0, uint32_t u1, uint32_t u2, uint32_t u3) {
  Put4(p, u0);
  Put4(p + 4, u1);
  Put4(p + 8, u2);
  Put4(p + 12, u3);
}

inline void PutRow(uint8_t *p, const TwoColours &c, const RowMasks16 &m) {
  PutRow(p, c.Pick(m.unit[0]), c.Pick(m.unit[1]), c.Pick(m.unit[2]), c.Pick(m.unit[3]));
}

// Four pixels (two units) of four colours from one two-bit pattern byte.
inline void PutHalfRow(uint8_t *p, const FourColours &c, uint8_t pattern) {
  const FieldMasks16 &m = kPatterns16.fields[pattern];
  Put4(p, c.Pick(m.unit[0]));
  Put4(p + 4, c.Pick(m.unit[1]));
}

// Eight pixels of four colours, field i over pixels 2i and 2i + 1.
inline void PutWideRow(uint8_t *p, const FourColours &c, uint8_t pattern) {
  const WideFieldMasks16 &m = kPatterns16.wide_fields[pattern];
  PutRow(p, c.Pick(m.unit[0]), c.Pick(m.unit[1]), c.Pick(m.unit[2]), c.Pick(m.unit[3]));
}

inline TwoColours Pair(uint16_t a, uint16_t b) { return TwoColours(Splat16(a), Splat16(b)); }

inline FourColours Four(uint16_t c0, uint16_t c1, uint16_t c2, uint16_t c3) {
  return FourColours(Splat16(c0), Splat16(c1), Splat16(c2), Splat16(c3));
}

inline FourColours Four(const uint8_t *p) {
  return Four(Word(p), Word(p + 2), Word(p + 4), Word(p + 6));
}

// Copies an 8 x 8 block row by row, each row as four units of two pixels
// from the left, every unit read as the buffer holds it at that moment and
// then written. A source that overlaps its destination in the current
// buffer therefore sees the units this copy has already written.
inline void CopyBlock(uint8_t *dst, const uint8_t *src, size_t rw) {
  for (int r = 0; r < 8; ++r) {
    Put4(dst, Get4(src));
    Put4(dst + 4, Get4(src + 4));
    Put4(dst + 8, Get4(src + 8));
    Put4(dst + 12, Get4(src + 12));
    dst += rw;
    src += rw;
  }
}

// Encoding 7: two colours, one bit per pixel or per 2 x 2 cell.
size_t TwoColourBlock(uint8_t *d, size_t rw, const uint8_t *b, size_t left) {
  const uint16_t a = Word(b), bb = Word(b + 2);
  if ((a & kFlag) == 0) {
    if (left < 12) return 0;
    const TwoColours c = Pair(a, bb);
    for (int r = 0; r < 8; ++r) PutRow(d + r * rw, c, kPatterns16.bits[b[4 + r]]);
    return 12;
  }
  if (left < 6) return 0;
  const TwoColours c = Pair(a & kColour, bb & kColour);
  for (int k = 0; k < 4; ++k) {
    const unsigned nibble = (b[4 + (k >> 1)] >> ((k & 1) * 4)) & 0x0F;
    const RowMasks16 &m = kPatterns16.cells[nibble];
    PutRow(d + 2 * k * rw, c, m);
    PutRow(d + (2 * k + 1) * rw, c, m);
  }
  return 6;
}

// 4 x 4 pixels in two colours from a 4 x 4 grid of two bytes (each byte two
// rows of four pixels), the colours as stored.
inline void TwoColourQuadrant(uint8_t *d, size_t rw, const uint8_t *q) {
  const TwoColours c = Pair(Word(q), Word(q + 2));
  const RowMasks16 &m01 = kPatterns16.bits[q[4]], &m23 = kPatterns16.bits[q[5]];
  Put4(d, c.Pick(m01.unit[0]));
  Put4(d + 4, c.Pick(m01.unit[1]));
  Put4(d + rw, c.Pick(m01.unit[2]));
  Put4(d + rw + 4, c.Pick(m01.unit[3]));
  Put4(d + 2 * rw, c.Pick(m23.unit[0]));
  Put4(d + 2 * rw + 4, c.Pick(m23.unit[1]));
  Put4(d + 3 * rw, c.Pick(m23.unit[2]));
  Put4(d + 3 * rw + 4, c.Pick(m23.unit[3]));
}

// Encoding 8: two colours per quadrant, per left/right or per top/bottom
// half, chosen by bit 15 of the words in bytes 0-1 and 8-9.
size_t TwoColourParts(uint8_t *d, size_t rw, const uint8_t *b, size_t left) {
  if ((Word(b) & kFlag) == 0) {
    if (left < 24) return 0;
    // Quadrants top-left, bottom-left, top-right, bottom-right.
    TwoColourQuadrant(d, rw, b);
    TwoColourQuadrant(d + 4 * rw, rw, b + 6);
    TwoColourQuadrant(d + 8, rw, b + 12);
    TwoColourQuadrant(d + 4 * rw + 8, rw, b + 18);
    return 24;
  }
  if (left < 16) return 0;
  if ((Word(b + 8) & kFlag) == 0) {
    // Left half with its flag cleared, right half as stored.
    const TwoColours colours[2] = {Pair(Word(b) & kColour, Word(b + 2) & kColour),
                                   Pair(Word(b + 8), Word(b + 10))};
    for (int half = 0; half < 2; ++half) {
      const TwoColours &c = colours[half];
      const uint8_t *p = b + 8 * half + 4;
      uint8_t *col = d + 8 * half;
      for (int k = 0; k < 4; ++k) {
        const RowMasks16 &m = kPatterns16.bits[p[k]];
        Put4(col + 2 * k * rw, c.Pick(m.unit[0]));
        Put4(col + 2 * k * rw + 4, c.Pick(m.unit[1]));
        Put4(col + (2 * k + 1) * rw, c.Pick(m.unit[2]));
        Put4(col + (2 * k + 1) * rw + 4, c.Pick(m.unit[3]));
      }
    }
  } else {
    for (int half = 0; half < 2; ++half) {
      const uint8_t *p = b + 8 * half;
      const TwoColours c = Pair(Word(p) & kColour, Word(p + 2) & kColour);
      uint8_t *top = d + 4 * half * rw;
      for (int k = 0; k < 4; ++k) PutRow(top + k * rw, c, kPatterns16.bits[p[4 + k]]);
    }
  }
  return 16;
}

// Encoding 9: four colours, two bits per pixel, per 2 x 2 cell, per
// horizontal pair of pixels, or per pixel of a pair of rows, chosen by bit
// 15 of c0 and c2.
size_t FourColourBlock(uint8_t *d, size_t rw, const uint8_t *b, size_t left) {
  const uint16_t c0 = Word(b), c1 = Word(b + 2), c2 = Word(b + 4), c3 = Word(b + 6);
  const uint8_t *p = b + 8;
  if ((c0 & kFlag) == 0) {
    if ((c2 & kFlag) == 0) {
      if (left < 24) return 0;
      const FourColours c = Four(c0, c1, c2, c3);
      for (int r = 0; r < 8; ++r) {
        PutHalfRow(d + r * rw, c, p[2 * r]);
        PutHalfRow(d + r * rw + 8, c, p[2 * r + 1]);
      }
      return 24;
    }
    if (left < 12) return 0;
    const FourColours c = Four(c0, c1, c2 & kColour, c3);
    for (int k = 0; k < 4; ++k) {
      PutWideRow(d + 2 * k * rw, c, p[k]);
      PutWideRow(d + (2 * k + 1) * rw, c, p[k]);
    }
    return 12;
  }
  if (left < 16) return 0;
  if ((c2 & kFlag) == 0) {
    const FourColours c = Four(c0 & kColour, c1, c2, c3);
    for (int r = 0; r < 8; ++r) PutWideRow(d + r * rw, c, p[r]);
  } else {
    const FourColours c = Four(c0 & kColour, c1, c2 & kColour, c3);
    for (int k = 0; k < 4; ++k) {
      for (int row = 2 * k; row < 2 * k + 2; ++row) {
        PutHalfRow(d + row * rw, c, p[2 * k]);
        PutHalfRow(d + row * rw + 8, c, p[2 * k + 1]);
      }
    }
  }
  return 16;
}

// 4 x 4 pixels in four colours as stored, one two-bit pattern byte per row.
inline void FourColourQuadrant(uint8_t *d, size_t rw, const uint8_t *q) {
  const FourColours c = Four(q);
  for (int r = 0; r < 4; ++r) PutHalfRow(d + r * rw, c, q[8 + r]);
}

// Encoding 10: four colours per quadrant, per left/right or per top/bottom
// half, chosen by bit 15 of the words in bytes 0-1 and 16-17.
size_t FourColourParts(uint8_t *d, size_t rw, const uint8_t *b, size_t left) {
  if ((Word(b) & kFlag) == 0) {
    if (left < 48) return 0;
    FourColourQuadrant(d, rw, b);
    FourColourQuadrant(d + 4 * rw, rw, b + 12);
    FourColourQuadrant(d + 8, rw, b + 24);
    FourColourQuadrant(d + 4 * rw + 8, rw, b + 36);
    return 48;
  }
  if (left < 32) return 0;
  const uint8_t *second = b + 16;
  if ((Word(second) & kFlag) == 0) {
    // Left half with its first colour's flag cleared, right half as stored.
    const FourColours colours[2] = {Four(Word(b) & kColour, Word(b + 2), Word(b + 4), Word(b + 6)),
                                    Four(second)};
    for (int half = 0; half < 2; ++half) {
      const uint8_t *p = b + 16 * half + 8;
      uint8_t *col = d + 8 * half;
      for (int r = 0; r < 8; ++r) PutHalfRow(col + r * rw, colours[half], p[r]);
    }
  } else {
    for (int half = 0; half < 2; ++half) {
      const uint8_t *p = b + 16 * half;
      const FourColours c = Four(Word(p) & kColour, Word(p + 2), Word(p + 4), Word(p + 6));
      uint8_t *top = d + 4 * half * rw;
      for (int r = 0; r < 4; ++r) {
        PutHalfRow(top + r * rw, c, p[8 + 2 * r]);
        PutHalfRow(top + r * rw + 8, c, p[9 + 2 * r]);
      }
    }
  }
  return 32;
}

// One record's decoding: buffers, geometry and the two stream cursors.
struct BlockDecoder {
  uint8_t *current;
  const uint8_t *other;
  size_t rw;
  size_t last_source;  // highest offset at which a whole 8 x 8 source fits
  const int32_t *row_offset;
  const uint8_t *main;
  size_t main_left;
  const uint8_t *motion;
  size_t motion_left;

  // Copies into the block at off from buffer base, dx pixels and dy rows
  // away. The source is found on the linear buffer, so it may wrap across
  // the picture's left or right edge, but never outside the buffer.
  bool CopyFrom(const uint8_t *base, size_t off, int dx, uint8_t dy) const {
    const int64_t src = static_cast<int64_t>(off) + row_offset[dy] + 2 * int64_t{dx};
    if (src < 0 || static_cast<uint64_t>(src) > last_source) return false;
    CopyBlock(current + off, base + src, rw);
    return true;
  }

  bool TakeMotion(uint8_t &byte) {
    if (motion_left == 0) return false;
    byte = *motion++;
    --motion_left;
    return true;
  }

  bool Decode(unsigned encoding, size_t off);
};

bool BlockDecoder::Decode(unsigned encoding, size_t off) {
  const uint8_t *b = main;
  const size_t left = main_left;
  uint8_t *d = current + off;
  size_t used = 0;
  switch (encoding) {
    case 0:
      CopyBlock(d, other + off, rw);
      return true;
    case 1:
    case 15:
      return true;
    case 2:
    case 3: {
      uint8_t byte;
      if (!TakeMotion(byte)) return false;
      const MotionVector v = kEncoding2Motion[byte];
      return encoding == 2 ? CopyFrom(current, off, v.dx, static_cast<uint8_t>(v.dy))
                           : CopyFrom(current, off, -v.dx, static_cast<uint8_t>(-v.dy));
    }
    case 4: {
      uint8_t byte;
      if (!TakeMotion(byte)) return false;
      const MotionVector v = kEncoding4Motion[byte];
      return CopyFrom(other, off, v.dx, static_cast<uint8_t>(v.dy));
    }
    case 5:
    case 6:
      if (left < 2) return false;
      if (!CopyFrom(encoding == 5 ? other : current, off, static_cast<int8_t>(b[0]), b[1])) {
        return false;
      }
      used = 2;
      break;
    case 7:
      if (left < 4) return false;  // both colours
      used = TwoColourBlock(d, rw, b, left);
      break;
    case 8:
      if (left < 10) return false;  // both flag words
      used = TwoColourParts(d, rw, b, left);
      break;
    case 9:
      if (left < 8) return false;  // four colours
      used = FourColourBlock(d, rw, b, left);
      break;
    case 10:
      if (left < 18) return false;  // both flag words
      used = FourColourParts(d, rw, b, left);
      break;
    case 11:
      if (left < 128) return false;
      // Colour words are stored least significant byte first, as in the
      // buffers: every row is 16 bytes of the stream as they stand.
      for (int r = 0; r < 8; ++r) std::memcpy(d + r * rw, b + 16 * r, 16);
      used = 128;
      break;
    case 12:
      if (left < 32) return false;
      for (int k = 0; k < 4; ++k) {
        const uint8_t *p = b + 8 * k;
        const uint32_t u0 = Splat16(Word(p)), u1 = Splat16(Word(p + 2)), u2 = Splat16(Word(p + 4)),
                       u3 = Splat16(Word(p + 6));
        PutRow(d + 2 * k * rw, u0, u1, u2, u3);
        PutRow(d + (2 * k + 1) * rw, u0, u1, u2, u3);
      }
      used = 32;
      break;
    case 13: {
      if (left < 8) return false;
      const uint32_t tl = Splat16(Word(b)), tr = Splat16(Word(b + 2)), bl = Splat16(Word(b + 4)),
                     br = Splat16(Word(b + 6));
      for (int r = 0; r < 4; ++r) PutRow(d + r * rw, tl, tl, tr, tr);
      for (int r = 4; r < 8; ++r) PutRow(d + r * rw, bl, bl, br, br);
      used = 8;
      break;
    }
    default: {  // 14
      if (left < 2) return false;
      const uint32_t c = Splat16(Word(b));
      for (int r = 0; r < 8; ++r) PutRow(d + r * rw, c, c, c, c);
      used = 2;
      break;
    }
  }
  if (used == 0) return false;  // a pattern variant ran past the data
  main += used;
  main_left -= used;
  return true;
}

}  // namespace

bool DecodeBlocks16(VideoState &video, Span map, Span data, uint32_t x, uint32_t y, uint32_t w,
                    uint32_t h) {
  video.rect_x = video.rect_y = video.rect_w = video.rect_h = 0;
  // No skip runs here: every pair of blocks takes one map byte.
  if (map.data == nullptr || map.size < uint64_t{w / 2} * h) return false;
  if (data.data == nullptr || data.size < 2) return false;
  // The motion stream lies inside the data, after the offset field. The
  // main stream is bounded by the end of the data, not by the offset.
  const uint32_t motion_offset = LoadU16(data.data);
  if (motion_offset < 2 || motion_offset > data.size) return false;
  if (!PlaceBlockRecord(video, x, y, w, h, 16, 8)) return false;

  const size_t rw = video.row_width;
  const size_t buffer_size = rw * video.buffer_rows;
  BlockDecoder dec{video.current_pixels,
                   video.other_pixels,
                   rw,
                   buffer_size - (7 * rw + 16),
                   video.row_offset,
                   data.data + 2,
                   data.size - 2,
                   data.data + motion_offset,
                   data.size - motion_offset};

  const size_t block_row_step = 8 * rw;
  size_t row_start = size_t{y} * block_row_step + size_t{x} * 16;
  const uint8_t *m = map.data;
  for (uint32_t row = 0; row < h; ++row) {
    size_t off = row_start;
    for (uint32_t pair = 0; pair < w / 2; ++pair) {
      const unsigned code = *m++;
      if (!dec.Decode(code & 0x0F, off) || !dec.Decode(code >> 4, off + 16)) return false;
      off += 32;
    }
    row_start += block_row_step;
  }
  return true;
}

}  // namespace jex

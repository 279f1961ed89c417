// The half-height 8-bit block decoder. The map, the skip runs, the video
// data and the bytes every encoding takes are those of the full-height
// decoder; only what reaches the buffer differs. Each block is 4 lines:
// painted blocks write the rows 0, 2, 4 and 6 that the full decoder would
// paint (the checkerboard writes its rows 0 to 3), and copies move 4 lines
// with the vertical motion halved toward zero. Bounds are checked once per
// record (rectangle, buffers) or once per block (map byte, data bytes,
// motion source).
#include "blocks8_half.h"

#include <cstddef>

#include "block_common.h"
#include "blocks8.h"

namespace jex {

namespace {

constexpr int kLines = 4;

inline void PutLine(uint8_t *d, size_t rw, int line, uint32_t left, uint32_t right) {
  uint8_t *p = d + line * rw;
  Put4(p, left);
  Put4(p + 4, right);
}

inline TwoColours Two(uint8_t a, uint8_t b) { return TwoColours(Splat8(a), Splat8(b)); }

inline FourColours Four(const uint8_t *c) {
  return FourColours(Splat8(c[0]), Splat8(c[1]), Splat8(c[2]), Splat8(c[3]));
}

// Left half (pixels 0-3) of a two-rows byte's upper row, in two colours.
inline uint32_t UpperRow(const TwoColours &c, uint8_t pattern) {
  return c.Pick(kPatterns8.bits[pattern].left);
}

inline uint32_t Fields(const FourColours &c, uint8_t pattern) {
  return c.Pick(kPatterns8.fields[pattern]);
}

// Copies 4 lines, each as two units of 4 pixels.
inline void CopyBlock(uint8_t *dst, const uint8_t *src, size_t rw) {
  for (int r = 0; r < kLines; ++r) {
    Put4(dst, Get4(src));
    Put4(dst + 4, Get4(src + 4));
    dst += rw;
    src += rw;
  }
}

// Encoding 7: rows 0, 2, 4, 6 of one bit per pixel (A <= B), or the four
// upper rows of the 2 x 2 cells.
size_t TwoColourBlock(uint8_t *d, size_t rw, const uint8_t *b, size_t left) {
  const TwoColours c = Two(b[0], b[1]);
  if (b[0] <= b[1]) {
    if (left < 10) return 0;
    for (int k = 0; k < kLines; ++k) {
      const RowMasks &m = kPatterns8.bits[b[2 + 2 * k]];
      PutLine(d, rw, k, c.Pick(m.left), c.Pick(m.right));
    }
    return 10;
  }
  if (left < 4) return 0;
  for (int k = 0; k < kLines; ++k) {
    const unsigned nibble = (b[2 + (k >> 1)] >> ((k & 1) * 4)) & 0x0F;
    const RowMasks &m = kPatterns8.cells[nibble];
    PutLine(d, rw, k, c.Pick(m.left), c.Pick(m.right));
  }
  return 4;
}

// Encoding 8: two colours per quadrant, per left/right or per top/bottom half.
size_t TwoColourParts(uint8_t *d, size_t rw, const uint8_t *b, size_t left) {
  if (b[0] <= b[1]) {
    if (left < 16) return 0;
    // Quadrants top-left (bytes 0-3), bottom-left (4-7), top-right (8-11),
    // bottom-right (12-15); each line is the upper row of a two-rows byte.
    const TwoColours tl = Two(b[0], b[1]), bl = Two(b[4], b[5]);
    const TwoColours tr = Two(b[8], b[9]), br = Two(b[12], b[13]);
    PutLine(d, rw, 0, UpperRow(tl, b[2]), UpperRow(tr, b[10]));
    PutLine(d, rw, 1, UpperRow(tl, b[3]), UpperRow(tr, b[11]));
    PutLine(d, rw, 2, UpperRow(bl, b[6]), UpperRow(br, b[14]));
    PutLine(d, rw, 3, UpperRow(bl, b[7]), UpperRow(br, b[15]));
    return 16;
  }
  if (left < 12) return 0;
  const TwoColours first = Two(b[0], b[1]), second = Two(b[6], b[7]);
  if (b[6] <= b[7]) {
    for (int k = 0; k < kLines; ++k) {
      PutLine(d, rw, k, UpperRow(first, b[2 + k]), UpperRow(second, b[8 + k]));
    }
  } else {
    const uint8_t rows[kLines] = {b[2], b[4], b[8], b[10]};
    for (int k = 0; k < kLines; ++k) {
      const TwoColours &c = k < 2 ? first : second;
      const RowMasks &m = kPatterns8.bits[rows[k]];
      PutLine(d, rw, k, c.Pick(m.left), c.Pick(m.right));
    }
  }
  return 12;
}

// Encoding 9: four colours, two bits per pixel, per 2 x 2 cell, per
// horizontal pair of pixels, or per pixel of a pair of rows.
size_t FourColourBlock(uint8_t *d, size_t rw, const uint8_t *b, size_t left) {
  const FourColours c = Four(b);
  const uint8_t *p = b + 4;
  if (b[0] <= b[1] && b[2] <= b[3]) {
    if (left < 20) return 0;
    for (int k = 0; k < kLines; ++k)
      PutLine(d, rw, k, Fields(c, p[4 * k]), Fields(c, p[4 * k + 1]));
    return 20;
  }
  if (b[0] <= b[1]) {
    if (left < 8) return 0;
    for (int k = 0; k < kLines; ++k) {
      const WideFieldMasks &m = kPatterns8.wide_fields[p[k]];
      PutLine(d, rw, k, c.Pick(m.left), c.Pick(m.right));
    }
    return 8;
  }
  if (left < 12) return 0;
  if (b[2] <= b[3]) {
    for (int k = 0; k < kLines; ++k) {
      const WideFieldMasks &m = kPatterns8.wide_fields[p[2 * k]];
      PutLine(d, rw, k, c.Pick(m.left), c.Pick(m.right));
    }
  } else {
    for (int k = 0; k < kLines; ++k)
      PutLine(d, rw, k, Fields(c, p[2 * k]), Fields(c, p[2 * k + 1]));
  }
  return 12;
}

// Encoding 10: four colours per quadrant, per left/right or per top/bottom half.
size_t FourColourParts(uint8_t *d, size_t rw, const uint8_t *b, size_t left) {
  if (b[0] <= b[1]) {
    if (left < 32) return 0;
    // Quadrants of 8 bytes: top-left, bottom-left, top-right, bottom-right.
    const FourColours tl = Four(b), bl = Four(b + 8), tr = Four(b + 16), br = Four(b + 24);
    PutLine(d, rw, 0, Fields(tl, b[4]), Fields(tr, b[20]));
    PutLine(d, rw, 1, Fields(tl, b[6]), Fields(tr, b[22]));
    PutLine(d, rw, 2, Fields(bl, b[12]), Fields(br, b[28]));
    PutLine(d, rw, 3, Fields(bl, b[14]), Fields(br, b[30]));
    return 32;
  }
  if (left < 24) return 0;
  const FourColours first = Four(b), second = Four(b + 12);
  if (b[12] <= b[13]) {
    for (int k = 0; k < kLines; ++k) {
      PutLine(d, rw, k, Fields(first, b[4 + 2 * k]), Fields(second, b[16 + 2 * k]));
    }
  } else {
    PutLine(d, rw, 0, Fields(first, b[4]), Fields(first, b[5]));
    PutLine(d, rw, 1, Fields(first, b[8]), Fields(first, b[9]));
    PutLine(d, rw, 2, Fields(second, b[16]), Fields(second, b[17]));
    PutLine(d, rw, 3, Fields(second, b[20]), Fields(second, b[21]));
  }
  return 24;
}

// One record's decoding: buffers, geometry and the video-data cursor.
struct BlockDecoder {
  uint8_t *current;
  const uint8_t *other;
  size_t rw;
  size_t last_source;  // highest offset at which a whole 8 x 4 source fits
  const int32_t *row_offset;
  const uint8_t *data;
  size_t left;  // video-data bytes not yet taken

  // Copies into the block at off from buffer base, dx pixels and half of
  // dy rows (toward zero) away, on the linear buffer.
  bool CopyFrom(const uint8_t *base, size_t off, int dx, int dy) const {
    const uint8_t half = static_cast<uint8_t>(dy / 2);
    const int64_t src = static_cast<int64_t>(off) + row_offset[half] + dx;
    if (src < 0 || static_cast<uint64_t>(src) > last_source) return false;
    CopyBlock(current + off, base + src, rw);
    return true;
  }

  bool Decode(unsigned encoding, size_t off);
};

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
      const bool ok =
          encoding == 2 ? CopyFrom(current, off, v.dx, v.dy) : CopyFrom(current, off, -v.dx, -v.dy);
      if (!ok) return false;
      used = 1;
      break;
    }
    case 4: {
      if (left < 1) return false;
      const MotionVector v = kEncoding4Motion[b[0]];
      if (!CopyFrom(other, off, v.dx, v.dy)) return false;
      used = 1;
      break;
    }
    case 5:
      if (left < 2) return false;
      if (!CopyFrom(other, off, static_cast<int8_t>(b[0]), static_cast<int8_t>(b[1]))) {
        return false;
      }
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
      for (int k = 0; k < kLines; ++k) std::memcpy(d + k * rw, b + 16 * k, 8);
      used = 64;
      break;
    case 12:
      if (left < 16) return false;
      for (int k = 0; k < kLines; ++k) {
        const uint8_t *p = b + 4 * k;
        const uint8_t row[8] = {p[0], p[0], p[1], p[1], p[2], p[2], p[3], p[3]};
        std::memcpy(d + k * rw, row, 8);
      }
      used = 16;
      break;
    case 13:
      if (left < 4) return false;
      PutLine(d, rw, 0, Splat8(b[0]), Splat8(b[1]));
      PutLine(d, rw, 1, Splat8(b[0]), Splat8(b[1]));
      PutLine(d, rw, 2, Splat8(b[2]), Splat8(b[3]));
      PutLine(d, rw, 3, Splat8(b[2]), Splat8(b[3]));
      used = 4;
      break;
    case 14: {
      if (left < 1) return false;
      const uint32_t c = Splat8(b[0]);
      for (int k = 0; k < kLines; ++k) PutLine(d, rw, k, c, c);
      used = 1;
      break;
    }
    default: {  // 15: rows 0 to 3 of the checkerboard
      if (left < 2) return false;
      const uint8_t even[4] = {b[0], b[1], b[0], b[1]};
      const uint8_t odd[4] = {b[1], b[0], b[1], b[0]};
      const uint32_t e = Get4(even), o = Get4(odd);
      PutLine(d, rw, 0, e, e);
      PutLine(d, rw, 1, o, o);
      PutLine(d, rw, 2, e, e);
      PutLine(d, rw, 3, o, o);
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

bool DecodeBlocks8Half(VideoState &video, Span map, Span data, uint32_t x, uint32_t y, uint32_t w,
                       uint32_t h) {
  video.rect_x = video.rect_y = video.rect_w = video.rect_h = 0;
  if (map.data == nullptr) return false;  // no decoding map in scope
  if (!PlaceBlockRecord(video, x, y, w, h, 8, kLines)) return false;

  const size_t rw = video.row_width;
  const size_t buffer_size = rw * video.buffer_rows;
  BlockDecoder dec{video.current_pixels,
                   video.other_pixels,
                   rw,
                   buffer_size - ((kLines - 1) * rw + 8),
                   video.row_offset,
                   data.data,
                   data.data != nullptr ? data.size : 0};

  return WalkBlockMap8(video, map, x, y, w, h, kLines,
                       [&dec](unsigned encoding, size_t off) { return dec.Decode(encoding, off); });
}

}  // namespace jex

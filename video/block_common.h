// Internal: what the block decoders of opcode 17 share: the placement of a
// record's rectangle, and the pattern tables and 4-byte pixel units they
// paint with. A mask holds 0xFF in every byte of a pixel that takes
// the second colour (or the set bit of a two-bit field) and 0x00 elsewhere,
// in memory order, so the tables work the same on either byte order. A unit
// is four bytes of a buffer row: four 8-bit pixels or two 16-bit pixels.
#ifndef JEX_BLOCK_COMMON_H
#define JEX_BLOCK_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "record.h"
#include "video_state.h"

namespace jex {

// 8-bit pixels: one row of 8 pixels is two units.
struct RowMasks {
  uint32_t left;   // pixels 0-3
  uint32_t right;  // pixels 4-7
};
// The two bits of every pixel's two-bit field over one unit.
struct FieldMasks {
  uint32_t bit0;
  uint32_t bit1;
};
struct WideFieldMasks {
  FieldMasks left;   // pixels 0-3: fields 0 and 1, each over two pixels
  FieldMasks right;  // pixels 4-7: fields 2 and 3
};

struct Patterns8 {
  // Row byte or two-rows byte: bit i to pixel i of left (bits 0-3) and
  // right (bits 4-7); a two-rows byte reads left as its upper row.
  RowMasks bits[256];
  // Nibble of 2 x 2 cells: bit i to pixels 2i and 2i + 1.
  RowMasks cells[16];
  // Two-bit pattern byte: field i to pixel i.
  FieldMasks fields[256];
  // Two-bit pattern byte: field i to pixels 2i and 2i + 1.
  WideFieldMasks wide_fields[256];
};

// 16-bit pixels: one row of 8 pixels is four units, unit j holding pixels
// 2j and 2j + 1.
struct RowMasks16 {
  uint32_t unit[4];
};
// Four pixels: two units.
struct FieldMasks16 {
  FieldMasks unit[2];
};
// Eight pixels: four units.
struct WideFieldMasks16 {
  FieldMasks unit[4];
};

struct Patterns16 {
  // Row byte, two-rows byte or grid byte: bit i to pixel i (a two-rows byte
  // reads units 0-1 as its upper row, units 2-3 as its lower row).
  RowMasks16 bits[256];
  // Nibble of 2 x 2 cells: bit i to unit i.
  RowMasks16 cells[16];
  // Two-bit pattern byte: field i to pixel i.
  FieldMasks16 fields[256];
  // Two-bit pattern byte: field i to pixels 2i and 2i + 1 (unit i).
  WideFieldMasks16 wide_fields[256];
};

// Checks a record's rectangle of w x h blocks, each block_bytes wide and
// block_rows high, against the locked buffers (interleave count 1, w even
// and non-zero, h non-zero), then sets the update rectangle and makes sure
// the row-offset table follows the row width. False, with an empty update
// rectangle, when the record does not fit.
bool PlaceBlockRecord(VideoState &video, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                      uint32_t block_bytes, uint32_t block_rows);

// Walks the decoding map of an 8-bit record in block order: pairs of
// blocks from left to right, block rows from the top, one map byte per pair
// (low nibble the left block, high nibble the right one). A low nibble of 6
// starts a skip run: that pair and the (high nibble + 1) pairs after it keep
// their pixels, the run going on across block rows. decode(encoding, offset)
// paints one block at its byte offset in the buffer; rows_per_block is the
// height of a block in buffer rows. False when the map runs short, a run
// passes the rectangle's last pair, or decode refuses a block.
template <typename DecodeBlock>
bool WalkBlockMap8(const VideoState &video, Span map, uint32_t x, uint32_t y, uint32_t w,
                   uint32_t h, uint32_t rows_per_block, DecodeBlock &&decode) {
  const size_t pairs_per_row = w / 2;
  const size_t total_pairs = pairs_per_row * h;
  const size_t block_row_step = size_t{rows_per_block} * video.row_width;
  size_t row_start = size_t{y} * block_row_step + size_t{x} * 8;
  size_t pair_in_row = 0;
  const uint8_t *m = map.data;
  const uint8_t *const map_end = map.data + map.size;
  for (size_t pair = 0; pair < total_pairs;) {
    if (m == map_end) return false;
    const unsigned code = *m++;
    if ((code & 0x0F) == 6) {
      const size_t run = (code >> 4) + 2;
      if (run > total_pairs - pair) return false;
      pair += run;
      pair_in_row += run;
      row_start += (pair_in_row / pairs_per_row) * block_row_step;
      pair_in_row %= pairs_per_row;
      continue;
    }
    const size_t off = row_start + 16 * pair_in_row;
    if (!decode(code & 0x0F, off) || !decode(code >> 4, off + 8)) return false;
    ++pair;
    if (++pair_in_row == pairs_per_row) {
      pair_in_row = 0;
      row_start += block_row_step;
    }
  }
  return true;
}

extern const Patterns8 kPatterns8;
extern const Patterns16 kPatterns16;

inline void Put4(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }

inline uint32_t Get4(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A unit of four 8-bit pixels in one colour.
inline uint32_t Splat8(uint8_t colour) { return 0x01010101u * colour; }

// A unit of two 16-bit pixels in one colour word, stored least significant
// byte first.
inline uint32_t Splat16(uint16_t word) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                            static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
  uint32_t unit;
  std::memcpy(&unit, bytes, 4);
  return unit;
}

// Two colours, as units: a clear mask bit selects A, a set one B.
struct TwoColours {
  uint32_t a;
  uint32_t a_xor_b;
  TwoColours(uint32_t unit_a, uint32_t unit_b) : a(unit_a), a_xor_b(unit_a ^ unit_b) {}
  uint32_t Pick(uint32_t mask) const { return a ^ (a_xor_b & mask); }
};

// Four colours, as units: field value v selects colour cv.
struct FourColours {
  uint32_t c0, c0_xor_c1, c2, c2_xor_c3;
  FourColours(uint32_t u0, uint32_t u1, uint32_t u2, uint32_t u3)
      : c0(u0), c0_xor_c1(u0 ^ u1), c2(u2), c2_xor_c3(u2 ^ u3) {}
  uint32_t Pick(FieldMasks m) const {
    const uint32_t low = c0 ^ (c0_xor_c1 & m.bit0);   // c0 or c1
    const uint32_t high = c2 ^ (c2_xor_c3 & m.bit0);  // c2 or c3
    return low ^ ((low ^ high) & m.bit1);
  }
};

}  // namespace jex

#endif  // JEX_BLOCK_COMMON_H

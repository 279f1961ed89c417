/*
 * Gates block records and supplies the masks that turn pattern bytes into pixels without per-pixel
 * branching. Both pattern tables are filled once during static initialization and only read
 * afterwards, so decoding must not run from another file's static initializer. Each record passes
 * through PlaceBlockRecord before any block is painted; the decoders then rely on its bounds and
 * on the row-offset table it keeps current.
 */
#include "block_common.h"

#include "blocks8.h"

namespace jex {

namespace {

// Row widths above this are refused, so that every entry of the row-offset
// table (at most 128 rows away) fits its signed 32 bits.
constexpr uint32_t kMaxRowWidth = 1u << 23;

uint32_t MaskFromBits(unsigned b0, unsigned b1, unsigned b2, unsigned b3) {
  const uint8_t bytes[4] = {
      static_cast<uint8_t>(b0 ? 0xFF : 0), static_cast<uint8_t>(b1 ? 0xFF : 0),
      static_cast<uint8_t>(b2 ? 0xFF : 0), static_cast<uint8_t>(b3 ? 0xFF : 0)};
  uint32_t mask;
  // Copying bytes rather than shifting keeps b0 at the lowest address on either byte order.
  std::memcpy(&mask, bytes, 4);
  return mask;
}

// A unit of two 16-bit pixels: each pixel's two bytes follow its bit.
uint32_t PairMask(unsigned first, unsigned second) {
  return MaskFromBits(first, first, second, second);
}

Patterns8 MakePatterns8() {
  Patterns8 t{};
  for (unsigned v = 0; v < 256; ++v) {
    auto bit = [v](unsigned i) { return (v >> i) & 1u; };
    t.bits[v] = {MaskFromBits(bit(0), bit(1), bit(2), bit(3)),
                 MaskFromBits(bit(4), bit(5), bit(6), bit(7))};
    // Even bits give each field's low bit, odd bits its high bit: 0x1B yields fields 3, 2, 1, 0,
    // so pixels 0 to 3 take c3, c2, c1, c0.
    t.fields[v] = {MaskFromBits(bit(0), bit(2), bit(4), bit(6)),
                   MaskFromBits(bit(1), bit(3), bit(5), bit(7))};
    t.wide_fields[v] = {{MaskFromBits(bit(0), bit(0), bit(2), bit(2)),
                         MaskFromBits(bit(1), bit(1), bit(3), bit(3))},
                        {MaskFromBits(bit(4), bit(4), bit(6), bit(6)),
                         MaskFromBits(bit(5), bit(5), bit(7), bit(7))}};
    // The cell table has only 16 entries, so larger values must not index it.
    if (v < 16) {
      t.cells[v] = {MaskFromBits(bit(0), bit(0), bit(1), bit(1)),
                    MaskFromBits(bit(2), bit(2), bit(3), bit(3))};
    }
  }
  return t;
}

Patterns16 MakePatterns16() {
  Patterns16 t{};
  for (unsigned v = 0; v < 256; ++v) {
    auto bit = [v](unsigned i) { return (v >> i) & 1u; };
    for (unsigned j = 0; j < 4; ++j) {
      t.bits[v].unit[j] = PairMask(bit(2 * j), bit(2 * j + 1));
      // Field j sits in bits 2j (low) and 2j + 1 (high).
      t.wide_fields[v].unit[j] = {PairMask(bit(2 * j), bit(2 * j)),
                                  PairMask(bit(2 * j + 1), bit(2 * j + 1))};
      if (v < 16) t.cells[v].unit[j] = PairMask(bit(j), bit(j));
    }
    for (unsigned j = 0; j < 2; ++j) {
      // Unit j holds fields 2j and 2j + 1.
      t.fields[v].unit[j] = {PairMask(bit(4 * j), bit(4 * j + 2)),
                             PairMask(bit(4 * j + 1), bit(4 * j + 3))};
    }
  }
  return t;
}

}  // namespace

bool PlaceBlockRecord(VideoState &video, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                      uint32_t block_bytes, uint32_t block_rows) {
  // Cleared before any check, so every refusal leaves an empty rectangle.
  video.rect_x = video.rect_y = video.rect_w = video.rect_h = 0;
  const uint64_t rw = video.row_width;
  if (video.current_pixels == nullptr || video.other_pixels == nullptr) return false;
  if (video.interleave != 1) return false;
  if (w == 0 || h == 0 || (w & 1u) != 0) return false;
  if (rw > kMaxRowWidth) return false;
  // The 64-bit sum cannot wrap; with 16-byte blocks and 640-byte rows, x + w may reach 40.
  if ((uint64_t{x} + w) * block_bytes > rw) return false;
  if ((uint64_t{y} + h) * block_rows > video.buffer_rows) return false;

  video.rect_x = block_bytes * x;
  video.rect_w = block_bytes * w;
  video.rect_y = block_rows * y;
  video.rect_h = block_rows * h;
  // Motion copies index this table by their row byte, so it must match the current width before
  // decoding starts.
  if (video.row_offset_width != video.row_width) BuildRowOffsetTable(video);
  return true;
}

const Patterns8 kPatterns8 = MakePatterns8();
const Patterns16 kPatterns16 = MakePatterns16();

}  // namespace jex

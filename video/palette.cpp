#include "palette.h"

#include <jex/movie.h>

#include <cstring>

namespace jex {

namespace {

constexpr uint32_t kEntries = 256;

const uint8_t kBlackPalette[kEntries * 3] = {};

// Hosts that show palettized video install their own callback; on the
// platforms this engine runs on there are no colour registers to load, so
// without one nothing happens.
void Send(PaletteSink sink, bool high_colour, const uint8_t *table, uint32_t start,
          uint32_t count) {
  if (high_colour || sink.install == nullptr) return;
  // Callers pass checked ranges; this keeps the callback's promise anyway.
  if (start > kEntries) start = kEntries;
  if (count > kEntries - start) count = kEntries - start;
  sink.install(sink.user, table, start, count);
}

// One ramp of opcode 11: rows advance red (ramp A) or green (ramp B) from
// 0 to 63, columns advance blue from 0 to 39.
struct Ramp {
  uint32_t base, rows, cols;
  bool Empty() const { return rows == 0 || cols == 0; }
  // A single row or column would divide by zero; the ramp must also stay
  // inside the palette.
  bool Valid() const { return Empty() || (rows > 1 && cols > 1 && base + rows * cols <= kEntries); }
  void Write(uint8_t *palette, int colour) const {
    if (Empty()) return;
    for (uint32_t i = 0; i < rows; ++i) {
      const int32_t level = static_cast<int32_t>(63 * i) / static_cast<int32_t>(rows - 1);
      for (uint32_t j = 0; j < cols; ++j) {
        uint8_t *entry = palette + 3 * (base + i * cols + j);
        const int32_t blue =
            (static_cast<int32_t>(63 * j) / static_cast<int32_t>(cols - 1)) * 5 / 8;
        entry[0] = 0;
        entry[1] = 0;
        entry[colour] = static_cast<uint8_t>(level);
        entry[2] = static_cast<uint8_t>(blue);
      }
    }
  }
};

}  // namespace

void SendPalette(PaletteSink sink, bool high_colour, const uint8_t *palette, uint32_t start,
                 uint32_t count) {
  Send(sink, high_colour, palette, start, count);
}

void SendBlackPalette(PaletteSink sink, bool high_colour, uint32_t start, uint32_t count) {
  Send(sink, high_colour, kBlackPalette, start, count);
}

namespace {

int32_t PaletteGradient(uint8_t *palette, const Record &record) {
  if (!record.Has(6)) return MOVIE_INVALID_FILE;
  const uint8_t *p = record.payload;
  const Ramp a{p[0], p[1], p[2]};
  const Ramp b{p[3], p[4], p[5]};
  if (!a.Valid() || !b.Valid()) return MOVIE_INVALID_FILE;
  a.Write(palette, 0);
  b.Write(palette, 1);  // where the ramps share entries, B's remain
  return MOVIE_OK;
}

int32_t SetEntries(uint8_t *palette, const Record &record) {
  if (!record.Has(4)) return MOVIE_INVALID_FILE;
  const uint32_t first = record.U16(0);
  const uint32_t count = record.U16(2);
  if (first + count > kEntries || !record.Has(4 + 3 * count)) return MOVIE_INVALID_FILE;
  std::memcpy(palette + 3 * first, record.payload + 4, 3 * count);
  return MOVIE_OK;
}

int32_t SetPacked(uint8_t *palette, const Record &record) {
  // 32 groups of 8 entries, each a mask byte and three bytes per set bit.
  // The record is measured first so that a short one changes nothing.
  uint32_t needed = 0;
  for (uint32_t g = 0; g < kEntries / 8; ++g) {
    if (!record.Has(needed + 1)) return MOVIE_INVALID_FILE;
    const uint32_t mask = record.payload[needed];
    needed += 1;
    for (uint32_t bits = mask; bits != 0; bits &= bits - 1) needed += 3;
  }
  if (!record.Has(needed)) return MOVIE_INVALID_FILE;

  const uint8_t *p = record.payload;
  for (uint32_t g = 0; g < kEntries / 8; ++g) {
    const uint32_t mask = *p++;
    for (uint32_t bit = 0; bit < 8; ++bit) {
      if (mask & (1u << bit)) {
        std::memcpy(palette + 3 * (8 * g + bit), p, 3);
        p += 3;
      }
    }
  }
  return MOVIE_OK;
}

}  // namespace

int32_t HandlePaletteRecord(uint8_t *palette, const Record &record) {
  switch (record.opcode) {
    case OP_PALETTE_GRADIENT:
      return PaletteGradient(palette, record);
    case OP_SET_PALETTE:
      return SetEntries(palette, record);
    default:
      return SetPacked(palette, record);
  }
}

}  // namespace jex

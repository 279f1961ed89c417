// Internal: the movie palette and its hand-over to the host.
#ifndef JEX_PALETTE_H
#define JEX_PALETTE_H

#include <cstdint>

#include "record.h"

namespace jex {

// 256 entries of 6-bit red, green, blue.
constexpr uint32_t kPaletteBytes = 768;

// Where palette ranges go: the host's routine and its user pointer. A null
// routine does nothing.
struct PaletteSink {
  void (*install)(void *user, const uint8_t *table, uint32_t start, uint32_t count) = nullptr;
  void *user = nullptr;
};

// Hands entries start to start + count - 1 of the movie palette (or of an
// all-black one) to the sink; nothing for high-colour buffers, which have
// no palette.
void SendPalette(PaletteSink sink, bool high_colour, const uint8_t *palette, uint32_t start,
                 uint32_t count);
void SendBlackPalette(PaletteSink sink, bool high_colour, uint32_t start, uint32_t count);

// Opcodes 11, 12 and 13: write the movie palette.
int32_t HandlePaletteRecord(uint8_t *palette, const Record &record);

}  // namespace jex

#endif  // JEX_PALETTE_H

// Internal: the movie palette and its hand-over to the host.
#ifndef JEX_PALETTE_H
#define JEX_PALETTE_H

#include <cstdint>

#include "record.h"

namespace jex {

void SendPalette(uint32_t start, uint32_t count);
void SendBlackPalette(uint32_t start, uint32_t count);

int32_t OpPaletteGradient(const Record &record, StepScope &scope);
int32_t OpSetPalette(const Record &record, StepScope &scope);
int32_t OpSetPalettePacked(const Record &record, StepScope &scope);

}  // namespace jex

#endif  // JEX_PALETTE_H

#include "palette.h"

#include <jex/movie.h>

namespace jex {

void SendPalette(uint32_t, uint32_t) {}
void SendBlackPalette(uint32_t, uint32_t) {}

int32_t OpPaletteGradient(const Record &, StepScope &) { return MOVIE_OK; }
int32_t OpSetPalette(const Record &, StepScope &) { return MOVIE_OK; }
int32_t OpSetPalettePacked(const Record &, StepScope &) { return MOVIE_OK; }

}  // namespace jex

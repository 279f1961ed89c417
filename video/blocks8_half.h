// Internal: the half-height form of the 8-bit block decoder, for buffers of
// half the rows (mode flags 1 or 2).
#ifndef JEX_BLOCKS8_HALF_H
#define JEX_BLOCKS8_HALF_H

#include <cstdint>

#include "record.h"
#include "video_state.h"

namespace jex {

// Decodes one record as DecodeBlocks8 does, reading the same map and data
// bytes, but stores every 8 x 8 block as 8 x 4 pixels: painted blocks keep
// their rows 0, 2, 4 and 6, copies move blocks of 4 rows with the vertical
// motion halved (toward zero). Block rows lie 4 buffer rows apart and the
// update rectangle covers 4 x y to 4 x (y + h) rows. Returns false on the
// same damaged records as DecodeBlocks8, measured on 4-row blocks.
bool DecodeBlocks8Half(VideoState &video, Span map, Span data, uint32_t x, uint32_t y, uint32_t w,
                       uint32_t h);

}  // namespace jex

#endif  // JEX_BLOCKS8_HALF_H

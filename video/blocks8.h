// Internal: the 8-bit block decoder of opcode 17 records.
#ifndef JEX_BLOCKS8_H
#define JEX_BLOCKS8_H

#include <cstdint>

#include "engine_state.h"
#include "record.h"

namespace jex {

// Fills the row-offset table from the given row width.
void BuildRowOffsetTable(uint32_t row_width);

// Decodes one record into video.current_pixels (reading video.other_pixels)
// and sets video's update rectangle. Returns false, without touching any
// byte outside the two buffers, when the map or data run short, the
// rectangle or a motion source leaves the buffers, or the record is
// otherwise malformed.
bool DecodeBlocks8(VideoState &video, Span map, Span data, uint32_t x,
                   uint32_t y, uint32_t w, uint32_t h);

}  // namespace jex

#endif  // JEX_BLOCKS8_H

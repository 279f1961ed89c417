// Internal: the 16-bit block decoder of opcode 17 records.
#ifndef JEX_BLOCKS16_H
#define JEX_BLOCKS16_H

#include <cstdint>

#include "record.h"
#include "video_state.h"

namespace jex {

// Decodes one record into video.current_pixels (reading
// video.other_pixels), 16-bit colour words, and sets video's update
// rectangle. The video data starts with the u16 offset of the motion stream;
// the main stream follows it. Returns false, without touching any byte
// outside the two buffers, when the map is shorter than the rectangle, a
// stream runs past the end of the data, the motion stream offset lies
// outside the data, the rectangle or a copy source leaves the buffers, w is
// odd or zero, h is zero, or the interleave count is not 1. A record
// refused before its first block leaves an empty update rectangle; one
// refused part-way keeps its rectangle and the blocks already decoded.
bool DecodeBlocks16(VideoState &video, Span map, Span data, uint32_t x, uint32_t y, uint32_t w,
                    uint32_t h);

}  // namespace jex

#endif  // JEX_BLOCKS16_H

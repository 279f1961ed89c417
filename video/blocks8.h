// Internal: the 8-bit block decoder of opcode 17 records, and the tables
// that every block decoder shares (motion tables, row-offset table).
#ifndef JEX_BLOCKS8_H
#define JEX_BLOCKS8_H

#include <array>
#include <cstdint>

#include "record.h"
#include "video_state.h"

namespace jex {

// A motion vector: dx pixels to the right, dy buffer rows downwards.
struct MotionVector {
  int8_t dx;
  int8_t dy;
};

// Vectors of encodings 2 (and, negated, 3) and 4, indexed by the block's
// video-data byte.
extern const std::array<MotionVector, 256> kEncoding2Motion;
extern const std::array<MotionVector, 256> kEncoding4Motion;

// Fills the buffers' row-offset table for their row width: entry i is
// (i read as a signed byte) * row_width.
void BuildRowOffsetTable(VideoState &video);

// Decodes one record into video.current_pixels (reading video.other_pixels)
// and sets video's update rectangle. Returns false, without touching any
// byte outside the two buffers, when the map or data run short, the
// rectangle or a motion source leaves the buffers, or the record is
// otherwise malformed. A record refused before its first block (buffers,
// interleave, shape or rectangle) leaves an empty update rectangle; one
// refused part-way keeps its rectangle and the blocks already decoded.
bool DecodeBlocks8(VideoState &video, Span map, Span data, uint32_t x, uint32_t y, uint32_t w,
                   uint32_t h);

}  // namespace jex

#endif  // JEX_BLOCKS8_H

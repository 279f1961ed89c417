// Internal: the decoders of the earlier video data records (opcodes 6 and
// 16): raw blocks and block copies at linear offsets, in either depth and
// with any interleave count.
#ifndef JEX_BLOCKS_RAW_H
#define JEX_BLOCKS_RAW_H

#include <cstdint>

#include "record.h"
#include "video_state.h"

namespace jex {

// Opcode 6: `data` holds one u16 block word for every block of every field
// (w x h x interleave words), then the pixels of the raw blocks. Sets the
// update rectangle and decodes into video.current_pixels.
//
// Both decoders return false, without touching any byte outside the two
// buffers, when w, h or the interleave count lies outside 1 to 255, the
// rectangle leaves the buffers, the words, change bits or raw pixels run
// short, or a copy source lies partly outside its buffer. Every bound is
// checked before the first pixel is written, except the raw pixels, which
// the first pass checks block by block.
bool DecodeVideoDataA(VideoState &video, Span data, uint32_t x, uint32_t y, uint32_t w, uint32_t h);

// Opcode 16: one change bit for every block from `change_bits` (the opcode
// 14 payload), one block word for every changed block from `block_words`
// (the opcode 15 payload), the raw pixels from `pixels` (the record's data).
bool DecodeVideoDataB(VideoState &video, Span change_bits, Span block_words, Span pixels,
                      uint32_t x, uint32_t y, uint32_t w, uint32_t h);

}  // namespace jex

#endif  // JEX_BLOCKS_RAW_H

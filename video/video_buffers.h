// Internal: the video buffers and the presentation of frames.
#ifndef JEX_VIDEO_BUFFERS_H
#define JEX_VIDEO_BUFFERS_H

#include <jex/movie.h>

#include <cstdint>

#include "record.h"

namespace jex {

int InitVideoBuffers(uint32_t width_blocks, uint32_t height_blocks, uint32_t interleave,
                     bool high_colour);
int LockVideoBuffers();
void UnlockVideoBuffers();
void SwapVideoBuffers();
// Releases the current and then the other buffer.
void ReleaseVideoBuffers();
// Presents the current buffer through show, or through the host's
// show-frame callback when show is null.
void ShowFrame(int32_t screen_x, int32_t screen_y, uint32_t presentation,
               MovieShowFrameFn show = nullptr);

int32_t OpInitVideoBuffers(const Record &record, StepScope &scope);
int32_t OpVideoDataA(const Record &record, StepScope &scope);
// The show-frame sequence: count, palette, present or drop, palette.
int32_t OpShowFrame(const Record &record, StepScope &scope);
int32_t OpInitVideoMode(const Record &record, StepScope &scope);
int32_t OpVideoDataB(const Record &record, StepScope &scope);
int32_t OpVideoData(const Record &record, StepScope &scope);

// The decoding half of an 8-bit opcode 17 record, shared with the frame
// reader: swap on flag bit 0, lock, decode with the given map, unlock.
// Returns MOVIE_OK or the code that ends reading.
int32_t DecodeVideoData8(const Record &record, Span map);

}  // namespace jex

#endif  // JEX_VIDEO_BUFFERS_H

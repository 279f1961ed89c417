// Internal: the video buffers and the presentation of frames.
#ifndef JEX_VIDEO_BUFFERS_H
#define JEX_VIDEO_BUFFERS_H

#include <cstdint>

#include "record.h"

namespace jex {

int InitVideoBuffers(uint32_t width_blocks, uint32_t height_blocks,
                     uint32_t interleave, bool high_colour);
int LockVideoBuffers();
void UnlockVideoBuffers();
void SwapVideoBuffers();
// Releases the current and then the other buffer.
void ReleaseVideoBuffers();
void ShowFrame(int32_t screen_x, int32_t screen_y, uint32_t presentation);

int32_t OpInitVideoBuffers(const Record &record, StepScope &scope);
int32_t OpVideoDataA(const Record &record, StepScope &scope);
// The show-frame sequence: count, palette, present or drop, palette.
int32_t OpShowFrame(const Record &record, StepScope &scope);
int32_t OpInitVideoMode(const Record &record, StepScope &scope);
int32_t OpVideoDataB(const Record &record, StepScope &scope);
int32_t OpVideoData(const Record &record, StepScope &scope);

}  // namespace jex

#endif  // JEX_VIDEO_BUFFERS_H

// Internal: the video buffers and the presentation of frames.
#ifndef JEX_VIDEO_BUFFERS_H
#define JEX_VIDEO_BUFFERS_H

#include <jex/platform.h>

#include <cstdint>

#include "record.h"
#include "video_state.h"

namespace jex {

// Makes a pair of buffers on display (the old ones go first). 1 on success.
int InitVideoBuffers(VideoState &v, const MovieDisplay *display, uint32_t mode_flags,
                     uint32_t width_blocks, uint32_t height_blocks, uint32_t interleave,
                     bool high_colour);
int LockVideoBuffers(VideoState &v, const MovieDisplay *display);
void UnlockVideoBuffers(const VideoState &v, const MovieDisplay *display);
void SwapVideoBuffers(VideoState &v);
// Releases the current and then the other buffer.
void ReleaseVideoBuffers(VideoState &v, const MovieDisplay *display);
// Presents the current buffer at the screen position given to the movie
// (negative: centred): into screen memory when presentation is non-zero and
// the screen has memory, else through sink. An update deferred from a
// skipped frame goes first.
void ShowFrame(VideoState &v, const ScreenState &s, int32_t screen_x, int32_t screen_y,
               uint32_t presentation, FrameSink sink);
// A frame skipped for lateness: its update is kept for the next
// presentation (one kept before is presented now).
void DeferFrame(VideoState &v, const ScreenState &s, int32_t screen_x, int32_t screen_y,
                uint32_t presentation, FrameSink sink);

// Opcode 5: checks the geometry and the fit on the screen at the movie's
// position, then makes the buffers.
int32_t HandleVideoBuffers(VideoState &v, const ScreenState &s, const MovieDisplay *display,
                           int32_t screen_x, int32_t screen_y, const Record &record);
// Opcodes 6, 16 and 17: swap on flag bit 0, lock, decode, unlock.
int32_t HandleVideoData(VideoState &v, const MovieDisplay *display, uint32_t mode_flags,
                        const Record &record, const StepScope &scope);
// Opcode 10.
int32_t HandleVideoMode(ScreenState &s, const Record &record);

// The decoding half of an 8-bit opcode 17 record, shared with the frame
// reader: swap on flag bit 0, lock, decode with the given map, unlock.
// Returns MOVIE_OK or the code that ends reading.
int32_t DecodeVideoData8(VideoState &v, const MovieDisplay *display, const Record &record,
                         Span map);

// Describes the screen (see SetMovieScreen).
void SetScreen(ScreenState &s, uint32_t width, uint32_t height, uint32_t pitch,
               uint32_t bank_window, uint8_t *memory, uint32_t window_size, uint32_t granularity,
               BankSelect bank, uint32_t high_colour);

}  // namespace jex

#endif  // JEX_VIDEO_BUFFERS_H

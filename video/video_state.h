// Internal: the state of the video room: the pair of video buffers with the
// geometry derived from them, and the host's screen.
#ifndef JEX_VIDEO_STATE_H
#define JEX_VIDEO_STATE_H

#include <jex/platform.h>

#include <cstdint>

namespace jex {

// What a presentation hands over: a buffer, the pixel address of its last
// lock, its geometry and the part of it that changed (x and width in bytes,
// y and height in buffer rows).
struct FrameUpdate {
  MovieSurface *surface = nullptr;
  const uint8_t *pixels = nullptr;
  uint32_t row_width = 0, buffer_rows = 0;
  uint32_t rect_x = 0, rect_y = 0, rect_w = 0, rect_h = 0;
};

// The update of a frame skipped for lateness, handed over just before the
// next frame that is presented: a host that copies only update rectangles
// then still has every changed part. Until then the buffer that holds it is
// written only by the next frame's own update (unless a frame decodes more
// than one video record).
struct DeferredUpdate {
  bool pending = false;
  FrameUpdate update;
  uint32_t screen_x = 0, screen_y = 0, presentation = 0;
};

// The video buffers and the geometry derived from them.
struct VideoState {
  MovieSurface *current = nullptr;
  MovieSurface *other = nullptr;
  uint8_t *current_pixels = nullptr;  // recorded at the last lock
  uint8_t *other_pixels = nullptr;
  uint8_t width_blocks = 0;
  uint8_t height_blocks = 0;
  uint8_t interleave = 0;
  bool high_colour = false;
  uint32_t row_width = 0;    // bytes per buffer row, also the row stride
  uint32_t buffer_rows = 0;  // rows per buffer
  uint32_t line_step[3] = {0, 0, 0};
  // Part of the current buffer written by the last video data record:
  // x and width in bytes, y and height in buffer rows.
  uint32_t rect_x = 0, rect_y = 0, rect_w = 0, rect_h = 0;
  // Row-offset table of the block decoders: entry i is (i read as a signed
  // byte) * row_width, built for row_offset_width (zeros before).
  uint32_t row_offset_width = 0;
  int32_t row_offset[256] = {};
  DeferredUpdate deferred;
};

inline FrameUpdate CurrentUpdate(const VideoState &v) {
  return FrameUpdate{v.current, v.current_pixels, v.row_width, v.buffer_rows,
                     v.rect_x,  v.rect_y,         v.rect_w,    v.rect_h};
}

// Selects a bank of banked screen memory: the host's routine and its user
// pointer.
struct BankSelect {
  void (*select)(void *user, uint32_t window, uint32_t bank) = nullptr;
  void *user = nullptr;
};

// The host's screen and the mode flags.
struct ScreenState {
  uint32_t width = 0, height = 0, pitch = 0;
  uint32_t bank_window = 0;
  uint8_t *memory = nullptr;
  uint32_t window_size = 0, granularity = 0;
  BankSelect bank;  // select null: linear memory
  uint32_t high_colour = 0;
  // Bytes of screen memory the description covers: height lines of the
  // pitch as the host gave it (before any doubling). The copy into screen
  // memory writes nothing outside them.
  uint64_t memory_bytes = 0;
  uint32_t mode_flags = 0;
  bool modes_enabled = true;
  int32_t current_mode = 0;
};

// Where shown frames go: the host's show-frame routine and its user
// pointer. A null routine does nothing.
struct FrameSink {
  int32_t (*show)(void *user, MovieSurface *surface, uint32_t row_width, uint32_t buffer_rows,
                  uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t screen_x,
                  uint32_t screen_y) = nullptr;
  void *user = nullptr;
};

}  // namespace jex

#endif  // JEX_VIDEO_STATE_H

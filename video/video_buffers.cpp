#include "video_buffers.h"

#include <jex/movie.h>

#include "blocks16.h"
#include "blocks8.h"
#include "blocks8_half.h"
#include "blocks_raw.h"
#include "screen_copy.h"

namespace jex {

namespace {

// Largest video buffer the engine makes, in bytes. The format allows up to
// 255 x 255 blocks with 255-fold interleave (about 1 GB of high colour);
// real movies need a few megabytes.
constexpr uint64_t kMaxVideoBufferBytes = uint64_t{64} << 20;

// Video data records: x, y, w, h in blocks at offsets 4 to 10, flags at 12,
// coded data from 14 on.
constexpr uint32_t kVideoDataHeader = 14;

// Buffer geometry as opcode 5 asks for it, before anything is made.
struct Geometry {
  uint8_t width_blocks = 0;
  uint8_t height_blocks = 0;
  uint8_t interleave = 0;
  bool high_colour = false;
  uint32_t row_width = 0;    // bytes
  uint32_t buffer_rows = 0;  // rows
};

// The format stores the three counts in 8 bits. False when the buffers
// would be empty or larger than the engine makes.
bool PlanGeometry(uint32_t width_blocks, uint32_t height_blocks, uint32_t interleave,
                  bool high_colour, uint32_t mode_flags, Geometry &g) {
  g.width_blocks = static_cast<uint8_t>(width_blocks);
  g.height_blocks = static_cast<uint8_t>(height_blocks);
  g.interleave = static_cast<uint8_t>(interleave);
  g.high_colour = high_colour;
  if (g.width_blocks == 0 || g.height_blocks == 0 || g.interleave == 0) return false;
  g.row_width = uint32_t{g.width_blocks} * 8 * (high_colour ? 2 : 1);
  g.buffer_rows = uint32_t{g.interleave} * g.height_blocks * 8;
  if (mode_flags != 0) g.buffer_rows >>= 1;
  return uint64_t{g.row_width} * g.buffer_rows <= kMaxVideoBufferBytes;
}

// The checks of the buffers against the screen, at the position given to
// PrepMovie. Sums are unsigned 32-bit, as the screen sizes are.
bool FitsScreen(const Geometry &g, const ScreenState &screen, int32_t x, int32_t y) {
  uint32_t presented = g.row_width & ~15u;
  if (g.high_colour) presented >>= 1;
  if (static_cast<uint32_t>(x > 0 ? x : 0) + presented > screen.width) return false;
  if (static_cast<uint32_t>(y > 0 ? y : 0) + g.buffer_rows > screen.height) return false;
  return !(g.high_colour && screen.high_colour == 0);
}

// Where the picture goes on the screen, from the position given to the
// movie: x in bytes (a multiple of 4), y in lines.
void ScreenPosition(const VideoState &v, const ScreenState &s, int32_t screen_x, int32_t screen_y,
                    uint32_t &x_out, uint32_t &y_out) {
  // The reference width is the row width less 4 (or less 12 when the row
  // width is 8 more than a multiple of 16).
  const uint32_t reference = ((v.row_width - 12) & ~15u) + 12;
  uint32_t x = static_cast<uint32_t>(screen_x);
  if (screen_x < 0) {
    x = v.high_colour ? (s.width - reference / 2) >> 1 : (s.width - reference) >> 1;
  }
  if (v.high_colour) x *= 2;  // pixels to bytes
  x_out = x & ~3u;

  const bool line_pairs = (s.mode_flags & 4u) != 0;
  uint32_t y = static_cast<uint32_t>(screen_y);
  if (screen_y < 0) {
    y = line_pairs ? (s.height - 2 * v.buffer_rows) >> 1 : (s.height - v.buffer_rows) >> 1;
  }
  if (line_pairs) y = static_cast<uint32_t>(static_cast<int32_t>(y) >> 1);
  y_out = y;
}

void Present(const ScreenState &s, const FrameUpdate &u, uint32_t x, uint32_t y,
             uint32_t presentation, FrameSink sink) {
  // Without screen memory a copy has nowhere to go: such frames reach the
  // host through its show-frame callback like all others.
  if (presentation != 0 && s.memory != nullptr) {
    CopyFrameToScreen(s, u, x, y, presentation);
    return;
  }
  // Before the first opcode 5 record there is no picture to hand over.
  if (u.surface == nullptr || sink.show == nullptr) return;
  sink.show(sink.user, u.surface, u.row_width, u.buffer_rows, u.rect_x, u.rect_y, u.rect_w,
            u.rect_h, x, y);
}

void PresentDeferred(VideoState &v, const ScreenState &s, FrameSink sink) {
  if (!v.deferred.pending) return;
  v.deferred.pending = false;
  const DeferredUpdate &d = v.deferred;
  Present(s, d.update, d.screen_x, d.screen_y, d.presentation, sink);
}

}  // namespace

int InitVideoBuffers(VideoState &v, const MovieDisplay *display, uint32_t mode_flags,
                     uint32_t width_blocks, uint32_t height_blocks, uint32_t interleave,
                     bool high_colour) {
  Geometry g;
  if (!PlanGeometry(width_blocks, height_blocks, interleave, high_colour, mode_flags, g)) {
    return 0;
  }
  ReleaseVideoBuffers(v, display);
  if (display == nullptr) return 0;
  v.width_blocks = g.width_blocks;
  v.height_blocks = g.height_blocks;
  v.interleave = g.interleave;
  v.high_colour = g.high_colour;
  v.row_width = g.row_width;
  v.buffer_rows = g.buffer_rows;
  // New buffers hold no picture yet: nothing may be presented from the
  // rectangle of the old ones.
  v.rect_x = v.rect_y = v.rect_w = v.rect_h = 0;
  // The surface width is in pixels; its rows are exactly row width bytes.
  const uint32_t pixels_wide = uint32_t{g.width_blocks} * 8;
  const uint32_t bits = high_colour ? 16 : 8;
  if (display->create_surface(display->context, pixels_wide, g.buffer_rows, bits, &v.current) !=
      0) {
    v.current = nullptr;
    return 0;
  }
  if (display->create_surface(display->context, pixels_wide, g.buffer_rows, bits, &v.other) != 0) {
    v.other = nullptr;
    return 0;
  }
  const uint32_t stride = v.row_width * v.interleave;
  v.line_step[0] = stride - (high_colour ? 16 : 8);
  v.line_step[1] = 8 * stride;
  v.line_step[2] = 7 * stride;
  BuildRowOffsetTable(v);
  return 1;
}

int LockVideoBuffers(VideoState &v, const MovieDisplay *display) {
  if (v.current == nullptr || v.other == nullptr || display == nullptr) return 0;
  uint8_t *pixels = nullptr;
  if (display->lock_surface(display->context, v.current, &pixels) != 0) return 0;
  v.current_pixels = pixels;
  if (display->lock_surface(display->context, v.other, &pixels) != 0) {
    display->unlock_surface(display->context, v.current);
    return 0;
  }
  v.other_pixels = pixels;
  return 1;
}

void UnlockVideoBuffers(const VideoState &v, const MovieDisplay *display) {
  if (display == nullptr) return;
  if (v.current != nullptr) display->unlock_surface(display->context, v.current);
  if (v.other != nullptr) display->unlock_surface(display->context, v.other);
}

void SwapVideoBuffers(VideoState &v) {
  MovieSurface *current = v.current;
  v.current = v.other;
  v.other = current;
}

void ReleaseVideoBuffers(VideoState &v, const MovieDisplay *display) {
  if (display != nullptr) {
    if (v.current != nullptr) display->release_surface(display->context, v.current);
    if (v.other != nullptr) display->release_surface(display->context, v.other);
  }
  v.current = nullptr;
  v.other = nullptr;
  // The addresses of the last lock die with the surfaces.
  v.current_pixels = nullptr;
  v.other_pixels = nullptr;
  v.deferred.pending = false;
}

void ShowFrame(VideoState &v, const ScreenState &s, int32_t screen_x, int32_t screen_y,
               uint32_t presentation, FrameSink sink) {
  PresentDeferred(v, s, sink);
  uint32_t x = 0, y = 0;
  ScreenPosition(v, s, screen_x, screen_y, x, y);
  Present(s, CurrentUpdate(v), x, y, presentation, sink);
}

void DeferFrame(VideoState &v, const ScreenState &s, int32_t screen_x, int32_t screen_y,
                uint32_t presentation, FrameSink sink) {
  PresentDeferred(v, s, sink);
  if (v.current == nullptr) return;
  DeferredUpdate &d = v.deferred;
  d.update = CurrentUpdate(v);
  ScreenPosition(v, s, screen_x, screen_y, d.screen_x, d.screen_y);
  d.presentation = presentation;
  d.pending = true;
}

int32_t HandleVideoBuffers(VideoState &v, const ScreenState &s, const MovieDisplay *display,
                           int32_t screen_x, int32_t screen_y, const Record &record) {
  // Version 0: width and height; 1 adds the interleave count; 2 the
  // high-colour flag.
  const uint32_t needed = record.version >= 2 ? 8 : record.version == 1 ? 6 : 4;
  if (!record.Has(needed)) return MOVIE_INVALID_FILE;
  const uint32_t interleave = record.version >= 1 ? record.U16(4) : 1;
  const bool high_colour = record.version >= 2 && record.U16(6) != 0;

  // Everything is checked before the old buffers go and new ones are made.
  Geometry g;
  if (!PlanGeometry(record.U16(0), record.U16(2), interleave, high_colour, s.mode_flags, g)) {
    return MOVIE_VIDEO_ERROR;
  }
  if (!FitsScreen(g, s, screen_x, screen_y)) return MOVIE_SCREEN_TOO_SMALL;
  if (!InitVideoBuffers(v, display, s.mode_flags, record.U16(0), record.U16(2), interleave,
                        high_colour)) {
    return MOVIE_VIDEO_ERROR;
  }
  return MOVIE_OK;
}

namespace {

// The rectangle of a video data record, in blocks.
struct BlockRect {
  uint32_t x, y, w, h;
};

BlockRect RectOf(const Record &record) {
  return BlockRect{record.U16(4), record.U16(6), record.U16(8), record.U16(10)};
}

// The steps around every decoder: swap on flag bit 0, lock, decode, unlock.
// A record the decoder refuses ends playback as an invalid file.
template <typename Decode>
int32_t DecodeLocked(VideoState &v, const MovieDisplay *display, const Record &record,
                     Decode decode) {
  if (record.U16(12) & 1u) SwapVideoBuffers(v);
  if (!LockVideoBuffers(v, display)) return MOVIE_SURFACE_LOST;
  const bool decoded = decode(v, record.Tail(kVideoDataHeader), RectOf(record));
  UnlockVideoBuffers(v, display);
  return decoded ? MOVIE_OK : MOVIE_INVALID_FILE;
}

int32_t VideoDataA(VideoState &v, const MovieDisplay *display, const Record &record) {
  if (!record.Has(kVideoDataHeader)) return MOVIE_INVALID_FILE;
  return DecodeLocked(v, display, record, [](VideoState &video, Span data, BlockRect r) {
    return DecodeVideoDataA(video, data, r.x, r.y, r.w, r.h);
  });
}

// The change bits come from the opcode 14 record in scope, the block words
// from the opcode 15 record; a record without both cannot be decoded.
int32_t VideoDataB(VideoState &v, const MovieDisplay *display, const Record &record,
                   const StepScope &scope) {
  if (!record.Has(kVideoDataHeader)) return MOVIE_INVALID_FILE;
  if (scope.change_map.data == nullptr || scope.decoding_map.data == nullptr) {
    return MOVIE_INVALID_FILE;
  }
  const Span bits = scope.change_map, words = scope.decoding_map;
  return DecodeLocked(v, display, record, [bits, words](VideoState &video, Span data, BlockRect r) {
    return DecodeVideoDataB(video, bits, words, data, r.x, r.y, r.w, r.h);
  });
}

int32_t VideoData(VideoState &v, const MovieDisplay *display, uint32_t mode_flags,
                  const Record &record, const StepScope &scope) {
  if (record.version < 3) return MOVIE_INVALID_FILE;
  const Span map = scope.decoding_map;
  if (!record.Has(kVideoDataHeader) || map.data == nullptr) return MOVIE_INVALID_FILE;
  if (v.high_colour) {
    // There are no half-height high-colour pictures.
    if (mode_flags != 0) return MOVIE_INVALID_FILE;
    return DecodeLocked(v, display, record, [map](VideoState &video, Span data, BlockRect r) {
      return DecodeBlocks16(video, map, data, r.x, r.y, r.w, r.h);
    });
  }
  const uint32_t half = mode_flags & 3u;
  if (half == 1 || half == 2) {
    return DecodeLocked(v, display, record, [map](VideoState &video, Span data, BlockRect r) {
      return DecodeBlocks8Half(video, map, data, r.x, r.y, r.w, r.h);
    });
  }
  // Any other non-zero mode flags halve the buffers without choosing the
  // half-height decoder: full-height blocks would not fit them.
  if (mode_flags != 0) return MOVIE_INVALID_FILE;
  return DecodeVideoData8(v, display, record, map);
}

}  // namespace

int32_t DecodeVideoData8(VideoState &v, const MovieDisplay *display, const Record &record,
                         Span map) {
  if (!record.Has(kVideoDataHeader) || map.data == nullptr) return MOVIE_INVALID_FILE;
  if (v.high_colour) return MOVIE_INVALID_FILE;
  return DecodeLocked(v, display, record, [map](VideoState &video, Span data, BlockRect r) {
    return DecodeBlocks8(video, map, data, r.x, r.y, r.w, r.h);
  });
}

int32_t HandleVideoData(VideoState &v, const MovieDisplay *display, uint32_t mode_flags,
                        const Record &record, const StepScope &scope) {
  switch (record.opcode) {
    case OP_VIDEO_DATA_A:
      return VideoDataA(v, display, record);
    case OP_VIDEO_DATA_B:
      return VideoDataB(v, display, record, scope);
    default:
      return VideoData(v, display, mode_flags, record, scope);
  }
}

int32_t HandleVideoMode(ScreenState &s, const Record &record) {
  if (!s.modes_enabled) return MOVIE_OK;
  if (!record.Has(6)) return MOVIE_INVALID_FILE;
  uint32_t mode = record.U16(4);
  if (s.mode_flags != 0 && (s.mode_flags & 4u) == 0) mode |= 0x8000u;
  const int32_t m = static_cast<int16_t>(mode);
  // This engine cannot switch display modes: only the current one passes.
  if (m != s.current_mode) return MOVIE_VIDEO_MODE_ERROR;
  return MOVIE_OK;
}

void SetScreen(ScreenState &s, uint32_t width, uint32_t height, uint32_t pitch,
               uint32_t bank_window, uint8_t *memory, uint32_t window_size, uint32_t granularity,
               BankSelect bank, uint32_t high_colour) {
  s.width = width;
  s.height = height;
  s.pitch = (s.mode_flags & 4u) ? pitch * 2 : pitch;
  s.bank_window = bank_window & 0xFFu;
  s.memory = memory;
  s.window_size = window_size;
  s.granularity = granularity;
  s.bank = bank;
  s.high_colour = high_colour;
  s.memory_bytes = uint64_t{height} * pitch;
  s.modes_enabled = false;
}

}  // namespace jex

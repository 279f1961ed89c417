// The engine's off-screen surfaces as the screen back ends make them: rows of
// exactly width * depth / 8 bytes in system memory, zero-filled. A surface is
// usable only while its screen is open; releasing it touches nothing but the
// surface, so it stays harmless once the screen and the window are gone.
#ifndef JEX_OFFSCREEN_SURFACES_H
#define JEX_OFFSCREEN_SURFACES_H

#include <jex/platform.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "display_codes.h"

namespace jex::display {

// Largest surface a back end makes.
constexpr uint64_t kMaxSurfaceBytes = 64u << 20;

// An engine surface. The engine only sees it as MovieSurface *.
struct OffscreenSurface {
  uint32_t bytes = 0;
  uint8_t *pixels = nullptr;
};

inline OffscreenSurface *FromMovie(MovieSurface *surface) {
  return reinterpret_cast<OffscreenSurface *>(surface);
}

inline int32_t CreateOffscreenSurface(bool screen_open, uint32_t width, uint32_t height,
                                      uint32_t bits, MovieSurface **surface) {
  if (surface == nullptr || width == 0 || height == 0) return kErrInvalidParams;
  if (bits != 8 && bits != 16) return kErrUnsupportedFormat;
  if (!screen_open) return kErrNoExclusiveMode;
  const uint64_t bytes = uint64_t{width} * height * (bits / 8);
  if (bytes > kMaxSurfaceBytes) return kErrTooBigSize;
  auto *made = new (std::nothrow) OffscreenSurface;
  if (made == nullptr) return kErrOutOfMemory;
  made->bytes = static_cast<uint32_t>(bytes);
  made->pixels = new (std::nothrow) uint8_t[made->bytes]();
  if (made->pixels == nullptr) {
    delete made;
    return kErrOutOfMemory;
  }
  *surface = reinterpret_cast<MovieSurface *>(made);
  return kDisplayOk;
}

inline int32_t LockOffscreenSurface(bool screen_open, MovieSurface *surface, uint8_t **pixels) {
  if (surface == nullptr || pixels == nullptr) return kErrInvalidParams;
  if (!screen_open) return kErrSurfaceLost;
  *pixels = FromMovie(surface)->pixels;
  return kDisplayOk;
}

inline void ReleaseOffscreenSurface(MovieSurface *surface) {
  if (surface == nullptr) return;
  OffscreenSurface *own = FromMovie(surface);
  delete[] own->pixels;
  delete own;
}

// Copies the rectangle left..right x top..bottom of rows lines of pixels,
// pitch bytes apart, to x, y of an 8-bit screen of screen_width x
// screen_height bytes. Refuses a rectangle outside either side.
inline int32_t CopyRectangle(uint8_t *screen, uint32_t screen_width, uint32_t screen_height,
                             uint32_t x, uint32_t y, const uint8_t *pixels, uint32_t pitch,
                             uint32_t rows, uint32_t left, uint32_t top, uint32_t right,
                             uint32_t bottom) {
  // 64-bit sums: no argument can wrap a check around.
  const uint64_t w = uint64_t{right} - left, h = uint64_t{bottom} - top;
  if (right <= left || bottom <= top || right > pitch || bottom > rows ||
      uint64_t{x} + w > screen_width || uint64_t{y} + h > screen_height) {
    return kErrInvalidRect;
  }
  const uint8_t *from = pixels + uint64_t{top} * pitch + left;
  uint8_t *to = screen + uint64_t{y} * screen_width + x;
  for (uint64_t row = 0; row < h; ++row) {
    std::memcpy(to, from, static_cast<size_t>(w));
    from += pitch;
    to += screen_width;
  }
  return kDisplayOk;
}

}  // namespace jex::display

#endif  // JEX_OFFSCREEN_SURFACES_H

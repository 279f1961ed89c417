/*
 * Makes surfaces on the heap and hands them out as opaque handles, which the other table functions
 * cast back. The context pointer leads each static function to its display, where the counters and
 * injected failures live. The caller must release each surface, since the destructor frees none.
 */
#include "memory/memory_display.h"

#include <cstddef>
#include <new>

namespace jex::memory {

MemoryDisplay::MemoryDisplay()
    : table_{this, &MemoryDisplay::Create, &MemoryDisplay::Lock, &MemoryDisplay::Unlock,
             &MemoryDisplay::Release} {}

MemoryDisplay::~MemoryDisplay() = default;

int32_t MemoryDisplay::Create(void *context, uint32_t width, uint32_t height, uint32_t bits,
                              MovieSurface **surface) {
  auto *self = static_cast<MemoryDisplay *>(context);
  if (self->create_budget_ == 0) return 1;
  if ((bits != 8 && bits != 16) || width == 0 || height == 0) return 2;
  // Widened before multiplying: 65536 by 65536 at 8 bits is 4294967296 bytes, which 32 bits would
  // turn into 0.
  const uint64_t bytes = uint64_t{width} * height * (bits / 8);
  if (bytes > self->max_bytes_) return 3;
  auto *made = new (std::nothrow) MemorySurface;
  if (made == nullptr) return 3;
  made->width = width;
  made->height = height;
  made->bits = bits;
  if (!made->pixels.Allocate(static_cast<std::size_t>(bytes))) {
    delete made;
    return 3;
  }
  // Reached only on success, so failed attempts use up no budget and leave the counters alone. A
  // negative budget is never counted down.
  if (self->create_budget_ > 0) --self->create_budget_;
  ++self->live_;
  ++self->created_;
  self->last_bits_ = bits;
  *surface = reinterpret_cast<MovieSurface *>(made);
  return 0;
}

int32_t MemoryDisplay::Lock(void *context, MovieSurface *surface, uint8_t **pixels) {
  auto *self = static_cast<MemoryDisplay *>(context);
  if (self->fail_locks_ || surface == nullptr) return 1;
  MemorySurface *locked = AsMemorySurface(surface);
  ++locked->locks;
  ++self->locks_;
  *pixels = locked->pixels.data();
  return 0;
}

void MemoryDisplay::Unlock(void *, MovieSurface *surface) {
  MemorySurface *locked = AsMemorySurface(surface);
  if (locked != nullptr && locked->locks > 0) --locked->locks;
}

void MemoryDisplay::Release(void *context, MovieSurface *surface) {
  auto *self = static_cast<MemoryDisplay *>(context);
  if (surface == nullptr) return;
  delete AsMemorySurface(surface);
  --self->live_;
  ++self->released_;
}

}  // namespace jex::memory

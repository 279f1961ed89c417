// System-memory surfaces for tests and tools: zero-filled on creation, rows
// exactly width * depth bytes apart. Failures can be injected.
#ifndef JEX_MEMORY_DISPLAY_H
#define JEX_MEMORY_DISPLAY_H

#include <jex/platform.h>

#include <cstdint>

#include "memory/zeroed_bytes.h"

namespace jex::memory {

// What a MovieSurface handle of this display points at. Each back end has
// its own surface type behind the opaque handle.
struct MemorySurface {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bits = 0;
  uint32_t locks = 0;  // current lock depth
  ZeroedBytes pixels;
};

// The surface behind a handle this display made.
inline MemorySurface *AsMemorySurface(MovieSurface *surface) {
  return reinterpret_cast<MemorySurface *>(surface);
}

class MemoryDisplay {
 public:
  MemoryDisplay();
  ~MemoryDisplay();
  MemoryDisplay(const MemoryDisplay &) = delete;
  MemoryDisplay &operator=(const MemoryDisplay &) = delete;

  const MovieDisplay *table() const { return &table_; }

  // Surfaces that exist now, and counts of what happened.
  uint32_t live_surfaces() const { return live_; }
  uint32_t created() const { return created_; }
  uint32_t released() const { return released_; }
  uint32_t locks() const { return locks_; }
  // Bits per pixel of the last surface made (0 before the first).
  uint32_t last_bits() const { return last_bits_; }

  // The next creations fail after this many more succeed (-1: never).
  void fail_create_after(int32_t successes) { create_budget_ = successes; }
  // Every lock fails while set.
  void fail_locks(bool fail) { fail_locks_ = fail; }
  // Largest surface it will create, in bytes.
  void set_max_bytes(uint64_t bytes) { max_bytes_ = bytes; }

 private:
  static int32_t Create(void *context, uint32_t width, uint32_t height, uint32_t bits,
                        MovieSurface **surface);
  static int32_t Lock(void *context, MovieSurface *surface, uint8_t **pixels);
  static void Unlock(void *context, MovieSurface *surface);
  static void Release(void *context, MovieSurface *surface);

  MovieDisplay table_;
  uint32_t live_ = 0, created_ = 0, released_ = 0, locks_ = 0, last_bits_ = 0;
  int32_t create_budget_ = -1;
  bool fail_locks_ = false;
  uint64_t max_bytes_ = 256u << 20;
};

}  // namespace jex::memory

#endif  // JEX_MEMORY_DISPLAY_H

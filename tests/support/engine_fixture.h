// Test support: an engine wired to the in-memory back end, and movies
// played from memory.
#ifndef JEX_TESTS_ENGINE_FIXTURE_H
#define JEX_TESTS_ENGINE_FIXTURE_H

#include <gtest/gtest.h>
#include <jex/movie.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine_state.h"
#include "memory/memory_clock.h"
#include "memory/memory_display.h"
#include "movie_writer.h"

namespace jex::testing {

// A movie held in memory, read through the engine's read callback. The
// stream handle is the address of the MemoryStream.
struct MemoryStream {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  uint32_t reads = 0;
  int32_t fail_read = -1;  // this read (counted from 0) fails

  explicit MemoryStream(std::vector<uint8_t> data = {}) : bytes(std::move(data)) {}
  MovieStream handle() { return reinterpret_cast<MovieStream>(this); }
  void rewind() { pos = 0; }

  static int32_t Read(MovieStream stream, void *dest, uint32_t count) {
    auto *self = reinterpret_cast<MemoryStream *>(stream);
    const bool fail = self->fail_read >= 0 && self->reads == static_cast<uint32_t>(self->fail_read);
    ++self->reads;
    if (fail || self->bytes.size() - self->pos < count) return 0;
    std::copy_n(self->bytes.begin() + static_cast<std::ptrdiff_t>(self->pos), count,
                static_cast<uint8_t *>(dest));
    self->pos += count;
    return 1;
  }
};

// Counts what the engine allocates through its memory callbacks.
struct AllocationLog {
  static inline uint32_t allocs = 0;
  static inline uint32_t frees = 0;
  static inline uint32_t last_size = 0;
  static inline bool fail = false;
  static void *Alloc(uint32_t size) {
    if (fail) return nullptr;
    ++allocs;
    last_size = size;
    return std::malloc(size);
  }
  static void Free(void *block) {
    ++frees;
    std::free(block);
  }
  static void Reset() { allocs = frees = last_size = 0, fail = false; }
};

// A fresh engine for every test: virtual clock, memory display, memory
// callbacks, reading from MemoryStream, a 640 x 480 palettized screen.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngine();
    AllocationLog::Reset();
    SetMovieMemory(&AllocationLog::Alloc, &AllocationLog::Free);
    SetMovieReader(&MemoryStream::Read);
    SetMovieClock(clock.table());
    SetMovieDisplay(display.table());
    DefaultEngine().screen.width = 640;
    DefaultEngine().screen.height = 480;
    DefaultEngine().screen.modes_enabled = false;
  }
  void TearDown() override { ResetEngine(); }

  // Closes whatever the last test left and restores the initial state.
  void ResetEngine() {
    CloseMovie();
    ResetDefaultEngine();
  }

  int32_t Prep(MemoryStream &stream, uint32_t track = 0) {
    return PrepMovie(stream.handle(), 0, 0, track);
  }

  memory::VirtualClock clock;
  memory::MemoryDisplay display;
};

}  // namespace jex::testing

#endif  // JEX_TESTS_ENGINE_FIXTURE_H

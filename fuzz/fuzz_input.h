// What the movie harnesses share: a copy of the input in an allocation of
// its exact size (so a read one byte past the end is caught), read through
// the engine's read callback, and an engine reset to its first state.
#ifndef JEX_FUZZ_INPUT_H
#define JEX_FUZZ_INPUT_H

#include <jex/movie.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine_state.h"

namespace jex::fuzz {

class ExactInput {
 public:
  ExactInput(const uint8_t *data, size_t size) : bytes_(new uint8_t[size]), size_(size) {
    if (size != 0) std::memcpy(bytes_.get(), data, size);
  }
  MovieStream handle() { return reinterpret_cast<MovieStream>(this); }
  void Rewind() { pos_ = 0; }
  const uint8_t *data() const { return bytes_.get(); }
  size_t size() const { return size_; }

  static int32_t Read(MovieStream stream, void *dest, uint32_t count) {
    auto *self = reinterpret_cast<ExactInput *>(stream);
    if (self->size_ - self->pos_ < count) return 0;
    if (count != 0) std::memcpy(dest, self->bytes_.get() + self->pos_, count);
    self->pos_ += count;
    return 1;
  }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_;
  size_t pos_ = 0;
};

inline void *Alloc(uint32_t size) { return std::malloc(size); }
inline void Free(void *block) { std::free(block); }

// Releases whatever the last input left and restores the engine's first
// state, so that every input runs alike.
inline void ResetEngine() {
  CloseMovie();
  SetMovieSound(nullptr);
  ResetDefaultEngine();
}

}  // namespace jex::fuzz

#endif  // JEX_FUZZ_INPUT_H

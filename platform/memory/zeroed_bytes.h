// A byte buffer for the in-memory back end that gets its memory from calloc:
// pages are written only where they are used, so a large buffer of which a
// movie uses a corner costs what the corner costs.
#ifndef JEX_MEMORY_ZEROED_BYTES_H
#define JEX_MEMORY_ZEROED_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace jex::memory {

class ZeroedBytes {
 public:
  // Every byte set to fill: zero comes from calloc without writing a page,
  // any other fill is written once. False when memory runs out; the buffer
  // is then empty.
  bool Allocate(std::size_t bytes, uint8_t fill = 0) {
    void *block = fill == 0 ? std::calloc(bytes, 1) : std::malloc(bytes);
    bytes_.reset(static_cast<uint8_t *>(block));
    size_ = block != nullptr ? bytes : 0;
    if (fill != 0 && size_ != 0) std::memset(block, fill, size_);
    return block != nullptr;
  }
  uint8_t *data() { return bytes_.get(); }
  const uint8_t *data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  const uint8_t *begin() const { return data(); }
  const uint8_t *end() const { return data() + size_; }
  uint8_t &operator[](std::size_t i) { return bytes_[i]; }
  const uint8_t &operator[](std::size_t i) const { return bytes_[i]; }

 private:
  struct Free {
    void operator()(uint8_t *block) const { std::free(block); }
  };
  std::unique_ptr<uint8_t[], Free> bytes_;
  std::size_t size_ = 0;
};

}  // namespace jex::memory

#endif  // JEX_MEMORY_ZEROED_BYTES_H

// Test support for block decoders: a pair of video buffers fenced by guard
// bytes (poisoned under the address sanitizer), inputs held in exact-size
// allocations, and a capture of the frames that playback shows.
#ifndef JEX_TESTS_GUARDED_VIDEO_H
#define JEX_TESTS_GUARDED_VIDEO_H

#include <gtest/gtest.h>
#include <jex/movie.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine_fixture.h"
#include "engine_state.h"
#include "memory/memory_display.h"
#include "record.h"

#if defined(__SANITIZE_ADDRESS__)
#define JEX_GUARDED_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define JEX_GUARDED_ASAN 1
#endif
#endif
#ifdef JEX_GUARDED_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace jex::testing {

using Bytes = std::vector<uint8_t>;

// Bytes copied into an allocation of exactly their size, so that reading
// one byte past them is caught by the sanitizer.
class ExactBytes {
 public:
  explicit ExactBytes(const Bytes &bytes)
      : size_(bytes.size()), store_(new uint8_t[bytes.empty() ? 1 : bytes.size()]) {
    if (!bytes.empty()) std::memcpy(store_.get(), bytes.data(), bytes.size());
  }
  Span span() const { return Span{store_.get(), static_cast<uint32_t>(size_)}; }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> store_;
};

// One buffer with guard bytes on both sides.
class GuardedBuffer {
 public:
  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kGuardByte = 0xA5;

  explicit GuardedBuffer(size_t size) : size_(size), store_(size + 2 * kGuard, kGuardByte) {
    Protect(true);
  }
  ~GuardedBuffer() { Protect(false); }
  GuardedBuffer(const GuardedBuffer &) = delete;
  GuardedBuffer &operator=(const GuardedBuffer &) = delete;

  uint8_t *pixels() { return store_.data() + kGuard; }
  size_t size() const { return size_; }
  bool GuardsIntact() {
    Protect(false);
    bool intact = true;
    for (size_t i = 0; i < kGuard; ++i) {
      intact = intact && store_[i] == kGuardByte && store_[kGuard + size_ + i] == kGuardByte;
    }
    Protect(true);
    return intact;
  }

 private:
  void Protect(bool on) {
#ifdef JEX_GUARDED_ASAN
    uint8_t *before = store_.data();
    uint8_t *after = store_.data() + kGuard + size_;
    if (on) {
      ASAN_POISON_MEMORY_REGION(before, kGuard);
      ASAN_POISON_MEMORY_REGION(after, kGuard);
    } else {
      ASAN_UNPOISON_MEMORY_REGION(before, kGuard);
      ASAN_UNPOISON_MEMORY_REGION(after, kGuard);
    }
#else
    (void)on;
#endif
  }

  size_t size_;
  std::vector<uint8_t> store_;
};

// The two video buffers and the state a decoder reads: the current buffer
// filled with kPoison, the other one with a pattern that tells its bytes
// apart.
class GuardedVideo {
 public:
  static constexpr uint8_t kPoison = 0xCC;

  GuardedVideo(uint32_t row_width, uint32_t rows, bool high_colour = false, uint8_t interleave = 1)
      : current_(size_t{row_width} * rows), other_(size_t{row_width} * rows) {
    std::memset(current_.pixels(), kPoison, current_.size());
    for (size_t i = 0; i < other_.size(); ++i) other_.pixels()[i] = OtherByte(i);
    video.current_pixels = current_.pixels();
    video.other_pixels = other_.pixels();
    video.interleave = interleave;
    video.high_colour = high_colour;
    video.row_width = row_width;
    video.buffer_rows = rows;
  }

  static uint8_t OtherByte(size_t i) { return static_cast<uint8_t>(i * 37 + (i >> 8) * 11 + 1); }

  uint8_t *current() { return current_.pixels(); }
  uint8_t *other() { return other_.pixels(); }
  size_t size() const { return current_.size(); }
  size_t rw() const { return video.row_width; }
  Bytes CurrentBytes() { return Bytes(current(), current() + size()); }
  Bytes OtherBytes() { return Bytes(other(), other() + size()); }

  // Fills the current buffer with a pattern of its own.
  void PatternCurrent() {
    for (size_t i = 0; i < size(); ++i) current()[i] = static_cast<uint8_t>(i * 13 + (i >> 9) + 7);
  }

  // Runs a decoder and checks that it wrote nothing outside the current
  // buffer and nothing into the other one.
  template <typename Decode>
  bool Run(Decode decode) {
    const Bytes other_before = OtherBytes();
    const bool ok = decode(video);
    EXPECT_TRUE(current_.GuardsIntact());
    EXPECT_TRUE(other_.GuardsIntact());
    EXPECT_EQ(OtherBytes(), other_before) << "the other buffer is only read";
    return ok;
  }

  VideoState video;

 private:
  GuardedBuffer current_;
  GuardedBuffer other_;
};

// The frames playback hands to the show-frame callback, with the pixels
// of the surface at that moment.
struct ShownFrames {
  struct Frame {
    uint32_t row_width, rows, x, y, w, h;
    Bytes pixels;
  };
  static inline std::vector<Frame> frames;
  static int32_t Show(MovieSurface *surface, uint32_t row_width, uint32_t rows, uint32_t x,
                      uint32_t y, uint32_t w, uint32_t h, uint32_t, uint32_t) {
    const memory::ZeroedBytes &pixels = memory::AsMemorySurface(surface)->pixels;
    frames.push_back(Frame{row_width, rows, x, y, w, h, Bytes(pixels.begin(), pixels.end())});
    return 0;
  }
};

// An engine for playback tests whose shown frames land in ShownFrames.
class ShowingEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ShownFrames::frames.clear();
    SetMovieShowFrame(&ShownFrames::Show);
  }
};

}  // namespace jex::testing

#endif  // JEX_TESTS_GUARDED_VIDEO_H

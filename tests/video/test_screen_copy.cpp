// The copy of a frame into host screen memory: placement, alternate lines,
// the right-half rule, bank windows, and the bounds of the described memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "engine_state.h"
#include "screen_copy.h"

namespace jex::testing {
namespace {

constexpr uint8_t kPoison = 0xEE;

// A 32 x 8 buffer whose byte at row r, column c is r * 32 + c (mod 256,
// never the poison value for these sizes).
struct Frame {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(32 * 8);
  VideoState video;
  Frame() {
    std::iota(pixels.begin(), pixels.end(), uint8_t{0});
    video.current_pixels = pixels.data();
    video.row_width = 32;
    video.buffer_rows = 8;
  }
  Frame &Rect(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    video.rect_x = x, video.rect_y = y, video.rect_w = w, video.rect_h = h;
    return *this;
  }
  uint8_t At(uint32_t x, uint32_t y) const { return pixels[y * 32 + x]; }
};

struct BankLog {
  static inline std::vector<uint32_t> banks;
  static void Select(void *, uint32_t window, uint32_t bank) {
    EXPECT_EQ(window, 3u);
    banks.push_back(bank);
  }
};

ScreenState Linear(std::vector<uint8_t> &memory, uint32_t pitch, uint32_t height) {
  memory.assign(static_cast<size_t>(pitch) * height, kPoison);
  ScreenState s;
  s.pitch = pitch;
  s.height = height;
  s.memory = memory.data();
  s.memory_bytes = memory.size();
  return s;
}

ScreenState Banked(std::vector<uint8_t> &window, uint32_t window_size, uint32_t granularity,
                   uint32_t pitch, uint32_t height) {
  window.assign(window_size, kPoison);
  ScreenState s;
  s.pitch = pitch;
  s.height = height;
  s.memory = window.data();
  s.memory_bytes = uint64_t{pitch} * height;
  s.bank_window = 3;
  s.window_size = window_size;
  s.granularity = granularity;
  s.bank.select = &BankLog::Select;
  BankLog::banks.clear();
  return s;
}

size_t Written(const std::vector<uint8_t> &memory) {
  return memory.size() - std::count(memory.begin(), memory.end(), kPoison);
}

TEST(ScreenCopyTest, PlacesRowsOnEveryOtherLine) {
  for (uint32_t flags : {1u, 2u}) {
    SCOPED_TRACE(flags);
    std::vector<uint8_t> memory;
    const ScreenState screen = Linear(memory, 64, 16);
    Frame f;
    f.Rect(8, 1, 8, 2);
    CopyFrameToScreen(screen, f.video, 4, 2, flags);
    // Line step 128; rows (2 + 1) and (2 + 2) of line pairs, column 4 + 8,
    // one pitch further down for the odd lines.
    const size_t first = (2 + 1) * 128 + 12 + (flags & 1 ? 64 : 0);
    for (uint32_t r = 0; r < 2; ++r) {
      for (uint32_t c = 0; c < 8; ++c) {
        EXPECT_EQ(memory[first + r * 128 + c], f.At(8 + c, 1 + r));
      }
    }
    EXPECT_EQ(Written(memory), 16u);
  }
}

TEST(ScreenCopyTest, RightHalfGoesWhereTheLeftHalfGoes) {
  std::vector<uint8_t> left, right;
  Frame f;
  CopyFrameToScreen(Linear(left, 64, 8), f.Rect(8, 0, 4, 1).video, 0, 0, 2);
  CopyFrameToScreen(Linear(right, 64, 8), f.Rect(24, 0, 4, 1).video, 0, 0, 2);
  // x 24 lies in the right half (>= 16): shown at column 24 - 16 = 8.
  EXPECT_EQ(right[8], f.At(24, 0));
  EXPECT_EQ(left[8], f.At(8, 0));
  EXPECT_EQ(Written(right), 4u);
}

TEST(ScreenCopyTest, WidthIsCopiedInWholeFourByteUnits) {
  std::vector<uint8_t> memory;
  Frame f;
  CopyFrameToScreen(Linear(memory, 64, 8), f.Rect(0, 0, 7, 2).video, 0, 0, 2);
  EXPECT_EQ(Written(memory), 8u) << "two rows of one unit each";
  EXPECT_EQ(memory[3], f.At(3, 0));
  EXPECT_EQ(memory[4], kPoison);
}

TEST(ScreenCopyTest, BankedRowIsSplitAtTheWindowEnd) {
  std::vector<uint8_t> window;
  // Pitch 4000: line pair 8 starts at 64000; column 1528 puts the row 8
  // bytes before the end of the 64 KB window.
  const ScreenState screen = Banked(window, 65536, 65536, 4000, 100);
  Frame f;
  CopyFrameToScreen(screen, f.Rect(0, 0, 16, 2).video, 1528, 8, 2);
  EXPECT_EQ(BankLog::banks, (std::vector<uint32_t>{0, 1}));
  for (uint32_t c = 0; c < 8; ++c) EXPECT_EQ(window[65528 + c], f.At(c, 0));
  // The rest of row 0 and all of row 1 (at 65528 + 8000 - 65536) lie in
  // bank 1.
  for (uint32_t c = 0; c < 8; ++c) EXPECT_EQ(window[c], f.At(8 + c, 0));
  for (uint32_t c = 0; c < 16; ++c) EXPECT_EQ(window[7992 + c], f.At(c, 1));
  EXPECT_EQ(Written(window), 32u);
}

TEST(ScreenCopyTest, FineGranularityMovesTheWindowByItsBanks) {
  std::vector<uint8_t> window;
  const ScreenState screen = Banked(window, 65536, 4096, 4000, 100);
  Frame f;
  CopyFrameToScreen(screen, f.Rect(0, 0, 16, 1).video, 1528, 8, 2);
  // 65528 lies in bank 15 (61440 on): the window reaches to 126976, so the
  // row is not split.
  EXPECT_EQ(BankLog::banks, (std::vector<uint32_t>{15}));
  for (uint32_t c = 0; c < 16; ++c) EXPECT_EQ(window[65528 - 61440 + c], f.At(c, 0));
}

TEST(ScreenCopyTest, NothingIsWrittenOutsideTheDescribedMemory) {
  Frame f;
  {
    // Four lines of 64 bytes: line pair 1 holds only the first row, and a
    // row that starts near the end is clipped there.
    std::vector<uint8_t> memory;
    CopyFrameToScreen(Linear(memory, 64, 4), f.Rect(0, 0, 16, 4).video, 56, 1, 1);
    EXPECT_EQ(Written(memory), 8u);
    EXPECT_EQ(memory[248], f.At(0, 0));
  }
  {
    // A huge screen position lands beyond the memory: nothing is written.
    std::vector<uint8_t> memory;
    CopyFrameToScreen(Linear(memory, 64, 4), f.Rect(0, 0, 16, 4).video, 0xFFFFFFFCu, 0xFFFFFFFFu,
                      2);
    EXPECT_EQ(Written(memory), 0u);
  }
  {
    // The source rectangle is clipped to the buffer.
    std::vector<uint8_t> memory;
    CopyFrameToScreen(Linear(memory, 64, 32), f.Rect(24, 6, 100, 100).video, 0, 0, 2);
    EXPECT_EQ(Written(memory), 16u);
  }
  for (uint32_t granularity : {0u, 65537u}) {
    // Banks that cannot be walked: nothing is written, no bank selected.
    std::vector<uint8_t> window;
    CopyFrameToScreen(Banked(window, 65536, granularity, 64, 16), f.Rect(0, 0, 16, 4).video, 0, 0,
                      2);
    EXPECT_EQ(Written(window), 0u);
    EXPECT_TRUE(BankLog::banks.empty());
  }
  {
    // A banked screen clips rows to its height too.
    std::vector<uint8_t> window;
    CopyFrameToScreen(Banked(window, 256, 256, 64, 8), f.Rect(0, 0, 8, 8).video, 0, 0, 2);
    // Line pairs 0 to 3 of the 8 lines: two in bank 0, two in bank 1 at
    // the same window positions; row 4 would start past the last line.
    EXPECT_EQ(BankLog::banks, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(Written(window), 16u);
    EXPECT_EQ(window[0], f.At(0, 2));
    EXPECT_EQ(window[128], f.At(0, 3));
  }
  {
    // No pixels recorded yet (no lock since the buffers were made).
    std::vector<uint8_t> memory;
    Frame empty;
    empty.video.current_pixels = nullptr;
    CopyFrameToScreen(Linear(memory, 64, 8), empty.Rect(0, 0, 8, 1).video, 0, 0, 2);
    EXPECT_EQ(Written(memory), 0u);
  }
}

}  // namespace
}  // namespace jex::testing

// Movies written with the block encoder, played by the engine: every shown
// frame is the picture that was encoded, across buffer swaps and a second
// set of video buffers whose content the encoder does not rely on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "block_encoder.h"
#include "engine_fixture.h"
#include "movie_writer.h"

namespace jex::testing {
namespace {

using Pixels = std::vector<uint8_t>;

constexpr uint32_t kWidthBlocks = 16, kHeightBlocks = 12;
constexpr uint32_t kWidth = kWidthBlocks * 8, kHeight = kHeightBlocks * 8;

// Frames the engine presented, copied out of its buffer.
std::vector<Pixels> g_shown;

int32_t KeepFrame(MovieSurface *surface, uint32_t row_width, uint32_t buffer_rows, uint32_t x,
                  uint32_t y, uint32_t width, uint32_t height, uint32_t, uint32_t) {
  EXPECT_EQ(row_width, kWidth);
  EXPECT_EQ(buffer_rows, kHeight);
  EXPECT_EQ(x, 0u);
  EXPECT_EQ(y, 0u);
  EXPECT_EQ(width, kWidth);
  EXPECT_EQ(height, kHeight);
  const auto &pixels = memory::AsMemorySurface(surface)->pixels;
  g_shown.emplace_back(pixels.begin(), pixels.begin() + kWidth * kHeight);
  return 0;
}

// Frame n of a scene: a striped background scrolling one way, a textured
// square moving the other way fast, and a bottom strip that stays, changes
// every other frame or changes every frame.
Pixels Picture(int scene, int n) {
  Pixels p(kWidth * kHeight);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint32_t u = x + 3 * n + 1000;
      p[y * kWidth + x] = static_cast<uint8_t>(1 + (u / 5 + y / 7 + scene) % 6);
    }
  }
  const int sx = 4 + 11 * n % 80, sy = 10 + 5 * n % 50;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 30; ++x) {
      p[(sy + y) * kWidth + sx + x] = static_cast<uint8_t>(20 + (x * 7 + y * 3 + scene) % 13);
    }
  }
  for (uint32_t y = 80; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint32_t v = (x * 5 + y * 3) % 11;       // still
      if (x >= 48) v += 11 * (n / 2 % 3);      // changes every other frame
      if (x >= 112) v = 40 + (x + y + n) % 9;  // changes every frame
      p[y * kWidth + x] = static_cast<uint8_t>(60 + v);
    }
  }
  return p;
}

class EncodedMovieTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    g_shown.clear();
    SetMovieShowFrame(&KeepFrame);
  }
};

TEST_F(EncodedMovieTest, EveryFrameShowsTheEncodedPicture) {
  constexpr int kScenes = 2, kFrames = 12;
  writer::MovieWriter w;
  std::vector<Pixels> expected;
  encoder::EncodeStats stats;
  for (int scene = 0; scene < kScenes; ++scene) {
    w.BeginChunk(writer::kVideoSetup);
    w.InitVideoBuffers(2, kWidthBlocks, kHeightBlocks, 1, 0);
    w.SetPalette(1, writer::Bytes(3 * 60, 30));
    w.EndOfChunk();
    Pixels previous, older;  // the buffers' pictures; empty while unknown
    for (int n = 0; n < kFrames; ++n) {
      const Pixels picture = Picture(scene, n);
      encoder::EncodeRequest request;
      request.width = kWidth;
      request.height = kHeight;
      request.target = picture.data();
      request.current = older.empty() ? nullptr : older.data();
      request.other = previous.empty() ? nullptr : previous.data();
      request.w = kWidthBlocks;
      request.h = kHeightBlocks;
      const encoder::EncodedBlocks coded = EncodeBlocks8(request, &stats);
      w.BeginChunk(writer::kFrame);
      if (scene == 0 && n == 0) w.CreateTimer(8333, 8);
      w.DecodingMap(coded.map);
      w.VideoData(17, 3, 0, 0, kWidthBlocks, kHeightBlocks, n == 0 ? 0 : 1, coded.data,
                  static_cast<uint16_t>(n + 1), static_cast<uint16_t>(n));
      w.SyncFrame();
      w.ShowFrame(1, n == 0 ? 1 : 0, n == 0 ? 60 : 0);
      w.EndOfChunk();
      expected.push_back(picture);
      older = std::move(previous);
      previous = picture;
    }
  }
  w.BeginChunk(writer::kEndOfStream);
  w.EndOfStream();
  MemoryStream stream(w.Finish());

  ASSERT_EQ(Prep(stream), MOVIE_OK);
  int32_t result;
  while ((result = StepMovie()) == MOVIE_OK) {
  }
  EXPECT_EQ(result, MOVIE_END);
  ASSERT_EQ(g_shown.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(g_shown[i] == expected[i]) << "frame " << i;
  }
  // The movie leans on the buffers: copies, motion and skip runs all occur.
  for (encoder::BlockKind kind :
       {encoder::BlockKind::kSkipped, encoder::BlockKind::kCopyOther,
        encoder::BlockKind::kMotionNear, encoder::BlockKind::kMotionFar}) {
    EXPECT_GT(stats.Blocks(kind), 0u) << encoder::KindName(kind);
  }
}

}  // namespace
}  // namespace jex::testing

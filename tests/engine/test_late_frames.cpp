// Late frames: a host that presents slowly makes the engine skip frames,
// and what the host has on its screen after each presented frame is still
// the movie's picture. A movie without a frame period is never late.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "engine_fixture.h"
#include "memory/memory_sound.h"
#include "sample_movie.h"

namespace jex::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// A host that copies each update rectangle into a picture of its own, as
// the integrated player and jexplay do, and takes its time doing it.
struct SlowScreen {
  static inline memory::VirtualClock *clock = nullptr;
  static inline uint64_t present_us = 0;
  static inline Bytes picture;
  static inline bool presented = false;
  static int32_t Show(MovieSurface *surface, uint32_t row_width, uint32_t rows, uint32_t x,
                      uint32_t y, uint32_t w, uint32_t h, uint32_t, uint32_t) {
    const auto &px = memory::AsMemorySurface(surface)->pixels;
    picture.resize(size_t{row_width} * rows);
    for (uint32_t r = y; r < y + h && r < rows; ++r) {
      const size_t at = size_t{r} * row_width + x;
      std::memcpy(picture.data() + at, px.data() + at, std::min(w, row_width - x));
    }
    presented = true;
    clock->advance(present_us);
    return 0;
  }
};

class LateFramesTest : public EngineTest {
 protected:
  // Plays the movie; returns the host's picture after each step that
  // presented, by frame number, and the frames dropped.
  std::map<uint32_t, Bytes> Play(const Bytes &movie, uint64_t present_us, uint32_t &dropped) {
    SlowScreen::clock = &clock;
    SlowScreen::present_us = present_us;
    SlowScreen::picture.clear();
    SetMovieShowFrame(&SlowScreen::Show);
    MemoryStream stream(movie);
    std::map<uint32_t, Bytes> shown;
    EXPECT_EQ(Prep(stream), MOVIE_OK);
    for (;;) {
      SlowScreen::presented = false;
      if (StepMovie() != MOVIE_OK) break;
      uint32_t played = 0;
      GetMovieStats(&played, &dropped);
      if (SlowScreen::presented) shown[played] = SlowScreen::picture;
    }
    GetMovieStats(nullptr, &dropped);
    CloseMovie();
    return shown;
  }
};

TEST_F(LateFramesTest, AfterASkippedFrameTheHostStillShowsTheMoviesPicture) {
  SampleOptions o;
  o.sound = false;
  o.frames = 30;
  const Bytes movie = SampleMovie(o);
  uint32_t dropped = 0;
  const std::map<uint32_t, Bytes> exact = Play(movie, 0, dropped);
  EXPECT_EQ(dropped, 0u);
  // Presenting takes one and a half periods: the frame after each
  // presented one is late.
  const std::map<uint32_t, Bytes> slow = Play(movie, 110000, dropped);
  EXPECT_GT(dropped, 5u);
  EXPECT_LT(slow.size(), exact.size());
  for (const auto &[frame, picture] : slow) {
    ASSERT_EQ(exact.count(frame), 1u) << "frame " << frame;
    EXPECT_TRUE(picture == exact.at(frame)) << "frame " << frame;
  }
}

TEST_F(LateFramesTest, AMovieWithoutAFramePeriodIsNeverLate) {
  SampleOptions o;
  o.timer = false;  // the sound alone paces it
  const Bytes movie = SampleMovie(o);
  memory::MemorySound sound(clock);
  SetMovieSound(sound.table());
  uint32_t dropped = 0;
  const std::map<uint32_t, Bytes> slow = Play(movie, 30000, dropped);
  EXPECT_EQ(dropped, 0u);
  EXPECT_EQ(slow.size(), 23u) << "every frame but the one under a change map";
  SetMovieSound(nullptr);
}

}  // namespace
}  // namespace jex::testing

// The frame clock on the virtual clock: periods, pacing, re-basing and the
// drop decision, to the microsecond.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "frame_clock.h"
#include "movie_writer.h"

namespace jex::testing {
namespace {

using writer::Bytes;
using writer::MovieWriter;

// A timer record, then frames of (sync, show), each frame in its own chunk.
Bytes PacedMovie(int frames, uint32_t tick, uint16_t ticks, bool timer_every_frame = false) {
  MovieWriter w;
  for (int i = 0; i < frames; ++i) {
    w.BeginChunk(writer::kFrame);
    // With timer_every_frame each chunk repeats the same period, which tells a repeated timer
    // record apart from a changed one.
    if (i == 0 || timer_every_frame) w.CreateTimer(tick, ticks);
    w.SyncFrame();
    w.ShowFrame(1, 0, 0);
    w.EndOfChunk();
  }
  return w.FinishStream();
}

class FrameClockTest : public EngineTest {
 protected:
  // Virtual time at which the next sync record releases its frame: a
  // quarter period (rounded up) after the current deadline.
  uint64_t NextRelease() const {
    // The clock stores its period negated. Widening before the sign change keeps the arithmetic in
    // 64 bits.
    const int64_t period = -int64_t{DefaultEngine().clock.negative_period};
    const int64_t quarter = (period + 3) / 4;
    // The frame clock reads negative before the deadline, so subtracting it from the current time
    // gives the deadline. With P = 4002, right after an on-time frame it reads -3001: the deadline
    // is 3001 ahead and the next release 3001 + 1001 = 4002 ahead.
    return static_cast<uint64_t>(static_cast<int64_t>(clock.now()) - ReadFrameClock() + quarter);
  }
  uint32_t Dropped() {
    uint32_t played = 0, dropped = 0;
    GetMovieStats(&played, &dropped);
    return dropped;
  }
};

TEST_F(FrameClockTest, PeriodIsTicksTimesLengthPlusHalfTheTicks) {
  CreateTimer(DefaultEngine().clock, 1000, 3);
  // 3 * 1000 plus 3 / 2, which integer division rounds down to 1. The second case is 8 * 8333 + 4
  // = 66668.
  EXPECT_EQ(DefaultEngine().clock.negative_period, -3001);
  CreateTimer(DefaultEngine().clock, 8333, 8);
  EXPECT_EQ(DefaultEngine().clock.negative_period, -66668);
}

TEST_F(FrameClockTest, OneFrameIsReleasedPerPeriod) {
  MemoryStream stream(PacedMovie(6, 1000, 4));  // P = 4002
  ASSERT_EQ(Prep(stream), MOVIE_OK);
  const uint64_t start = clock.now();
  std::vector<uint64_t> shown;
  while (StepMovie() == MOVIE_OK) shown.push_back(clock.now());
  ASSERT_EQ(shown.size(), 6u);
  // The first frame goes a quarter period after the first deadline.
  EXPECT_EQ(shown[0] - start, 4002u + 1001u);
  // Deadlines advance by exactly one period, so the quarter-period offset of the first frame
  // carries over and does not add up.
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i] - shown[i - 1], 4002u);
  EXPECT_EQ(Dropped(), 0u);
  EXPECT_GT(clock.rests(), 0u) << "waiting rests instead of spinning";
}

TEST_F(FrameClockTest, RepeatedTimerRecordNeitherWaitsNorMovesTheDeadline) {
  MemoryStream stream(PacedMovie(3, 1000, 4, true));
  ASSERT_EQ(Prep(stream), MOVIE_OK);
  ASSERT_EQ(StepMovie(), MOVIE_OK);
  const uint64_t first = clock.now();
  ASSERT_EQ(StepMovie(), MOVIE_OK);
  // Had the second record restarted the clock, the gap would be 3001 to the old deadline, then
  // 4002 + 1001 to the release, 8004 in all.
  EXPECT_EQ(clock.now() - first, 4002u);
}

TEST_F(FrameClockTest, ANewPeriodWaitsForTheOldDeadlineThenRestarts) {
  CreateTimer(DefaultEngine().clock, 1000, 4);  // P = 4002, deadline 4002 from now
  const uint64_t start = clock.now();
  // A different period first waits out the 4002 left on the old one, so the picture on screen
  // keeps its full time. The new deadline then lies one whole new period ahead, hence the reading
  // of -8002.
  CreateTimer(DefaultEngine().clock, 2000, 4);  // P = 8002
  EXPECT_EQ(clock.now() - start, 4002u);
  EXPECT_EQ(DefaultEngine().clock.negative_period, -8002);
  EXPECT_EQ(ReadFrameClock(), -8002);
}

TEST_F(FrameClockTest, DropThresholdIsHalfAPeriodPastTheQuarterPoint) {
  // P = 4002: release a quarter (1001) after the deadline, drop only when
  // more than 2001 later than that.
  for (const auto &[extra, dropped] : {std::pair<uint64_t, uint32_t>{2001, 0}, {2002, 1}}) {
    SCOPED_TRACE(extra);
    ResetEngine();
    SetUp();
    MemoryStream stream(PacedMovie(3, 1000, 4));
    ASSERT_EQ(Prep(stream), MOVIE_OK);
    // The first step runs the timer record, and NextRelease needs the period that it sets.
    ASSERT_EQ(StepMovie(), MOVIE_OK);
    clock.set(NextRelease() + extra);
    ASSERT_EQ(StepMovie(), MOVIE_OK);
    EXPECT_EQ(Dropped(), dropped);
  }
}

TEST_F(FrameClockTest, LateFramesAreDroppedEveryOtherTime) {
  MemoryStream stream(PacedMovie(9, 1000, 4));
  ASSERT_EQ(Prep(stream), MOVIE_OK);
  ASSERT_EQ(StepMovie(), MOVIE_OK);
  std::vector<uint32_t> drops;
  for (int i = 0; i < 8; ++i) {
    // 3000 is beyond the 2001 threshold, so each of these frames arrives late enough to be
    // dropped.
    clock.set(NextRelease() + 3000);
    ASSERT_EQ(StepMovie(), MOVIE_OK);
    drops.push_back(Dropped());
  }
  // A frame that follows a dropped one is shown even when late, so a slow host still sees every
  // second picture. The played count includes dropped frames: one on time plus eight late makes 9.
  EXPECT_EQ(drops, (std::vector<uint32_t>{1, 1, 2, 2, 3, 3, 4, 4}));
  uint32_t played = 0, dropped = 0;
  GetMovieStats(&played, &dropped);
  EXPECT_EQ(played, 9u);
}

TEST_F(FrameClockTest, HoldWaitsForTheNextDeadlineAndMovesIt) {
  MemoryStream stream(PacedMovie(2, 1000, 4));
  ASSERT_EQ(Prep(stream), MOVIE_OK);
  ASSERT_EQ(StepMovie(), MOVIE_OK);
  const int32_t before = ReadFrameClock();  // -0.75 P
  const uint64_t start = clock.now();
  EXPECT_EQ(HoldMovie(), MOVIE_OK);
  // The hold waits only for what is left until the deadline, 3001 here, without the quarter period
  // a frame adds. It then moves the deadline on by one period, so the clock reads -4002.
  EXPECT_EQ(clock.now() - start, static_cast<uint64_t>(-before));
  EXPECT_EQ(ReadFrameClock(), -4002);
  EXPECT_TRUE(DefaultEngine().driver.held);
  ASSERT_EQ(StepMovie(), MOVIE_OK);
  // The held mark lasts until the next step, which clears it.
  EXPECT_FALSE(DefaultEngine().driver.held);
}

TEST_F(FrameClockTest, AStoppedClockNeitherPacesNorWaits) {
  MemoryStream stream(PacedMovie(2, 1000, 4));
  ASSERT_EQ(Prep(stream), MOVIE_OK);
  ASSERT_EQ(StepMovie(), MOVIE_OK);
  StopMovie();
  EXPECT_EQ(ReadFrameClock(), 0);
  const uint64_t now = clock.now();
  // With the clock stopped there is no deadline to wait for, so the hold must return at once;
  // waiting on a clock that always reads 0 might not end.
  HoldMovie();
  EXPECT_EQ(clock.now(), now);
  EXPECT_EQ(PaceFrame(DefaultEngine().clock, -1000), 0);
}

TEST_F(FrameClockTest, WorksAcrossTheWrapOfTheTimeSource) {
  // Starts 2000 below the 32-bit maximum, less than one period of 4002, so the first deadline is
  // set before the wrap and reached after it. The virtual clock itself counts in 64 bits, so the
  // differences taken below do not wrap.
  clock.set(0xFFFFFFFFull - 2000);
  MemoryStream stream(PacedMovie(4, 1000, 4));
  ASSERT_EQ(Prep(stream), MOVIE_OK);
  std::vector<uint64_t> shown;
  while (StepMovie() == MOVIE_OK) shown.push_back(clock.now());
  ASSERT_EQ(shown.size(), 4u);
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i] - shown[i - 1], 4002u);
}

TEST_F(FrameClockTest, AnAbsurdPeriodIsRefused) {
  // The product is about 2.8e14 microseconds, far outside 32 bits. Prep still succeeds because the
  // timer record is only run by the first step.
  MemoryStream stream(PacedMovie(1, 0xFFFFFFFFu, 0xFFFF));
  ASSERT_EQ(Prep(stream), MOVIE_OK);
  EXPECT_EQ(StepMovie(), MOVIE_TIMER_ERROR);
}

}  // namespace
}  // namespace jex::testing

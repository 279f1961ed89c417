// The playback driver: the record walk, damaged records, results and texts,
// the whole-movie loops.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "movie_writer.h"

namespace jex::testing {
namespace {

using writer::Bytes;
using writer::MovieWriter;

// One chunk per frame (sync, show), timer in the first, then the end chunk.
Bytes FramesMovie(int frames, uint32_t tick = 1000, uint16_t ticks = 4) {
  // The defaults give a period of 4002 microseconds: 4 ticks of 1000, plus half the tick count.
  // The timer sits in a chunk of its own ahead of the frames, so each frame chunk holds just the
  // sync and the show.
  MovieWriter w;
  w.BeginChunk(writer::kVideoSetup);
  w.CreateTimer(tick, ticks);
  w.EndOfChunk();
  for (int i = 0; i < frames; ++i) {
    w.BeginChunk(writer::kFrame);
    w.SyncFrame();
    w.ShowFrame(1, 0, 0);
    w.EndOfChunk();
  }
  return w.FinishStream();
}

class DriverTest : public EngineTest {
 protected:
  // Asks the engine for its own count instead of counting steps, so the tests also see when the
  // engine restarts that count.
  uint32_t Played() {
    uint32_t played = 0, dropped = 0;
    GetMovieStats(&played, &dropped);
    return played;
  }
};

TEST_F(DriverTest, StepWithoutPrepChangesNothing) {
  EXPECT_EQ(StepMovie(), MOVIE_NOT_PREPARED);
  // A size of zero shows that the refused step did not go on to fetch a chunk, which would have
  // needed a read buffer.
  EXPECT_EQ(DefaultEngine().stream.buffer.size, 0u);
}

TEST_F(DriverTest, PlaysEveryFrameThenEndsAndStaysPrepared) {
  MemoryStream stream(FramesMovie(3));
  ASSERT_EQ(Prep(stream), MOVIE_OK);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(StepMovie(), MOVIE_OK);
  EXPECT_EQ(StepMovie(), MOVIE_END);
  EXPECT_EQ(Played(), 3u);
  // Reaching the end is not a stop. The engine stays prepared with its clock running, which is
  // what lets a looping caller prepare the rewound stream without a break in the pacing.
  EXPECT_TRUE(DefaultEngine().driver.prepared);
  EXPECT_TRUE(DefaultEngine().clock.running);
}

TEST_F(DriverTest, LoopingRewindsWithoutStoppingTheClock) {
  MemoryStream stream(FramesMovie(2));
  ASSERT_EQ(Prep(stream), MOVIE_OK);
  while (StepMovie() == MOVIE_OK) {
  }
  // Taken after the first pass has run out, so any later re-basing of the clock would show up as a
  // different bias.
  const int32_t bias = DefaultEngine().clock.bias;
  stream.rewind();
  ASSERT_EQ(Prep(stream), MOVIE_OK);
  EXPECT_EQ(DefaultEngine().clock.bias, bias) << "the repeated timer record keeps the pace";
  EXPECT_EQ(StepMovie(), MOVIE_OK);
  // The first pass played two frames, so a count of one shows that preparing again starts the
  // statistics from zero.
  EXPECT_EQ(Played(), 1u);
}

TEST_F(DriverTest, UnknownOpcodesAreSteppedOverByTheirLength) {
  MovieWriter w;
  w.BeginChunk(writer::kFrame);
  w.Record(18, 0, {});                                  // first record of a chunk, empty
  // Read as a record header, four 0x01 bytes would mean length 257 and opcode 1, the end-of-chunk
  // opcode. A walk that lost its place here would therefore stop early instead of reaching the
  // records behind it.
  w.Record(255, 7, Bytes(300, 0x01));                   // bytes that look like records
  w.Record(19, 0, Bytes{0, 0, 0, 0});                   // a zero record header inside
  // The walk has to advance by the stored length of 8, not by the size the show-frame handler
  // uses, or AA BB would be taken for the start of the next header.
  w.Record(7, 1, Bytes{0, 0, 0, 0, 0, 0, 0xAA, 0xBB});  // extra payload bytes
  w.EndOfChunk();
  w.BeginChunk(writer::kEndOfStream);
  w.EndOfStream();
  MemoryStream stream(w.Finish());
  ASSERT_EQ(Prep(stream), MOVIE_OK);
  EXPECT_EQ(StepMovie(), MOVIE_OK);
  EXPECT_EQ(StepMovie(), MOVIE_END);
}

// Each damaged chunk is the first chunk of a movie; playback must end with
// -8 and leave the engine stopped.
TEST_F(DriverTest, DamagedRecordsEndPlaybackAsInvalid) {
  struct Case {
    const char *what;
    Bytes chunk;  // chunk payload
  };
  // Record headers are a 16-bit length, low byte first, then opcode and version. The first four
  // cases run off the end of the chunk. The last two do carry the terminator 0, 0, 1, 0, so the
  // short payload is the only thing wrong with them: 5 bytes for the timer and 2 for the
  // show-frame.
  const Case cases[] = {
      {"no terminator", {0, 0, 4, 0}},
      {"header cut by the chunk end", {0, 0, 4, 0, 0x00, 0x00}},
      {"payload past the chunk end", {0x10, 0x00, 30, 0, 1, 2, 3}},
      {"show-frame past the chunk end", {0x06, 0x00, 7, 1, 0, 0}},
      {"timer record too short", {0x05, 0x00, 2, 0, 1, 2, 3, 4, 5, 0, 0, 1, 0}},
      {"show-frame too short", {0x02, 0x00, 7, 0, 0, 0, 0, 0, 1, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // GoogleTest calls SetUp once per test, not once per loop pass, so each case resets the engine
    // and sets the fixture up again by hand.
    ResetEngine();
    SetUp();
    Bytes movie = writer::FileHeader();
    writer::PutU16(movie, static_cast<uint16_t>(c.chunk.size()));
    writer::PutU16(movie, writer::kFrame);
    movie.insert(movie.end(), c.chunk.begin(), c.chunk.end());
    // Header of a following chunk, with length 0 in the low half and type 5 in the high half. A
    // chunk is fetched together with the header after it, so without these four bytes Prep would
    // already fail and the record walk would not be reached.
    writer::PutU32(movie, 0x00050000);
    MemoryStream stream(movie);
    ASSERT_EQ(Prep(stream), MOVIE_OK);
    EXPECT_EQ(StepMovie(), MOVIE_INVALID_FILE);
    EXPECT_FALSE(DefaultEngine().driver.prepared);
    EXPECT_EQ(StepMovie(), MOVIE_NOT_PREPARED);
  }
}

TEST_F(DriverTest, ErrorTextsCoverEveryCode) {
  // Codes above 1 share one text, 0 and -1 both count as a normal end, and everything below -12 is
  // unknown. The extremes matter because INT32_MIN has no positive counterpart in 32 bits: a
  // lookup by negated code must check the range first.
  const std::pair<int32_t, const char *> texts[] = {
      {100, "Movie aborted with special code"},
      {2, "Movie aborted with special code"},
      {1, "Movie aborted"},
      {0, "Movie completed normally"},
      {-1, "Movie completed normally"},
      {-2, "File I/O error or Unable to allocate I/O buffers"},
      {-3, "Unable to create timer"},
      {-4, "Unable to allocate sound buffers"},
      {-5, "Unable to allocate video buffers"},
      {-6, "Insufficient screen resolution for movie"},
      {-7, "Unable to setup graphics mode used by movie"},
      {-8, "Invalid movie file"},
      {-9, "Incorrect screen color mode"},
      {-10, "StepMovie() without PrepMovie()"},
      {-11, "Unable to initialize DirectDraw"},
      {-12, "DirectDraw Surface Lost"},
      {-13, "Unknown movie error code"},
      {-40, "Unknown movie error code"},
      {INT32_MIN, "Unknown movie error code"},
      {INT32_MAX, "Movie aborted with special code"},
  };
  for (const auto &[code, text] : texts) EXPECT_STREQ(MovieErrorText(code), text) << code;
}

// The idle callback is a plain function pointer without a context argument, so its script lives in
// static members. They outlast a test, so each user sets both the answers and the position first.
// Once the script runs out, the answer is 0, which lets playback go on.
struct IdleScript {
  static inline std::vector<int32_t> answers;
  static inline size_t next = 0;
  static int32_t Idle() { return next < answers.size() ? answers[next++] : 0; }
};

TEST_F(DriverTest, PlayMovieHoldsWhileTheIdleCallbackAsks) {
  // The callback is asked after each frame or hold. The first 0 moves on to frame two, the three
  // -1 answers hold that frame, and the last 0 releases frame three.
  IdleScript::answers = {0, -1, -1, -1, 0};
  IdleScript::next = 0;
  SetMovieIdle(&IdleScript::Idle);
  MemoryStream stream(FramesMovie(3));
  const uint64_t before = clock.now();
  // The loop turns the end of the movie into MOVIE_OK, and unlike PlayMovieNoStop it also stops
  // the engine. The frame count can still be read after that.
  EXPECT_EQ(PlayMovie(stream.handle(), 0, 0, 0), MOVIE_OK);
  EXPECT_EQ(Played(), 3u);
  EXPECT_FALSE(DefaultEngine().driver.prepared);
  // Three frames, three holds and the final stop each take one period.
  EXPECT_GE(clock.now() - before, 7u * 4002u);
}

TEST_F(DriverTest, IdleCodesStopPlaybackAndPassThrough) {
  IdleScript::answers = {5};
  IdleScript::next = 0;
  SetMovieIdle(&IdleScript::Idle);
  MemoryStream stream(FramesMovie(3));
  // A positive answer ends the loop after the frame just shown and becomes the return value
  // unchanged, so callers can tell their own codes from the engine's negative errors.
  EXPECT_EQ(PlayMovie(stream.handle(), 0, 0, 0), 5);
  EXPECT_EQ(Played(), 1u);
}

TEST_F(DriverTest, PlayMovieNoStopLeavesTheMoviePrepared) {
  SetMovieIdle(nullptr);
  MemoryStream stream(FramesMovie(2));
  EXPECT_EQ(PlayMovieNoStop(stream.handle(), 0, 0, 0), MOVIE_OK);
  EXPECT_TRUE(DefaultEngine().driver.prepared);
  EXPECT_TRUE(DefaultEngine().clock.running);
  // Stopping is left to the caller here. It halts the clock, and a halted clock reads 0 instead of
  // a distance to the deadline.
  StopMovie();
  EXPECT_FALSE(DefaultEngine().clock.running);
  EXPECT_EQ(ReadFrameClock(), 0);
}

TEST_F(DriverTest, TrackNumbersSelectOneBitModulo32) {
  MemoryStream stream(FramesMovie(1));
  // Track 32 wraps to bit 0 (mask 1) and track 33 to bit 1 (mask 2). The reduction has to come
  // before the shift, since C++ leaves shifting a 32-bit value by 32 undefined.
  ASSERT_EQ(Prep(stream, 32), MOVIE_OK);
  EXPECT_EQ(DefaultEngine().driver.track_mask, 1u);
  stream.rewind();
  ASSERT_EQ(Prep(stream, 33), MOVIE_OK);
  EXPECT_EQ(DefaultEngine().driver.track_mask, 2u);
}

}  // namespace
}  // namespace jex::testing

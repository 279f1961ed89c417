// The frame reader: records it hands on, frames it hands out, what it
// refuses, and that it leaves a playing movie alone.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine_fixture.h"
#include "movie_writer.h"

namespace jex::testing {
namespace {

using writer::Bytes;
using writer::MovieWriter;

// Records the opcodes handed to the callback; returns `answer` for
// opcode `stop_at`.
struct OpcodeLog {
  // The callback is a static function with no context argument, so the log sits in static storage
  // and must be cleared between tests; the fixture's SetUp does that.
  static inline std::vector<uint32_t> opcodes;
  // Opcodes are built from 8-bit values in these tests, so 256 matches no record and the callback
  // answers 0 until a test picks an opcode.
  static inline uint32_t stop_at = 256;
  static inline int32_t answer = 0;
  static int32_t Callback(uint32_t opcode, uint32_t, const uint8_t *, uint32_t) {
    opcodes.push_back(opcode);
    return opcode == stop_at ? answer : 0;
  }
};

// A movie laid out like the ones the player ships: a video set-up chunk,
// a sound set-up chunk, then frame chunks. No video data records, so the
// frames show the buffers as opcode 5 made them.
Bytes ReaderMovie(int frames, uint16_t interleave = 1, uint16_t high_colour = 0) {
  MovieWriter w;
  w.BeginChunk(writer::kVideoSetup);
  w.InitVideoMode(0);
  // Sizes are in blocks of 8: 80 x 60 gives the 640 bytes per row and 480 rows that the tests
  // expect from each read.
  w.InitVideoBuffers(2, 80, 60, interleave, high_colour);
  // Entries 1 to 254, three bytes each; entries 0 and 255 are not in the record.
  w.SetPalette(1, Bytes(3 * 254, 5));
  w.Record(21, 0, Bytes(4, 0));
  w.EndOfChunk();
  w.BeginChunk(writer::kSoundSetup);
  w.InitAudioBuffers(1, 7, 22050, 88196);
  w.EndOfChunk();
  for (int i = 0; i < frames; ++i) {
    w.BeginChunk(writer::kFrame);
    // Written for the first frame alone, which is why opcode 2 appears once in the expected opcode
    // list.
    if (i == 0) w.CreateTimer(8333, 8);
    w.AudioSilence(static_cast<uint16_t>(i), 0xFFFF, 100);
    w.Record(19, 0, Bytes(132, 0));
    w.SyncFrame();
    w.ShowFrame(1, 0, 0);
    w.EndOfChunk();
  }
  return w.FinishStream();
}

class FrameReaderTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The log outlives a test, so entries from an earlier one would break the exact list
    // comparison.
    OpcodeLog::opcodes.clear();
    OpcodeLog::stop_at = 256;
    OpcodeLog::answer = 0;
  }
  // The reader keeps pulling bytes through the handle on later reads, so the stream has to outlive
  // it. Tests declare the stream first and close the reader before it goes out of scope.
  MovieReader *Open(MemoryStream &stream, MovieOpcodeFn opcode = &OpcodeLog::Callback) {
    return OpenMovieReader(&MemoryStream::Read, stream.handle(), opcode);
  }
  // These keep their values between calls, so a test can also look at them after a read that
  // returned no frame.
  MovieSurface *surface_ = nullptr;
  uint32_t row_width_ = 0, rows_ = 0;
  int32_t Read(MovieReader *reader) {
    return ReadMovieFrame(reader, &surface_, &row_width_, &rows_);
  }
};

TEST_F(FrameReaderTest, ReadsEveryFrameAndHandsOnOtherRecords) {
  MemoryStream stream(ReaderMovie(3));
  MovieReader *reader = Open(stream);
  ASSERT_NE(reader, nullptr);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Read(reader), MOVIE_OK) << "frame " << i;
    EXPECT_NE(surface_, nullptr);
    EXPECT_EQ(row_width_, 640u);
    EXPECT_EQ(rows_, 480u);
  }
  EXPECT_EQ(Read(reader), MOVIE_END);
  // The set-up chunks give 10, 12, 21 and 3, the first frame adds the timer's 2, and each frame
  // then gives 9, 19, 4. Opcode 5, the show-frame records and the end markers are missing because
  // the reader deals with them itself.
  EXPECT_EQ(OpcodeLog::opcodes,
            (std::vector<uint32_t>{10, 12, 21, 3, 2, 9, 19, 4, 9, 19, 4, 9, 19, 4}));
  CloseMovieReader(reader);
  EXPECT_EQ(display.live_surfaces(), 0u);
  // Compared after the close, so a block the reader still held would show up as an allocation
  // without its free.
  EXPECT_EQ(AllocationLog::allocs, AllocationLog::frees);
}

TEST_F(FrameReaderTest, CallbackResultEndsTheCallAndTheNextGoesOn) {
  OpcodeLog::stop_at = 19;
  OpcodeLog::answer = 7;
  MemoryStream stream(ReaderMovie(2));
  MovieReader *reader = Open(stream);
  ASSERT_NE(reader, nullptr);
  // The first call stops inside frame 0 at opcode 19. The second resumes with opcode 4 and
  // completes that frame, and the third passes frame 1's opcode 9 before it stops at 19 again. A
  // reader that restarted the chunk would return 7 on the second call.
  EXPECT_EQ(Read(reader), 7);
  EXPECT_EQ(OpcodeLog::opcodes.back(), 19u);
  EXPECT_EQ(Read(reader), MOVIE_OK) << "goes on after the opcode 19 record";
  EXPECT_EQ(OpcodeLog::opcodes.back(), 4u);
  EXPECT_EQ(Read(reader), 7);
  CloseMovieReader(reader);
}

TEST_F(FrameReaderTest, RefusesInterleaveAndHighColour) {
  // One case per refused feature: interleave 2 with palette colour, then interleave 1 with high
  // colour.
  for (auto [interleave, high_colour] : {std::pair<uint16_t, uint16_t>{2, 0}, {1, 1}}) {
    MemoryStream stream(ReaderMovie(1, interleave, high_colour));
    MovieReader *reader = Open(stream, nullptr);
    // Opening succeeds because the buffer record is not acted on until the first read, which is
    // where the refusal appears.
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(Read(reader), MOVIE_VIDEO_ERROR);
    CloseMovieReader(reader);
  }
  // The refusal comes before a surface is requested, so there is nothing to undo.
  EXPECT_EQ(display.created(), 0u);
}

TEST_F(FrameReaderTest, IgnoresModeFlagsAndScreen) {
  SetMovieModeFlags(1);
  // The player would answer MOVIE_SCREEN_TOO_SMALL for 640 x 480 buffers on such a screen.
  DefaultEngine().screen.width = DefaultEngine().screen.height = 16;  // far too small
  MemoryStream stream(ReaderMovie(1));
  // A null callback is accepted: the records that would be handed on are passed over and the read
  // still reaches its frame.
  MovieReader *reader = Open(stream, nullptr);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(Read(reader), MOVIE_OK);
  EXPECT_EQ(rows_, 480u) << "the mode flags do not halve a reader's rows";
  EXPECT_EQ(DefaultEngine().screen.mode_flags, 1u);
  CloseMovieReader(reader);
}

TEST_F(FrameReaderTest, DamagedHeaderLeavesNothingAllocated) {
  Bytes movie = ReaderMovie(1);
  movie[25] ^= 1;  // check value
  MemoryStream stream(movie);
  EXPECT_EQ(Open(stream), nullptr);
  // Shows that opening had allocated before it met the bad check value. Without this, equal counts
  // could simply mean zero and zero.
  EXPECT_GT(AllocationLog::allocs, 0u);
  EXPECT_EQ(AllocationLog::allocs, AllocationLog::frees);

  // Ten bytes are too few for a header. The log's totals carry on from the first attempt, so the
  // equality below covers both.
  MemoryStream empty(Bytes(10, 0));
  EXPECT_EQ(Open(empty), nullptr);
  EXPECT_EQ(AllocationLog::allocs, AllocationLog::frees);
}

TEST_F(FrameReaderTest, NeedsADisplayAndAnAllocator) {
  MemoryStream stream(ReaderMovie(1));
  SetMovieDisplay(nullptr);
  EXPECT_EQ(Open(stream), nullptr);
  // The display is put back first, so the second failure can come from the missing allocator
  // alone.
  SetMovieDisplay(display.table());
  SetMovieMemory(nullptr, nullptr);
  EXPECT_EQ(Open(stream), nullptr);
  // Both refusals come before the stream is touched, which also lets one stream serve both
  // attempts.
  EXPECT_EQ(stream.reads, 0u);
  EXPECT_EQ(ReadMovieFrame(nullptr, &surface_, &row_width_, &rows_), MOVIE_NOT_PREPARED);
  CloseMovieReader(nullptr);
}

TEST_F(FrameReaderTest, DamagedRecordsAndRefusedRecords) {
  {
    // A record whose payload runs past its chunk.
    MovieWriter w;
    w.BeginChunk(writer::kFrame);
    w.Record(19, 0, Bytes(10, 0));
    w.EndOfChunk();
    Bytes movie = w.Finish();
    // The payload holds 10 bytes, so a claimed length of 200 reaches far beyond the chunk's end.
    movie[30] = 200;  // the opcode 19 record's length
    MemoryStream stream(movie);
    MovieReader *reader = Open(stream);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(Read(reader), MOVIE_INVALID_FILE);
    EXPECT_EQ(Read(reader), MOVIE_INVALID_FILE) << "the walk does not pass it";
    // The length is checked before the record is handed on, so the callback never sees a payload
    // it could overrun.
    EXPECT_TRUE(OpcodeLog::opcodes.empty());
    CloseMovieReader(reader);
  }
  {
    // Presentation flags, and an old video data record.
    MovieWriter w;
    w.BeginChunk(writer::kFrame);
    w.InitVideoBuffers(0, 4, 4);
    // The last argument is the presentation word, which the movies above leave out; a reader has
    // no screen to present to.
    w.ShowFrame(1, 0, 0, 1);
    w.DecodingMap(Bytes(8, 0x11));
    w.VideoData(17, 2, 0, 0, 4, 4, 0, {});
    w.EndOfChunk();
    MemoryStream stream(w.Finish());
    MovieReader *reader = Open(stream);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(Read(reader), MOVIE_INVALID_FILE);
    EXPECT_EQ(Read(reader), MOVIE_INVALID_FILE);
    CloseMovieReader(reader);
  }
  {
    // A stream that ends inside the first chunk: the reader opens and its
    // first read reports the failed chunk.
    Bytes movie = ReaderMovie(1);
    movie.resize(40);
    MemoryStream stream(movie);
    MovieReader *reader = Open(stream);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(Read(reader), MOVIE_IO_ERROR);
    CloseMovieReader(reader);
  }
}

// The parts of the engine state a reader must leave as they were.
struct PlayerState {
  StreamState stream;
  VideoState video;
  // Copies both structures. The pointers in the copy are later compared by address, so a buffer
  // that was replaced by an equal one still counts as a change.
  static PlayerState Take() { return {DefaultEngine().stream, DefaultEngine().video}; }
  void ExpectSameAsNow() const {
    const StreamState &s = DefaultEngine().stream;
    EXPECT_EQ(s.read, stream.read);
    EXPECT_EQ(s.buffer.ptr, stream.buffer.ptr);
    EXPECT_EQ(s.buffer.size, stream.buffer.size);
    EXPECT_EQ(s.next_chunk_header, stream.next_chunk_header);
    EXPECT_EQ(s.chunk_length, stream.chunk_length);
    EXPECT_EQ(s.chunk_pos, stream.chunk_pos);
    EXPECT_EQ(s.record_length, stream.record_length);
    const VideoState &v = DefaultEngine().video;
    EXPECT_EQ(v.current, video.current);
    EXPECT_EQ(v.other, video.other);
    EXPECT_EQ(v.current_pixels, video.current_pixels);
    EXPECT_EQ(v.row_width, video.row_width);
    EXPECT_EQ(v.buffer_rows, video.buffer_rows);
    EXPECT_EQ(v.width_blocks, video.width_blocks);
    EXPECT_EQ(v.rect_w, video.rect_w);
    // The whole array is compared by its bytes, because EXPECT_EQ on two arrays would compare
    // their addresses.
    EXPECT_EQ(std::memcmp(v.line_step, video.line_step, sizeof v.line_step), 0);
  }
};

TEST_F(FrameReaderTest, InterleavedWithAPlayingMovieLeavesItAlone) {
  MovieWriter w;
  w.BeginChunk(writer::kVideoSetup);
  // 40 blocks give rows of 320 bytes against the reader's 640, so a value leaking from one to the
  // other is visible.
  w.InitVideoBuffers(2, 40, 30);
  w.EndOfChunk();
  for (int i = 0; i < 4; ++i) {
    w.BeginChunk(writer::kFrame);
    w.ShowFrame(1, 0, 0);
    w.EndOfChunk();
  }
  w.BeginChunk(writer::kEndOfStream);
  w.EndOfStream();
  MemoryStream played(w.Finish());
  ASSERT_EQ(Prep(played), MOVIE_OK);
  // One step before the reader opens gives the player live buffers and a position inside its
  // movie, which is the state worth protecting. It is also why the step count starts at 1.
  ASSERT_EQ(StepMovie(), MOVIE_OK);

  MemoryStream read(ReaderMovie(3));
  PlayerState before = PlayerState::Take();
  MovieReader *reader = Open(read);
  ASSERT_NE(reader, nullptr);
  before.ExpectSameAsNow();
  int steps = 1;
  for (;;) {
    const int32_t r = Read(reader);
    before.ExpectSameAsNow();
    // Checked after the read that returns MOVIE_END as well, where the width must still be 640.
    EXPECT_EQ(row_width_, 640u);
    if (r != MOVIE_OK) {
      EXPECT_EQ(r, MOVIE_END);
      break;
    }
    // The reader has three frames, so this runs three times and brings the count from 1 to 4. The
    // fourth read ends the loop.
    if (StepMovie() == MOVIE_OK) ++steps;
    EXPECT_EQ(DefaultEngine().video.row_width, 320u);
    // The player's own step may change its state, so the snapshot is renewed before the next
    // reader call.
    before = PlayerState::Take();
  }
  CloseMovieReader(reader);
  before.ExpectSameAsNow();
  while (StepMovie() == MOVIE_OK) ++steps;
  EXPECT_EQ(steps, 4);
  uint32_t frames = 0;
  GetMovieStats(&frames, nullptr);
  // The reader's three frames must not enter the player's statistics, or this would be 7.
  EXPECT_EQ(frames, 4u);
  EXPECT_EQ(display.live_surfaces(), 2u) << "only the player's buffers remain";
}

}  // namespace
}  // namespace jex::testing

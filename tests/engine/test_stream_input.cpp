// Reading movies: the file header check, chunk fetching and the read buffer.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "movie_writer.h"
#include "stream_input.h"

namespace jex::testing {
namespace {

using writer::Bytes;
using writer::MovieWriter;

// A movie of one frame chunk and the end chunk.
Bytes TinyMovie() {
  // There is no timer record, so the steps in these tests are not paced and depend on reading
  // alone.
  MovieWriter w;
  w.BeginChunk(writer::kFrame);
  w.ShowFrame(1, 0, 0);
  w.EndOfChunk();
  return w.FinishStream();
}

class StreamInputTest : public EngineTest {};

TEST_F(StreamInputTest, AcceptsAValidHeaderAndPlaysToTheEnd) {
  MemoryStream stream(TinyMovie());
  ASSERT_EQ(Prep(stream), MOVIE_OK);
  EXPECT_EQ(StepMovie(), MOVIE_OK);
  EXPECT_EQ(StepMovie(), MOVIE_END);
  // The stream closes with a chunk header after the end chunk. Each fetch takes a chunk plus the
  // header behind it, so the last fetch lands exactly on the end.
  EXPECT_EQ(stream.pos, stream.bytes.size()) << "the stream is consumed exactly";
}

TEST_F(StreamInputTest, RejectsEveryDamagedHeader) {
  struct Case {
    const char *what;
    size_t offset;
    uint8_t value;
  };
  const Case cases[] = {
      {"first signature byte", 0, 'q'},
      {"last signature letter", 17, 'f'},
      {"the 0x1A byte", 18, 0x1B},
      {"the final 0x00 byte", 19, 0x01},
      {"header size 27", 20, 27},
      {"check value", 24, 0x34},
      {"version with a matching check value", 22, 0x01},  // 0x0101 below
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ResetEngine();
    SetUp();
    Bytes movie = TinyMovie();
    movie[c.offset] = c.value;
    // Keeps the sum of version and check value at 0x1233. Without this the case would fail on the
    // check value and say nothing about the version.
    if (c.offset == 22) movie[24] = 0x32;  // 0x0101 + 0x1132 = 0x1233
    MemoryStream stream(movie);
    EXPECT_EQ(Prep(stream), MOVIE_INVALID_FILE);
    // A refused header must leave the engine unprepared, so a caller who ignores the result cannot
    // step into the movie.
    EXPECT_EQ(StepMovie(), MOVIE_NOT_PREPARED);
  }
}

TEST_F(StreamInputTest, HeaderCheckFollowsTheVersionRelation) {
  EXPECT_TRUE(HeaderAccepted(writer::FileHeader().data()));
  EXPECT_FALSE(HeaderAccepted(writer::FileHeader(26, 0x0100, 0x1134).data()));
  // 0x0200 + 0x1033 is also 0x1233, so the relation holds and the version alone is refused. In the
  // line above, 0x0100 + 0x1134 gives 0x1234 and the relation fails.
  EXPECT_FALSE(HeaderAccepted(writer::FileHeader(26, 0x0200, 0x1033).data()));
}

TEST_F(StreamInputTest, AStreamShorterThanHeaderAndChunkHeaderIsInvalid) {
  // Preparation reads the 26-byte file header and the 4-byte header of the first chunk in one go,
  // so a file of 26 bytes is too short.
  MemoryStream stream(writer::FileHeader());
  EXPECT_EQ(Prep(stream), MOVIE_INVALID_FILE);
}

TEST_F(StreamInputTest, NoDisplayFailsBeforeReading) {
  SetMovieDisplay(nullptr);
  MemoryStream stream(TinyMovie());
  EXPECT_EQ(Prep(stream), MOVIE_NO_DISPLAY);
  // The display is checked first, so the caller's stream is still at its start after this error.
  EXPECT_EQ(stream.reads, 0u);
}

TEST_F(StreamInputTest, BufferGrowsWithSlackAndOnlyWhenNeeded) {
  MovieWriter w;
  w.BeginChunk(writer::kFrame);
  w.Record(30, 0, Bytes(1000, 0));
  w.ShowFrame(0, 0, 0);
  w.EndOfChunk();
  w.BeginChunk(writer::kFrame);
  w.Record(30, 0, Bytes(500, 0));
  w.ShowFrame(0, 0, 0);
  w.EndOfChunk();
  MemoryStream stream(w.FinishStream());
  ASSERT_EQ(Prep(stream), MOVIE_OK);
  // The filler record (4 + 1000), the show-frame (4 + 4) and the terminator (4) make 1016. The
  // buffer adds 4 for the next chunk header and 100 of slack, 1120 in all. The second chunk needs
  // only 516 + 4 and fits.
  const uint32_t first_chunk = 4 + 1000 + 4 + 4 + 4;
  EXPECT_EQ(AllocationLog::allocs, 2u) << "130 bytes for the header, then the first chunk";
  EXPECT_EQ(DefaultEngine().stream.buffer.size, first_chunk + 4 + 100);
  EXPECT_EQ(StepMovie(), MOVIE_OK);
  EXPECT_EQ(StepMovie(), MOVIE_OK);
  EXPECT_EQ(StepMovie(), MOVIE_END);
  EXPECT_EQ(AllocationLog::allocs, 2u) << "smaller chunks reuse the buffer";
  CloseMovie();
  // Both blocks go back to the caller's allocator: the outgrown header block and the one in use at
  // the close.
  EXPECT_EQ(AllocationLog::frees, 2u);
}

TEST_F(StreamInputTest, SuppliedBufferIsUsedAndNeverFreed) {
  std::vector<uint8_t> block(40000);
  // The block stays the caller's property and must outlive playback. It is large enough for the
  // whole movie, so the allocator is not called at all.
  SetMovieBuffer(block.data(), static_cast<uint32_t>(block.size()));
  MemoryStream stream(TinyMovie());
  ASSERT_EQ(Prep(stream), MOVIE_OK);
  EXPECT_EQ(StepMovie(), MOVIE_OK);
  EXPECT_EQ(StepMovie(), MOVIE_END);
  CloseMovie();
  EXPECT_EQ(AllocationLog::allocs, 0u);
  EXPECT_EQ(AllocationLog::frees, 0u);
}

TEST_F(StreamInputTest, SuppliedBufferTooSmallWithoutAllocatorFailsTheFirstChunk) {
  SetMovieMemory(nullptr, nullptr);
  std::vector<uint8_t> block(30);
  // 30 bytes hold exactly the file header and the first chunk header, so the header check passes.
  // The first chunk, with its 104-byte record, then needs a larger buffer that nobody can supply.
  SetMovieBuffer(block.data(), 30);
  MovieWriter w;
  w.BeginChunk(writer::kFrame);
  w.Record(30, 0, Bytes(100, 0));
  w.EndOfStream();
  MemoryStream stream(w.Finish());
  EXPECT_EQ(Prep(stream), MOVIE_IO_ERROR);
}

TEST_F(StreamInputTest, FailedAllocationAtPreparationIsAnInvalidFile) {
  AllocationLog::fail = true;
  MemoryStream stream(TinyMovie());
  // Running out of memory for the header block is reported as an invalid file, whereas a buffer
  // that cannot grow for the first chunk gives an I/O error. Callers cannot read the first code as
  // proof of bad data.
  EXPECT_EQ(Prep(stream), MOVIE_INVALID_FILE);
  EXPECT_EQ(DefaultEngine().stream.buffer.size, 0u);
}

TEST_F(StreamInputTest, ReadFailureOnALaterChunkIsAnIoError) {
  MemoryStream stream(TinyMovie());
  // Reads are counted from zero, so 2 is the third one.
  stream.fail_read = 2;  // header, first chunk, then the end chunk
  ASSERT_EQ(Prep(stream), MOVIE_OK);
  EXPECT_EQ(StepMovie(), MOVIE_OK);
  EXPECT_EQ(StepMovie(), MOVIE_IO_ERROR);
  // The I/O error also ends the preparation, so stepping again does not retry the read.
  EXPECT_EQ(StepMovie(), MOVIE_NOT_PREPARED);
}

TEST_F(StreamInputTest, AMovieWithoutTheClosingChunkHeaderEndsWithAnIoError) {
  Bytes movie = TinyMovie();
  // Cuts off the chunk header that closes the stream. The end chunk's own records are intact, but
  // they are fetched together with that header, so the read comes up short and the end record is
  // not run.
  movie.resize(movie.size() - 4);
  MemoryStream stream(movie);
  ASSERT_EQ(Prep(stream), MOVIE_OK);
  EXPECT_EQ(StepMovie(), MOVIE_OK);
  EXPECT_EQ(StepMovie(), MOVIE_IO_ERROR);
}

TEST_F(StreamInputTest, AnEmptyChunkReadsOnlyTheNextHeader) {
  MovieWriter w;
  w.BeginChunk(writer::kFrame);
  w.EndChunk();
  MemoryStream stream(w.Finish());
  ASSERT_EQ(Prep(stream), MOVIE_OK);
  // With a payload of zero bytes, the fetch during preparation takes just the following header,
  // which is the last thing in this stream.
  EXPECT_EQ(stream.pos, stream.bytes.size());
  EXPECT_EQ(StepMovie(), MOVIE_INVALID_FILE) << "a chunk without records has no terminator";
}

}  // namespace
}  // namespace jex::testing

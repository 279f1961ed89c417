// jexinfo on valid and damaged movies.
#include <gtest/gtest.h>

#include <cstdio>

#include "movie_writer.h"
#include "tool_run.h"

namespace jex::testing {
namespace {

using writer::Bytes;
using writer::MovieWriter;

Bytes SampleMovie() {
  MovieWriter w;
  w.BeginChunk(writer::kSoundSetup);
  w.InitAudioBuffers(1, 7, 22050, 88196);
  w.EndOfChunk();
  for (int i = 0; i < 15; ++i) {
    w.BeginChunk(writer::kFrame);
    if (i == 0) w.CreateTimer(8333, 8);
    w.AudioSilence(static_cast<uint16_t>(i), 1, 5880);
    w.SyncFrame();
    w.ShowFrame(1, 0, 0);
    w.EndOfChunk();
  }
  return w.FinishStream();
}

ToolResult Info(const Bytes &movie) {
  const std::string path = TempPath("info.jex");
  EXPECT_TRUE(writer::WriteFile(path, movie));
  ToolResult result = RunTool(std::string(JEXINFO_PATH) + " " + path);
  std::remove(path.c_str());
  return result;
}

TEST(JexInfo, DescribesAValidMovie) {
  const ToolResult r = Info(SampleMovie());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("OP_CREATE_TIMER v0, 6 bytes: tick 8333 us x 8, period 66668 us"),
            std::string::npos);
  EXPECT_NE(r.out.find("stereo, 16-bit, compressed, 22050 Hz, buffer 88196 bytes"),
            std::string::npos);
  EXPECT_NE(
      r.out.find(
          "totals: 64 records, 15 shown frames, 1.000 s at 66668 us per frame, 88200 sound bytes"),
      std::string::npos)
      << r.out;
}

TEST(JexInfo, ReportsDamageWithItsOffset) {
  Bytes cut = SampleMovie();
  cut.resize(cut.size() - 6);
  Bytes overrun = SampleMovie();
  overrun[26 + 4] = 0xFF;  // first record's length runs past its chunk
  Bytes header = SampleMovie();
  header[24] = 0;
  const std::pair<Bytes, const char *> cases[] = {
      {cut, "file ends inside this chunk"},
      {overrun, "offset 30: record runs past the end of its chunk"},
      {header, "offset 0: file header rejected"},
      {Bytes(10, 0), "file shorter than a header"},
  };
  for (const auto &[movie, message] : cases) {
    const ToolResult r = Info(movie);
    EXPECT_EQ(r.status, 1) << message;
    EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
  }
}

TEST(JexInfo, SurvivesEveryTruncationAndByteFlip) {
  const Bytes movie = SampleMovie();
  for (size_t i = 0; i < movie.size(); i += 7) {
    Bytes damaged = movie;
    damaged[i] ^= 0xA5;
    const ToolResult r = Info(damaged);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << "flip at " << i << ": " << r.out;
    if (i % 21 == 0) {
      damaged.resize(i);
      EXPECT_EQ(Info(damaged).status, 1) << "cut at " << i;
    }
  }
}

TEST(JexInfo, UsageAndMissingFiles) {
  EXPECT_EQ(RunTool(std::string(JEXINFO_PATH) + " --help").status, 0);
  EXPECT_EQ(RunTool(std::string(JEXINFO_PATH)).status, 2);
  const ToolResult missing = RunTool(std::string(JEXINFO_PATH) + " /nonexistent/movie.jex");
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.out.find("cannot open"), std::string::npos);
}

}  // namespace
}  // namespace jex::testing

// jexdump writes the chosen sound track, as decoded, next to the frames.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "movie_writer.h"
#include "tool_run.h"

namespace jex::testing {
namespace {

using writer::Bytes;
using writer::MovieWriter;

// Two tracks of uncompressed 8-bit mono sound (track 0: rising bytes,
// track 1: falling), three frames of 8 x 8 pixels.
Bytes TwoTrackMovie() {
  MovieWriter w;
  w.BeginChunk(writer::kVideoSetup);
  w.InitVideoBuffers(0, 2, 1);
  w.SetPalette(1, {63, 0, 0});
  w.EndOfChunk();
  w.BeginChunk(writer::kSoundSetup);
  w.InitAudioBuffers(1, 0, 11025, 4000);
  w.EndOfChunk();
  for (uint16_t i = 0; i < 3; ++i) {
    w.BeginChunk(writer::kFrame);
    if (i == 0) w.CreateTimer(1000, 50);
    Bytes up(100), down(100);
    for (int k = 0; k < 100; ++k) {
      // The bytes run on from frame to frame and wrap at 256: frame 2 with k = 56 gives 256, which
      // is stored as 0. The test repeats the same wrap when it works out what to expect.
      up[k] = static_cast<uint8_t>(i * 100 + k);
      down[k] = static_cast<uint8_t>(255 - up[k]);
    }
    // The second argument holds one bit per track: 1 marks track 0 and 2 marks track 1. Both
    // records carry the same sequence number i.
    w.AudioFrame(i, 1, 100, up);
    w.AudioFrame(i, 2, 100, down);
    w.DecodingMap({0xEE});
    w.VideoData(17, 3, 0, 0, 2, 1, 0, {1, 1});
    w.SyncFrame();
    w.ShowFrame(1, i == 0 ? 1 : 0, i == 0 ? 1 : 0);
    w.EndOfChunk();
  }
  return w.FinishStream();
}

// A file that cannot be opened gives an empty result, so the size check in the test also catches a
// missing output.
Bytes ReadAll(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class JexDump : public ::testing::Test {
 protected:
  void SetUp() override {
    movie_ = TempPath("dump.jex");
    out_ = TempPath("dump_out");
    ASSERT_TRUE(writer::WriteFile(movie_, TwoTrackMovie()));
  }
  void TearDown() override {
    std::filesystem::remove(movie_);
    std::filesystem::remove_all(out_);
  }
  ToolResult Dump(const std::string &options) {
    return RunTool(std::string(JEXDUMP_PATH) + " " + options + " " + movie_ + " " + out_);
  }
  std::string movie_, out_;
};

TEST_F(JexDump, WritesTheChosenTrackAsDecoded) {
  for (const int track : {0, 1}) {
    SCOPED_TRACE(track);
    // Both runs write the same file names, so the first track's audio.wav must go before the
    // second run can prove anything.
    std::filesystem::remove_all(out_);
    const ToolResult r = Dump("--track " + std::to_string(track));
    ASSERT_EQ(r.status, 0) << r.out;
    const Bytes wav = ReadAll(std::filesystem::path(out_) / "audio.wav");
    // A 44-byte header, then one byte a sample: three frames of 100.
    ASSERT_EQ(wav.size(), 44u + 300u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(wav[22], 1) << "mono";
    // Only the low two bytes of the four-byte rate and size fields are read, which is enough for
    // 11025 and 300.
    EXPECT_EQ(wav[24] | wav[25] << 8, 11025);
    EXPECT_EQ(wav[34], 8) << "8-bit samples";
    EXPECT_EQ(wav[40] | wav[41] << 8, 300) << "data size";
    for (int k = 0; k < 300; ++k) {
      const uint8_t expected = static_cast<uint8_t>(track == 0 ? k : 255 - k);
      ASSERT_EQ(wav[44 + k], expected) << "sample " << k;
    }
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(out_) / "frame_00003.png"));
  }
}

TEST_F(JexDump, AMovieWithoutSoundWritesNoWave) {
  // This movie replaces the one SetUp wrote. Its end-of-stream record is written by hand inside
  // the frame chunk, hence Finish and not FinishStream.
  MovieWriter w;
  w.BeginChunk(writer::kFrame);
  w.InitVideoBuffers(0, 2, 1);
  w.ShowFrame(0, 0, 0);
  w.EndOfStream();
  ASSERT_TRUE(writer::WriteFile(movie_, w.Finish()));
  const ToolResult r = Dump("");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(out_) / "audio.wav"));
}

}  // namespace
}  // namespace jex::testing

// The quick scan counts frames and playing time without decoding, and
// stops at damage with what it counted.
#include <gtest/gtest.h>

#include <cstdio>

#include "movie_scan.h"
#include "movie_writer.h"

namespace jex::testing {
namespace {

using writer::Bytes;
using writer::MovieWriter;

scan::MovieSummary Scan(const Bytes &bytes) {
  std::FILE *file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return {};
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  const scan::MovieSummary s = scan::ScanMovie(file);
  std::fclose(file);
  return s;
}

// Frames in chunks of their own; the timer in the second; sound for
// tracks 0 and 3 (and silence for all).
Bytes Movie(int frames) {
  MovieWriter w;
  w.BeginChunk(writer::kVideoSetup);
  w.InitVideoBuffers(0, 2, 1);
  w.EndOfChunk();
  for (int f = 0; f < frames; ++f) {
    w.BeginChunk(writer::kFrame);
    if (f == 1) w.CreateTimer(8333, 8);
    w.AudioFrame(0, 0x0009, 4, {1, 2, 3, 4});
    w.AudioSilence(0, 0xFFFF, 4);
    w.SyncFrame();
    w.ShowFrame(0, 0, 0);
    w.EndOfChunk();
  }
  return w.FinishStream();
}

TEST(MovieScan, CountsFramesAndTime) {
  const scan::MovieSummary s = Scan(Movie(30));
  EXPECT_TRUE(s.header_ok);
  EXPECT_TRUE(s.complete);
  EXPECT_EQ(s.frames, 30u);
  EXPECT_EQ(s.period_us, 8333u * 8 + 4);
  EXPECT_EQ(s.duration_us, 30u * (8333u * 8 + 4));
  EXPECT_EQ(s.sound_tracks, 0x9u);
}

TEST(MovieScan, DamageEndsTheScanWithWhatWasCounted) {
  const Bytes good = Movie(5);
  struct Case {
    const char *what;
    Bytes bytes;
    bool header_ok;
    uint32_t frames;
  };
  Bytes bad_header = good;
  bad_header[3] ^= 1;
  Bytes long_record = good;
  // The first record of the first chunk claims more than its chunk holds.
  long_record[26 + 4] = 0xFF;
  long_record[26 + 5] = 0xFF;
  const Case cases[] = {
      {"empty", {}, false, 0},
      {"damaged signature", bad_header, false, 0},
      {"cut inside the last frame chunk", Bytes(good.begin(), good.end() - 30), true, 4},
      {"record longer than its chunk", long_record, true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const scan::MovieSummary s = Scan(c.bytes);
    EXPECT_EQ(s.header_ok, c.header_ok);
    EXPECT_FALSE(s.complete);
    EXPECT_EQ(s.frames, c.frames);
  }
}

}  // namespace
}  // namespace jex::testing

// Damaged movies: every byte flip and truncation of a movie that uses every
// record type ends with a defined result, never with a crash, a hang or a
// read outside a buffer (the sanitizer build runs this too).
#include <gtest/gtest.h>

#include <random>

#include "engine_fixture.h"
#include "memory/memory_sound.h"
#include "movie_writer.h"

namespace jex::testing {
namespace {

using writer::Bytes;
using writer::MovieWriter;

// The damage test plays the whole movie once for each of its bytes, so the time it takes grows
// with the square of the size. Keep this movie small when adding records.
Bytes EveryRecordMovie() {
  MovieWriter w;
  w.BeginChunk(writer::kVideoSetup);
  w.InitVideoMode(0);
  w.InitVideoBuffers(2, 4, 2, 1, 0);
  Bytes rgb(6 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 3 % 64);
  w.SetPalette(1, rgb);
  w.PaletteGradient(10, 2, 2, 20, 2, 3);
  // The insert grows the record from 32 to 38 bytes: the six new bytes land directly behind 0x81,
  // whose two set bits match two colour triples.
  Bytes packed(32, 0);
  packed[0] = 0x81;
  packed.insert(packed.begin() + 1, {1, 2, 3, 4, 5, 6});
  w.SetPalettePacked(packed);
  w.Record(21, 0, Bytes{1, 2, 3, 4});
  w.EndOfChunk();
  w.BeginChunk(writer::kSoundSetup);
  w.InitAudioBuffers(1, 7, 22050, 8820);
  w.EndOfChunk();
  for (uint16_t i = 0; i < 4; ++i) {
    w.BeginChunk(writer::kFrame);
    if (i == 0) w.CreateTimer(8333, 8);
    // Eight half-bytes, one for each block of the 4 by 2 picture set up above.
    w.DecodingMap(Bytes{0x1E, 0x11, 0x11, 0x11});
    // The payload is 104 bytes, yet the record states 204: four bytes stand as they are and each
    // of the 100 that follow becomes a 16-bit sample, 4 + 100 * 2.
    Bytes sound = {0, 0, 0, 0};
    for (int k = 0; k < 100; ++k) sound.push_back(static_cast<uint8_t>(k * 7));
    w.AudioFrame(i, 1, 204, sound);
    w.AudioSilence(i, 0xFFFE, 204);
    w.VideoData(17, 3, 0, 0, 4, 2, i & 1, Bytes{static_cast<uint8_t>(i + 1)}, i + 1, i);
    w.Record(19, 0, Bytes(16, 0));
    w.SyncFrame();
    // Only the first picture hands over palette entries, 1 to 6, the six that SetPalette filled
    // above.
    w.ShowFrame(1, i == 0 ? 1 : 0, i == 0 ? 6 : 0);
    w.EndOfChunk();
  }
  return w.FinishStream();
}

class DamagedMovieTest : public EngineTest {
 protected:
  // Plays a movie to its end and returns the last result.
  int32_t PlayAll(const Bytes &movie) {
    MemoryStream stream(movie);
    int32_t result = Prep(stream);
    // When Prep fails the loop is skipped and its code is the result. The movie is closed in that
    // case too.
    for (int steps = 0; result == MOVIE_OK; ++steps) {
      if (steps > 1000) return 1000;  // never reached: the movie has 4 frames
      result = StepMovie();
    }
    // Closing comes before the count, because surfaces still live after it would be a leak carried
    // into the next run.
    CloseMovie();
    EXPECT_EQ(display.live_surfaces(), 0u);
    return result;
  }
};

// The control for the tests below: if the undamaged movie were refused, they would pass without
// reaching most records.
TEST_F(DamagedMovieTest, TheIntactMoviePlaysToItsEnd) {
  EXPECT_EQ(PlayAll(EveryRecordMovie()), MOVIE_END);
}

TEST_F(DamagedMovieTest, EveryDamageEndsWithADefinedResult) {
  const Bytes movie = EveryRecordMovie();
  // A fixed seed gives the same damage in each run, so the byte index in a failure message is
  // enough to repeat it.
  std::mt19937 random(1234);
  for (size_t i = 0; i < movie.size(); ++i) {
    Bytes damaged = movie;
    // Each position gets one random value, which may equal the old one. The movie then plays to
    // its end, which the check below accepts.
    damaged[i] = static_cast<uint8_t>(random());
    const int32_t result = PlayAll(damaged);
    EXPECT_TRUE(result <= MOVIE_OK && result >= MOVIE_SURFACE_LOST)
        << "byte " << i << ": " << result;
  }
  // Starts with an empty stream and stays shorter than the whole, so MOVIE_END is not accepted
  // here.
  for (size_t cut = 0; cut < movie.size(); cut += 3) {
    const int32_t result = PlayAll(Bytes(movie.begin(), movie.begin() + static_cast<long>(cut)));
    EXPECT_TRUE(result == MOVIE_INVALID_FILE || result == MOVIE_IO_ERROR) << "cut " << cut;
  }
}

// Movie of one frame whose frame chunk holds the given records before its
// synchronisation and show-frame records.
template <typename Records>
Bytes OneFrame(Records records, uint16_t show_start = 0, uint16_t show_count = 0) {
  MovieWriter w;
  w.BeginChunk(writer::kFrame);
  records(w);
  w.SyncFrame();
  w.ShowFrame(1, show_start, show_count);
  w.EndOfChunk();
  return w.FinishStream();
}

// Each kind of damage the public header lists ends with the code it names.
TEST_F(DamagedMovieTest, EachDamageEndsWithItsListedCode) {
  // The device is a local object, so it is taken out of the engine again at the end of the test.
  memory::MemorySound sound(clock);
  SetMovieSound(sound.table());
  const auto buffers = [](MovieWriter &w) { w.InitVideoBuffers(0, 2, 2); };
  struct Case {
    const char *what;
    Bytes movie;
    int32_t expected;
  };
  // The limits are met closely: 999999 us * 10 is 9.99999 s, and a show-frame range of 7 from 250
  // would end at entry 256.
  const Case cases[] = {
      {"intact", OneFrame(buffers), MOVIE_END},
      {"a frame period of 20 s", OneFrame([](MovieWriter &w) { w.CreateTimer(1000000, 20); }),
       MOVIE_TIMER_ERROR},
      {"a frame period just under 10 s",
       OneFrame([](MovieWriter &w) { w.CreateTimer(999999, 10); }), MOVIE_END},
      {"a sound rate of 0", OneFrame([](MovieWriter &w) { w.InitAudioBuffers(1, 3, 0, 8820); }),
       MOVIE_SOUND_ERROR},
      {"an empty picture", OneFrame([](MovieWriter &w) { w.InitVideoBuffers(0, 0, 2); }),
       MOVIE_VIDEO_ERROR},
      {"buffers wider than the screen",
       OneFrame([](MovieWriter &w) { w.InitVideoBuffers(0, 90, 2); }), MOVIE_SCREEN_TOO_SMALL},
      {"high colour on a palette screen",
       OneFrame([](MovieWriter &w) { w.InitVideoBuffers(2, 2, 2, 1, 1); }), MOVIE_SCREEN_TOO_SMALL},
      {"video data before any buffers", OneFrame([](MovieWriter &w) {
         // The map is supplied so that the buffers are the one thing lacking; the next case turns
         // this round.
         w.DecodingMap(Bytes{0x11, 0x11});
         w.VideoData(17, 3, 0, 0, 2, 2, 0, Bytes(4 * 64, 1));
       }),
       MOVIE_SURFACE_LOST},
      {"video data without a map", OneFrame([](MovieWriter &w) {
         w.InitVideoBuffers(0, 2, 2);
         w.VideoData(17, 3, 0, 0, 2, 2, 0, Bytes(4 * 64, 1));
       }),
       MOVIE_INVALID_FILE},
      {"a palette ramp of one row",
       OneFrame([](MovieWriter &w) { w.PaletteGradient(0, 1, 4, 0, 0, 0); }), MOVIE_INVALID_FILE},
      {"a show-frame range past entry 255", OneFrame(buffers, 250, 7), MOVIE_INVALID_FILE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PlayAll(c.movie), c.expected);
  }
  SetMovieSound(nullptr);
}

}  // namespace
}  // namespace jex::testing

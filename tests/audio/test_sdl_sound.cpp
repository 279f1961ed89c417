// The SDL2 sound device: the mixing of a ring into the device's stream, the
// heard position between callbacks, and the device table on SDL's dummy
// audio driver. The mixing and the heard position are tested by calling
// them directly; one test lets SDL's audio thread run for two seconds.
#ifdef JEX_HAVE_SDL_SOUND

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "sdl/sdl_sound.h"

namespace jex::sdl {
namespace {

MovieWaveFormat Format(uint16_t channels, uint16_t bits, uint32_t rate = 22050) {
  MovieWaveFormat f{};
  f.format_tag = 1;
  f.channels = channels;
  f.bits_per_sample = bits;
  f.samples_per_sec = rate;
  f.block_align = static_cast<uint16_t>(channels * bits / 8);
  f.avg_bytes_per_sec = rate * f.block_align;
  return f;
}

std::vector<uint8_t> Pcm16(std::initializer_list<int16_t> samples) {
  std::vector<uint8_t> out;
  for (int16_t s : samples) {
    out.push_back(static_cast<uint8_t>(s));
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
  }
  return out;
}

TEST(SdlSoundMix, Gains) {
  EXPECT_EQ(GainOf(0), 65536);
  EXPECT_EQ(GainOf(-10000), 0);
  EXPECT_EQ(GainOf(-20000), 0);
  EXPECT_NEAR(GainOf(-600), 32845, 1);  // -6 dB is about half
  int32_t left = 0, right = 0;
  SideGains(0, 10000, &left, &right);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(right, 65536);
  SideGains(-600, -600, &left, &right);
  EXPECT_NEAR(left, 32845, 1);
  EXPECT_NEAR(right, GainOf(-1200), 1);
}

TEST(SdlSoundMix, RingsBecomeStereo16) {
  struct Case {
    const char *what;
    MovieWaveFormat format;
    std::vector<uint8_t> ring;
    RingCursor cursor;
    uint32_t frames;
    std::vector<int16_t> out;
    RingCursor after;
    uint32_t taken;
  };
  const Case cases[] = {
      {"stereo 16-bit",
       Format(2, 16),
       Pcm16({1, -1, 300, -300}),
       {0, true, true},
       2,
       {1, -1, 300, -300},
       {4 * 2, true, true},
       2},
      {"mono 8-bit is widened to both sides",
       Format(1, 8),
       {0x80, 0xFF, 0x00},
       {0, true, true},
       3,
       {0, 0, 32512, 32512, -32768, -32768},
       {3, true, true},
       3},
      {"looping wraps",
       Format(1, 16),
       Pcm16({1, 2, 3}),
       {4, true, true},
       5,
       {3, 3, 1, 1, 2, 2, 3, 3, 1, 1},
       {2, true, true},
       5},
      {"a one-shot ring stops at its end",
       Format(1, 16),
       Pcm16({1, 2, 3}),
       {2, true, false},
       4,
       {2, 2, 3, 3, 0, 0, 0, 0},
       {0, false, false},
       2},
      {"stopped gives silence",
       Format(2, 16),
       Pcm16({7, 7}),
       {0, false, true},
       2,
       {0, 0, 0, 0},
       {0, false, true},
       0},
      {"bytes past the last whole frame are skipped",
       Format(2, 16),
       Pcm16({1, 2, 3}),
       {0, true, true},
       2,
       {1, 2, 1, 2},
       {4, true, true},
       2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RingCursor cursor = c.cursor;
    std::vector<int16_t> out(c.frames * 2 + 2, 0x5A5A);
    const uint32_t taken = MixRing(c.ring.data(), static_cast<uint32_t>(c.ring.size()), c.format,
                                   65536, 65536, cursor, out.data(), c.frames);
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + c.frames * 2), c.out);
    EXPECT_EQ(out[c.frames * 2], 0x5A5A) << "written past the output";
    EXPECT_EQ(cursor.position, c.after.position);
    EXPECT_EQ(cursor.playing, c.after.playing);
  }
}

TEST(SdlSoundMix, VolumeAndPanScaleTheSamples) {
  const auto ring = Pcm16({20000, -20000});
  RingCursor cursor{0, true, true};
  int32_t left = 0, right = 0;
  SideGains(-600, 600, &left, &right);  // right of centre: the left is quieter
  std::vector<int16_t> out(2);
  MixRing(ring.data(), 4, Format(2, 16), left, right, cursor, out.data(), 1);
  EXPECT_NEAR(out[0], 20000 * GainOf(-1200) / 65536, 1);
  EXPECT_NEAR(out[1], -20000 * GainOf(-600) / 65536, 1);
}

// Mixes at 1000 frames per second of 4-byte frames, 10 frames per callback,
// into a ring of 400 bytes (100 frames).
TEST(SdlSoundHeard, PositionBetweenCallbacks) {
  struct Case {
    const char *what;
    uint32_t delay_us;
    uint64_t now_us;
    uint32_t expected;
  };
  // Callbacks at 1000, 11000 and 21000 us mixed frames 0-9, 10-19, 20-29.
  const Case cases[] = {
      {"no output delay: the newest mix is heard as it starts", 0, 21000, 80},
      {"interpolated at the buffer's rate", 0, 25000, 96},
      {"never past the end of the mix", 0, 40000, 120},
      {"with a delay of one callback the previous mix is heard", 10000, 21000, 40},
      {"and interpolated the same way", 10000, 26500, 60},
      {"before any mix is heard, the oldest still waiting", 30000, 21000, 0},
  };
  HeardCursor heard;
  heard.Restart(0);
  heard.Mixed(1000, 0, 10);
  heard.Mixed(11000, 40, 10);
  heard.Mixed(21000, 80, 10);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(heard.Position(c.now_us, c.delay_us, 1000, 4, 400), c.expected);
  }
}

TEST(SdlSoundHeard, RestartsAndWraps) {
  HeardCursor heard;
  heard.Restart(360);
  EXPECT_EQ(heard.Position(5000, 0, 1000, 4, 400), 360u) << "nothing mixed yet";
  heard.Mixed(1000, 360, 10);  // frames 90-99 and 0-...: the ring wraps
  EXPECT_EQ(heard.Position(1000 + 9000, 0, 1000, 4, 400), 396u);
  EXPECT_EQ(heard.Position(1000 + 10000, 0, 1000, 4, 400), 0u);
  heard.Restart(200);  // a jump: earlier mixes no longer count
  EXPECT_EQ(heard.Position(50000, 0, 1000, 4, 400), 200u);
  heard.Mixed(60000, 200, 3);  // a one-shot end: three frames, then silence
  EXPECT_EQ(heard.Position(90000, 0, 1000, 4, 400), 212u);
}

// SDL's audio thread really runs: on the dummy driver, which consumes sound
// in real time, the cursor advances at the buffer's byte rate. The rate is
// none that a device would choose by itself, so a device opened at another
// rate shows as well as a cursor that stands still.
TEST(SdlSoundDevice, CursorAdvancesAtTheByteRate) {
  SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::unique_ptr<SdlSound> device = SdlSound::Open();
  ASSERT_NE(device, nullptr);
  const MovieSound &s = *device->table();
  const MovieWaveFormat format = Format(1, 16, 32000);
  // Three seconds of ring: the cursor does not wrap during the test.
  MovieSoundBuffer *b = nullptr;
  ASSERT_EQ(s.create_buffer(s.context, &format, 3 * format.avg_bytes_per_sec, &b), 0)
      << SDL_GetError();
  ASSERT_EQ(s.play(s.context, b, 1), 0);

  // Measured from the first movement on, so the start-up of the audio
  // thread does not count.
  uint32_t first = 0;
  for (int i = 0; i < 500 && first == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(s.get_position(s.context, b, &first), 0);
  }
  ASSERT_NE(first, 0u) << "the cursor never moved";
  // The slope of a line fitted through the cursor's positions over two
  // seconds: a late wake-up of either thread moves one point, not the rate.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  double n = 0, st = 0, sp = 0, stt = 0, stp = 0;
  while (Clock::now() - start < std::chrono::seconds(2)) {
    uint32_t position = 0;
    const Clock::time_point before = Clock::now();
    ASSERT_EQ(s.get_position(s.context, b, &position), 0);
    const double t = std::chrono::duration<double>(before - start).count();
    n += 1;
    st += t;
    sp += position;
    stt += t * t;
    stp += t * position;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  s.release_buffer(s.context, b);

  const double rate = (n * stp - st * sp) / (n * stt - st * st);
  EXPECT_NEAR(rate / format.avg_bytes_per_sec, 1.0, 0.05) << rate << " bytes per second";
}

// The device table on the dummy driver: everything but the passing of time.
TEST(SdlSoundDevice, TableOnTheDummyDriver) {
  SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::unique_ptr<SdlSound> device = SdlSound::Open();
  ASSERT_NE(device, nullptr);
  const MovieSound &s = *device->table();
  const MovieWaveFormat f = Format(2, 16);
  MovieSoundBuffer *b = nullptr;
  ASSERT_EQ(s.create_buffer(s.context, &f, 132292, &b), 0);
  uint32_t bytes = 0;
  ASSERT_EQ(s.get_buffer_bytes(s.context, b, &bytes), 0);
  EXPECT_EQ(bytes, 132292u);

  uint32_t status = 1, position = 7;
  EXPECT_EQ(s.get_status(s.context, b, &status), 0);
  EXPECT_EQ(status, 0u) << "created stopped";
  EXPECT_EQ(s.get_position(s.context, b, &position), 0);
  EXPECT_EQ(position, 0u);

  void *p1 = nullptr, *p2 = nullptr;
  uint32_t n1 = 0, n2 = 0;
  ASSERT_EQ(s.lock(s.context, b, 132288, 5880, &p1, &n1, &p2, &n2), 0);
  EXPECT_EQ(n1, 4u);
  EXPECT_EQ(n2, 5876u);
  EXPECT_EQ(static_cast<uint8_t *>(p1) - static_cast<uint8_t *>(p2), 132288);
  EXPECT_EQ(s.unlock(s.context, b, p1, n1, p2, n2), 0);
  EXPECT_NE(s.lock(s.context, b, 0, 132293, &p1, &n1, &p2, &n2), 0) << "longer than the ring";
  EXPECT_NE(s.lock(s.context, b, 132292, 4, &p1, &n1, &p2, &n2), 0) << "outside the ring";

  EXPECT_EQ(s.set_position(s.context, b, 1026), 0);
  EXPECT_EQ(s.get_position(s.context, b, &position), 0);
  EXPECT_EQ(position, 1024u) << "whole sample frames";
  EXPECT_NE(s.set_position(s.context, b, 132292), 0);
  EXPECT_EQ(s.play(s.context, b, 1), 0);
  EXPECT_EQ(s.get_status(s.context, b, &status), 0);
  EXPECT_EQ(status, MOVIE_SOUND_PLAYING);
  EXPECT_EQ(s.stop(s.context, b), 0);
  EXPECT_EQ(s.get_status(s.context, b, &status), 0);
  EXPECT_EQ(status, 0u);

  EXPECT_EQ(s.set_volume(s.context, b, -10000), 0);
  EXPECT_NE(s.set_volume(s.context, b, 1), 0);
  EXPECT_EQ(s.set_pan(s.context, b, 10000), 0);
  EXPECT_NE(s.set_pan(s.context, b, -10001), 0);

  MovieWaveFormat bad = f;
  bad.samples_per_sec = 0;
  MovieSoundBuffer *none = nullptr;
  EXPECT_NE(s.create_buffer(s.context, &bad, 1000, &none), 0);
  EXPECT_NE(s.create_buffer(s.context, &f, 2, &none), 0);
  EXPECT_NE(s.create_buffer(s.context, &f, SdlSound::kMaxBytes + 4, &none), 0);
  EXPECT_EQ(none, nullptr);

  // A buffer released while the engine still holds a lock must not hang.
  ASSERT_EQ(s.lock(s.context, b, 0, 4, &p1, &n1, &p2, &n2), 0);
  s.release_buffer(s.context, b);
}

}  // namespace
}  // namespace jex::sdl

#endif  // JEX_HAVE_SDL_SOUND

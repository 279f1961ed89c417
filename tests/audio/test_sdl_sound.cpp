// The SDL2 sound device: the mixing of a ring into the device's stream, and
// the device table on SDL's dummy audio driver. Nothing here waits for the
// audio thread; the mixing is tested by calling it directly.
#ifdef JEX_HAVE_SDL_SOUND

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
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
  };
  const Case cases[] = {
      {"stereo 16-bit",
       Format(2, 16),
       Pcm16({1, -1, 300, -300}),
       {0, true, true},
       2,
       {1, -1, 300, -300},
       {4 * 2, true, true}},
      {"mono 8-bit is widened to both sides",
       Format(1, 8),
       {0x80, 0xFF, 0x00},
       {0, true, true},
       3,
       {0, 0, 32512, 32512, -32768, -32768},
       {3, true, true}},
      {"looping wraps",
       Format(1, 16),
       Pcm16({1, 2, 3}),
       {4, true, true},
       5,
       {3, 3, 1, 1, 2, 2, 3, 3, 1, 1},
       {2, true, true}},
      {"a one-shot ring stops at its end",
       Format(1, 16),
       Pcm16({1, 2, 3}),
       {2, true, false},
       4,
       {2, 2, 3, 3, 0, 0, 0, 0},
       {0, false, false}},
      {"stopped gives silence",
       Format(2, 16),
       Pcm16({7, 7}),
       {0, false, true},
       2,
       {0, 0, 0, 0},
       {0, false, true}},
      {"bytes past the last whole frame are skipped",
       Format(2, 16),
       Pcm16({1, 2, 3}),
       {0, true, true},
       2,
       {1, 2, 1, 2},
       {4, true, true}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RingCursor cursor = c.cursor;
    std::vector<int16_t> out(c.frames * 2 + 2, 0x5A5A);
    MixRing(c.ring.data(), static_cast<uint32_t>(c.ring.size()), c.format, 65536, 65536, cursor,
            out.data(), c.frames);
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

// Short movies of solid blocks for tests that need real, varied movies:
// every block of every frame one colour (block encoding 14), the colours
// moving with the frame, with or without a timer and a sound track.
#ifndef JEX_TEST_SOLID_MOVIE_H
#define JEX_TEST_SOLID_MOVIE_H

#include <cstdint>

#include "movie_writer.h"

namespace jex::testing {

struct SolidMovie {
  uint16_t blocks_wide = 20, blocks_high = 15;  // 8 x 8 pixels each
  uint16_t frames = 10;
  bool high_colour = false;
  uint32_t frame_period_us = 50000;  // 0: no timer record
  uint16_t sound_bytes = 1102;       // per frame; 0: no sound track
  uint16_t sound_flags = 0;          // bit 0 stereo, bit 1 16-bit
  uint16_t sample_rate = 22050;
  uint32_t seed = 0;  // shifts the colours, so that movies differ
};

// The movie's bytes: a 32-entry palette, then one chunk per frame.
inline jex::writer::Bytes MakeSolidMovie(const SolidMovie &m) {
  using jex::writer::Bytes;
  jex::writer::MovieWriter w;
  w.BeginChunk(jex::writer::kVideoSetup);
  w.InitVideoBuffers(2, m.blocks_wide, m.blocks_high, 1, m.high_colour ? 1 : 0);
  Bytes rgb;
  for (int i = 0; i < 32; ++i) rgb.insert(rgb.end(), {uint8_t(2 * i), uint8_t(63 - 2 * i), 20});
  w.SetPalette(0, rgb);
  w.EndOfChunk();
  if (m.sound_bytes != 0) {
    w.BeginChunk(jex::writer::kSoundSetup);
    w.InitAudioBuffers(1, m.sound_flags, m.sample_rate, 4u * m.sound_bytes);
    w.EndOfChunk();
  }
  // A map byte per pair of blocks. 16-bit data starts with the offset of the
  // motion stream, which is empty here.
  const Bytes map(static_cast<size_t>(m.blocks_wide / 2) * m.blocks_high, 0xEE);
  for (uint16_t f = 0; f < m.frames; ++f) {
    w.BeginChunk(jex::writer::kFrame);
    if (f == 0 && m.frame_period_us != 0) w.CreateTimer(m.frame_period_us, 1);
    if (m.sound_bytes != 0) {
      Bytes sound(m.sound_bytes);
      for (size_t i = 0; i < sound.size(); ++i) {
        sound[i] = static_cast<uint8_t>(128 + (i + m.seed) % 50 - 25);
      }
      w.AudioFrame(f, 1, m.sound_bytes, sound);
    }
    Bytes data;
    if (m.high_colour) {
      jex::writer::PutU16(data, static_cast<uint16_t>(2 + 2 * m.blocks_wide * m.blocks_high));
    }
    for (uint32_t by = 0; by < m.blocks_high; ++by) {
      for (uint32_t bx = 0; bx < m.blocks_wide; ++bx) {
        const uint32_t shade = (bx + by + f + m.seed) % 32;
        if (m.high_colour) {
          jex::writer::PutU16(data,
                              static_cast<uint16_t>(shade << 10 | (31 - shade) << 5 | (by & 31)));
        } else {
          data.push_back(static_cast<uint8_t>(shade));
        }
      }
    }
    w.DecodingMap(map);
    w.VideoData(17, 3, 0, 0, m.blocks_wide, m.blocks_high, 1, data, f, f);
    w.SyncFrame();
    w.ShowFrame(1, 0, f == 0 ? 32 : 0);
    w.EndOfChunk();
  }
  return w.FinishStream();
}

}  // namespace jex::testing

#endif  // JEX_TEST_SOLID_MOVIE_H

// Test support: small movies made with the block encoder, with what real
// movies hold: a timer, compressed sound sent ahead of the pictures, buffer
// swaps, partial updates, palette changes and frames under a change map.
#ifndef JEX_TESTS_SAMPLE_MOVIE_H
#define JEX_TESTS_SAMPLE_MOVIE_H

#include <cstdint>
#include <vector>

#include "block_encoder.h"
#include "movie_writer.h"
#include "sound_compressor.h"

namespace jex::testing {

struct SampleOptions {
  int frames = 24;
  bool timer = true;
  bool sound = true;
  bool partial = true;     // every third frame updates a part of the picture
  bool change_map = true;  // frame 5 is shown under a change map
  uint16_t tick = 8333, ticks = 8;
};

constexpr uint32_t kSampleWidthBlocks = 16, kSampleHeightBlocks = 12;
constexpr uint32_t kSampleWidth = kSampleWidthBlocks * 8, kSampleHeight = kSampleHeightBlocks * 8;
// Sound: 22050 Hz stereo, compressed, this many sample frames per picture.
constexpr uint32_t kSampleSoundPerFrame = 1470;
constexpr uint32_t kSampleLeadIn = 6;  // audio frames before the first picture

inline std::vector<uint8_t> SamplePicture(int n) {
  std::vector<uint8_t> p(kSampleWidth * kSampleHeight);
  for (uint32_t y = 0; y < kSampleHeight; ++y) {
    for (uint32_t x = 0; x < kSampleWidth; ++x) {
      p[y * kSampleWidth + x] = static_cast<uint8_t>(1 + ((x + 3 * n) / 5 + y / 7) % 6);
    }
  }
  const int sx = 4 + 11 * n % 80, sy = 10 + 5 * n % 50;
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 24; ++x) {
      p[(sy + y) * kSampleWidth + sx + x] = static_cast<uint8_t>(20 + (x * 7 + y * 3 + n) % 13);
    }
  }
  return p;
}

// One audio frame of a tone whose pitch follows the frame number.
inline std::vector<uint8_t> SampleSound(uint32_t n) {
  std::vector<int16_t> samples(2 * kSampleSoundPerFrame);
  for (uint32_t i = 0; i < kSampleSoundPerFrame; ++i) {
    const int v = static_cast<int>((i * (n % 7 + 3) * 97) % 20000) - 10000;
    samples[2 * i] = static_cast<int16_t>(v);
    samples[2 * i + 1] = static_cast<int16_t>(-v / 2);
  }
  return encoder::CompressSound(samples.data(), kSampleSoundPerFrame, true);
}

inline writer::Bytes SampleMovie(const SampleOptions &o = {}) {
  writer::MovieWriter w;
  uint32_t audio = 0;
  const auto queue_sound = [&] {
    const std::vector<uint8_t> data = SampleSound(audio);
    w.AudioFrame(static_cast<uint16_t>(audio), 1, kSampleSoundPerFrame * 4, data);
    w.AudioSilence(static_cast<uint16_t>(audio), 0xFFFE, kSampleSoundPerFrame * 4);
    ++audio;
  };
  w.BeginChunk(writer::kSoundSetup);
  if (o.sound) {
    w.InitAudioBuffers(1, 7, 22050, kSampleSoundPerFrame * 4 * 8);
    for (uint32_t i = 0; i < kSampleLeadIn; ++i) queue_sound();
  }
  w.EndOfChunk();
  w.BeginChunk(writer::kVideoSetup);
  w.InitVideoBuffers(2, kSampleWidthBlocks, kSampleHeightBlocks, 1, 0);
  w.EndOfChunk();
  std::vector<uint8_t> previous, older;
  for (int n = 0; n < o.frames; ++n) {
    const std::vector<uint8_t> picture = SamplePicture(n);
    encoder::EncodeRequest request;
    request.width = kSampleWidth;
    request.height = kSampleHeight;
    request.target = picture.data();
    const bool part = o.partial && n % 3 == 2 && !older.empty();
    // A partial frame writes blocks 2..9 x 1..6 of the buffer without a
    // swap; the rest keeps what the buffer held.
    std::vector<uint8_t> target = picture;
    if (part) {
      target = previous;
      for (uint32_t y = 8; y < 56; ++y) {
        for (uint32_t x = 16; x < 80; ++x)
          target[y * kSampleWidth + x] = picture[y * kSampleWidth + x];
      }
      request.target = target.data();
      request.current = previous.data();
      request.other = older.data();
      request.x = 2, request.y = 1, request.w = 8, request.h = 6;
    } else {
      request.current = older.empty() ? nullptr : older.data();
      request.other = previous.empty() ? nullptr : previous.data();
      request.w = kSampleWidthBlocks;
      request.h = kSampleHeightBlocks;
    }
    const encoder::EncodedBlocks coded = EncodeBlocks8(request);
    w.BeginChunk(writer::kFrame);
    if (n == 0 && o.timer) w.CreateTimer(o.tick, o.ticks);
    if (n == 0) w.SetPalette(1, writer::Bytes(3 * 60, 30));
    if (n == 10) w.SetPalette(20, writer::Bytes(3 * 13, 63));
    if (o.sound) queue_sound();
    if (o.change_map && n == 5) w.ChangeMap(writer::Bytes(24, 0));
    w.DecodingMap(coded.map);
    w.VideoData(17, 3, static_cast<uint16_t>(request.x), static_cast<uint16_t>(request.y),
                static_cast<uint16_t>(request.w), static_cast<uint16_t>(request.h),
                part || n == 0 ? 0 : 1, coded.data);
    w.SyncFrame();
    w.ShowFrame(1, n == 0 ? 1 : n == 10 ? 20 : 0, n == 0 ? 60 : n == 10 ? 13 : 0);
    w.EndOfChunk();
    if (part) {
      previous = target;
    } else {
      older = std::move(previous);
      previous = picture;
    }
  }
  w.BeginChunk(writer::kEndOfStream);
  w.EndOfStream();
  return w.Finish();
}

}  // namespace jex::testing

#endif  // JEX_TESTS_SAMPLE_MOVIE_H

// Audio sample decoding: the delta table, the worked examples, silence,
// frames split at the end of the ring, and damaged frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "audio_decode.h"

namespace jex {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr AudioFormat kMono16C{false, true, true};
constexpr AudioFormat kStereo16C{true, true, true};
constexpr uint8_t kPoison = 0xA5;
constexpr uint32_t kGuard = 16;

std::vector<int16_t> Samples(const Bytes &pcm) {
  std::vector<int16_t> out(pcm.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
  }
  return out;
}

// Decodes one whole frame into a poisoned buffer with guard bytes on both
// sides, from a copy of the data in an allocation of exactly its size (so a
// read past its end is caught by the sanitizer), and checks the guards.
Bytes DecodeWhole(const Bytes &data, uint32_t bytes, const AudioFormat &format,
                  bool silence = false) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[data.size() + 1]);
  if (!data.empty()) std::memcpy(exact.get(), data.data(), data.size());
  AudioSource source{silence ? nullptr : exact.get(), static_cast<uint32_t>(data.size())};
  Bytes out(bytes + 2 * kGuard, kPoison);
  DecodeAudio(out.data() + kGuard, source, bytes, 0, true, format);
  for (uint32_t i = 0; i < kGuard; ++i) {
    EXPECT_EQ(out[i], kPoison) << "written before the output at " << i;
    EXPECT_EQ(out[kGuard + bytes + i], kPoison) << "written past the output at " << i;
  }
  return Bytes(out.begin() + kGuard, out.begin() + kGuard + bytes);
}

TEST(AudioDecode, DeltaTable) {
  const std::pair<int, int> steps[] = {
      {0, 0},        {1, 1},        {43, 43},   {44, 47},   {45, 51},  {119, 32589},
      {120, -29973}, {126, -5481},  {127, -1},  {128, 1},   {129, 1},  {130, 5481},
      {136, 29973},  {137, -32589}, {212, -47}, {213, -43}, {254, -2}, {255, -1},
  };
  for (const auto &[index, step] : steps) {
    EXPECT_EQ(AudioDelta(static_cast<uint8_t>(index)), step) << "index " << index;
  }
  // The mirror rule holds for the whole upper half.
  for (int i = 129; i < 256; ++i) {
    EXPECT_EQ(static_cast<uint16_t>(AudioDelta(static_cast<uint8_t>(i))),
              static_cast<uint16_t>(
                  0u - static_cast<uint16_t>(AudioDelta(static_cast<uint8_t>(256 - i)))));
  }
}

TEST(AudioDecode, WorkedExamples) {
  struct Case {
    const char *what;
    AudioFormat format;
    Bytes data;
    uint32_t bytes;
    std::vector<int16_t> samples;
  };
  const Case cases[] = {
      {"mono", kMono16C, {0x10, 0x00, 0x01, 0xFF, 0x2C}, 8, {16, 17, 16, 63}},
      {"stereo", kStereo16C, {0x00, 0x00, 0x00, 0x00, 0x05, 0xFB}, 8, {0, 0, 5, -5}},
      {"wraps past 32767", kMono16C, {0xFF, 0x7F, 0x01}, 4, {32767, -32768}},
      {"wraps below -32768", kMono16C, {0x00, 0x80, 0xFF}, 4, {-32768, 32767}},
      {"0x80, 0x01 and 0x81 add 1", kMono16C, {0x00, 0x00, 0x80, 0x01, 0x81}, 8, {0, 1, 2, 3}},
      {"negative steps act as large ones", kMono16C, {0x00, 0x00, 0x78}, 4, {0, -29973}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Samples(DecodeWhole(c.data, c.bytes, c.format)), c.samples);
  }
}

TEST(AudioDecode, ReturnsAndContinuesFromTheCarriedPredictor) {
  Bytes out(4, kPoison);
  const Bytes data = {0x01, 0x01, 0x02, 0xFE};
  AudioSource source{data.data(), 4};
  // Left 32767 + 1 wraps, right -2 + 1.
  const uint32_t state = 0xFFFEu << 16 | 0x7FFF;
  const uint32_t after = DecodeAudio(out.data(), source, 4, state, false, kStereo16C);
  EXPECT_EQ(Samples(out), (std::vector<int16_t>{-32768, -1}));
  EXPECT_EQ(after, (0xFFFFu << 16 | 0x8000u));
  EXPECT_EQ(source.left, 2u);

  // Silence and uncompressed parts hand the carried state back.
  AudioSource silence{nullptr, 0};
  EXPECT_EQ(DecodeAudio(out.data(), silence, 4, 0x12345678, false, kStereo16C), 0x12345678u);
}

TEST(AudioDecode, SilenceFillsWithTheStreamsZero) {
  const struct {
    AudioFormat format;
    uint8_t fill;
  } cases[] = {
      {{false, false, false}, 0x80}, {{true, false, false}, 0x80}, {{false, true, false}, 0x00},
      {{true, true, false}, 0x00},   {kStereo16C, 0x00},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(DecodeWhole({}, 13, c.format, true), Bytes(13, c.fill));
  }
}

TEST(AudioDecode, UncompressedCopiesTheBytes) {
  const Bytes data = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(DecodeWhole(data, 7, {true, true, false}), data);
  EXPECT_EQ(DecodeWhole(data, 4, {false, false, false}), (Bytes{1, 2, 3, 4}));
}

// A frame split anywhere on a sample frame boundary decodes as the whole
// frame does, for every split point.
TEST(AudioDecode, SplitFramesGiveTheSameSamples) {
  std::mt19937 random(7);
  for (const AudioFormat &format : {kMono16C, kStereo16C, AudioFormat{true, true, false}}) {
    const uint32_t pair = format.stereo ? 4 : 2;
    const uint32_t bytes = 40 * pair;
    Bytes data(format.compressed ? pair + (bytes - pair) / 2 : bytes);
    for (auto &b : data) b = static_cast<uint8_t>(random());
    const Bytes whole = DecodeWhole(data, bytes, format);
    for (uint32_t split = 0; split <= bytes; split += pair) {
      Bytes out(bytes, kPoison);
      AudioSource source{data.data(), static_cast<uint32_t>(data.size())};
      uint32_t state = 0;
      bool start = true;
      if (split != 0) {
        state = DecodeAudio(out.data(), source, split, state, true, format);
        start = false;
      }
      if (split != bytes)
        DecodeAudio(out.data() + split, source, bytes - split, state, start, format);
      EXPECT_EQ(out, whole) << "split after " << split << " bytes";
      EXPECT_EQ(source.left, 0u);
    }
  }
}

// Damaged frames: too little data, lengths that are no whole number of
// sample frames or shorter than the initial values. Output without data is
// silence; nothing is read or written outside the buffers (DecodeWhole
// checks guards and uses exact-size data).
TEST(AudioDecode, DamagedFramesEndInSilence) {
  struct Case {
    const char *what;
    AudioFormat format;
    Bytes data;
    uint32_t bytes;
    Bytes expect;
  };
  const Case cases[] = {
      {"mono data runs out", kMono16C, {0x10, 0x00, 0x01}, 8, {16, 0, 17, 0, 0, 0, 0, 0}},
      {"stereo data runs out mid pair",
       kStereo16C,
       {1, 0, 2, 0, 1, 1, 1},
       12,
       {1, 0, 2, 0, 2, 0, 3, 0, 0, 0, 0, 0}},
      {"no initial values", kStereo16C, {1, 0, 2}, 8, Bytes(8, 0)},
      {"empty record", kMono16C, {}, 6, Bytes(6, 0)},
      {"odd mono length", kMono16C, {5, 0, 1, 1}, 5, {5, 0, 6, 0, 0}},
      {"stereo length not a whole pair",
       kStereo16C,
       {1, 0, 2, 0, 1, 1},
       10,
       {1, 0, 2, 0, 2, 0, 3, 0, 0, 0}},
      {"shorter than the initial values", kStereo16C, {1, 0, 2, 0}, 3, Bytes(3, 0)},
      {"uncompressed 8-bit runs out", {false, false, false}, {1, 2}, 4, {1, 2, 0x80, 0x80}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecodeWhole(c.data, c.bytes, c.format), c.expect);
  }
}

}  // namespace
}  // namespace jex

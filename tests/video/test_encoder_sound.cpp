// The sound compressor, checked by decoding its output with the delta-coded
// sound rules: initial values, then one step per byte, modulo 65536.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sound_compressor.h"

namespace jex {
namespace {

// Steps 44 to 127, as the format defines them; 0 to 43 equal the index,
// 128 is 1 and 129 to 255 negate 127 down to 1.
constexpr int kUpper[84] = {
    47,    51,    56,    61,    66,     72,     79,     86,     94,     102,    112,   122,
    133,   145,   158,   173,   189,    206,    225,    245,    267,    292,    318,   348,
    379,   414,   452,   493,   538,    587,    640,    699,    763,    832,    908,   991,
    1081,  1180,  1288,  1405,  1534,   1673,   1826,   1993,   2175,   2373,   2590,  2826,
    3084,  3365,  3672,  4008,  4373,   4772,   5208,   5683,   6202,   6767,   7385,  8059,
    8794,  9597,  10472, 11428, 12471,  13609,  14851,  16206,  17685,  19298,  21060, 22981,
    25078, 27367, 29864, 32589, -29973, -26728, -23186, -19322, -15105, -10503, -5481, -1};

constexpr double kPi = 3.14159265358979323846;

int Step(uint8_t b) {
  if (b < 44) return b;
  if (b < 128) return kUpper[b - 44];
  if (b == 128) return 1;
  return -Step(static_cast<uint8_t>(256 - b));
}

// Decodes `channels` interleaved channels the way the player does.
std::vector<int16_t> Decode(const std::vector<uint8_t> &data, int channels) {
  std::vector<int16_t> out;
  uint16_t value[2] = {0, 0};
  size_t pos = 0;
  for (int c = 0; c < channels; ++c, pos += 2) {
    value[c] = static_cast<uint16_t>(data[pos] | (data[pos + 1] << 8));
    out.push_back(static_cast<int16_t>(value[c]));
  }
  for (int c = 0; pos < data.size(); ++pos, c = (c + 1) % channels) {
    value[c] = static_cast<uint16_t>(value[c] + Step(data[pos]));
    out.push_back(static_cast<int16_t>(value[c]));
  }
  return out;
}

TEST(SoundCompressorTest, StepTableIsTheFormats) {
  const auto &steps = encoder::SoundSteps();
  for (int b = 0; b < 256; ++b) EXPECT_EQ(steps[b], Step(static_cast<uint8_t>(b))) << b;
}

TEST(SoundCompressorTest, StereoToneRoundTripsClosely) {
  // 1470 sample pairs: a 440 Hz tone on the left, a louder 660 Hz one on
  // the right.
  const size_t pairs = 1470;
  std::vector<int16_t> pcm(2 * pairs);
  for (size_t i = 0; i < pairs; ++i) {
    const double t = static_cast<double>(i) / 22050;
    pcm[2 * i] = static_cast<int16_t>(std::lround(12000 * std::sin(2 * kPi * 440 * t)));
    pcm[2 * i + 1] = static_cast<int16_t>(std::lround(30000 * std::sin(2 * kPi * 660 * t)));
  }
  const std::vector<uint8_t> data = encoder::CompressSound(pcm.data(), pairs, true);
  ASSERT_EQ(data.size(), 2942u);  // 5880 bytes of sound
  const std::vector<int16_t> decoded = Decode(data, 2);
  ASSERT_EQ(decoded.size(), pcm.size());
  EXPECT_EQ(decoded[0], pcm[0]);
  EXPECT_EQ(decoded[1], pcm[1]);
  double square_sum = 0;
  int worst = 0;
  for (size_t i = 0; i < pcm.size(); ++i) {
    const int error = std::abs(decoded[i] - pcm[i]);
    worst = std::max(worst, error);
    square_sum += static_cast<double>(error) * error;
  }
  EXPECT_LT(worst, 400);
  EXPECT_LT(std::sqrt(square_sum / pcm.size()), 60.0);
}

TEST(SoundCompressorTest, FullScaleJumpsNeverWrap) {
  // Mono, jumping between the ends of the range: a step that wrapped would
  // land at the far end. Every decoded value must lie between the previous
  // value and the target, moving towards the target.
  std::vector<int16_t> pcm;
  for (int i = 0; i < 40; ++i) pcm.push_back(i % 8 < 4 ? 32767 : -32768);
  pcm.push_back(0);
  const std::vector<uint8_t> data = encoder::CompressSound(pcm.data(), pcm.size(), false);
  ASSERT_EQ(data.size(), pcm.size() + 1);
  const std::vector<int16_t> decoded = Decode(data, 1);
  for (size_t i = 1; i < pcm.size(); ++i) {
    const int before = decoded[i - 1], now = decoded[i], target = pcm[i];
    EXPECT_LE(std::abs(target - now), std::abs(target - before)) << i;
    EXPECT_GE(now, std::min(before, target)) << i;
    EXPECT_LE(now, std::max(before, target)) << i;
  }
  EXPECT_EQ(decoded[3], 32767);  // reached and held at the top
}

TEST(SoundCompressorTest, SmallChangesAreExact) {
  const std::vector<int16_t> pcm = {16, 17, 16, 63, 63, 20, -23, -23};
  const std::vector<uint8_t> data = encoder::CompressSound(pcm.data(), pcm.size(), false);
  EXPECT_EQ(Decode(data, 1), pcm);
  // Mono header 0x10 0x00, then steps 1, -1, 47 (byte 0x2C).
  EXPECT_EQ(data[0], 0x10);
  EXPECT_EQ(data[1], 0x00);
  EXPECT_EQ(Step(data[2]), 1);
  EXPECT_EQ(Step(data[3]), -1);
  EXPECT_EQ(data[4], 0x2C);
}

}  // namespace
}  // namespace jex

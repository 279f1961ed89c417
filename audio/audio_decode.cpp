/*
 * Turns a stream's audio bytes into output samples, either copied as they are or rebuilt from
 * one-byte deltas. DecodeAudio picks the path; the mono and stereo decoders add table steps to a
 * running 16-bit predictor for each channel. The source advances as it is read, and the returned
 * state must be passed to the next call for the sound to continue. Output that the source cannot
 * cover is filled with silence, so the destination is written in full.
 */
#include "audio_decode.h"

#include <array>
#include <cstring>

namespace jex {
namespace {

// Steps 44 to 127 grow by about 1.09 each; the last eight are stored as
// negative values and act, modulo 65536, as the steps 35563 to 65535.
constexpr int16_t kGrowingSteps[84] = {
    47,    51,    56,    61,    66,     72,     79,     86,     94,     102,    112,   122,
    133,   145,   158,   173,   189,    206,    225,    245,    267,    292,    318,   348,
    379,   414,   452,   493,   538,    587,    640,    699,    763,    832,    908,   991,
    1081,  1180,  1288,  1405,  1534,   1673,   1826,   1993,   2175,   2373,   2590,  2826,
    3084,  3365,  3672,  4008,  4373,   4772,   5208,   5683,   6202,   6767,   7385,  8059,
    8794,  9597,  10472, 11428, 12471,  13609,  14851,  16206,  17685,  19298,  21060, 22981,
    25078, 27367, 29864, 32589, -29973, -26728, -23186, -19322, -15105, -10503, -5481, -1};

// Index 0 to 43 step by their own value, 44 to 127 grow, 128 steps by 1,
// and 129 to 255 are the negation of their mirror 256 - index.
constexpr std::array<uint16_t, 256> MakeDeltas() {
  std::array<uint16_t, 256> d{};
  for (int i = 0; i < 44; ++i) d[i] = static_cast<uint16_t>(i);
  for (int i = 44; i < 128; ++i) d[i] = static_cast<uint16_t>(kGrowingSteps[i - 44]);
  d[128] = 1;
  // Runs upwards from 129 because it reads entries already filled: d[255] becomes 65535, which
  // acts as -1, and d[212] becomes -47. Entry 128 is its own mirror and so is set separately.
  for (int i = 129; i < 256; ++i) d[i] = static_cast<uint16_t>(0u - d[256 - i]);
  return d;
}

// Kept unsigned: every addition wraps modulo 65536, without clamping.
constexpr std::array<uint16_t, 256> kDeltas = MakeDeltas();

inline void Store16(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline uint32_t Load16(const uint8_t *p) { return p[0] | (uint32_t{p[1]} << 8); }

// Silence is 0 for signed 16-bit samples but the midpoint 0x80 for unsigned 8-bit ones.
inline void FillSilence(uint8_t *dest, uint32_t bytes, bool sixteen_bit) {
  if (bytes != 0) std::memset(dest, sixteen_bit ? 0 : 0x80, bytes);
}

uint32_t DecodeMono(uint8_t *dest, AudioSource &source, uint32_t bytes, uint32_t state,
                    bool start) {
  uint32_t samples = bytes / 2;
  uint32_t predictor = state & 0xFFFF;
  // A starting chunk opens with one raw sample, which is both the first output and the base for
  // the deltas.
  if (start && samples != 0) {
    if (source.left < 2) {
      source.left = 0;
      // Without a whole first sample there is no base, so the leftover byte is dropped and the old
      // state kept.
      FillSilence(dest, bytes, true);
      return state;
    }
    predictor = Load16(source.next);
    source.next += 2;
    source.left -= 2;
    Store16(dest, predictor);
    dest += 2;
    --samples;
  }
  const uint32_t coded = samples < source.left ? samples : source.left;
  const uint8_t *in = source.next;
  for (uint32_t i = 0; i < coded; ++i) {
    // The mask does the wrapping: predictor 10 with byte 255 gives 65545, which becomes 9.
    predictor = (predictor + kDeltas[in[i]]) & 0xFFFF;
    Store16(dest + 2 * i, predictor);
  }
  source.next += coded;
  source.left -= coded;
  // Samples without data, and an odd last byte, are silence.
  FillSilence(dest + 2 * coded, (samples - coded) * 2 + (bytes & 1), true);
  return predictor;
}

// The state packs left into the low 16 bits and right into the high 16.
uint32_t DecodeStereo(uint8_t *dest, AudioSource &source, uint32_t bytes, uint32_t state,
                      bool start) {
  uint32_t pairs = bytes / 4;
  uint32_t left = state & 0xFFFF;
  uint32_t right = state >> 16;
  if (start && pairs != 0) {
    if (source.left < 4) {
      source.left = 0;
      FillSilence(dest, bytes, true);
      return state;
    }
    left = Load16(source.next);
    right = Load16(source.next + 2);
    source.next += 4;
    source.left -= 4;
    Store16(dest, left);
    Store16(dest + 2, right);
    dest += 4;
    --pairs;
  }
  // Only whole pairs are decoded, so a single leftover byte stays in the source.
  const uint32_t available = source.left / 2;
  const uint32_t coded = pairs < available ? pairs : available;
  const uint8_t *in = source.next;
  for (uint32_t i = 0; i < coded; ++i) {
    left = (left + kDeltas[in[2 * i]]) & 0xFFFF;
    right = (right + kDeltas[in[2 * i + 1]]) & 0xFFFF;
    Store16(dest + 4 * i, left);
    Store16(dest + 4 * i + 2, right);
  }
  source.next += 2 * coded;
  source.left -= 2 * coded;
  // With bytes 10, no start and 3 source bytes, one of two pairs is decoded and 4 + 2 bytes are
  // silenced.
  FillSilence(dest + 4 * coded, (pairs - coded) * 4 + (bytes & 3), true);
  return left | (right << 16);
}

}  // namespace

int16_t AudioDelta(uint8_t byte) { return static_cast<int16_t>(kDeltas[byte]); }

uint32_t DecodeAudio(uint8_t *dest, AudioSource &source, uint32_t bytes, uint32_t state, bool start,
                     const AudioFormat &format) {
  // With no source at all the state passes through untouched, so decoding can resume from it
  // later.
  if (source.next == nullptr) {
    FillSilence(dest, bytes, format.sixteen_bit);
    return state;
  }
  // Plain samples need no predictor, so start and state play no part here.
  if (!format.compressed) {
    const uint32_t copied = bytes < source.left ? bytes : source.left;
    if (copied != 0) std::memcpy(dest, source.next, copied);
    source.next += copied;
    source.left -= copied;
    FillSilence(dest + copied, bytes - copied, format.sixteen_bit);
    return state;
  }
  // Compressed samples are 16-bit whatever the stream's sample size says.
  return format.stereo ? DecodeStereo(dest, source, bytes, state, start)
                       : DecodeMono(dest, source, bytes, state, start);
}

}  // namespace jex

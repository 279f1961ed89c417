// Compressor of 16-bit PCM into the delta-coded sound of audio frame
// records: the first sample of each channel as it is, then one byte per
// sample that selects a step from a fixed table of 256 steps, added to the
// channel's running value modulo 65536.
#ifndef JEX_SOUND_COMPRESSOR_H
#define JEX_SOUND_COMPRESSOR_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace jex::encoder {

// The 256 steps, indexed by a data byte.
const std::array<int16_t, 256> &SoundSteps();

// Compresses one audio frame of `count` samples per channel (interleaved
// left, right when stereo; count at least 1). The result holds 2 bytes
// (mono) or 4 bytes (stereo) of initial values followed by one byte per
// further sample, and decodes to 2 * channels * count bytes of sound. Each
// byte is the step that brings the decoded value nearest to the input
// without wrapping past the ends of the 16-bit range.
std::vector<uint8_t> CompressSound(const int16_t *samples, size_t count, bool stereo);

}  // namespace jex::encoder

#endif  // JEX_SOUND_COMPRESSOR_H

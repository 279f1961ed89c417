// The demo's soundtrack: a short melody with a bass line, synthesised as
// 16-bit stereo PCM.
#ifndef JEX_DEMO_TUNE_H
#define JEX_DEMO_TUNE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace jex::demo {

constexpr int kSampleRate = 22050;

// `pairs` stereo sample pairs (left, right interleaved) of the tune, padded
// with silence when the tune is shorter.
std::vector<int16_t> SynthesiseTune(size_t pairs);

}  // namespace jex::demo

#endif  // JEX_DEMO_TUNE_H

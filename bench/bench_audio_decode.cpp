// Speed of audio decoding: one frame of the integrated movie's sound
// (5880 bytes of stereo 16-bit from 2942 coded bytes), and the other forms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "audio_decode.h"

namespace {

void DecodeFrame(benchmark::State &state, jex::AudioFormat format) {
  const uint32_t bytes = 5880;
  const uint32_t pair = format.stereo ? 4 : 2;
  std::vector<uint8_t> data(format.compressed ? pair + (bytes - pair) / 2 : bytes);
  std::mt19937 random(1);
  for (auto &b : data) b = static_cast<uint8_t>(random());
  std::vector<uint8_t> out(bytes);
  for (auto _ : state) {
    jex::AudioSource source{data.data(), static_cast<uint32_t>(data.size())};
    benchmark::DoNotOptimize(jex::DecodeAudio(out.data(), source, bytes, 0, true, format));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

BENCHMARK_CAPTURE(DecodeFrame, stereo_compressed, jex::AudioFormat{true, true, true});
BENCHMARK_CAPTURE(DecodeFrame, mono_compressed, jex::AudioFormat{false, true, true});
BENCHMARK_CAPTURE(DecodeFrame, uncompressed, jex::AudioFormat{true, true, false});

}  // namespace

// Benchmark support: times the decoding of whole frames against a memcpy of
// the same frame buffer measured in the same run, and reports both.
#ifndef JEX_BENCH_FRAME_BENCH_H
#define JEX_BENCH_FRAME_BENCH_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace jex::bench {

// Median time of one memcpy of src into dst, in nanoseconds.
inline double MemcpyNanoseconds(std::vector<uint8_t> &dst, const std::vector<uint8_t> &src) {
  constexpr int kBatches = 9, kRounds = 300;
  double batch_ns[kBatches];
  for (double &ns : batch_ns) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
      std::memcpy(dst.data(), src.data(), dst.size());
      benchmark::ClobberMemory();
    }
    const auto end = std::chrono::steady_clock::now();
    ns = std::chrono::duration<double, std::nano>(end - start).count() / kRounds;
  }
  std::sort(batch_ns, batch_ns + kBatches);
  return batch_ns[kBatches / 2];
}

// Runs decode() once per iteration and reports frames per second
// (items_per_second), the time of one decode and of one memcpy of a frame
// buffer of frame_bytes (decode_us, memcpy_us) and their ratio (x_memcpy).
template <typename Decode>
void TimeFrameDecodes(benchmark::State &state, size_t frame_bytes, size_t data_bytes,
                      const std::string &label, Decode &&decode) {
  std::vector<uint8_t> src(frame_bytes, 1), dst(frame_bytes);
  const double memcpy_ns = MemcpyNanoseconds(dst, src);

  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(decode());
    benchmark::ClobberMemory();
  }
  const auto end = std::chrono::steady_clock::now();
  const double decode_ns =
      std::chrono::duration<double, std::nano>(end - start).count() / state.iterations();

  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame_bytes));
  state.counters["memcpy_us"] = memcpy_ns / 1000.0;
  state.counters["decode_us"] = decode_ns / 1000.0;
  state.counters["x_memcpy"] = decode_ns / memcpy_ns;
  state.counters["data_bytes"] = static_cast<double>(data_bytes);
  state.SetLabel(label);
}

}  // namespace jex::bench

#endif  // JEX_BENCH_FRAME_BENCH_H

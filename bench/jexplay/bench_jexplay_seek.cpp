// jexplay's seeking and quick scan on a 10-minute 640 x 480 movie (about
// 100 MB) made by repeating the demo movie's frames: how long a seek to a
// given point takes (the movie restarted and decoded forward at full
// speed on the virtual clock), and how long opening it with its scan takes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "long_movie.h"
#include "memory/memory_clock.h"
#include "memory/memory_sound.h"
#include "session.h"

namespace {

using jex::bench::kFrames;
using jex::bench::MakeLongMovie;

struct Fixture {
  jex::memory::VirtualClock clock;
  jex::memory::MemorySound sound{clock};
  jex::play::Session session;
};

void BM_Seek(benchmark::State &state) {
  const std::string path = MakeLongMovie();
  if (path.empty()) return state.SkipWithError("no demo movie");
  Fixture f;
  jex::play::SessionOptions options;
  options.clock = f.clock.table();
  options.sound = f.sound.table();
  std::string error;
  if (f.session.Open(path, options, error) != MOVIE_OK || f.session.Start() != MOVIE_OK) {
    return state.SkipWithError(error.c_str());
  }
  const uint32_t target = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    f.session.Seek(1);  // every seek below starts from the first frame
    state.ResumeTiming();
    if (f.session.Seek(target) != MOVIE_OK) return state.SkipWithError("seek failed");
  }
  state.counters["frames"] = target;
}
// One minute, five minutes, the last frame.
BENCHMARK(BM_Seek)->Arg(900)->Arg(4500)->Arg(kFrames)->Unit(benchmark::kMillisecond);

void BM_OpenScan(benchmark::State &state) {
  const std::string path = MakeLongMovie();
  if (path.empty()) return state.SkipWithError("no demo movie");
  jex::play::Session session;
  jex::play::SessionOptions options;
  for (auto _ : state) {
    std::string error;
    if (session.Open(path, options, error) != MOVIE_OK) return state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(session.summary().frames);
    session.Close();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_OpenScan)->Unit(benchmark::kMillisecond);

}  // namespace

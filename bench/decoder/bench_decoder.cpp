// The pull decoder on a 10-minute 640 x 480 movie: what a frame costs
// through the decoder against the engine's own decode on the in-memory
// back end, and how long seeks to random frames take once the movie has
// been opened, with the memory its checkpoints take.
#include <benchmark/benchmark.h>
#include <jex/decoder.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "long_movie.h"
#include "memory/memory_clock.h"
#include "memory/memory_display.h"
#include "memory/memory_sound.h"

namespace {

using jex::bench::MakeLongMovie;

constexpr uint32_t kFramesTimed = 900;  // one minute

// The movie, read once into memory.
const std::vector<uint8_t> &Movie() {
  static const std::vector<uint8_t> bytes = [] {
    const std::string path = MakeLongMovie();
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

// Counts what the decoder holds at most.
struct Counting {
  size_t now = 0, peak = 0;
  static void *Alloc(void *user, size_t size) {
    auto *c = static_cast<Counting *>(user);
    auto *block = static_cast<size_t *>(std::malloc(size + sizeof(size_t)));
    if (block == nullptr) return nullptr;
    *block = size;
    c->now += size;
    c->peak = std::max(c->peak, c->now);
    return block + 1;
  }
  static void Release(void *user, void *ptr) {
    auto *block = static_cast<size_t *>(ptr) - 1;
    static_cast<Counting *>(user)->now -= *block;
    std::free(block);
  }
};

JexDecoder *OpenDecoder(Counting *counting = nullptr) {
  const std::vector<uint8_t> &movie = Movie();
  JexInput in{};
  in.data = movie.data();
  in.size = movie.size();
  JexDecoderConfig c;
  jex_decoder_config_init(&c);
  if (counting != nullptr) {
    c.alloc_user = counting;
    c.alloc = &Counting::Alloc;
    c.release = &Counting::Release;
  }
  JexDecoder *d = nullptr;
  return jex_decoder_open(&in, &c, &d) == MOVIE_OK ? d : nullptr;
}

void BM_DecoderFrames(benchmark::State &state) {
  if (Movie().size() < 30) return state.SkipWithError("no demo movie");
  for (auto _ : state) {
    state.PauseTiming();
    JexDecoder *d = OpenDecoder();
    state.ResumeTiming();
    JexFrame f;
    f.struct_size = sizeof f;
    uint8_t sound[65536];
    for (uint32_t i = 0; i < kFramesTimed && jex_decoder_next_frame(d, &f) == MOVIE_OK; ++i) {
      jex_decoder_read_audio(d, sound, sizeof sound);
    }
    state.PauseTiming();
    jex_decoder_close(d);
    state.ResumeTiming();
  }
  state.counters["us_per_frame"] = benchmark::Counter(
      static_cast<double>(kFramesTimed) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_DecoderFrames)->Unit(benchmark::kMillisecond);

// The same frames through an engine instance on the in-memory back end,
// as a host that wants no more than the decoded buffers would run it.
struct Reader {
  const std::vector<uint8_t> *movie;
  size_t pos = 0;
  static int32_t Read(void *user, void *dest, uint32_t count) {
    auto &r = *static_cast<Reader *>(user);
    const size_t n = std::min<size_t>(count, r.movie->size() - r.pos);
    std::memcpy(dest, r.movie->data() + r.pos, n);
    r.pos += n;
    return static_cast<int32_t>(n);
  }
  static void *Alloc(void *, size_t size) { return std::malloc(size); }
  static void Free(void *, void *p) { std::free(p); }
};

void BM_EngineFrames(benchmark::State &state) {
  if (Movie().size() < 30) return state.SkipWithError("no demo movie");
  for (auto _ : state) {
    state.PauseTiming();
    jex::memory::VirtualClock clock;
    jex::memory::MemoryDisplay display;
    jex::memory::MemorySound sound(clock);
    Reader reader{&Movie()};
    JexMovieHost host{};
    host.struct_size = sizeof host;
    host.user = &reader;
    host.alloc = &Reader::Alloc;
    host.release = &Reader::Free;
    host.read = &Reader::Read;
    host.display = display.table();
    host.sound = sound.table();
    host.clock = clock.table();
    JexMovie *m = jex_movie_create(&host);
    jex_movie_set_screen(m, 1u << 30, 1u << 30, 0, 0, nullptr, 0, 0, 1);
    state.ResumeTiming();
    int32_t result = jex_movie_prepare(m, 0, 0, 0);
    for (uint32_t i = 0; i < kFramesTimed && result == MOVIE_OK; ++i) {
      result = jex_movie_step(m);
      sound.TakeSoundtrack();
    }
    state.PauseTiming();
    jex_movie_destroy(m);
    state.ResumeTiming();
  }
  state.counters["us_per_frame"] = benchmark::Counter(
      static_cast<double>(kFramesTimed) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_EngineFrames)->Unit(benchmark::kMillisecond);

// Seeks to 200 random frames (the same ones every run) on one decoder,
// after a first pass has left checkpoints along the movie. Reports the
// median and the worst seek, the first one separately, and the decoder's
// largest memory.
void BM_DecoderSeekRandom(benchmark::State &state) {
  if (Movie().size() < 30) return state.SkipWithError("no demo movie");
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    Counting counting;
    JexDecoder *d = OpenDecoder(&counting);
    std::mt19937 random(17);
    std::uniform_int_distribution<uint32_t> pick(0, jex::bench::kFrames - 1);
    JexFrame f;
    f.struct_size = sizeof f;
    const auto first_start = Clock::now();
    jex_decoder_seek(d, jex::bench::kFrames - 1);
    const double first =
        std::chrono::duration<double, std::milli>(Clock::now() - first_start).count();
    std::vector<double> times;
    for (int i = 0; i < 200; ++i) {
      const uint32_t target = pick(random);
      const auto start = Clock::now();
      if (jex_decoder_seek(d, target) != MOVIE_OK || jex_decoder_next_frame(d, &f) != MOVIE_OK) {
        return state.SkipWithError("seek failed");
      }
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    jex_decoder_close(d);
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["worst_ms"] = times.back();
    state.counters["first_to_end_ms"] = first;
    state.counters["peak_MiB"] = static_cast<double>(counting.peak) / (1 << 20);
  }
}
BENCHMARK(BM_DecoderSeekRandom)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// jexplay's seeking on a 10-minute 640 x 480 movie (about 100 MB) made by
// repeating the demo movie's frames: how long a seek takes until the new
// picture is ready to draw (converted to RGBA), forward from the start, the
// first one after opening, and back from the end; the same with the sound flushed from the one
// audio device and the new sound queued on it (SDL's audio driver of the environment, such as
// PulseAudio); and how long opening the file takes.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_out.h"
#include "long_movie.h"
#include "session.h"

namespace {

using jex::bench::kFrames;
using jex::bench::MakeLongMovie;

struct Fixture {
  jex::play::Session session;
  std::vector<uint8_t> rgba;
  bool Open(benchmark::State &state) {
    const std::string path = MakeLongMovie();
    if (path.empty()) {
      state.SkipWithError("no demo movie");
      return false;
    }
    std::string error;
    if (session.Open(path, jex::play::SessionOptions{}, error) != MOVIE_OK) {
      state.SkipWithError(error.c_str());
      return false;
    }
    return true;
  }
  bool SeekAndConvert(uint32_t target) {
    if (session.Seek(target) != MOVIE_OK) return false;
    rgba.resize(size_t{session.width()} * session.rows() * 4);
    return session.ConvertRgba(rgba.data(), size_t{session.width()} * 4);
  }
};

// From the first frame forward to the target.
void BM_SeekForward(benchmark::State &state) {
  Fixture f;
  if (!f.Open(state)) return;
  const uint32_t target = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    f.session.Seek(0);
    state.ResumeTiming();
    if (!f.SeekAndConvert(target)) return state.SkipWithError("seek failed");
  }
}
// One minute, five minutes, the last frame.
BENCHMARK(BM_SeekForward)->Arg(900)->Arg(4500)->Arg(kFrames - 1)->Unit(benchmark::kMillisecond);

// The first seek after opening the file: at once, before any checkpoint
// was taken (the worst case a user meets), or (second argument 1) once the
// background decoder has been through the movie, as after watching its
// first second.
void BM_FirstSeek(benchmark::State &state) {
  Fixture f;
  const uint32_t target = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    if (!f.Open(state)) return;
    if (state.range(1) != 0) {
      for (int i = 0; i < 3000 && !f.session.scouted(); ++i) SDL_Delay(5);
    }
    state.ResumeTiming();
    if (!f.SeekAndConvert(target)) return state.SkipWithError("seek failed");
  }
}
BENCHMARK(BM_FirstSeek)
    ->Args({900, 0})
    ->Args({4500, 0})
    ->Args({kFrames - 1, 0})
    ->Args({4500, 1})
    ->Args({kFrames - 1, 1})
    ->Iterations(5)  // each opens the movie anew
    ->Unit(benchmark::kMillisecond);

// From the last frame back to the target (checkpoints taken on the way).
void BM_SeekBack(benchmark::State &state) {
  Fixture f;
  if (!f.Open(state)) return;
  const uint32_t target = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    f.session.Seek(kFrames - 1);
    state.ResumeTiming();
    if (!f.SeekAndConvert(target)) return state.SkipWithError("seek failed");
  }
}
BENCHMARK(BM_SeekBack)->Arg(10)->Arg(4500)->Arg(kFrames - 60)->Unit(benchmark::kMillisecond);

// A seek as the player makes it: the device flushed (never reopened), the
// picture converted, and sound of the new place queued on the device.
void BM_SeekWithSound(benchmark::State &state) {
  Fixture f;
  if (!f.Open(state)) return;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return state.SkipWithError("no sound");
  {
    jex::play::AudioOut audio;
    if (!audio.Begin(f.session.info()) || !audio.active()) {
      return state.SkipWithError("no audio device");
    }
    audio.Pause(false);
    uint32_t target = 0;
    for (auto _ : state) {
      target = (target + 2311) % kFrames;  // here and there, forward and back
      audio.Flush();
      if (!f.SeekAndConvert(target)) return state.SkipWithError("seek failed");
      audio.Pump(f.session, 100);
      if (!audio.Playing()) return state.SkipWithError("no sound queued");
    }
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
BENCHMARK(BM_SeekWithSound)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_Open(benchmark::State &state) {
  Fixture f;
  if (!f.Open(state)) return;
  const std::string path = MakeLongMovie();
  for (auto _ : state) {
    std::string error;
    if (f.session.Open(path, jex::play::SessionOptions{}, error) != MOVIE_OK) {
      return state.SkipWithError(error.c_str());
    }
    benchmark::DoNotOptimize(f.session.info().frame_count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);

}  // namespace

// Speed of the movie authoring tool's block coder on 640 x 480 pictures of
// a slow pan across a detailed picture, at the efforts 0, 4, 9 and the
// default 2, on one thread and (effort 2) on two. Counter x_realtime: pictures coded per second of
// CPU / 15, the frame rate of the movies it makes by default; the goal at the default effort is at
// least 1.
//
// BM_FadeClip makes a whole 640 x 480 movie at 300k of a cutscene's
// colours (a fade in from black, a hold, a cross-fade to another picture,
// a fade to black) in 8-bit and in 16-bit. Counters: psnr_8 and worst_8
// (average and worst frame, 8-bit), psnr_16 (16-bit at the same rate) and
// gap (psnr_16 - psnr_8); the goals are a gap of at most 3 dB and no frame
// below 25 dB.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "block_coder.h"
#include "coder16.h"
#include "movie_encoder.h"
#include "palette.h"
#include "picture_input.h"

namespace {

// A detailed picture: smooth colour waves, edges and some grain.
jexenc::Image Scene(int shift, uint32_t grain_seed = 1) {
  jexenc::Image image;
  image.width = 640;
  image.height = 480;
  image.rgb.resize(640 * 480 * 3);
  std::mt19937 grain(grain_seed);
  for (uint32_t y = 0; y < 480; ++y) {
    for (uint32_t x = 0; x < 640; ++x) {
      const double u = static_cast<double>(x + static_cast<uint32_t>(shift)), v = y;
      uint8_t *p = &image.rgb[(y * 640 + x) * 3];
      const int g = static_cast<int>(grain() % 9) - 4;
      p[0] = static_cast<uint8_t>(120 + 90 * std::sin(u / 37.0) * std::cos(v / 23.0) + g);
      p[1] = static_cast<uint8_t>(128 + 80 * std::sin((u + 2 * v) / 51.0) + g);
      p[2] = static_cast<uint8_t>(((static_cast<int>(u) / 40 + static_cast<int>(v) / 30) % 4) * 50 +
                                  40 + g);
    }
  }
  return image;
}

void BM_CodePicture(benchmark::State &state) {
  const int effort = static_cast<int>(state.range(0));
  std::vector<jexenc::Image> pictures;
  for (int i = 0; i < 4; ++i) pictures.push_back(Scene(3 * i));
  const jexenc::Palette palette = [&] {
    jexenc::Palette p = jexenc::QuantiseScene({&pictures[0]}, false, 4);
    p.count = 254;
    return p;
  }();
  jexenc::NearestEntry nearest(palette);
  std::vector<std::vector<uint8_t>> mapped(pictures.size());
  for (size_t i = 0; i < pictures.size(); ++i) {
    jexenc::MapPicture(pictures[i], palette, nearest, false, nullptr, nullptr, mapped[i]);
  }
  jexenc::BlockCoder coder(640, 480, effort);
  coder.SetThreads(static_cast<uint32_t>(state.range(1)));
  // The first picture of the scene, coded once outside the timing.
  coder.Code(pictures[0], mapped[0], palette, nearest, 60000, 0, 65000);
  size_t i = 1;
  for (auto _ : state) {
    const jexenc::CodedFrame frame =
        coder.Code(pictures[i], mapped[i], palette, nearest, 20000, 0, 65000);
    benchmark::DoNotOptimize(frame.data.data());
    i = i + 1 < pictures.size() ? i + 1 : 1;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) / 15.0,
                                                    benchmark::Counter::kIsRate);
}
// Arguments: effort, threads (wall time; the goal for 2 threads at the
// default effort is 1.8 times the speed of 1).
BENCHMARK(BM_CodePicture)
    ->Args({0, 1})
    ->Args({4, 1})
    ->Args({9, 1})
    ->Args({2, 1})
    ->Args({2, 2})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The 16-bit coder on the same pictures at the default effort, on one
// thread and on two (the goal: real time, x_realtime at least 1, on two).
void BM_CodePicture16(benchmark::State &state) {
  std::vector<jexenc::Image> pictures;
  for (int i = 0; i < 4; ++i) pictures.push_back(Scene(3 * i));
  jexenc::Coder16 coder(640, 480, 2);
  coder.SetThreads(static_cast<uint32_t>(state.range(0)));
  coder.Code(pictures[0], 60000, 0, 65000);
  size_t i = 1;
  for (auto _ : state) {
    const jexenc::CodedFrame16 frame = coder.Code(pictures[i], 20000, 0, 65000);
    benchmark::DoNotOptimize(frame.data.data());
    i = i + 1 < pictures.size() ? i + 1 : 1;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) / 15.0,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CodePicture16)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// A second picture, bluer and smoother, for the cross-fade.
jexenc::Image OtherScene() {
  jexenc::Image image = Scene(0);
  for (uint32_t y = 0; y < 480; ++y) {
    for (uint32_t x = 0; x < 640; ++x) {
      uint8_t *p = &image.rgb[(y * 640 + x) * 3];
      p[0] = static_cast<uint8_t>(30 + 25 * std::sin(x / 41.0 + y / 27.0));
      p[1] = static_cast<uint8_t>(60 + 40 * std::cos(y / 55.0));
      p[2] = static_cast<uint8_t>(170 + 70 * std::sin((static_cast<double>(x) - y) / 69.0));
    }
  }
  return image;
}

// A whole 8-bit movie at 300k of 150 pictures (10 s, as long as the
// quality script's clips) of fast motion (12 pixels a picture) with fresh
// grain in every picture, on one thread and on two (wall time: the goal is
// 1.8 times the speed on two).
void BM_GrainClip(benchmark::State &state) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "bench_jexenc_grain";
  fs::remove_all(dir);
  fs::create_directories(dir);
  constexpr int kPictures = 150;
  for (int i = 0; i < kPictures; ++i) {
    jexenc::WritePng((dir / ("f" + std::to_string(1000 + i) + ".png")).string(),
                     Scene(12 * i, static_cast<uint32_t>(i + 1)));
  }
  jexenc::EncoderOptions o;
  o.verify = false;
  o.threads = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    const jexenc::EncodeReport r = jexenc::EncodeMovie(dir.string(), (dir / "m.jex").string(), o);
    benchmark::DoNotOptimize(r.file_bytes);
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPictures,
                                             benchmark::Counter::kIsRate);
  fs::remove_all(dir);
}
BENCHMARK(BM_GrainClip)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kSecond);

void BM_FadeClip(benchmark::State &state) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "bench_jexenc_fade";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const jexenc::Image a = Scene(0), b = OtherScene();
  auto mix = [&](double t, double level) {
    jexenc::Image out = a;
    for (size_t i = 0; i < out.rgb.size(); ++i) {
      out.rgb[i] = static_cast<uint8_t>(std::lround(level * ((1 - t) * a.rgb[i] + t * b.rgb[i])));
    }
    return out;
  };
  std::vector<jexenc::Image> clip;
  for (int i = 0; i < 15; ++i) clip.push_back(mix(0, i / 15.0));
  for (int i = 0; i < 8; ++i) clip.push_back(a);
  for (int i = 1; i <= 20; ++i) clip.push_back(mix(i / 20.0, 1));
  for (int i = 0; i < 8; ++i) clip.push_back(b);
  for (int i = 1; i <= 15; ++i) clip.push_back(mix(1, 1 - i / 15.0));
  for (size_t i = 0; i < clip.size(); ++i) {
    jexenc::WritePng((dir / ("f" + std::to_string(1000 + i) + ".png")).string(), clip[i]);
  }
  double psnr8 = 0, worst8 = 99, psnr16 = 0;
  for (auto _ : state) {
    jexenc::EncoderOptions o;
    o.verify = false;
    const jexenc::EncodeReport r8 = jexenc::EncodeMovie(dir.string(), (dir / "m.jex").string(), o);
    o.high_colour = true;
    const jexenc::EncodeReport r16 = jexenc::EncodeMovie(dir.string(), (dir / "m.jex").string(), o);
    psnr8 = r8.average_psnr;
    worst8 = r8.worst_psnr;
    psnr16 = r16.average_psnr;
  }
  state.counters["psnr_8"] = psnr8;
  state.counters["worst_8"] = worst8;
  state.counters["psnr_16"] = psnr16;
  state.counters["gap"] = psnr16 - psnr8;
  fs::remove_all(dir);
}
BENCHMARK(BM_FadeClip)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

// Speed of the movie authoring tool's block coder on 640 x 480 pictures of
// a slow pan across a detailed picture, at the efforts 0, 4 (the default)
// and 9. Counter x_realtime: pictures coded per second of CPU / 15, the
// frame rate of the movies it makes by default; the goal at the default
// effort is at least 1.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "block_coder.h"
#include "palette.h"
#include "picture_input.h"

namespace {

// A detailed picture: smooth colour waves, edges and some grain.
jexenc::Image Scene(int shift) {
  jexenc::Image image;
  image.width = 640;
  image.height = 480;
  image.rgb.resize(640 * 480 * 3);
  std::mt19937 grain(1);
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
BENCHMARK(BM_CodePicture)->Arg(0)->Arg(4)->Arg(9)->Unit(benchmark::kMillisecond);

}  // namespace

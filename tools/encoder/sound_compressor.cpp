#include "sound_compressor.h"

#include <jex/movie.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace jex::encoder {

namespace {

// The steps as signed values sorted ascending, each with the lowest data
// byte that gives it.
struct SortedSteps {
  std::vector<int> value;
  std::vector<uint8_t> byte;
};

const SortedSteps &Sorted() {
  static const SortedSteps sorted = [] {
    std::vector<std::pair<int, int>> all;
    const auto &steps = SoundSteps();
    for (int b = 0; b < 256; ++b) all.emplace_back(steps[b], b);
    std::sort(all.begin(), all.end());
    SortedSteps s;
    for (const auto &[value, b] : all) {
      if (!s.value.empty() && s.value.back() == value) continue;
      s.value.push_back(value);
      s.byte.push_back(static_cast<uint8_t>(b));
    }
    return s;
  }();
  return sorted;
}

// The byte whose step takes `predictor` nearest to `target` while the sum
// stays inside the 16-bit range (step 0 always does); advances predictor.
uint8_t NearestStep(int &predictor, int target) {
  const SortedSteps &s = Sorted();
  const int wanted = target - predictor;
  const size_t upper = static_cast<size_t>(
      std::lower_bound(s.value.begin(), s.value.end(), wanted) - s.value.begin());
  int best_error = -1;
  size_t best = 0;
  // The nearest in-range sum lies next to the wanted step, unless the
  // range cuts it off; then step towards zero until a sum fits.
  for (size_t i = upper > 0 ? upper - 1 : 0; i < s.value.size(); ++i) {
    const int sum = predictor + s.value[i];
    if (sum < -32768 || sum > 32767) {
      if (s.value[i] > 0) break;
      continue;
    }
    const int error = std::abs(sum - target);
    if (best_error < 0 || error < best_error) {
      best_error = error;
      best = i;
    }
    if (i >= upper) break;
  }
  if (best_error < 0) {  // not reached: a step of 0 always fits
    best = static_cast<size_t>(std::find(s.value.begin(), s.value.end(), 0) - s.value.begin());
  }
  predictor += s.value[best];
  return s.byte[best];
}

}  // namespace

const std::array<int16_t, 256> &SoundSteps() {
  // The engine's own table, so that what is written is what plays.
  static const std::array<int16_t, 256> steps = [] {
    std::array<int16_t, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = jex_sound_step(static_cast<uint8_t>(b));
    return t;
  }();
  return steps;
}

std::vector<uint8_t> CompressSound(const int16_t *samples, size_t count, bool stereo) {
  if (samples == nullptr || count == 0) throw std::invalid_argument("no samples");
  const size_t channels = stereo ? 2 : 1;
  std::vector<uint8_t> out;
  out.reserve(channels * (count + 1));
  int predictor[2] = {0, 0};
  for (size_t c = 0; c < channels; ++c) {
    predictor[c] = samples[c];
    const uint16_t v = static_cast<uint16_t>(samples[c]);
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  for (size_t i = 1; i < count; ++i) {
    for (size_t c = 0; c < channels; ++c) {
      out.push_back(NearestStep(predictor[c], samples[i * channels + c]));
    }
  }
  return out;
}

}  // namespace jex::encoder

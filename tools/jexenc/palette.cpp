/*
 * Makes palettes of 6-bit colours for pictures, maps pixels to their entries and lets the entries
 * drift as the colours change. QuantiseScene builds one palette for a group of pictures. A
 * NearestEntry made from that palette answers colour lookups for MapPicture, whose indexes
 * FitEntries and MappedDistortion then take to refine or measure the result. NearestEntry copies
 * the colours it is given, so a palette altered by FitEntries or PaletteFollower needs a new one
 * before the next mapping. PaletteFollower carries sums from picture to picture and starts from
 * Reset.
 */
#include "palette.h"

#include <libimagequant.h>
#ifdef JEXENC_HAVE_OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "row_threads.h"

namespace jexenc {

// Keeps both forms of an entry in step: rgb6 holds the 6-bit colour and rgb8 its widened form,
// which the searches and distances here compare with. Writing one without the other would make
// them judge a colour the entry does not have. The index is not checked, so it must be below 256.
void Palette::Set(unsigned index, uint8_t r6, uint8_t g6, uint8_t b6) {
  rgb6[3 * index] = r6;
  rgb6[3 * index + 1] = g6;
  rgb6[3 * index + 2] = b6;
  rgb8[3 * index] = Widen6(r6);
  rgb8[3 * index + 1] = Widen6(g6);
  rgb8[3 * index + 2] = Widen6(b6);
}

namespace {

// One deleter for the four kinds of library handle: overloading picks the matching destroy call,
// so every handle is released even when QuantiseScene throws halfway.
struct LiqDeleter {
  void operator()(liq_attr *p) const { liq_attr_destroy(p); }
  void operator()(liq_histogram *p) const { liq_histogram_destroy(p); }
  void operator()(liq_image *p) const { liq_image_destroy(p); }
  void operator()(liq_result *p) const { liq_result_destroy(p); }
};

// The 8-bit value whose widened 6-bit form is nearest.
uint8_t To6(uint8_t v) {
  int best = 0, error = 1 << 30;
  // Only the neighbours of v / 4 are tried, kept within 0 to 63: v = 255 tries 62 and 63, v = 0
  // tries 0 and 1. On a tie the lower value wins, as only a smaller error replaces the best.
  for (int c = std::max(0, v / 4 - 1); c <= std::min(63, v / 4 + 1); ++c) {
    const int e = std::abs(Widen6(static_cast<uint8_t>(c)) - v);
    if (e < error) error = e, best = c;
  }
  return static_cast<uint8_t>(best);
}

}  // namespace

// Sets the thread count for later OpenMP regions, with 0 taken as 1. Built without OpenMP, the
// argument has no effect.
void SetQuantiserThreads(uint32_t threads) {
#ifdef JEXENC_HAVE_OPENMP
  omp_set_num_threads(static_cast<int>(std::max<uint32_t>(threads, 1)));
#else
  (void)threads;
#endif
}

// Collects all pictures in one histogram, so the palette is a compromise between them rather than
// fitted to one. Without `full` the colours take entries 1 to 254, which leaves 0 and 255 out of
// the palette's range.
Palette QuantiseScene(const std::vector<const Image *> &pictures, bool full, int speed) {
  Palette palette;
  palette.first = full ? 0 : 1;
  const int colours = full ? 256 : 254;
  std::unique_ptr<liq_attr, LiqDeleter> attr(liq_attr_create());
  if (!attr) throw std::runtime_error("the quantiser cannot start");
  liq_set_max_colors(attr.get(), colours);
  liq_set_speed(attr.get(), std::clamp(speed, 1, 10));
  liq_set_min_posterization(attr.get(), 2);  // the movie keeps 6 bits
  std::unique_ptr<liq_histogram, LiqDeleter> histogram(liq_histogram_create(attr.get()));
  std::vector<uint8_t> rgba;
  for (const Image *picture : pictures) {
    const size_t pixels = static_cast<size_t>(picture->width) * picture->height;
    rgba.resize(pixels * 4);
    for (size_t i = 0; i < pixels; ++i) {
      rgba[4 * i] = picture->rgb[3 * i];
      rgba[4 * i + 1] = picture->rgb[3 * i + 1];
      rgba[4 * i + 2] = picture->rgb[3 * i + 2];
      rgba[4 * i + 3] = 255;
    }
    // The image refers to the pixels in rgba instead of copying them. It is destroyed at the end
    // of each pass, before the next picture resizes and overwrites that buffer.
    std::unique_ptr<liq_image, LiqDeleter> image(
        liq_image_create_rgba(attr.get(), rgba.data(), static_cast<int>(picture->width),
                              static_cast<int>(picture->height), 0));
    if (!image || liq_histogram_add_image(histogram.get(), attr.get(), image.get()) != LIQ_OK) {
      throw std::runtime_error("the quantiser refused a picture");
    }
  }
  liq_result *raw = nullptr;
  if (liq_histogram_quantize(histogram.get(), attr.get(), &raw) != LIQ_OK || raw == nullptr) {
    throw std::runtime_error("palette quantisation failed");
  }
  std::unique_ptr<liq_result, LiqDeleter> result(raw);
  // The palette belongs to `result`, so its entries must be read while that is still alive.
  const liq_palette *p = liq_get_palette(result.get());
  palette.count = std::min<uint32_t>(p->count, static_cast<uint32_t>(colours));
  for (uint32_t i = 0; i < palette.count; ++i) {
    palette.Set(palette.first + i, To6(p->entries[i].r), To6(p->entries[i].g),
                To6(p->entries[i].b));
  }
  if (palette.count == 0) {  // not reached for a real picture; keep one entry
    palette.count = 1;
    palette.Set(palette.first, 0, 0, 0);
  }
  return palette;
}

// Unusable entries get a colour so far outside 0 to 255 that they lose to any usable one, which
// spares Search a test per entry. 0xFFFF marks a slot not yet searched; it cannot be mistaken for
// an answer, as entries end at 255.
NearestEntry::NearestEntry(const Palette &palette) : table_(64 * 64 * 64) {
  for (int e = 0; e < 256; ++e) {
    const bool usable = palette.Usable(static_cast<unsigned>(e));
    red_[e] = usable ? palette.rgb8[3 * e] : 1e5f;
    green_[e] = usable ? palette.rgb8[3 * e + 1] : 1e5f;
    blue_[e] = usable ? palette.rgb8[3 * e + 2] : 1e5f;
  }
  for (std::atomic<uint16_t> &slot : table_) slot.store(0xFFFF, std::memory_order_relaxed);
}

uint8_t NearestEntry::Search(int r8, int g8, int b8) const {
  // Every distance, then the smallest (in eight lanes: loops without
  // branches that the compiler turns into vector code), then the first
  // entry at it.
  alignas(32) float distance[256];
  const float r = static_cast<float>(r8), g = static_cast<float>(g8), b = static_cast<float>(b8);
  for (int e = 0; e < 256; ++e) {
    const float dr = r - red_[e], dg = g - green_[e], db = b - blue_[e];
    distance[e] = kWeightR * dr * dr + kWeightG * dg * dg + kWeightB * db * db;
  }
  constexpr int kLanes = 8;
  float lane[kLanes];
  for (int k = 0; k < kLanes; ++k) lane[k] = distance[k];
  for (int e = kLanes; e < 256; e += kLanes) {
    for (int k = 0; k < kLanes; ++k) lane[k] = std::min(lane[k], distance[e + k]);
  }
  float least = lane[0];
  for (int k = 1; k < kLanes; ++k) least = std::min(least, lane[k]);
  // The scan needs no bound: `least` is an exact copy of one of the distances, so an equal one is
  // found. Among equal distances the lowest entry wins.
  int first = 0;
  while (distance[first] != least) ++first;
  return static_cast<uint8_t>(first);
}

// Looks up the colour cut to 6 bits per channel and searches only on the first request for a slot.
// The search uses the slot's widened colour, not the caller's, so the answer does not depend on
// which pixel asked first. Threads that meet at an empty slot each find and store the same entry,
// which is why relaxed order is enough.
uint8_t NearestEntry::operator()(int r, int g, int b) {
  r = std::clamp(r, 0, 255) >> 2;
  g = std::clamp(g, 0, 255) >> 2;
  b = std::clamp(b, 0, 255) >> 2;
  // The index packs three 6-bit values: (255, 128, 0) becomes 63, 32, 0 and so slot 63 * 4096 + 32
  // * 64 = 260096 of 262144.
  std::atomic<uint16_t> &slot = table_[(static_cast<size_t>(r) << 12) | (g << 6) | b];
  const uint16_t known = slot.load(std::memory_order_relaxed);
  if (known != 0xFFFF) return static_cast<uint8_t>(known);
  const uint8_t best = Search(Widen6(static_cast<uint8_t>(r)), Widen6(static_cast<uint8_t>(g)),
                              Widen6(static_cast<uint8_t>(b)));
  slot.store(best, std::memory_order_relaxed);
  return best;
}

// Starts following from this palette. Drift and variance summed for earlier colours must go, or
// they would be added to entries they were not measured on.
void PaletteFollower::Reset(const Palette &palette) {
  for (int e = 0; e < 256; ++e) {
    for (int k = 0; k < 3; ++k) {
      ideal_[e][k] = palette.rgb8[3 * static_cast<size_t>(e) + static_cast<size_t>(k)];
      drift_[e][k] = 0;
    }
    variance_[e] = 0;
  }
}

uint64_t MappedDistortion(const Image &picture, const std::vector<uint8_t> &mapped,
                          const Palette &palette, uint32_t threads) {
  return SumOverPicture(picture, mapped, palette, threads, [](const uint8_t *p, const uint8_t *c) {
    return static_cast<uint64_t>(ColourDistance(p[0], p[1], p[2], c[0], c[1], c[2]));
  });
}

// Moves each entry to the rounded mean of the pixels mapped to it, leaving `mapped` as it is.
// Entries without pixels keep their colour, and those outside the palette's range are not touched.
void FitEntries(const Image &picture, const std::vector<uint8_t> &mapped, Palette &palette) {
  std::vector<uint64_t> sums(256 * 4, 0);
  for (size_t i = 0; i < mapped.size(); ++i) {
    uint64_t *s = &sums[4 * mapped[i]];
    for (int k = 0; k < 3; ++k) s[k] += picture.rgb[3 * i + static_cast<size_t>(k)];
    ++s[3];
  }
  for (uint32_t e = palette.first; e < palette.first + palette.count && e < 256; ++e) {
    const uint64_t *s = &sums[4 * e];
    if (s[3] == 0) continue;
    uint8_t six[3];
    // Adding half the count rounds to nearest: a sum of 10 over 4 pixels gives (10 + 2) / 4 = 3.
    for (int k = 0; k < 3; ++k) six[k] = To6(static_cast<uint8_t>((s[k] + s[3] / 2) / s[3]));
    palette.Set(e, six[0], six[1], six[2]);
  }
}

namespace {
// The largest deviation (in 8-bit steps) of the pixels' changes from their
// mean change that still counts as one change of colour.
constexpr double kCoherent = 24;
}  // namespace

// Measures, per entry, how the pixels showing it changed from `before` to `picture`, and moves the
// entry once the summed change is clear and worth it. A first pass finds each entry's mean change,
// a second leaves out the pixels far from it. Drift not yet acted on stays for the next call.
// Mismatched sizes return the palette unchanged and leave the sums alone.
PaletteFollower::Result PaletteFollower::Follow(const Image &before, const Image &picture,
                                                const std::vector<uint8_t> &shown,
                                                const Palette &palette, double min_gain,
                                                uint32_t threads) {
  Result out;
  out.palette = palette;
  const size_t pixels = shown.size();
  if (picture.rgb.size() != pixels * 3 || before.rgb.size() != pixels * 3) return out;
  static constexpr int kWeight[3] = {kWeightR, kWeightG, kWeightB};
  constexpr double kWeights = kWeightR + kWeightG + kWeightB;
  // Per entry: pixels, the sums of their change and its weighted squares,
  // and the sums of their new colours (for the gain).
  struct Sums {
    uint64_t n = 0;
    int64_t d1[3] = {0, 0, 0};
    uint64_t d2 = 0;
    uint64_t s1[3] = {0, 0, 0};
    uint64_t s2 = 0;
    void Add(const uint8_t *was, const uint8_t *now) {
      ++n;
      for (int k = 0; k < 3; ++k) {
        const int d = now[k] - was[k];
        d1[k] += d;
        d2 += static_cast<uint64_t>(kWeight[k] * d * d);
        s1[k] += now[k];
        s2 += static_cast<uint64_t>(kWeight[k]) * now[k] * now[k];
      }
    }
    void Merge(const Sums &o) {
      n += o.n;
      d2 += o.d2;
      s2 += o.s2;
      for (int k = 0; k < 3; ++k) d1[k] += o.d1[k], s1[k] += o.s1[k];
    }
    double MeanChange(int k) const { return static_cast<double>(d1[k]) / static_cast<double>(n); }
    // Weighted variance of the change per pixel.
    double Spread() const {
      // Mean square minus squared mean: changes of 2 and 4 at weight 1 give 20 / 2 - 3 * 3 = 1.
      // Rounding could take it slightly below zero, hence the limit. It divides by n, so callers
      // skip entries without pixels.
      double v = static_cast<double>(d2) / static_cast<double>(n);
      for (int k = 0; k < 3; ++k) v -= kWeight[k] * MeanChange(k) * MeanChange(k);
      return std::max(v, 0.0);
    }
    // Weighted squared distance of the new colours from colour c.
    double Distortion(const double c[3]) const {
      // The sum of w * (x - c)^2 multiplied out, so any colour can be tried without visiting the
      // pixels again: 10 and 14 against 12 at weight 1 give 296 + 288 - 576 = 8.
      double d = static_cast<double>(s2);
      for (int k = 0; k < 3; ++k) {
        d += kWeight[k] *
             (static_cast<double>(n) * c[k] * c[k] - 2.0 * c[k] * static_cast<double>(s1[k]));
      }
      return d;
    }
  };
  // The sums are whole numbers: they come out the same on any threads.
  using Table = std::array<Sums, 256>;
  auto merge_into = [](Table &into) {
    return [&into](const Table &part) {
      for (size_t e = 0; e < 256; ++e) into[e].Merge(part[e]);
    };
  };
  const size_t width = picture.width;
  Table all{}, kept{};
  SumOnRows<Table>(
      picture.height, threads,
      [&](uint32_t from, uint32_t to, Table &part) {
        for (size_t i = from * width; i < to * width; ++i) {
          part[shown[i]].Add(&before.rgb[3 * i], &picture.rgb[3 * i]);
        }
      },
      merge_into(all));
  // A pixel counts when its change lies within four times the entry's
  // spread of changes (and at least a few steps) of the entry's mean change.
  double mean[256][3] = {};
  double reach[256] = {};
  for (int e = 0; e < 256; ++e) {
    if (all[e].n == 0) continue;
    for (int k = 0; k < 3; ++k) mean[e][k] = all[e].MeanChange(k);
    // Spread is a variance and is compared with squared distances, so the factor 4 means two
    // standard deviations. The floor equals six steps in every channel; without it, an entry whose
    // pixels changed almost alike would reject tiny differences.
    reach[e] = std::max(4.0 * all[e].Spread(), kWeights * 6 * 6);
  }
  SumOnRows<Table>(
      picture.height, threads,
      [&](uint32_t from, uint32_t to, Table &part) {
        for (size_t i = from * width; i < to * width; ++i) {
          const uint8_t e = shown[i];
          const uint8_t *was = &before.rgb[3 * i], *now = &picture.rgb[3 * i];
          double d = 0;
          for (int k = 0; k < 3; ++k) {
            const double x = now[k] - was[k] - mean[e][k];
            d += kWeight[k] * x * x;
          }
          if (d <= reach[e]) part[e].Add(was, now);
        }
      },
      merge_into(kept));
  for (uint32_t e = palette.first; e < palette.first + palette.count && e < 256; ++e) {
    const Sums &s = kept[e];
    if (s.n == 0) continue;
    // Only a change the pixels share is followed: where they change every
    // which way (noise, new content) the entry cannot follow them.
    if (s.Spread() > kWeights * kCoherent * kCoherent) continue;
    double size = 0;
    for (int k = 0; k < 3; ++k) {
      // A slow fade changes less per picture than a 6-bit entry can show, so the mean changes are
      // summed. At half a step per picture in every channel, the drift meets the two-step minimum
      // below after four pictures.
      drift_[e][k] += s.MeanChange(k);
      size += kWeight[k] * drift_[e][k] * drift_[e][k];
    }
    // Spread over n is the variance of the mean change; these add up along with the drift, and 16
    // times their sum is four standard errors squared.
    variance_[e] += s.Spread() / static_cast<double>(s.n);
    // Grain alone keeps the summed drift within four standard errors.
    if (size <= 16.0 * variance_[e] || size < kWeights * 2.0 * 2.0) continue;
    uint8_t six[3];
    double now[3], next[3], ideal[3];
    bool moves = false;
    for (int k = 0; k < 3; ++k) {
      ideal[k] = std::clamp(ideal_[e][k] + drift_[e][k], 0.0, 255.0);
      six[k] = To6(static_cast<uint8_t>(std::lround(ideal[k])));
      now[k] = palette.rgb8[3 * e + static_cast<uint32_t>(k)];
      next[k] = Widen6(six[k]);
      moves = moves || next[k] != now[k];
    }
    // An entry that would round to the same colour, or gain too little on the kept pixels, stays.
    // Its drift is not cleared, so the next picture tries again with more.
    if (!moves || s.Distortion(now) - s.Distortion(next) <= min_gain) continue;
    out.palette.Set(e, six[0], six[1], six[2]);
    out.changed[e] = true;
    ++out.changed_count;
    for (int k = 0; k < 3; ++k) {
      // The unrounded colour is kept, so the rounding to 6 bits does not pile up over many moves.
      ideal_[e][k] = ideal[k];
      drift_[e][k] = 0;
    }
    variance_[e] = 0;
  }
  return out;
}

// Gives each pixel its entry. A pixel whose source colour equals the previous picture's keeps its
// old index, even where `nearest` would now choose another, so still areas stay unchanged. The old
// indexes must therefore still mean the same colours: after a fresh palette, pass null for the
// previous picture.
void MapPicture(const Image &picture, const Palette &palette, NearestEntry &nearest, bool dither,
                const Image *previous_source, const std::vector<uint8_t> *previous,
                std::vector<uint8_t> &out, uint32_t threads) {
  static constexpr int kBayer[4][4] = {
      {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  const size_t pixels = static_cast<size_t>(picture.width) * picture.height;
  out.resize(pixels);
  // Without a previous picture of the same size, every pixel is looked up.
  const bool keep = previous_source != nullptr && previous != nullptr &&
                    previous->size() == pixels && previous_source->rgb.size() == pixels * 3;
  (void)palette;
  RunOnRows(picture.height, threads, [&](uint32_t from, uint32_t to) {
    for (uint32_t y = from; y < to; ++y) {
      for (uint32_t x = 0; x < picture.width; ++x) {
        const size_t i = static_cast<size_t>(y) * picture.width + x;
        const uint8_t *p = &picture.rgb[3 * i];
        if (keep && std::equal(p, p + 3, &previous_source->rgb[3 * i])) {
          out[i] = (*previous)[i];
          continue;
        }
        int r = p[0], g = p[1], b = p[2];
        if (dither) {
          // The offset depends only on the pixel's place, so rows can be mapped in any order, and
          // it is the same for all three channels, so grey stays grey. Sums outside 0 to 255, such
          // as 250 + 7, are clamped by the lookup.
          const int d = kBayer[y & 3][x & 3] - 8;  // -8 to 7, a small offset per place
          r += d, g += d, b += d;
        }
        out[i] = nearest(r, g, b);
      }
    }
  });
}

}  // namespace jexenc

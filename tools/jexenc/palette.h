// Scene palettes: quantisation of true-colour pictures to at most 254 (or
// 256) palette entries of 6-bit intensities, nearest-entry look-up and the
// mapping of pictures onto a palette.
#ifndef JEXENC_PALETTE_H
#define JEXENC_PALETTE_H

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "picture_input.h"
#include "row_threads.h"

namespace jexenc {

struct Palette {
  uint32_t first = 1;               // first entry the movie installs
  uint32_t count = 0;               // entries installed, first .. first + count - 1
  std::array<uint8_t, 768> rgb6{};  // 6-bit values, as the movie stores them
  std::array<uint8_t, 768> rgb8{};  // the same widened to 8 bits, as shown

  bool Usable(unsigned index) const { return index >= first && index < first + count; }
  void Set(unsigned index, uint8_t r6, uint8_t g6, uint8_t b6);
};

// Widens a 6-bit intensity to 8 bits as a host that shifts by 2 and fills
// the low bits would show it.
inline uint8_t Widen6(uint8_t v) {
  v &= 63;
  return static_cast<uint8_t>((v << 2) | (v >> 4));
}

// Weights of red, green and blue in every distortion the encoder measures
// (luma-leaning: green counts most, blue least).
constexpr int kWeightR = 5, kWeightG = 7, kWeightB = 4;

inline int ColourDistance(int r0, int g0, int b0, int r1, int g1, int b1) {
  return kWeightR * (r0 - r1) * (r0 - r1) + kWeightG * (g0 - g1) * (g0 - g1) +
         kWeightB * (b0 - b1) * (b0 - b1);
}

// A block distortion so small that dearer choices are not tried: about one
// step of 8-bit colour per channel and pixel.
constexpr uint32_t kCloseEnough = 64 * (kWeightR + kWeightG + kWeightB) * 2;

// A distortion close to the best a block can reach (its floor: with the
// palette, or in 15-bit colour).
inline uint32_t NearFloor(uint32_t floor) { return floor + floor / 8 + kCloseEnough; }

// The lambda of a rate and distortion choice, searched between 1e-3 and
// 1e7 by bisection: with `holds_above`, fits() holds for every lambda above
// some point (a limit on bytes) and the smallest such lambda is returned
// (1e-3 when all fit); otherwise fits() holds below some point (a limit on
// distortion) and the largest is returned (1e-3 when none fits).
template <typename Fits>
double SearchLambda(Fits fits, bool holds_above) {
  double lo = 1e-3, hi = 1e7;
  if (holds_above) {
    if (fits(lo)) return lo;
    for (int i = 0; i < 40 && hi / lo > 1.01; ++i) {
      const double mid = std::sqrt(lo * hi);
      (fits(mid) ? hi : lo) = mid;
    }
    return hi;
  }
  if (!fits(lo)) return lo;
  if (fits(hi)) return hi;
  for (int i = 0; i < 40 && hi / lo > 1.01; ++i) {
    const double mid = std::sqrt(lo * hi);
    (fits(mid) ? lo : hi) = mid;
  }
  return lo;
}

// Weighted distortion of a picture of `pixels` pixels at a PSNR of `db`
// (the same error in each of red, green and blue).
inline double DistortionAtPsnr(size_t pixels, double db) {
  return (kWeightR + kWeightG + kWeightB) * static_cast<double>(pixels) * 255.0 * 255.0 *
         std::pow(10.0, -db / 10.0);
}

// The threads the quantiser may use (where it can use more than one).
void SetQuantiserThreads(uint32_t threads);

// Quantises the pictures of a scene into one palette: entries 1 to 254, or
// 0 to 255 when `full`. `speed` 1 (slow, best) to 10 (fast).
Palette QuantiseScene(const std::vector<const Image *> &pictures, bool full, int speed);

// Nearest usable palette entry of a colour, through a table over 6-bit
// colours that fills as it is used (from any number of threads at once:
// every thread that fills a place writes the same entry).
class NearestEntry {
 public:
  explicit NearestEntry(const Palette &palette);
  uint8_t operator()(int r, int g, int b);

 private:
  uint8_t Search(int r8, int g8, int b8) const;

  // The entries' colours in planes (whole numbers in floats: every
  // distance is exact); entries that are not usable lie so far away that
  // they are never the nearest.
  alignas(32) float red_[256], green_[256], blue_[256];
  std::vector<std::atomic<uint16_t>> table_;  // 0xFFFF: not yet known
};

// Maps a picture onto the palette: the nearest entry of every pixel, or
// with `dither` an ordered dither that depends only on the pixel's place
// and colour, so still areas never flicker. Where `previous_source` (the
// last picture of the same scene) has the same colour as the pixel, the
// pixel keeps its index from `previous`. Rows are mapped on `threads`
// threads, to the same result.
void MapPicture(const Image &picture, const Palette &palette, NearestEntry &nearest, bool dither,
                const Image *previous_source, const std::vector<uint8_t> *previous,
                std::vector<uint8_t> &out, uint32_t threads = 1);

// The sum of error(pixel, colour) over a picture shown as `mapped` through
// `palette` (the picture's pixel and the entry's 8-bit colour, both red,
// green, blue), rows summed on `threads` threads.
template <class Error>
uint64_t SumOverPicture(const Image &picture, const std::vector<uint8_t> &mapped,
                        const Palette &palette, uint32_t threads, const Error &error) {
  uint64_t sum = 0;
  const size_t width = picture.width;
  SumOnRows<uint64_t>(
      picture.height, threads,
      [&](uint32_t from, uint32_t to, uint64_t &part) {
        for (size_t i = from * width; i < to * width; ++i) {
          part += error(&picture.rgb[3 * i], &palette.rgb8[3 * mapped[i]]);
        }
      },
      [&](uint64_t part) { sum += part; });
  return sum;
}

// Weighted distortion of a picture shown as `mapped` through `palette`.
uint64_t MappedDistortion(const Image &picture, const std::vector<uint8_t> &mapped,
                          const Palette &palette, uint32_t threads = 1);

// Sets every entry that `mapped` uses to the mean colour of the pixels of
// `picture` that use it (6-bit), keeping the others.
void FitEntries(const Image &picture, const std::vector<uint8_t> &mapped, Palette &palette);

// Palette entries that follow the colours of the pictures: every entry
// moves by how much the colours of the pixels that show it changed from
// the picture before to this one (pixels that changed far more than the
// others, which moved or are new, left out), so that the indices of areas
// that only changed colour (a fade, a cross-fade, a change of light) show
// the new colours without being coded again. Small changes add up from
// picture to picture; an entry moves when their sum stands out from grain
// (four standard errors) and moving it lowers the distortion of the pixels
// that show it by more than `min_gain` (weighted like every distortion).
class PaletteFollower {
 public:
  // A fresh palette: nothing has drifted yet.
  void Reset(const Palette &palette);
  struct Result {
    Palette palette;
    std::array<bool, 256> changed{};
    uint32_t changed_count = 0;
  };
  // `shown` the indices shown with `palette` (coded from `before`);
  // `picture` the new picture. Remembers the drift it does not act on.
  // Rows are summed on `threads` threads, to the same result.
  Result Follow(const Image &before, const Image &picture, const std::vector<uint8_t> &shown,
                const Palette &palette, double min_gain, uint32_t threads = 1);

 private:
  double ideal_[256][3] = {};  // where each entry would be, unrounded
  double drift_[256][3] = {};  // drift not yet acted on
  double variance_[256] = {};  // of that drift's estimate, weighted
};

}  // namespace jexenc

#endif  // JEXENC_PALETTE_H

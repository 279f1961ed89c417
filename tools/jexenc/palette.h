// Scene palettes: quantisation of true-colour pictures to at most 254 (or
// 256) palette entries of 6-bit intensities, nearest-entry look-up and the
// mapping of pictures onto a palette.
#ifndef JEXENC_PALETTE_H
#define JEXENC_PALETTE_H

#include <array>
#include <cstdint>
#include <vector>

#include "picture_input.h"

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

// Quantises the pictures of a scene into one palette: entries 1 to 254, or
// 0 to 255 when `full`. `speed` 1 (slow, best) to 10 (fast).
Palette QuantiseScene(const std::vector<const Image *> &pictures, bool full, int speed);

// Nearest usable palette entry of a colour, through a table over 6-bit
// colours that fills as it is used.
class NearestEntry {
 public:
  explicit NearestEntry(const Palette &palette);
  uint8_t operator()(int r, int g, int b);

 private:
  const Palette &palette_;
  std::vector<uint16_t> table_;  // 0xFFFF: not yet known
};

// Maps a picture onto the palette: the nearest entry of every pixel, or
// with `dither` an ordered dither that depends only on the pixel's place
// and colour, so still areas never flicker. Where `previous_source` (the
// last picture of the same scene) has the same colour as the pixel, the
// pixel keeps its index from `previous`.
void MapPicture(const Image &picture, const Palette &palette, NearestEntry &nearest, bool dither,
                const Image *previous_source, const std::vector<uint8_t> *previous,
                std::vector<uint8_t> &out);

}  // namespace jexenc

#endif  // JEXENC_PALETTE_H

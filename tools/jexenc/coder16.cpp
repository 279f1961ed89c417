/*
 * Codes true-colour pictures as 8 x 8 blocks in 15-bit colours, keeping the two buffers that its
 * block copies read from. Code swaps the buffers after the first picture, lets Gather list the
 * choices of every block on several threads, finds a lambda that meets the target, then places the
 * blocks in order and writes them into the current buffer. The colours are held twice, as 15-bit
 * words in buffer_ for copying and as 8-bit channels in wide_ for measuring, and the two must
 * change together. Gathering has to end before the first block is placed, because its copies are
 * judged on the buffers as they stood.
 */
#include "coder16.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "palette.h"
#include "row_threads.h"

namespace jexenc {

using jex::encoder::BlockKind;

namespace {

// Repeating the top three bits at the bottom makes the range reach both ends: 31 gives 248 + 7 =
// 255, 16 gives 128 + 4 = 132, and 0 stays 0.
inline uint8_t Widen5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }

// Red lands in bits 10 to 14, green in 5 to 9, blue in 0 to 4. Channels are rounded, not cut: 128
// * 31 / 255 = 15.6 gives 16. Bit 15 is left clear, and Gather relies on that to use it as a
// pattern flag.
inline uint16_t To555(float r, float g, float b) {
  auto q = [](float v) {
    const int i = static_cast<int>(std::lround(v * 31.0f / 255.0f));
    return static_cast<uint16_t>(std::clamp(i, 0, 31));
  };
  return static_cast<uint16_t>((q(r) << 10) | (q(g) << 5) | q(b));
}

// Vectors of encodings 2 and 3 (negated), by motion byte.
int AheadDx(int b) { return b < 56 ? 8 + b % 7 : -14 + (b - 56) % 29; }
// Either dx or dy is at least 8, so the block at the vector never overlaps the one being coded.
// Bytes 0 to 55 give dx 8 to 14 with dy 0 to 7; from 56 on dx runs from -14 to 14 with dy from 8,
// so 255 gives (11, 14). Added to a position, they reach blocks later in row order; subtracted,
// earlier ones.
int AheadDy(int b) { return b < 56 ? b / 7 : 8 + (b - 56) / 29; }

// The low byte goes first whatever the host's own order, so bit 15 of a word is bit 7 of its
// second byte.
inline void PutWord(uint8_t *d, uint16_t w) {
  d[0] = static_cast<uint8_t>(w);
  d[1] = static_cast<uint8_t>(w >> 8);
}

}  // namespace

// Zeros in buffer_ and wide_ agree, as black widens to 0, but no block counts as known until Code
// has written it; until then Readable refuses every copy.
Coder16::Coder16(uint32_t width, uint32_t height, int effort)
    : width_(width), height_(height), bw_(width / 8), bh_(height / 8), effort_(effort) {
  for (int i = 0; i < 2; ++i) {
    buffer_[i].assign(static_cast<size_t>(width) * height, 0);
    wide_[i].assign(static_cast<size_t>(width) * height * 3, 0);
    valid_[i].assign(static_cast<size_t>(bw_) * bh_, 0);
  }
  choices_.Resize(bw_, bh_);
}

// The first picture has no known blocks to leave unchanged, so its floor is the one with a colour
// for every block.
size_t Coder16::FloorBytes() const {
  if (first_) return MinimumBytes();
  // Every block unchanged: a map nibble each and the motion offset.
  const size_t blocks = static_cast<size_t>(bw_) * bh_;
  return 4 + (blocks + 1) / 2 + 4 + 14 + 2;
}

// Counts two data bytes per block, the size of one solid colour, which Gather adds for every
// block. For 4800 blocks that is 4 + 2400 + 4 + 14 + 2 + 9600 = 12024.
size_t Coder16::MinimumBytes() const {
  const size_t blocks = static_cast<size_t>(bw_) * bh_;
  return 4 + blocks / 2 + 4 + 14 + 2 + 2 * blocks;
}

std::vector<uint8_t> Coder16::shown_bytes() const {
  const std::vector<uint16_t> &b = buffer_[current_];
  std::vector<uint8_t> out(b.size() * 2);
  for (size_t i = 0; i < b.size(); ++i) PutWord(&out[2 * i], b[i]);
  return out;
}

// The error is summed over all three channels and compared with a peak of 255 in each. When every
// channel is off by 1 the ratio is 65025, about 48.1 dB. A sum of zero returns early, since the
// division below could not take it.
double Coder16::Psnr(const Image &source) const {
  const std::vector<uint16_t> &b = buffer_[current_];
  uint64_t sum = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    const int rgb[3] = {Widen5((b[i] >> 10) & 31), Widen5((b[i] >> 5) & 31), Widen5(b[i] & 31)};
    for (int c = 0; c < 3; ++c) {
      const int e = source.rgb[3 * i + c] - rgb[c];
      sum += static_cast<uint64_t>(e * e);
    }
  }
  if (sum == 0) return 99.0;
  return 10.0 *
         std::log10(255.0 * 255.0 * 3.0 * static_cast<double>(b.size()) / static_cast<double>(sum));
}

// The limit is tested between rows, so a result of give_up or more may be a partial sum and says
// only that the block is no better. A result below give_up covers all 64 pixels, so callers may
// store it as the true distortion. The position must have passed Readable.
uint32_t Coder16::BlockDistortion(int buffer, int sx, int sy, const BlockSource &src,
                                  uint32_t give_up) const {
  uint32_t d = 0;
  for (int r = 0; r < 8 && d < give_up; ++r) {
    const uint8_t *w = &wide_[buffer][3 * (static_cast<size_t>(sy + r) * width_ + sx)];
    for (int k = 0; k < 8; ++k, w += 3) {
      const int *s = src.px[r * 8 + k];
      d += static_cast<uint32_t>(ColourDistance(s[0], s[1], s[2], w[0], w[1], w[2]));
    }
  }
  return d;
}

// An unaligned block touches up to four blocks of the grid, and all of them must be known. With sx
// = 5 columns 0 and 1 are tested, with sx = 8 just column 1. The bounds test comes first because
// the divisions and the index below need positions inside the picture.
bool Coder16::Readable(int buffer, int sx, int sy) const {
  if (sx < 0 || sy < 0 || sx + 8 > static_cast<int>(width_) || sy + 8 > static_cast<int>(height_)) {
    return false;
  }
  for (int by = sy / 8; by <= (sy + 7) / 8; ++by) {
    for (int bx = sx / 8; bx <= (sx + 7) / 8; ++bx) {
      if (!valid_[buffer][static_cast<size_t>(by) * bw_ + bx]) return false;
    }
  }
  return true;
}

namespace {

// The means of a block's groups of gh x gw pixels, groups row by row, and
// their luma.
void GroupMeans(const int (&px)[64][3], int gh, int gw, float (&mean)[64][3], float (&luma)[64]) {
  int g = 0;
  for (int r = 0; r < 8; r += gh) {
    for (int col = 0; col < 8; col += gw, ++g) {
      float s[3] = {0, 0, 0};
      for (int i = 0; i < gh; ++i) {
        for (int j = 0; j < gw; ++j) {
          const int *p = px[(r + i) * 8 + col + j];
          for (int q = 0; q < 3; ++q) s[q] += static_cast<float>(p[q]);
        }
      }
      for (int q = 0; q < 3; ++q) mean[g][q] = s[q] / static_cast<float>(gh * gw);
      // The weights add up to 8, so luma runs from 0 to 2040; fit_region divides by 8 when it
      // turns a luma back into a grey.
      luma[g] = 2 * mean[g][0] + 5 * mean[g][1] + mean[g][2];
    }
  }
}

// Numbers the four group sizes from 0 to 3 as an index into the stored means: 1 x 1 is 0, 1 x 2 is
// 1, 2 x 1 is 2 and 2 x 2 is 3.
constexpr int GroupShape(int gh, int gw) { return (gh - 1) * 2 + (gw - 1); }

}  // namespace

// Without means just the pixels are filled, which is enough for BlockDistortion; the means and
// lumas in src then still belong to an earlier block and must not be used for fitting.
void Coder16::Load(uint32_t bx, uint32_t by, const Image &source, BlockSource &src,
                   bool means) const {
  const size_t px = bx * 8, py = by * 8;
  for (size_t r = 0; r < 8; ++r) {
    const uint8_t *p = &source.rgb[3 * ((py + r) * width_ + px)];
    for (int c = 0; c < 8; ++c) {
      for (int k = 0; k < 3; ++k) src.px[r * 8 + c][k] = p[3 * c + k];
    }
  }
  if (!means) return;
  for (int gh = 1; gh <= 2; ++gh) {
    for (int gw = 1; gw <= 2; ++gw) {
      const int shape = GroupShape(gh, gw);
      GroupMeans(src.px, gh, gw, src.mean[shape], src.luma[shape]);
    }
  }
}

// Appends to a list that already holds the row's earlier blocks, so the work here starts at the
// old end of out. It runs on several threads at once and must go on reading the buffers without
// writing them.
void Coder16::Gather(uint32_t bx, uint32_t by, const BlockSource &src,
                     std::vector<Candidate> &out) const {
  const int px = static_cast<int>(bx * 8), py = static_cast<int>(by * 8);
  const auto &in = src.px;
  auto distortion = [&](const uint16_t *pixels) {
    uint32_t d = 0;
    for (int p = 0; p < 64; ++p) {
      const uint16_t w = pixels[p];
      d +=
          static_cast<uint32_t>(ColourDistance(in[p][0], in[p][1], in[p][2], Widen5((w >> 10) & 31),
                                               Widen5((w >> 5) & 31), Widen5(w & 31)));
    }
    return d;
  };
  const size_t start = out.size();
  // One candidate is refilled for every choice and copied into out, so whatever a step does not
  // set carries over from the step before. Each step must therefore set the kind, the byte count
  // and all the data bytes it counts.
  Candidate c{};
  auto copy = [&](int buffer, int sx, int sy, BlockKind kind, int motion, int main, int dx,
                  int dy) {
    c.kind = kind;
    c.motion = static_cast<int16_t>(motion);
    c.main_bytes = static_cast<uint8_t>(main);
    c.data[0] = static_cast<uint8_t>(static_cast<int8_t>(dx));
    c.data[1] = static_cast<uint8_t>(static_cast<int8_t>(dy));
    for (int r = 0; r < 8; ++r) {
      std::memcpy(&c.pixels[r * 8], &buffer_[buffer][static_cast<size_t>(sy + r) * width_ + sx],
                  16);
    }
    c.distortion = distortion(c.pixels);
    out.push_back(c);
  };
  const int cur = current_, oth = current_ ^ 1;
  // After the swap in Code the current buffer holds the picture before the previous one, so an
  // unchanged block shows what was there two pictures ago, while the other buffer holds the
  // previous picture.
  if (Readable(cur, px, py)) copy(cur, px, py, BlockKind::kUnchanged, -1, 0, 0, 0);
  if (Readable(oth, px, py)) {
    copy(oth, px, py, BlockKind::kCopyOther, -1, 0, 0, 0);
    // Motion in the previous picture: a small search by distortion.
    const int reach = effort_ >= 5 ? 8 : 3;
    // Starting from the distortion of the unmoved copy means a vector is taken just when it is
    // strictly better, and lets BlockDistortion give up early on the rest.
    uint32_t best = out.back().distortion;
    int bdx = 0, bdy = 0;
    for (int dy = -reach; dy <= reach; ++dy) {
      for (int dx = -reach; dx <= reach; ++dx) {
        if ((dx | dy) == 0 || !Readable(oth, px + dx, py + dy)) continue;
        const uint32_t d = BlockDistortion(oth, px + dx, py + dy, src, best);
        if (d < best) best = d, bdx = dx, bdy = dy;
      }
    }
    if ((bdx | bdy) != 0) {
      // The one-byte form has four bits for each direction and so holds -8 to 7: (dx, dy) = (-3,
      // 2) gives 10 * 16 + 5 = 165. A step of +8, possible with the wider reach, does not fit and
      // takes two signed bytes in the main data.
      if (bdx >= -8 && bdx <= 7 && bdy >= -8 && bdy <= 7) {
        copy(oth, px + bdx, py + bdy, BlockKind::kMotionNear, (bdy + 8) * 16 + (bdx + 8), 0, 0, 0);
      } else {
        copy(oth, px + bdx, py + bdy, BlockKind::kMotionFar, -1, 2, bdx, bdy);
      }
    }
  }
  // Encoding 2: the current buffer where this record has not yet written.
  if (effort_ >= 6) {
    // These vectors lead to blocks that come later in the coding order. What the buffer holds
    // there now is thus still there when this block is placed, whatever its neighbours choose, and
    // the search can run before any choice is made.
    uint32_t best = std::numeric_limits<uint32_t>::max();
    int best_b = -1;
    for (int b = 0; b < 256; ++b) {
      const int sx = px + AheadDx(b), sy = py + AheadDy(b);
      if (!Readable(cur, sx, sy)) continue;
      const uint32_t d = BlockDistortion(cur, sx, sy, src, best);
      if (d < best) best = d, best_b = b;
    }
    if (best_b >= 0) {
      copy(cur, px + AheadDx(best_b), py + AheadDy(best_b), BlockKind::kMotionAhead, best_b, 0, 0,
           0);
    }
  }
  // Patterns.
  auto mean = [&](int r0, int c0, int rows, int cols) {
    float s[3] = {0, 0, 0};
    for (int r = r0; r < r0 + rows; ++r) {
      for (int k = c0; k < c0 + cols; ++k) {
        for (int i = 0; i < 3; ++i) s[i] += static_cast<float>(in[r * 8 + k][i]);
      }
    }
    const float n = static_cast<float>(rows * cols);
    return To555(s[0] / n, s[1] / n, s[2] / n);
  };
  auto finish = [&]() {
    c.distortion = distortion(c.pixels);
    out.push_back(c);
  };
  // Clears the motion byte left by the copies above; Code would write one for any candidate whose
  // motion is not negative.
  c.motion = -1;
  c.kind = BlockKind::kSolid;
  c.main_bytes = 2;
  {
    const uint16_t w = mean(0, 0, 8, 8);
    PutWord(c.data, w);
    std::fill(c.pixels, c.pixels + 64, w);
    finish();
  }
  c.kind = BlockKind::kQuadrants;
  c.main_bytes = 8;
  {
    // Row and column of each quadrant, going across first: top right comes second. The quadrant
    // patterns further down use kQuadrant, which goes down first.
    const int origin[4][2] = {{0, 0}, {0, 4}, {4, 0}, {4, 4}};
    for (int q = 0; q < 4; ++q) {
      const uint16_t w = mean(origin[q][0], origin[q][1], 4, 4);
      PutWord(&c.data[2 * q], w);
      for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < 4; ++k) c.pixels[(origin[q][0] + r) * 8 + origin[q][1] + k] = w;
      }
    }
    finish();
  }
  c.kind = BlockKind::kCells;
  c.main_bytes = 32;
  for (int i = 0; i < 16; ++i) {
    const int r = (i / 4) * 2, k = (i % 4) * 2;
    const uint16_t w = mean(r, k, 2, 2);
    PutWord(&c.data[2 * i], w);
    c.pixels[r * 8 + k] = c.pixels[r * 8 + k + 1] = c.pixels[(r + 1) * 8 + k] =
        c.pixels[(r + 1) * 8 + k + 1] = w;
  }
  finish();
  c.kind = BlockKind::kRaw;
  c.main_bytes = 128;
  for (int p = 0; p < 64; ++p) {
    const uint16_t w = To555(static_cast<float>(in[p][0]), static_cast<float>(in[p][1]),
                             static_cast<float>(in[p][2]));
    PutWord(&c.data[2 * p], w);
    c.pixels[p] = w;
  }
  finish();
  // Raw pixels show the block as well as 15-bit colours can (its floor):
  // patterns of some size are not fitted when a choice of fewer bytes
  // already comes near the floor (they could gain little over it, at more
  // bytes), or is worth more than the floor at those bytes at the lambda
  // the picture is expected to be coded with.
  const uint32_t floor = out.back().distortion;
  // Looks at the choices gathered so far, so the order of the attempts matters. With a
  // prune_lambda_ of 10, a 2-byte choice rules out a 12-byte pattern when its distortion is within
  // 10 * 8 * 10 = 800 of the floor. At 0 that second test passes just at the floor itself. A
  // restriction to one kind turns the pruning off, so that the wanted kind is tried.
  auto settled = [&](int bytes) {
    if (only_ >= 0) return false;
    for (size_t i = start; i < out.size(); ++i) {
      const int b = out[i].bytes();
      if (b >= bytes) continue;
      if (out[i].distortion <= NearFloor(floor) ||
          out[i].distortion <= floor + prune_lambda_ * 8.0 * (bytes - b)) {
        return true;
      }
    }
    return false;
  };
  // k colours over the groups of gh x gw pixels that tile the region of
  // rows x cols pixels at (r0, c0), groups row by row; writes the colours,
  // the label of every group and the pixels of the region.
  auto fit_region = [&](int r0, int c0, int rows, int cols, int gh, int gw, int k,
                        uint16_t colours[4], uint8_t labels[64]) {
    int origin[64][2];
    int groups = 0;
    for (int r = r0; r < r0 + rows; r += gh) {
      for (int col = c0; col < c0 + cols; col += gw)
        origin[groups][0] = r, origin[groups++][1] = col;
    }
    // The groups' mean colours, channel by channel (so that the searches
    // for the nearest centre run on every group at once).
    float m[3][64];
    float lum[64];
    float lo = 1e9f, hi = -1e9f;
    const int shape = GroupShape(gh, gw), per_row = 8 / gw;
    for (int g = 0; g < groups; ++g) {
      // The stored means are numbered over the whole block, the groups here over the region. For
      // single pixels in the quadrant at (4, 4) group 0 is entry 4 * 8 + 4 = 36; for cells, the
      // one at row 2, column 4 is entry 1 * 4 + 2 = 6.
      const int at = origin[g][0] / gh * per_row + origin[g][1] / gw;
      for (int q = 0; q < 3; ++q) m[q][g] = src.mean[shape][at][q];
      lum[g] = src.luma[shape][at];
      lo = std::min(lo, lum[g]);
      hi = std::max(hi, lum[g]);
    }
    // The nearest of the k colours to every group (the first on a tie).
    float error[64];
    uint8_t nearest[64];
    auto assign = [&](const float(&to)[4][3]) {
      for (int g = 0; g < groups; ++g) error[g] = std::numeric_limits<float>::max(), nearest[g] = 0;
      for (int j = 0; j < k; ++j) {
        const float cr = to[j][0], cg = to[j][1], cb = to[j][2];
        for (int g = 0; g < groups; ++g) {
          const float dr = m[0][g] - cr, dg = m[1][g] - cg, db = m[2][g] - cb;
          const float e = kWeightR * dr * dr + kWeightG * dg * dg + kWeightB * db * db;
          const bool closer = e < error[g];
          error[g] = closer ? e : error[g];
          nearest[g] = closer ? static_cast<uint8_t>(j) : nearest[g];
        }
      }
    };
    // Seeds: the means of k equal bands of luma.
    float centre[4][3];
    uint8_t member[64];
    {
      // The small addition keeps the division below defined for a flat region, whose groups then
      // all fall into band 0. With lumas from 400 to 800 and k = 4 a band is about 100 wide, and a
      // luma of 650 falls into band 2.
      const float band = (hi - lo) / static_cast<float>(k) + 1e-3f;
      float s[4][3] = {};
      int n[4] = {};
      for (int g = 0; g < groups; ++g) {
        const int j = std::min(k - 1, static_cast<int>((lum[g] - lo) / band));
        member[g] = static_cast<uint8_t>(j);
        for (int q = 0; q < 3; ++q) s[j][q] += m[q][g];
        ++n[j];
      }
      for (int j = 0; j < k; ++j) {
        // A band without groups has no mean, so it starts as the grey at its middle and may still
        // win groups in a later round.
        const float grey = (lo + (static_cast<float>(j) + 0.5f) * band) / 8.0f;
        for (int q = 0; q < 3; ++q)
          centre[j][q] = n[j] > 0 ? s[j][q] / static_cast<float>(n[j]) : grey;
      }
    }
    // Three rounds of k-means; a round that moves no group leaves the
    // centres as they are, and so would every round after it.
    for (int it = 0; it < 3; ++it) {
      assign(centre);
      float s[4][3] = {};
      int n[4] = {};
      bool moved = false;
      for (int g = 0; g < groups; ++g) {
        const int best = nearest[g];
        moved |= best != member[g];
        member[g] = static_cast<uint8_t>(best);
        for (int q = 0; q < 3; ++q) s[best][q] += m[q][g];
        ++n[best];
      }
      if (!moved) break;
      for (int j = 0; j < k; ++j) {
        // A colour that lost all its groups keeps its old centre, as there is nothing to average.
        if (n[j] == 0) continue;
        for (int q = 0; q < 3; ++q) centre[j][q] = s[j][q] / static_cast<float>(n[j]);
      }
    }
    float wide[4][3];
    for (int j = 0; j < k; ++j) {
      const uint16_t w = colours[j] = To555(centre[j][0], centre[j][1], centre[j][2]);
      wide[j][0] = Widen5((w >> 10) & 31);
      wide[j][1] = Widen5((w >> 5) & 31);
      wide[j][2] = Widen5(w & 31);
    }
    // Rounding to 15 bits moves the centres, so the nearest one can change. The labels are taken
    // against the colours as they will be shown, which keeps pixels, labels and distortion in
    // agreement. If two centres round to the same word, the lower index gets the groups.
    assign(wide);
    for (int g = 0; g < groups; ++g) {
      const int best = nearest[g];
      labels[g] = static_cast<uint8_t>(best);
      for (int i = 0; i < gh; ++i) {
        for (int j = 0; j < gw; ++j)
          c.pixels[(origin[g][0] + i) * 8 + origin[g][1] + j] = colours[best];
      }
    }
  };
  auto fit = [&](int k, bool cells, uint16_t colours[4], uint8_t labels[64]) {
    fit_region(0, 0, 8, 8, cells ? 2 : 1, cells ? 2 : 1, k, colours, labels);
  };
  uint16_t colours[4];
  uint8_t labels[64];
  // n one-bit labels from group g0 on, the first in the lowest bit.
  auto bits = [&](int g0, int n) {
    unsigned v = 0;
    // Labels 1, 0, 1, 1, 0, 0, 0, 0 give 1 + 4 + 8 = 13.
    for (int i = 0; i < n; ++i) v |= static_cast<unsigned>(labels[g0 + i]) << i;
    return static_cast<uint8_t>(v);
  };
  // 7, pixels: A without the flag.
  if (!settled(12)) {
    c.kind = BlockKind::kTwoColourPixels;
    c.main_bytes = 12;
    fit(2, false, colours, labels);
    PutWord(c.data, colours[0]);
    PutWord(c.data + 2, colours[1]);
    for (int r = 0; r < 8; ++r) c.data[4 + r] = bits(r * 8, 8);
    finish();
  }
  // 7, cells: A flagged.
  if (!settled(6)) {
    c.kind = BlockKind::kTwoColourCells;
    c.main_bytes = 6;
    fit(2, true, colours, labels);
    // The flag goes into the data word alone; the pixels were filled from the plain colour, so the
    // distortion is not touched by it.
    PutWord(c.data, static_cast<uint16_t>(colours[0] | 0x8000));
    PutWord(c.data + 2, colours[1]);
    for (int h = 0; h < 2; ++h) c.data[4 + h] = bits(h * 8, 8);
    finish();
  }
  auto fields = [&](int g0) {
    // Four two-bit labels, the first in the lowest bits: 1, 2, 0, 3 give 1 + 8 + 0 + 192 = 201.
    return static_cast<uint8_t>(labels[g0] | (labels[g0 + 1] << 2) | (labels[g0 + 2] << 4) |
                                (labels[g0 + 3] << 6));
  };
  // 9, cells: c2 flagged.
  if (!settled(12)) {
    c.kind = BlockKind::kFourColourCells;
    c.main_bytes = 12;
    fit(4, true, colours, labels);
    PutWord(c.data, colours[0]);
    PutWord(c.data + 2, colours[1]);
    PutWord(c.data + 4, static_cast<uint16_t>(colours[2] | 0x8000));
    PutWord(c.data + 6, colours[3]);
    for (int r = 0; r < 4; ++r) c.data[8 + r] = fields(r * 4);
    finish();
  }
  if (effort_ >= 2 && !settled(24)) {
    // 9, pixels: no flags.
    c.kind = BlockKind::kFourColourPixels;
    c.main_bytes = 24;
    fit(4, false, colours, labels);
    for (int j = 0; j < 4; ++j) PutWord(c.data + 2 * j, colours[j]);
    for (int r = 0; r < 8; ++r) {
      c.data[8 + 2 * r] = fields(r * 8);
      c.data[9 + 2 * r] = fields(r * 8 + 4);
    }
    finish();
  }
  // Row and column of each quadrant in the order its data is stored, going down first: top left,
  // bottom left, top right, bottom right.
  constexpr int kQuadrant[4][2] = {{0, 0}, {4, 0}, {0, 4}, {4, 4}};
  // One test with the smallest size covers the 24-byte pattern too: the allowance grows with the
  // bytes, so a choice that settles 16 also settles 24.
  if (effort_ >= 1 && !settled(16)) {
    // 9, pairs of pixels: c0 flagged; pairs of rows: c0 and c2 flagged.
    c.kind = BlockKind::kFourColourWide;
    c.main_bytes = 16;
    fit_region(0, 0, 8, 8, 1, 2, 4, colours, labels);
    for (int j = 0; j < 4; ++j) PutWord(c.data + 2 * j, colours[j]);
    c.data[1] |= 0x80;
    for (int r = 0; r < 8; ++r) c.data[8 + r] = fields(r * 4);
    finish();
    c.kind = BlockKind::kFourColourTall;
    c.main_bytes = 16;
    fit_region(0, 0, 8, 8, 2, 1, 4, colours, labels);
    for (int j = 0; j < 4; ++j) PutWord(c.data + 2 * j, colours[j]);
    // Byte 1 is the high byte of c0 and byte 5 that of c2, so 0x80 sets bit 15 of the word.
    c.data[1] |= 0x80;
    c.data[5] |= 0x80;
    for (int k = 0; k < 4; ++k) {
      c.data[8 + 2 * k] = fields(k * 8);
      c.data[9 + 2 * k] = fields(k * 8 + 4);
    }
    finish();
    // 8, two colours per quadrant: no flag.
    c.kind = BlockKind::kTwoColourQuadrants;
    c.main_bytes = 24;
    for (int q = 0; q < 4; ++q) {
      // Labels are numbered within the region, so they start again at 0 for every quadrant and are
      // packed before the next fit overwrites them.
      fit_region(kQuadrant[q][0], kQuadrant[q][1], 4, 4, 1, 1, 2, colours, labels);
      uint8_t *d = c.data + 6 * q;
      PutWord(d, colours[0]);
      PutWord(d + 2, colours[1]);
      d[4] = bits(0, 8);
      d[5] = bits(8, 8);
    }
    finish();
    // 8, left and right halves: the left half's A flagged.
    c.kind = BlockKind::kTwoColourSides;
    c.main_bytes = 16;
    for (int h = 0; h < 2; ++h) {
      fit_region(0, 4 * h, 8, 4, 1, 1, 2, colours, labels);
      uint8_t *d = c.data + 8 * h;
      PutWord(d, static_cast<uint16_t>(colours[0] | (h == 0 ? 0x8000 : 0)));
      PutWord(d + 2, colours[1]);
      for (int k = 0; k < 4; ++k) d[4 + k] = bits(k * 8, 8);
    }
    finish();
    // 8, top and bottom halves: both A flagged.
    c.kind = BlockKind::kTwoColourLevels;
    c.main_bytes = 16;
    for (int h = 0; h < 2; ++h) {
      fit_region(4 * h, 0, 4, 8, 1, 1, 2, colours, labels);
      uint8_t *d = c.data + 8 * h;
      PutWord(d, static_cast<uint16_t>(colours[0] | 0x8000));
      PutWord(d + 2, colours[1]);
      for (int r = 0; r < 4; ++r) d[4 + r] = bits(r * 8, 8);
    }
    finish();
  }
  // Tested at 32 bytes, the smallest size in this group, which also covers the 48-byte pattern
  // tried first.
  if (effort_ >= 2 && !settled(32)) {
    // 10, four colours per quadrant: no flag.
    c.kind = BlockKind::kFourColourQuadrants;
    c.main_bytes = 48;
    for (int q = 0; q < 4; ++q) {
      fit_region(kQuadrant[q][0], kQuadrant[q][1], 4, 4, 1, 1, 4, colours, labels);
      uint8_t *d = c.data + 12 * q;
      for (int j = 0; j < 4; ++j) PutWord(d + 2 * j, colours[j]);
      for (int r = 0; r < 4; ++r) d[8 + r] = fields(r * 4);
    }
    finish();
    // 10, left and right halves: the left half's c0 flagged.
    c.kind = BlockKind::kFourColourSides;
    c.main_bytes = 32;
    for (int h = 0; h < 2; ++h) {
      fit_region(0, 4 * h, 8, 4, 1, 1, 4, colours, labels);
      uint8_t *d = c.data + 16 * h;
      for (int j = 0; j < 4; ++j) PutWord(d + 2 * j, colours[j]);
      if (h == 0) d[1] |= 0x80;
      for (int r = 0; r < 8; ++r) d[8 + r] = fields(r * 4);
    }
    finish();
    // 10, top and bottom halves: both c0 flagged.
    c.kind = BlockKind::kFourColourLevels;
    c.main_bytes = 32;
    for (int h = 0; h < 2; ++h) {
      fit_region(4 * h, 0, 4, 8, 1, 1, 4, colours, labels);
      uint8_t *d = c.data + 16 * h;
      for (int j = 0; j < 4; ++j) PutWord(d + 2 * j, colours[j]);
      d[1] |= 0x80;
      for (int r = 0; r < 4; ++r) {
        d[8 + 2 * r] = fields(r * 8);
        d[9 + 2 * r] = fields(r * 8 + 4);
      }
    }
    finish();
  }
  if (only_ >= 0) {
    const auto wanted = [&](const Candidate &x) { return static_cast<int>(x.kind) == only_; };
    const bool any =
        std::any_of(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), wanted);
    out.erase(std::remove_if(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
                             [&](const Candidate &x) {
                               // Where the wanted kind was not possible, for instance a copy from
                               // a buffer not yet known, the solid colour remains, so the block
                               // still has a choice.
                               return any ? !wanted(x) : x.kind != BlockKind::kSolid;
                             }),
              out.end());
  }
  // Puts the fewest bytes first and, among equal sizes, the lowest distortion first. Sorting
  // starts at this block's own entries, leaving the row's earlier blocks in place.
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
            [&](const Candidate &a, const Candidate &b) {
              return a.bytes() != b.bytes() ? a.bytes() < b.bytes() : a.distortion < b.distortion;
            });
  KeepWorthwhile(out, start, [](const Candidate &c) { return c.bytes(); });
}

// A positive lambda takes precedence, then target_distortion, then target_bytes. Whichever set it,
// lambda is raised by half at a time while the record is larger than max_bytes. The buffers are
// overwritten as blocks are placed, so calls must follow the order in which the pictures are
// shown.
CodedFrame16 Coder16::Code(const Image &source, size_t target_bytes, double lambda,
                           size_t max_bytes, double target_distortion) {
  CodedFrame16 frame;
  frame.swap = !first_;
  // The swap has to come before gathering, since the candidates name the buffers by their role
  // after it.
  if (frame.swap) current_ ^= 1;
  first_ = false;
  const size_t blocks = static_cast<size_t>(bw_) * bh_;
  // The final lambda is not known yet, so half of the last picture's serves as a cautious guess:
  // after 40, pruning uses 20. The first picture and efforts from 8 up prune with 0. It is set
  // before the threads start, because they read it.
  prune_lambda_ = effort_ >= 8 ? 0 : (lambda > 0 ? lambda : 0.5 * last_lambda_);
  // Every block's worthwhile choices; they do not depend on one another,
  // so rows of blocks are gathered on the threads, each row in a list of
  // its own.
  auto gather_rows = [&](uint32_t from, uint32_t to) {
    BlockSource src;
    for (uint32_t by = from; by < to; ++by) {
      std::vector<Candidate> &row = choices_.Row(by);
      for (uint32_t bx = 0; bx < bw_; ++bx) {
        choices_.Begin(bx, by);
        Load(bx, by, source, src);
        Gather(bx, by, src, row);
      }
      choices_.EndRow(by, [](const Candidate &c) { return c.bytes(); });
    }
  };
  RunOnRows(bh_, threads_, gather_rows);
  choices_.Pack();
  std::vector<size_t> pick(blocks);
  // Besides the size this fills pick with the cheapest choice of every block at lam, so pick
  // belongs to the latest call. The 4 bits are the block's share of the map. At lam = 10, 2 bytes
  // with distortion 900 cost 900 + 200 = 1100 and lose to 12 bytes without distortion at 1000.
  auto size_at = [&](double lam) {
    size_t data = 2;
    for (size_t b = 0; b < blocks; ++b) {
      double best_j = std::numeric_limits<double>::max();
      for (size_t i = choices_.First(b); i < choices_.First(b + 1); ++i) {
        const double j = choices_.cost(i).distortion + lam * (8.0 * choices_.cost(i).bytes + 4.0);
        if (j < best_j) best_j = j, pick[b] = i;
      }
      data += choices_.cost(pick[b]).bytes;
    }
    return 4 + blocks / 2 + 4 + 14 + data;
  };
  if (lambda <= 0 && target_distortion > 0) {
    lambda = SearchLambda(
        [&](double lam) {
          size_at(lam);
          uint64_t d = 0;
          for (size_t b = 0; b < blocks; ++b) d += choices_.cost(pick[b]).distortion;
          return static_cast<double>(d) <= target_distortion;
        },
        false);
  } else if (lambda <= 0) {
    lambda = SearchLambda([&](double lam) { return size_at(lam) <= target_bytes; }, true);
  }
  while (size_at(lambda) > max_bytes && lambda < 1e12) lambda *= 1.5;
  frame.lambda = lambda;
  last_lambda_ = lambda;
  jex::encoder::Bytes main, motion;
  std::vector<BlockKind> kinds(blocks);
  // Encoding 3 reads what this record has already written, so it is
  // weighed in decoding order, within the bytes left under the limit.
  size_t spare = max_bytes - std::min(max_bytes, size_at(lambda));
  const bool behind =
      effort_ >= 6 && (only_ < 0 || only_ == static_cast<int>(BlockKind::kMotionBehind));
  Candidate back{};
  BlockSource src;
  for (size_t b = 0; b < blocks; ++b) {
    const Candidate *pick_b = &choices_.Get(b, pick[b]);
    const int px = static_cast<int>(b % bw_) * 8, py = static_cast<int>(b / bw_) * 8;
    // With no bytes to spare, a block that costs none cannot afford the motion byte, so the search
    // is skipped.
    if (behind && (spare > 0 || pick_b->bytes() > 0)) {
      Load(static_cast<uint32_t>(b % bw_), static_cast<uint32_t>(b / bw_), source, src, false);
      uint32_t best = std::numeric_limits<uint32_t>::max();
      int best_b = -1;
      for (int m = 0; m < 256; ++m) {
        const int sx = px - AheadDx(m), sy = py - AheadDy(m);
        // The subtracted vectors lead left or up to blocks already placed in this loop, so the
        // buffer shows there what the decoder will have at this point.
        if (!Readable(current_, sx, sy)) continue;
        const uint32_t d = BlockDistortion(current_, sx, sy, src, best);
        if (d < best) best = d, best_b = m;
      }
      const double j_pick = pick_b->distortion + lambda * (8.0 * pick_b->bytes() + 4.0);
      // 12 bits are the motion byte and the map nibble. Under a restriction to this kind the cost
      // is ignored and any readable position is taken.
      if (best_b >= 0 && (best + lambda * 12.0 < j_pick || only_ >= 0)) {
        back.kind = BlockKind::kMotionBehind;
        back.main_bytes = 0;
        back.motion = static_cast<int16_t>(best_b);
        back.distortion = best;
        const int sx = px - AheadDx(best_b), sy = py - AheadDy(best_b);
        for (int r = 0; r < 8; ++r) {
          std::memcpy(&back.pixels[r * 8],
                      &buffer_[current_][static_cast<size_t>(sy + r) * width_ + sx], 16);
        }
        const size_t old_bytes = static_cast<size_t>(pick_b->bytes());
        if (old_bytes >= 1 || spare >= 1) {
          // The replaced choice gives its bytes back and the motion byte is paid: with 10 spare,
          // replacing a 2-byte colour leaves 11 and replacing an unchanged block leaves 9.
          spare = spare + old_bytes - 1;
          pick_b = &back;
        }
      }
    }
    const Candidate &c = *pick_b;
    kinds[b] = c.kind;
    main.insert(main.end(), c.data, c.data + c.main_bytes);
    if (c.motion >= 0) motion.push_back(static_cast<uint8_t>(c.motion));
    const size_t bx = b % bw_, by = b / bw_;
    for (int r = 0; r < 8; ++r) {
      const size_t at = (by * 8 + r) * width_ + bx * 8;
      std::memcpy(&buffer_[current_][at], &c.pixels[r * 8], 16);
      // wide_ has to follow buffer_ at once, as the search for the next blocks measures on wide_
      // but copies its pixels from buffer_.
      uint8_t *w = &wide_[current_][3 * at];
      for (int k = 0; k < 8; ++k, w += 3) {
        const uint16_t v = c.pixels[r * 8 + k];
        w[0] = Widen5((v >> 10) & 31);
        w[1] = Widen5((v >> 5) & 31);
        w[2] = Widen5(v & 31);
      }
    }
    valid_[current_][b] = 1;
    ++frame.stats.blocks[static_cast<size_t>(c.kind)];
  }
  // The offset counts its own two bytes and tells where the motion bytes begin, after the main
  // bytes of all blocks: 300 main bytes give 302, stored as 0x2E, 0x01.
  const size_t offset = 2 + main.size();
  frame.data.push_back(static_cast<uint8_t>(offset));
  frame.data.push_back(static_cast<uint8_t>(offset >> 8));
  frame.data.insert(frame.data.end(), main.begin(), main.end());
  frame.data.insert(frame.data.end(), motion.begin(), motion.end());
  for (size_t p = 0; p < blocks / 2; ++p) {
    // The left block of a pair goes into the low four bits: encodings 7 and 9 give 0x97.
    frame.map.push_back(static_cast<uint8_t>(jex::encoder::EncodingOf(kinds[2 * p]) |
                                             (jex::encoder::EncodingOf(kinds[2 * p + 1]) << 4)));
  }
  return frame;
}

}  // namespace jexenc

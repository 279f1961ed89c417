#include "block_coder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "row_threads.h"

namespace jexenc {

namespace {

// Vectors of encoding 2 (encoding 3 uses them negated), by video-data byte.
struct AheadTable {
  int dx[256], dy[256];
  AheadTable() {
    for (int b = 0; b < 256; ++b) {
      if (b < 56) {
        dx[b] = 8 + b % 7;
        dy[b] = b / 7;
      } else {
        dx[b] = -14 + (b - 56) % 29;
        dy[b] = 8 + (b - 56) / 29;
      }
    }
  }
};
const AheadTable kAhead;

// Groups of pixels of a block that share one label, in the order in which
// the encodings lay out their pattern fields.
struct Layout {
  int groups = 0;
  int size = 0;  // pixels per group
  uint8_t px[64][4] = {};
};

Layout MakeLayout(int r0, int c0, int rows, int cols, int gh, int gw) {
  Layout l;
  l.size = gh * gw;
  for (int r = r0; r < r0 + rows; r += gh) {
    for (int c = c0; c < c0 + cols; c += gw) {
      int k = 0;
      for (int i = 0; i < gh; ++i) {
        for (int j = 0; j < gw; ++j)
          l.px[l.groups][k++] = static_cast<uint8_t>((r + i) * 8 + c + j);
      }
      ++l.groups;
    }
  }
  return l;
}

struct Layouts {
  Layout pixels = MakeLayout(0, 0, 8, 8, 1, 1);
  Layout cells = MakeLayout(0, 0, 8, 8, 2, 2);
  Layout wide = MakeLayout(0, 0, 8, 8, 1, 2);
  Layout tall = MakeLayout(0, 0, 8, 8, 2, 1);
  Layout quadrant[4] = {MakeLayout(0, 0, 4, 4, 1, 1), MakeLayout(4, 0, 4, 4, 1, 1),
                        MakeLayout(0, 4, 4, 4, 1, 1), MakeLayout(4, 4, 4, 4, 1, 1)};
  Layout left = MakeLayout(0, 0, 8, 4, 1, 1);
  Layout right = MakeLayout(0, 4, 8, 4, 1, 1);
  Layout top = MakeLayout(0, 0, 4, 8, 1, 1);
  Layout bottom = MakeLayout(4, 0, 4, 8, 1, 1);
};
const Layouts &L() {
  static const Layouts layouts;
  return layouts;
}

// Orders two colours so that the decoder takes the wanted branch: a > b
// when `greater`, else a <= b. Equal colours that must differ get a
// stand-in, which the pixels use only if it suits them.
void Order2(uint8_t &a, uint8_t &b, bool greater) {
  if (greater) {
    if (a < b) std::swap(a, b);
    if (a == b) {
      if (a > 0) {
        b = static_cast<uint8_t>(a - 1);
      } else {
        a = 1;
      }
    }
  } else if (a > b) {
    std::swap(a, b);
  }
}

int Luma8(int r, int g, int b) { return (2 * r + 5 * g + b) >> 3; }

// No candidate from `start` on comes close to the floor.
bool FarFromFloor(uint32_t floor, const std::vector<BlockCoder::Candidate> &out, size_t start) {
  for (size_t i = start; i < out.size(); ++i) {
    if (out[i].distortion <= NearFloor(floor)) return false;
  }
  return true;
}

}  // namespace

struct BlockCoder::Context {
  const Image *source = nullptr;
  const std::vector<uint8_t> *mapped = nullptr;
  const Palette *palette = nullptr;
  NearestEntry *nearest = nullptr;
  int px = 0, py = 0;
  int src[64][3] = {};
  int16_t luma[64] = {};
  uint8_t mapped_block[64] = {};
  uint32_t floor = 0;         // distortion of the nearest colour of every pixel
  size_t first_of_block = 0;  // the block's first choice in the list being filled

  // Fits k colours to the groups of a layout: writes the ordered colours,
  // the label of every group and the pixels; returns the distortion.
  int iterations = 3;

  uint32_t Fit(const BlockCoder &coder, const Layout &layout, int k, bool g01, bool g23,
               uint8_t colours[4], uint8_t labels[64], uint8_t pixels[64]) const {
    float mean[64][3];
    float lum[64] = {};
    // Per group the sums of each channel and the weighted sum of squares:
    // a group's distortion from one colour follows from them exactly.
    int sum1[64][3];
    int64_t sum2[64];
    for (int g = 0; g < layout.groups; ++g) {
      int s[3] = {0, 0, 0};
      int64_t s2 = 0;
      for (int i = 0; i < layout.size; ++i) {
        const int *p = src[layout.px[g][i]];
        s[0] += p[0], s[1] += p[1], s[2] += p[2];
        s2 += kWeightR * p[0] * p[0] + kWeightG * p[1] * p[1] + kWeightB * p[2] * p[2];
      }
      sum1[g][0] = s[0], sum1[g][1] = s[1], sum1[g][2] = s[2];
      sum2[g] = s2;
      for (int c = 0; c < 3; ++c) mean[g][c] = static_cast<float>(s[c]) / layout.size;
      lum[g] = 2 * mean[g][0] + 5 * mean[g][1] + mean[g][2];
    }
    // Seeds: the means of k equal bands of luma between the darkest and
    // the brightest group (an empty band keeps its middle grey).
    float centre[4][3];
    {
      float lo = 1e9f, hi = -1e9f;
      for (int g = 0; g < layout.groups; ++g) lo = std::min(lo, lum[g]), hi = std::max(hi, lum[g]);
      const float band = (hi - lo) / static_cast<float>(k) + 1e-3f;
      float s[4][3] = {};
      int n[4] = {};
      for (int g = 0; g < layout.groups; ++g) {
        const int j = std::min(k - 1, static_cast<int>((lum[g] - lo) / band));
        for (int c = 0; c < 3; ++c) s[j][c] += mean[g][c];
        ++n[j];
      }
      for (int j = 0; j < k; ++j) {
        const float grey = (lo + (static_cast<float>(j) + 0.5f) * band) / 8.0f;
        for (int c = 0; c < 3; ++c)
          centre[j][c] = n[j] > 0 ? s[j][c] / static_cast<float>(n[j]) : grey;
      }
    }
    for (int iteration = 0; iteration < iterations; ++iteration) {
      float sum[4][3] = {};
      int count[4] = {};
      for (int g = 0; g < layout.groups; ++g) {
        int best = 0;
        float best_e = std::numeric_limits<float>::max();
        for (int j = 0; j < k; ++j) {
          const float dr = mean[g][0] - centre[j][0], dg = mean[g][1] - centre[j][1],
                      db = mean[g][2] - centre[j][2];
          const float e = kWeightR * dr * dr + kWeightG * dg * dg + kWeightB * db * db;
          if (e < best_e) best_e = e, best = j;
        }
        for (int c = 0; c < 3; ++c) sum[best][c] += mean[g][c];
        ++count[best];
      }
      for (int j = 0; j < k; ++j) {
        if (count[j] == 0) continue;
        for (int c = 0; c < 3; ++c) centre[j][c] = sum[j][c] / static_cast<float>(count[j]);
      }
    }
    uint8_t c[4] = {0, 0, 0, 0};
    for (int j = 0; j < k; ++j) {
      c[j] = (*nearest)(static_cast<int>(std::lround(centre[j][0])),
                        static_cast<int>(std::lround(centre[j][1])),
                        static_cast<int>(std::lround(centre[j][2])));
    }
    if (k == 2) {
      Order2(c[0], c[1], g01);
    } else {
      // Similar colours share a pair, so a stand-in costs least.
      Order2(c[0], c[1], g01);
      Order2(c[2], c[3], g23);
    }
    bool usable[4];
    for (int j = 0; j < k; ++j) {
      colours[j] = c[j];
      usable[j] = palette->Usable(c[j]);
    }
    // Sum over a group of w * (p - q)^2 = w * (sum p^2 - 2 q sum p + n q^2).
    int64_t wq[4][3], wq2n[4];
    for (int j = 0; j < k; ++j) {
      const uint8_t *rgb = &coder.rgb_[3 * c[j]];
      wq[j][0] = 2 * kWeightR * rgb[0], wq[j][1] = 2 * kWeightG * rgb[1];
      wq[j][2] = 2 * kWeightB * rgb[2];
      wq2n[j] = int64_t{layout.size} * (kWeightR * rgb[0] * rgb[0] + kWeightG * rgb[1] * rgb[1] +
                                        kWeightB * rgb[2] * rgb[2]);
    }
    uint32_t total = 0;
    for (int g = 0; g < layout.groups; ++g) {
      int best = -1;
      uint32_t best_e = std::numeric_limits<uint32_t>::max();
      for (int j = 0; j < k; ++j) {
        if (!usable[j]) continue;
        const auto e =
            static_cast<uint32_t>(sum2[g] - wq[j][0] * sum1[g][0] - wq[j][1] * sum1[g][1] -
                                  wq[j][2] * sum1[g][2] + wq2n[j]);
        if (e < best_e) best_e = e, best = j;
      }
      labels[g] = static_cast<uint8_t>(best);
      total += best_e;
      for (int i = 0; i < layout.size; ++i) pixels[layout.px[g][i]] = c[best];
    }
    return total;
  }
};

BlockCoder::BlockCoder(uint32_t width, uint32_t height, int effort)
    : width_(width), height_(height), bw_(width / 8), bh_(height / 8), effort_(effort) {
  for (int i = 0; i < 2; ++i) {
    buffer_[i].assign(static_cast<size_t>(width) * height, 0);
    valid_[i].assign(static_cast<size_t>(bw_) * bh_, 0);
    luma_[i].assign(static_cast<size_t>(width) * height, 0);
    coded_from_[i].assign(static_cast<size_t>(width) * height * 3, 0);
    coded_from_known_[i].assign(static_cast<size_t>(bw_) * bh_, 0);
  }
  source_luma_.assign(static_cast<size_t>(width) * height, 0);
  vectors_.assign(static_cast<size_t>(bw_) * bh_, Motion{});
  last_vectors_ = vectors_;
  choices_.Resize(bw_, bh_);
  row_data_.resize(bh_);
  row_distortion_.assign(bh_, 0);
  floor_.assign(static_cast<size_t>(bw_) * bh_, 0);
}

void BlockCoder::Forget() {
  for (auto &v : valid_) std::fill(v.begin(), v.end(), 0);
  ColoursChanged();
  first_ = true;
}

void BlockCoder::ColoursChanged() {
  for (auto &known : coded_from_known_) std::fill(known.begin(), known.end(), 0);
}

double BlockCoder::GrainEnergy(int buffer, size_t block, const Context &ctx) const {
  if (!coded_from_known_[buffer][block]) return -1;
  const uint8_t *from = coded_from_[buffer].data();
  int d[64][3];
  int sum[3] = {0, 0, 0};
  for (int r = 0; r < 8; ++r) {
    const size_t row = (static_cast<size_t>(ctx.py + r) * width_ + static_cast<size_t>(ctx.px)) * 3;
    for (int c = 0; c < 8; ++c) {
      for (int k = 0; k < 3; ++k) {
        d[r * 8 + c][k] = ctx.src[r * 8 + c][k] - from[row + 3 * c + k];
        sum[k] += d[r * 8 + c][k];
      }
    }
  }
  static constexpr int kWeight[3] = {kWeightR, kWeightG, kWeightB};
  // Energy per pixel and per 2 x 2 cell of the difference, its mean taken
  // away (in 64ths): grain, uncorrelated from pixel to pixel, leaves a
  // quarter of its energy in cell means; a change that shows leaves most.
  int64_t pixel_energy = 0, cell_energy = 0;
  for (int k = 0; k < 3; ++k) {
    int64_t pe = 0, ce = 0;
    for (int p = 0; p < 64; ++p) {
      const int64_t v = 64 * d[p][k] - sum[k];
      pe += v * v;
    }
    for (int cy = 0; cy < 8; cy += 2) {
      for (int cx = 0; cx < 8; cx += 2) {
        const int64_t cell = 16 * (d[cy * 8 + cx][k] + d[cy * 8 + cx + 1][k] +
                                   d[cy * 8 + 8 + cx][k] + d[cy * 8 + 9 + cx][k]) -
                             sum[k];
        ce += 4 * cell * cell;  // four pixels' worth
      }
    }
    pixel_energy += kWeight[k] * pe;
    cell_energy += kWeight[k] * ce;
  }
  // Per pixel, in squared 8-bit steps weighted like every distortion.
  const double per_pixel = static_cast<double>(pixel_energy) / (64.0 * 64 * 64);
  const double per_cell = static_cast<double>(cell_energy) / (64.0 * 64 * 64);
  constexpr double kWeights = kWeightR + kWeightG + kWeightB;
  if (per_pixel > kWeights * 24 * 24) return -1;  // beyond any grain
  if (per_cell > 0.5 * per_pixel + kWeights * 2 * 2) return -1;
  // The mean of grain over 64 pixels moves by an eighth of its deviation.
  const double sigma = std::sqrt(per_pixel / kWeights);
  const double allowed = 64 * (1.5 + 3 * sigma / 8);
  for (int k = 0; k < 3; ++k) {
    if (std::abs(sum[k]) > allowed) return -1;
  }
  return per_pixel;
}

void BlockCoder::KeepSources(const Image &source, const std::vector<BlockKind> &kinds) {
  const int cur = current_, oth = current_ ^ 1;
  RunOnRows(bh_, threads_, [&](uint32_t from, uint32_t to) {
    for (uint32_t by = from; by < to; ++by) {
      for (uint32_t bx = 0; bx < bw_; ++bx) {
        const size_t b = static_cast<size_t>(by) * bw_ + bx;
        const BlockKind kind = kinds[b];
        if (kind == BlockKind::kUnchanged || kind == BlockKind::kSkipped) continue;
        const bool copy = kind == BlockKind::kCopyOther;
        const std::vector<uint8_t> &origin = copy ? coded_from_[oth] : source.rgb;
        for (int r = 0; r < 8; ++r) {
          const size_t at =
              ((static_cast<size_t>(by) * 8 + static_cast<size_t>(r)) * width_ + bx * 8) * 3;
          std::memcpy(&coded_from_[cur][at], &origin[at], 24);
        }
        coded_from_known_[cur][b] = copy ? coded_from_known_[oth][b] : 1;
      }
    }
  });
}

size_t BlockCoder::FloorBytes() const {
  if (first_) return MinimumBytes();
  // Every pair of blocks in skip runs of up to 17 pairs.
  const size_t pairs = static_cast<size_t>(bw_) * bh_ / 2;
  return 4 + pairs / 17 + 2 + 4 + 14;
}

size_t BlockCoder::MinimumBytes() const {
  const size_t blocks = static_cast<size_t>(bw_) * bh_;
  return 4 + blocks / 2 + 4 + 14 + blocks;
}

void BlockCoder::Prepare(const Image &source, const Palette &palette) {
  rgb_ = palette.rgb8;
  for (int i = 0; i < 256; ++i) {
    luma_of_[i] = static_cast<int16_t>(Luma8(rgb_[3 * i], rgb_[3 * i + 1], rgb_[3 * i + 2]));
  }
  RunOnRows(height_, threads_, [&](uint32_t from, uint32_t to) {
    const size_t begin = static_cast<size_t>(from) * width_, end = static_cast<size_t>(to) * width_;
    for (int b = 0; b < 2; ++b) {
      for (size_t i = begin; i < end; ++i) luma_[b][i] = luma_of_[buffer_[b][i]];
    }
    for (size_t i = begin; i < end; ++i) {
      const uint8_t *p = &source.rgb[3 * i];
      source_luma_[i] = static_cast<int16_t>(Luma8(p[0], p[1], p[2]));
    }
  });
}

bool BlockCoder::Readable(int buffer, int sx, int sy) const {
  if (sx < 0 || sy < 0 || sx + 8 > static_cast<int>(width_) || sy + 8 > static_cast<int>(height_)) {
    return false;
  }
  const std::vector<uint8_t> &valid = valid_[buffer];
  for (int by = sy / 8; by <= (sy + 7) / 8; ++by) {
    for (int bx = sx / 8; bx <= (sx + 7) / 8; ++bx) {
      if (!valid[static_cast<size_t>(by) * bw_ + bx]) return false;
    }
  }
  return true;
}

uint32_t BlockCoder::Sad(const int16_t *plane, int sx, int sy, const int16_t *src, bool coarse,
                         uint32_t give_up) const {
  uint32_t sad = 0;
  if (coarse) {
    // Two pixels of each row, staggered, weighed four times.
    for (int r = 0; r < 8 && sad < give_up; ++r) {
      const int16_t *row = plane + static_cast<size_t>(sy + r) * width_ + sx;
      const int c = r & 3;
      sad += static_cast<uint32_t>(std::abs(row[c] - src[r * 8 + c]) +
                                   std::abs(row[c + 4] - src[r * 8 + c + 4]));
    }
    return 4 * sad;
  }
  // Whole rows of eight, which the compiler turns into vector code.
  for (int r = 0; r < 8 && sad < give_up; ++r) {
    const int16_t *row = plane + static_cast<size_t>(sy + r) * width_ + sx;
    const int16_t *want = src + r * 8;
    int row_sad = 0;
    for (int c = 0; c < 8; ++c) row_sad += std::abs(row[c] - want[c]);
    sad += static_cast<uint32_t>(row_sad);
  }
  return sad;
}

uint32_t BlockCoder::Distortion(const Context &ctx, const uint8_t *pixels) const {
  uint32_t d = 0;
  for (int p = 0; p < 64; ++p) {
    const uint8_t *rgb = &rgb_[3 * pixels[p]];
    d += static_cast<uint32_t>(
        ColourDistance(ctx.src[p][0], ctx.src[p][1], ctx.src[p][2], rgb[0], rgb[1], rgb[2]));
  }
  return d;
}

void BlockCoder::CopyCandidate(const std::vector<uint8_t> &buf, int sx, int sy, BlockKind kind,
                               const uint8_t *data, int bytes, Context &ctx,
                               std::vector<Candidate> &out) {
  Candidate c;
  c.kind = kind;
  c.bytes = static_cast<uint8_t>(bytes);
  for (int r = 0; r < 8; ++r) {
    std::memcpy(&c.pixels[r * 8], &buf[static_cast<size_t>(sy + r) * width_ + sx], 8);
  }
  for (int i = 0; i < bytes; ++i) c.data[i] = data[i];
  c.distortion = Distortion(ctx, c.pixels.data());
  out.push_back(c);
}

void BlockCoder::AddCopies(uint32_t bx, uint32_t by, Context &ctx, std::vector<Candidate> &out) {
  const int cur = current_, oth = current_ ^ 1;
  const int px = ctx.px, py = ctx.py;
  if (Readable(cur, px, py))
    CopyCandidate(buffer_[cur], px, py, BlockKind::kUnchanged, nullptr, 0, ctx, out);
  Motion &found = vectors_[static_cast<size_t>(by) * bw_ + bx];
  found = Motion{};
  {
    const int16_t *plane = luma_[oth].data();
    uint32_t best_sad = std::numeric_limits<uint32_t>::max();
    Motion best{0, 0};
    uint32_t near_sad = std::numeric_limits<uint32_t>::max();
    Motion near{0, 0};
    bool have_near = false;
    auto fits = [](const Motion &m) {
      return m.dx >= -128 && m.dx <= 127 && m.dy >= -128 && m.dy <= 127;
    };
    auto probe = [&](Motion m) {
      if (!fits(m) || !Readable(oth, px + m.dx, py + m.dy)) return false;
      const uint32_t sad = Sad(plane, px + m.dx, py + m.dy, ctx.luma);
      const bool is_near = m.dx >= -8 && m.dx <= 7 && m.dy >= -8 && m.dy <= 7 && (m.dx | m.dy) != 0;
      if (is_near && sad < near_sad) near_sad = sad, near = m, have_near = true;
      if (sad < best_sad || (sad == best_sad && std::abs(m.dx) + std::abs(m.dy) <
                                                    std::abs(best.dx) + std::abs(best.dy))) {
        best_sad = sad, best = m;
        return true;
      }
      return false;
    };
    probe({0, 0});
    const size_t i = static_cast<size_t>(by) * bw_ + bx;
    Motion predictors[5] = {last_vectors_[i], {0, 0}, {0, 0}, {0, 0}, {0, 0}};
    int n = 1;
    if (bx > 0) predictors[n++] = vectors_[i - 1];
    // (The row above as the last picture found it: rows are searched
    // apart, on any number of threads, with the same result.)
    if (by > 0) predictors[n++] = last_vectors_[i - bw_];
    if (by > 0 && bx + 1 < bw_) predictors[n++] = last_vectors_[i - bw_ + 1];
    for (int k = 0; k < n; ++k) probe(predictors[k]);
    if (best_sad != std::numeric_limits<uint32_t>::max()) {
      const int steps[3] = {4, 2, 1};
      for (int s = effort_ >= 3 ? 0 : 1; s < 3; ++s) {
        const int step = steps[s];
        for (int iteration = 0; iteration < 16; ++iteration) {
          const Motion centre = best;
          bool moved = false;
          const Motion around[4] = {{centre.dx + step, centre.dy},
                                    {centre.dx - step, centre.dy},
                                    {centre.dx, centre.dy + step},
                                    {centre.dx, centre.dy - step}};
          for (const Motion &m : around) moved = probe(m) || moved;
          if (!moved) break;
        }
      }
      if (effort_ >= 5) {
        for (int dy = -8; dy <= 7; ++dy) {
          for (int dx = -8; dx <= 7; ++dx) probe({dx, dy});
        }
      }
      found = best;
      const bool zero = best.dx == 0 && best.dy == 0;
      if (Readable(oth, px, py)) {
        CopyCandidate(buffer_[oth], px, py, BlockKind::kCopyOther, nullptr, 0, ctx, out);
      }
      auto add = [&](const Motion &m) {
        if (m.dx >= -8 && m.dx <= 7 && m.dy >= -8 && m.dy <= 7) {
          const uint8_t b = static_cast<uint8_t>((m.dy + 8) * 16 + (m.dx + 8));
          CopyCandidate(buffer_[oth], px + m.dx, py + m.dy, BlockKind::kMotionNear, &b, 1, ctx,
                        out);
        } else {
          const uint8_t b[2] = {static_cast<uint8_t>(static_cast<int8_t>(m.dx)),
                                static_cast<uint8_t>(static_cast<int8_t>(m.dy))};
          CopyCandidate(buffer_[oth], px + m.dx, py + m.dy, BlockKind::kMotionFar, b, 2, ctx, out);
        }
      };
      if (!zero) add(best);
      if (have_near && (near.dx != best.dx || near.dy != best.dy)) add(near);
    }
  }
}

// Encoding 2: the current buffer's content not yet rewritten, over every
// vector of its table (sampled on a quarter of the pixels below effort 6).
void BlockCoder::AddAhead(Context &ctx, std::vector<Candidate> &out) {
  const int cur = current_;
  const int16_t *plane = luma_[cur].data();
  uint32_t best_sad = std::numeric_limits<uint32_t>::max();
  int best = -1;
  const bool coarse = effort_ < 6;
  for (int b = 0; b < 256; ++b) {
    const int sx = ctx.px + kAhead.dx[b], sy = ctx.py + kAhead.dy[b];
    if (!Readable(cur, sx, sy)) continue;
    const uint32_t sad = Sad(plane, sx, sy, ctx.luma, coarse, best_sad);
    if (sad < best_sad) best_sad = sad, best = b;
  }
  if (best >= 0) {
    const uint8_t byte = static_cast<uint8_t>(best);
    CopyCandidate(buffer_[cur], ctx.px + kAhead.dx[best], ctx.py + kAhead.dy[best],
                  BlockKind::kMotionAhead, &byte, 1, ctx, out);
  }
}

void BlockCoder::AddBehind(uint32_t, uint32_t, Context &ctx, std::vector<Candidate> &out) {
  const int cur = current_;
  const int16_t *plane = luma_[cur].data();
  uint32_t best_sad = std::numeric_limits<uint32_t>::max();
  int best = -1;
  for (int b = 0; b < 256; ++b) {
    const int sx = ctx.px - kAhead.dx[b], sy = ctx.py - kAhead.dy[b];
    if (!Readable(cur, sx, sy)) continue;
    const uint32_t sad = Sad(plane, sx, sy, ctx.luma, effort_ < 6, best_sad);
    if (sad < best_sad) best_sad = sad, best = b;
  }
  if (best >= 0) {
    const uint8_t byte = static_cast<uint8_t>(best);
    CopyCandidate(buffer_[cur], ctx.px - kAhead.dx[best], ctx.py - kAhead.dy[best],
                  BlockKind::kMotionBehind, &byte, 1, ctx, out);
  }
}

void BlockCoder::AddPatterns(Context &ctx, std::vector<Candidate> &out) {
  const Layouts &l = L();
  NearestEntry &nearest = *ctx.nearest;
  auto mean_of = [&](int r0, int c0, int rows, int cols) {
    int s[3] = {0, 0, 0};
    for (int r = r0; r < r0 + rows; ++r) {
      for (int c = c0; c < c0 + cols; ++c) {
        for (int k = 0; k < 3; ++k) s[k] += ctx.src[r * 8 + c][k];
      }
    }
    const int n = rows * cols;
    return nearest((s[0] + n / 2) / n, (s[1] + n / 2) / n, (s[2] + n / 2) / n);
  };
  auto finish = [&](Candidate &c) {
    c.distortion = Distortion(ctx, c.pixels.data());
    out.push_back(c);
  };
  // Whether a choice of this many bytes can still win at the lambda the
  // last picture ended with (halved, to be safe): its bits alone must cost
  // less than the best choice so far.
  // No block of palette colours comes nearer the source than the nearest
  // colour of every pixel.
  double floor = 0;
  if (prune_lambda_ > 0) {
    uint8_t nearest_pixels[64];
    for (int p = 0; p < 64; ++p)
      nearest_pixels[p] = nearest(ctx.src[p][0], ctx.src[p][1], ctx.src[p][2]);
    floor = Distortion(ctx, nearest_pixels);
  }
  auto worth = [&](int bytes) {
    if (prune_lambda_ <= 0 || only_ >= 0) return true;
    double best = std::numeric_limits<double>::max();
    for (size_t i = ctx.first_of_block; i < out.size(); ++i) {
      best = std::min(best, out[i].distortion + prune_lambda_ * (8.0 * out[i].bytes + 4.0));
    }
    return floor + prune_lambda_ * (8.0 * bytes + 4.0) < best;
  };
  Candidate c;
  // 14: one colour.
  {
    c.kind = BlockKind::kSolid;
    c.bytes = 1;
    c.data[0] = mean_of(0, 0, 8, 8);
    c.pixels.fill(c.data[0]);
    finish(c);
  }
  // A block that a copy or one colour already gives almost exactly needs
  // nothing dearer.
  if (effort_ < 8 && only_ < 0) {
    uint32_t best = std::numeric_limits<uint32_t>::max();
    for (size_t i = ctx.first_of_block; i < out.size(); ++i)
      best = std::min(best, out[i].distortion);
    if (best <= kCloseEnough) return;
  }
  ctx.iterations = effort_ >= 7 ? 5 : (effort_ >= 3 ? 3 : 1);
  // 15: checkerboard.
  if (worth(2)) {
    int s[2][3] = {};
    for (int p = 0; p < 64; ++p) {
      for (int k = 0; k < 3; ++k) s[((p >> 3) + p) & 1][k] += ctx.src[p][k];
    }
    c.kind = BlockKind::kChecker;
    c.bytes = 2;
    for (int j = 0; j < 2; ++j) c.data[j] = nearest(s[j][0] / 32, s[j][1] / 32, s[j][2] / 32);
    for (int p = 0; p < 64; ++p) c.pixels[p] = c.data[((p >> 3) + p) & 1];
    finish(c);
  }
  // 13: four quadrants, top-left, top-right, bottom-left, bottom-right.
  {
    c.kind = BlockKind::kQuadrants;
    c.bytes = 4;
    const int origin[4][2] = {{0, 0}, {0, 4}, {4, 0}, {4, 4}};
    for (int q = 0; q < 4; ++q) {
      c.data[q] = mean_of(origin[q][0], origin[q][1], 4, 4);
      for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < 4; ++k) c.pixels[(origin[q][0] + r) * 8 + origin[q][1] + k] = c.data[q];
      }
    }
    finish(c);
  }
  uint8_t colours[4], labels[64];
  auto field_byte = [&](int g0) {
    return static_cast<uint8_t>(labels[g0] | (labels[g0 + 1] << 2) | (labels[g0 + 2] << 4) |
                                (labels[g0 + 3] << 6));
  };
  auto bits = [&](int g0, int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<unsigned>(labels[g0 + i]) << i;
    return v;
  };
  // 7, one bit per cell (A > B).
  if (worth(4)) {
    c.kind = BlockKind::kTwoColourCells;
    c.bytes = 4;
    ctx.Fit(*this, l.cells, 2, true, false, colours, labels, c.pixels.data());
    c.data[0] = colours[0], c.data[1] = colours[1];
    c.data[2] = static_cast<uint8_t>(bits(0, 8));
    c.data[3] = static_cast<uint8_t>(bits(8, 8));
    finish(c);
  }
  // 9, four colours.
  if (worth(8)) {
    c.kind = BlockKind::kFourColourCells;
    c.bytes = 8;
    ctx.Fit(*this, l.cells, 4, false, true, colours, labels, c.pixels.data());
    std::memcpy(c.data.data(), colours, 4);
    for (int r = 0; r < 4; ++r) c.data[4 + r] = field_byte(r * 4);
    finish(c);
  }
  // 7, one bit per pixel (A <= B).
  if (worth(10)) {
    c.kind = BlockKind::kTwoColourPixels;
    c.bytes = 10;
    ctx.Fit(*this, l.pixels, 2, false, false, colours, labels, c.pixels.data());
    c.data[0] = colours[0], c.data[1] = colours[1];
    for (int r = 0; r < 8; ++r) c.data[2 + r] = static_cast<uint8_t>(bits(r * 8, 8));
    finish(c);
  }
  if (effort_ >= 1 && worth(12)) {
    c.kind = BlockKind::kFourColourWide;
    c.bytes = 12;
    ctx.Fit(*this, l.wide, 4, true, false, colours, labels, c.pixels.data());
    std::memcpy(c.data.data(), colours, 4);
    for (int r = 0; r < 8; ++r) c.data[4 + r] = field_byte(r * 4);
    finish(c);
    c.kind = BlockKind::kFourColourTall;
    c.bytes = 12;
    ctx.Fit(*this, l.tall, 4, true, true, colours, labels, c.pixels.data());
    std::memcpy(c.data.data(), colours, 4);
    for (int k = 0; k < 4; ++k) {
      c.data[4 + 2 * k] = field_byte(k * 8);
      c.data[5 + 2 * k] = field_byte(k * 8 + 4);
    }
    finish(c);
  }
  if (effort_ >= 1 && worth(12)) {
    // 8, two colours per quadrant.
    c.kind = BlockKind::kTwoColourQuadrants;
    c.bytes = 16;
    for (int q = 0; q < 4; ++q) {
      ctx.Fit(*this, l.quadrant[q], 2, false, false, colours, labels, c.pixels.data());
      uint8_t *d = &c.data[4 * q];
      d[0] = colours[0], d[1] = colours[1];
      d[2] = static_cast<uint8_t>(bits(0, 8));
      d[3] = static_cast<uint8_t>(bits(8, 8));
    }
    finish(c);
    // 8, left and right halves: A > B on the left, A <= B on the right.
    c.kind = BlockKind::kTwoColourSides;
    c.bytes = 12;
    for (int h = 0; h < 2; ++h) {
      ctx.Fit(*this, h == 0 ? l.left : l.right, 2, h == 0, false, colours, labels, c.pixels.data());
      uint8_t *d = &c.data[6 * h];
      d[0] = colours[0], d[1] = colours[1];
      for (int k = 0; k < 4; ++k) d[2 + k] = static_cast<uint8_t>(bits(k * 8, 8));
    }
    finish(c);
    // 8, top and bottom halves, A > B in both.
    c.kind = BlockKind::kTwoColourLevels;
    c.bytes = 12;
    for (int h = 0; h < 2; ++h) {
      ctx.Fit(*this, h == 0 ? l.top : l.bottom, 2, true, false, colours, labels, c.pixels.data());
      uint8_t *d = &c.data[6 * h];
      d[0] = colours[0], d[1] = colours[1];
      for (int r = 0; r < 4; ++r) d[2 + r] = static_cast<uint8_t>(bits(r * 8, 8));
    }
    finish(c);
  }
  // 12: sixteen cells.
  if (worth(16)) {
    c.kind = BlockKind::kCells;
    c.bytes = 16;
    for (int i = 0; i < 16; ++i) {
      const int r = (i / 4) * 2, col = (i % 4) * 2;
      c.data[i] = mean_of(r, col, 2, 2);
      c.pixels[r * 8 + col] = c.pixels[r * 8 + col + 1] = c.pixels[(r + 1) * 8 + col] =
          c.pixels[(r + 1) * 8 + col + 1] = c.data[i];
    }
    finish(c);
  }
  if (effort_ >= 2 && worth(20)) {
    c.kind = BlockKind::kFourColourPixels;
    c.bytes = 20;
    ctx.Fit(*this, l.pixels, 4, false, false, colours, labels, c.pixels.data());
    std::memcpy(c.data.data(), colours, 4);
    for (int r = 0; r < 8; ++r) {
      c.data[4 + 2 * r] = field_byte(r * 8);
      c.data[5 + 2 * r] = field_byte(r * 8 + 4);
    }
    finish(c);
    // 10, four colours per quadrant.
    c.kind = BlockKind::kFourColourQuadrants;
    c.bytes = 32;
    for (int q = 0; q < 4; ++q) {
      ctx.Fit(*this, l.quadrant[q], 4, false, false, colours, labels, c.pixels.data());
      uint8_t *d = &c.data[8 * q];
      std::memcpy(d, colours, 4);
      for (int r = 0; r < 4; ++r) d[4 + r] = field_byte(r * 4);
    }
    finish(c);
    // 10, left (c0 > c1) and right (c0 <= c1) halves.
    c.kind = BlockKind::kFourColourSides;
    c.bytes = 24;
    for (int h = 0; h < 2; ++h) {
      ctx.Fit(*this, h == 0 ? l.left : l.right, 4, h == 0, false, colours, labels, c.pixels.data());
      uint8_t *d = &c.data[12 * h];
      std::memcpy(d, colours, 4);
      for (int r = 0; r < 8; ++r) d[4 + r] = field_byte(r * 4);
    }
    finish(c);
    // 10, top and bottom halves, c0 > c1 in both.
    c.kind = BlockKind::kFourColourLevels;
    c.bytes = 24;
    for (int h = 0; h < 2; ++h) {
      ctx.Fit(*this, h == 0 ? l.top : l.bottom, 4, true, false, colours, labels, c.pixels.data());
      uint8_t *d = &c.data[12 * h];
      std::memcpy(d, colours, 4);
      for (int r = 0; r < 4; ++r) {
        d[4 + 2 * r] = field_byte(r * 8);
        d[5 + 2 * r] = field_byte(r * 8 + 4);
      }
    }
    finish(c);
  }
  // 11: the mapped pixels.
  if (worth(64)) {
    c.kind = BlockKind::kRaw;
    c.bytes = 64;
    std::memcpy(c.data.data(), ctx.mapped_block, 64);
    std::memcpy(c.pixels.data(), ctx.mapped_block, 64);
    finish(c);
  }
}

void BlockCoder::GatherCandidates(uint32_t bx, uint32_t by, Context &ctx,
                                  std::vector<Candidate> &out) {
  ctx.px = static_cast<int>(bx * 8);
  ctx.py = static_cast<int>(by * 8);
  for (int r = 0; r < 8; ++r) {
    const size_t row = static_cast<size_t>(ctx.py + r) * width_ + ctx.px;
    for (int c = 0; c < 8; ++c) {
      const uint8_t *p = &ctx.source->rgb[3 * (row + c)];
      ctx.src[r * 8 + c][0] = p[0];
      ctx.src[r * 8 + c][1] = p[1];
      ctx.src[r * 8 + c][2] = p[2];
      ctx.luma[r * 8 + c] = source_luma_[row + c];
      ctx.mapped_block[r * 8 + c] = (*ctx.mapped)[row + c];
    }
  }
  const size_t start = out.size();
  ctx.first_of_block = start;
  {
    // No block of palette colours comes nearer the source than the nearest
    // colour of every pixel.
    uint8_t nearest_pixels[64];
    for (int p = 0; p < 64; ++p) {
      nearest_pixels[p] = (*ctx.nearest)(ctx.src[p][0], ctx.src[p][1], ctx.src[p][2]);
    }
    ctx.floor = Distortion(ctx, nearest_pixels);
    floor_[static_cast<size_t>(by) * bw_ + bx] = ctx.floor;
  }
  AddCopies(bx, by, ctx, out);
  if (effort_ >= 6 || (effort_ >= 3 && FarFromFloor(ctx.floor, out, start))) AddAhead(ctx, out);
  AddPatterns(ctx, out);
  if (only_ >= 0) {
    const auto wanted = [&](const Candidate &c) { return static_cast<int>(c.kind) == only_; };
    const bool any =
        std::any_of(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), wanted);
    const auto drop = std::remove_if(
        out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
        [&](const Candidate &c) { return any ? !wanted(c) : c.kind != BlockKind::kSolid; });
    out.erase(drop, out.end());
  }
  // Where the source differs from what a buffer's block was coded from by
  // grain alone, the kept block is judged by how well it showed its own
  // source, less the grain it could not show: new grain is not coded, and
  // a still grainy picture does not shimmer, while a block coded coarsely
  // is still refined.
  const size_t block = static_cast<size_t>(by) * bw_ + bx;
  for (size_t i = start; i < out.size(); ++i) {
    const BlockKind kind = out[i].kind;
    if (kind != BlockKind::kUnchanged && kind != BlockKind::kCopyOther) continue;
    const int buffer = kind == BlockKind::kUnchanged ? current_ : current_ ^ 1;
    const double grain = GrainEnergy(buffer, block, ctx);
    if (grain < 0) continue;
    uint32_t own = 0;
    for (int r = 0; r < 8; ++r) {
      const uint8_t *from = &coded_from_[buffer][(static_cast<size_t>(ctx.py + r) * width_ +
                                                  static_cast<size_t>(ctx.px)) *
                                                 3];
      for (int c = 0; c < 8; ++c) {
        const uint8_t *rgb = &rgb_[3 * out[i].pixels[static_cast<size_t>(r * 8 + c)]];
        own += static_cast<uint32_t>(
            ColourDistance(from[3 * c], from[3 * c + 1], from[3 * c + 2], rgb[0], rgb[1], rgb[2]));
      }
    }
    // The difference holds the grain of both pictures: half of it is one's.
    const double unexplained = std::max(0.0, own - 32.0 * grain);
    out[i].distortion = std::min(out[i].distortion, static_cast<uint32_t>(unexplained));
  }
  // Keep only the choices that some lambda picks.
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
            [](const Candidate &a, const Candidate &b) {
              if (a.bytes != b.bytes) return a.bytes < b.bytes;
              if (a.distortion != b.distortion) return a.distortion < b.distortion;
              // Unchanged blocks join skip runs: they win ties.
              return a.kind == BlockKind::kUnchanged && b.kind != BlockKind::kUnchanged;
            });
  KeepWorthwhile(out, start, [](const Candidate &c) { return c.bytes; });
}

namespace {

// Lays out the map: one byte per pair, runs of unchanged pairs as skip
// runs of 2 to 17 pairs. Returns the number of map bytes; with `map`, also
// writes it, counts the runs and marks the skipped blocks in `kinds`.
size_t LayMap(const std::vector<BlockKind> &kinds, Bytes *map = nullptr, uint64_t *runs = nullptr,
              std::vector<BlockKind> *skipped = nullptr) {
  const size_t pairs = kinds.size() / 2;
  auto unchanged = [&](size_t p) {
    return kinds[2 * p] == BlockKind::kUnchanged && kinds[2 * p + 1] == BlockKind::kUnchanged;
  };
  size_t bytes = 0;
  for (size_t p = 0; p < pairs;) {
    size_t run = 0;
    while (p + run < pairs && unchanged(p + run)) ++run;
    if (run >= 2) {
      while (run >= 2) {
        size_t take = std::min<size_t>(run, 17);
        if (run - take == 1) --take;  // leave a run of two, not a lone pair
        ++bytes;
        if (map != nullptr) {
          map->push_back(static_cast<uint8_t>(((take - 2) << 4) | 6));
          ++*runs;
          for (size_t i = 2 * p; i < 2 * (p + take); ++i) (*skipped)[i] = BlockKind::kSkipped;
        }
        p += take;
        run -= take;
      }
      continue;
    }
    ++bytes;
    if (map != nullptr) {
      map->push_back(static_cast<uint8_t>(jex::encoder::EncodingOf(kinds[2 * p]) |
                                          (jex::encoder::EncodingOf(kinds[2 * p + 1]) << 4)));
    }
    ++p;
  }
  return bytes;
}

}  // namespace

size_t BlockCoder::MapBytes(const std::vector<BlockKind> &kinds) const { return LayMap(kinds); }

void BlockCoder::BuildMap(std::vector<BlockKind> &kinds, Bytes &map, EncodeStats &stats) const {
  uint64_t runs = 0;
  LayMap(kinds, &map, &runs, &kinds);
  for (BlockKind k : kinds) ++stats.blocks[static_cast<size_t>(k)];
  stats.skip_runs += runs;
}

CodedFrame BlockCoder::Code(const Image &source, const std::vector<uint8_t> &mapped,
                            const Palette &palette, NearestEntry &nearest, size_t target_bytes,
                            double lambda, size_t max_bytes, double target_distortion) {
  CodedFrame frame;
  frame.swap = !first_;
  if (frame.swap) current_ ^= 1;
  first_ = false;
  Prepare(source, palette);
  prune_lambda_ = effort_ >= 8 ? 0 : (lambda > 0 ? lambda : 0.5 * last_lambda_);
  Context ctx;
  ctx.source = &source;
  ctx.mapped = &mapped;
  ctx.palette = &palette;
  ctx.nearest = &nearest;
  const size_t blocks = static_cast<size_t>(bw_) * bh_;

  // Every block's worthwhile choices; they do not depend on one another,
  // so rows of blocks are gathered on the threads, each row in a list of
  // its own.
  auto gather_rows = [&](uint32_t from, uint32_t to) {
    Context row_ctx = ctx;
    for (uint32_t by = from; by < to; ++by) {
      std::vector<Candidate> &row = choices_.Row(by);
      for (uint32_t bx = 0; bx < bw_; ++bx) {
        choices_.Begin(bx, by);
        GatherCandidates(bx, by, row_ctx, row);
      }
      choices_.EndRow(by, [](const Candidate &c) { return c.bytes; });
    }
  };
  RunOnRows(bh_, threads_, gather_rows);
  choices_.Pack();

  std::vector<BlockKind> kinds(blocks);
  auto choose = [&](size_t b, double lam) {
    size_t best = choices_.First(b);
    double best_j = std::numeric_limits<double>::max();
    for (size_t i = choices_.First(b); i < choices_.First(b + 1); ++i) {
      const double j = choices_.cost(i).distortion + lam * (8.0 * choices_.cost(i).bytes + 4.0);
      if (j < best_j) best_j = j, best = i;
    }
    return best;
  };
  auto size_at = [&](double lam) {
    size_t data = 0;
    for (size_t b = 0; b < blocks; ++b) {
      const auto &c = choices_.cost(choose(b, lam));
      data += c.bytes;
      kinds[b] = c.kind;
    }
    return 4 + MapBytes(kinds) + 4 + 14 + data;
  };
  if (lambda <= 0 && target_distortion > 0) {
    // The coarsest choices that keep the distortion within the target.
    lambda = SearchLambda(
        [&](double lam) {
          uint64_t d = 0;
          for (size_t b = 0; b < blocks; ++b) d += choices_.cost(choose(b, lam)).distortion;
          return static_cast<double>(d) <= target_distortion;
        },
        false);
  } else if (lambda <= 0) {
    // The lambda whose choices come nearest the target from below.
    lambda = SearchLambda([&](double lam) { return size_at(lam) <= target_bytes; }, true);
  }

  // The blocks in decoding order, now with encoding 3 (from effort 3),
  // which reads what this record has already written: the rows are then
  // placed in turn, and a second attempt starts from the buffer as it was.
  // (Without it, rows are placed on the threads; every block is written
  // again on a second attempt, and the lumas are made afresh for the next
  // picture.)
  const bool looks_behind = effort_ >= 3;
  if (looks_behind) {
    saved_buffer_ = buffer_[current_];
    saved_valid_ = valid_[current_];
    saved_luma_ = luma_[current_];
  }
  auto place_rows = [&](uint32_t from, uint32_t to) {
    for (uint32_t by = from; by < to; ++by) {
      Bytes &data = row_data_[by];
      data.clear();
      uint64_t distortion = 0;
      for (uint32_t bx = 0; bx < bw_; ++bx) {
        const size_t b = static_cast<size_t>(by) * bw_ + bx;
        const Candidate *pick = &choices_.Get(b, choose(b, lambda));
        const bool behind =
            effort_ >= 6 || (looks_behind && pick->distortion > NearFloor(floor_[b]));
        if (behind && (only_ < 0 || only_ == static_cast<int>(BlockKind::kMotionBehind))) {
          behind_.clear();
          ctx.px = static_cast<int>(bx * 8);
          ctx.py = static_cast<int>(by * 8);
          for (int r = 0; r < 8; ++r) {
            const size_t row = static_cast<size_t>(ctx.py + r) * width_ + ctx.px;
            for (int c = 0; c < 8; ++c) {
              const uint8_t *p = &source.rgb[3 * (row + c)];
              for (int k = 0; k < 3; ++k) ctx.src[r * 8 + c][k] = p[k];
              ctx.luma[r * 8 + c] = source_luma_[row + c];
            }
          }
          AddBehind(bx, by, ctx, behind_);
          for (const Candidate &e : behind_) {
            const double je = e.distortion + lambda * (8.0 * e.bytes + 4.0);
            const double jp = pick->distortion + lambda * (8.0 * pick->bytes + 4.0);
            if (je < jp || only_ == static_cast<int>(BlockKind::kMotionBehind)) pick = &e;
          }
        }
        kinds[b] = pick->kind;
        distortion += pick->distortion;
        data.insert(data.end(), pick->data.begin(), pick->data.begin() + pick->bytes);
        const size_t offset = static_cast<size_t>(by) * 8 * width_ + bx * 8;
        for (int r = 0; r < 8; ++r) {
          uint8_t *dst = &buffer_[current_][offset + static_cast<size_t>(r) * width_];
          std::memcpy(dst, &pick->pixels[r * 8], 8);
          if (!looks_behind) continue;
          int16_t *lum = &luma_[current_][offset + static_cast<size_t>(r) * width_];
          for (int c = 0; c < 8; ++c) lum[c] = luma_of_[dst[c]];
        }
        valid_[current_][b] = 1;
      }
      row_distortion_[by] = distortion;
    }
  };
  for (int attempt = 0;; ++attempt) {
    RunOnRows(bh_, looks_behind ? 1 : threads_, place_rows);
    frame.map.clear();
    frame.data.clear();
    frame.distortion = 0;
    frame.stats = EncodeStats{};
    for (uint32_t by = 0; by < bh_; ++by) {
      frame.data.insert(frame.data.end(), row_data_[by].begin(), row_data_[by].end());
      frame.distortion += row_distortion_[by];
    }
    BuildMap(kinds, frame.map, frame.stats);
    if (frame.RecordBytes() <= max_bytes || attempt >= 60) {
      KeepSources(source, kinds);
      break;
    }
    lambda *= 1.5;
    if (looks_behind) {
      buffer_[current_] = saved_buffer_;
      valid_[current_] = saved_valid_;
      luma_[current_] = saved_luma_;
    }
  }
  frame.lambda = lambda;
  last_lambda_ = lambda;
  last_vectors_ = vectors_;
  return frame;
}

double PicturePsnr(const Image &source, const std::vector<uint8_t> &shown, const Palette &palette,
                   uint32_t threads) {
  const uint64_t sum =
      SumOverPicture(source, shown, palette, threads, [](const uint8_t *s, const uint8_t *d) {
        uint64_t e = 0;
        for (int c = 0; c < 3; ++c) e += static_cast<uint64_t>((s[c] - d[c]) * (s[c] - d[c]));
        return e;
      });
  if (sum == 0) return 99.0;
  const double mse = static_cast<double>(sum) / (3.0 * static_cast<double>(shown.size()));
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace jexenc

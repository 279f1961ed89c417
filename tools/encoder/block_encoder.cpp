#include "block_encoder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace jex::encoder {

namespace {

// Vectors of encoding 2 (encoding 3 uses them negated) and encoding 4,
// indexed by the block's video-data byte.
struct MotionTables {
  std::array<Motion, 256> ahead;
  std::array<Motion, 256> near;
};

const MotionTables &Tables() {
  static const MotionTables tables = [] {
    MotionTables t;
    for (int b = 0; b < 256; ++b) {
      if (b < 56) {
        t.ahead[b] = {8 + b % 7, b / 7};
      } else {
        t.ahead[b] = {-14 + (b - 56) % 29, 8 + (b - 56) / 29};
      }
      t.near[b] = {b % 16 - 8, b / 16 - 8};
    }
    return t;
  }();
  return tables;
}

inline uint64_t Load8(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The pixels of one block, row by row.
using Block = std::array<uint8_t, 64>;

inline uint8_t At(const Block &b, int row, int col) { return b[row * 8 + col]; }

// Up to four distinct colours, kept sorted; count 5 means "more than four".
struct ColourSet {
  uint8_t c[4] = {0, 0, 0, 0};
  int n = 0;

  void Add(uint8_t v) {
    if (n > 4) return;
    for (int i = 0; i < n; ++i) {
      if (c[i] == v) return;
    }
    if (n == 4) {
      n = 5;
      return;
    }
    int i = n++;
    for (; i > 0 && c[i - 1] > v; --i) c[i] = c[i - 1];
    c[i] = v;
  }
};

// The colours of the rows x cols pixels of b starting at (row, col).
ColourSet ColoursOf(const Block &b, int row, int col, int rows, int cols) {
  ColourSet set;
  for (int r = row; r < row + rows; ++r) {
    for (int c = col; c < col + cols; ++c) set.Add(At(b, r, c));
  }
  return set;
}

// Colours A and B of a one-bit pattern, ordered so that the decoder takes
// the wanted branch: A > B when `greater`, else A <= B (equal colours take
// the "<=" branch). Every colour of `used` (at most two) is A or B.
struct Pair {
  uint8_t a = 0;
  uint8_t b = 0;
  // Pattern bit of a pixel: set selects B.
  bool Bit(uint8_t v) const { return v == b && a != b; }
};

Pair MakePair(const ColourSet &used, bool greater) {
  Pair p;
  if (used.n == 2) {
    p.a = greater ? used.c[1] : used.c[0];
    p.b = greater ? used.c[0] : used.c[1];
  } else if (used.n == 1) {
    p.a = p.b = used.c[0];
    if (greater) {
      // B is a placeholder that no pixel selects, unless the colour is 0:
      // then A is the placeholder and every bit is set.
      if (used.c[0] > 0) {
        p.b = 0;
      } else {
        p.a = 1;
      }
    }
  } else if (greater) {
    p.a = 1;
  }
  return p;
}

// Colours c0 to c3 of a two-bit pattern; c0 > c1 when `greater01`,
// else c0 <= c1, and likewise c2 against c3.
struct Quad {
  uint8_t c[4] = {0, 0, 0, 0};
  unsigned Field(uint8_t v) const {
    for (unsigned i = 0; i < 4; ++i) {
      if (c[i] == v) return i;
    }
    return 0;  // not reached for a colour of the set the quad was made from
  }
};

Quad MakeQuad(const ColourSet &used, bool greater01, bool greater23) {
  ColourSet low, high;
  for (int i = 0; i < used.n; ++i) (i < 2 ? low : high).Add(used.c[i]);
  const Pair p01 = MakePair(low, greater01);
  const Pair p23 = MakePair(high, greater23);
  Quad q;
  q.c[0] = p01.a;
  q.c[1] = p01.b;
  q.c[2] = p23.a;
  q.c[3] = p23.b;
  return q;
}

// One row byte: bit i for pixel i of the 8 pixels at (row, col).
uint8_t RowBits(const Block &b, const Pair &p, int row, int col, int count) {
  unsigned bits = 0;
  for (int i = 0; i < count; ++i) {
    if (p.Bit(At(b, row, col + i))) bits |= 1u << i;
  }
  return static_cast<uint8_t>(bits);
}

// A two-rows byte: pixels 0-3 of the upper row in bits 0-3, of the lower
// row in bits 4-7.
uint8_t TwoRowsBits(const Block &b, const Pair &p, int row, int col) {
  return static_cast<uint8_t>(RowBits(b, p, row, col, 4) | (RowBits(b, p, row + 1, col, 4) << 4));
}

// A two-bit pattern byte for four pixels at (row, col), `step` apart.
uint8_t Fields(const Block &b, const Quad &q, int row, int col, int step) {
  unsigned bits = 0;
  for (int i = 0; i < 4; ++i) bits |= q.Field(At(b, row, col + i * step)) << (2 * i);
  return static_cast<uint8_t>(bits);
}

void PutPair(Bytes &out, const Pair &p) {
  out.push_back(p.a);
  out.push_back(p.b);
}

void PutQuad(Bytes &out, const Quad &q) { out.insert(out.end(), q.c, q.c + 4); }

// Quadrant origins in the order of encodings 8 and 10: top-left,
// bottom-left, top-right, bottom-right (row, column).
constexpr int kQuadrantOrigin[4][2] = {{0, 0}, {4, 0}, {0, 4}, {4, 4}};

// Shape facts about a block that decide which pattern encodings fit.
struct Shape {
  ColourSet colours;      // of the whole block
  bool cells = true;      // every 2 x 2 cell is one colour
  bool quadrants = true;  // every 4 x 4 quadrant is one colour
  bool wide = true;       // pixels 2i and 2i + 1 of every row are equal
  bool tall = true;       // rows 2k and 2k + 1 are equal
  bool checker = true;    // a checkerboard of pixels 0 and 1 of row 0

  explicit Shape(const Block &b) {
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) {
        const uint8_t v = At(b, r, c);
        colours.Add(v);
        if (v != At(b, r & ~1, c & ~1)) cells = false;
        if (v != At(b, r & ~3, c & ~3)) quadrants = false;
        if (v != At(b, r, c & ~1)) wide = false;
        if (v != At(b, r & ~1, c)) tall = false;
        if (v != At(b, 0, (r + c) & 1)) checker = false;
      }
    }
  }
};

class FrameEncoder {
 public:
  explicit FrameEncoder(const EncodeRequest &request)
      : req_(request),
        width_blocks_(request.width / 8),
        work_(static_cast<size_t>(request.width) * request.height, 0),
        known_(static_cast<size_t>(width_blocks_) * (request.height / 8),
               request.current != nullptr) {
    if (request.current != nullptr) std::memcpy(work_.data(), request.current, work_.size());
  }

  EncodedBlocks Run(EncodeStats *stats) {
    EncodedBlocks out;
    std::vector<BlockKind> kinds;
    kinds.reserve(static_cast<size_t>(req_.w) * req_.h);
    for (uint32_t by = req_.y; by < req_.y + req_.h; ++by) {
      for (uint32_t bx = req_.x; bx < req_.x + req_.w; ++bx) {
        kinds.push_back(EncodeBlock(bx, by, out.data));
      }
    }
    BuildMap(kinds, out.map, stats);
    return out;
  }

 private:
  // Codes block (bx, by), appends its video data and updates the working
  // copy of the current buffer as the decoder will leave it.
  BlockKind EncodeBlock(uint32_t bx, uint32_t by, Bytes &data) {
    const int px = static_cast<int>(bx * 8);
    const int py = static_cast<int>(by * 8);
    const size_t offset = static_cast<size_t>(py) * req_.width + px;
    for (int r = 0; r < 8; ++r) {
      std::memcpy(&block_[r * 8], req_.target + offset + static_cast<size_t>(r) * req_.width, 8);
      rows_[r] = Load8(&block_[r * 8]);
    }
    const BlockKind kind = Choose(px, py, data);
    for (int r = 0; r < 8; ++r) {
      std::memcpy(&work_[offset + static_cast<size_t>(r) * req_.width], &block_[r * 8], 8);
    }
    known_[by * width_blocks_ + bx] = 1;
    return kind;
  }

  BlockKind Choose(int px, int py, Bytes &data) {
    if (req_.current != nullptr && Matches(work_.data(), px, py)) return BlockKind::kUnchanged;
    if (req_.other != nullptr && Matches(req_.other, px, py)) return BlockKind::kCopyOther;

    const Shape shape(block_);
    if (shape.colours.n == 1) {
      data.push_back(block_[0]);
      return BlockKind::kSolid;
    }
    const MotionTables &tables = Tables();
    if (req_.other != nullptr) {
      for (int b = 0; b < 256; ++b) {
        if (b != 0x88 && MatchesAt(req_.other, px, py, tables.near[b], false)) {
          data.push_back(static_cast<uint8_t>(b));
          Remember(tables.near[b]);
          return BlockKind::kMotionNear;
        }
      }
    }
    for (int b = 0; b < 256; ++b) {
      if (MatchesAt(work_.data(), px, py, tables.ahead[b], true)) {
        data.push_back(static_cast<uint8_t>(b));
        return BlockKind::kMotionAhead;
      }
    }
    for (int b = 0; b < 256; ++b) {
      const Motion back{-tables.ahead[b].dx, -tables.ahead[b].dy};
      if (MatchesAt(work_.data(), px, py, back, true)) {
        data.push_back(static_cast<uint8_t>(b));
        return BlockKind::kMotionBehind;
      }
    }
    if (shape.checker) {
      data.push_back(block_[0]);
      data.push_back(block_[1]);
      return BlockKind::kChecker;
    }
    if (req_.other != nullptr) {
      Motion far;
      if (FindFar(px, py, &far)) {
        data.push_back(static_cast<uint8_t>(static_cast<int8_t>(far.dx)));
        data.push_back(static_cast<uint8_t>(static_cast<int8_t>(far.dy)));
        Remember(far);
        return BlockKind::kMotionFar;
      }
    }
    return ChoosePattern(shape, data);
  }

  // The pattern encodings, cheapest first.
  BlockKind ChoosePattern(const Shape &shape, Bytes &data) {
    const Block &b = block_;
    const int n = shape.colours.n;
    if (shape.quadrants) {
      for (int q : {0, 2, 1, 3})
        data.push_back(At(b, kQuadrantOrigin[q][0], kQuadrantOrigin[q][1]));
      return BlockKind::kQuadrants;
    }
    if (n == 2 && shape.cells) {
      const Pair p = MakePair(shape.colours, true);
      PutPair(data, p);
      for (int half = 0; half < 2; ++half) {
        unsigned bits = 0;
        for (int i = 0; i < 8; ++i) {
          if (p.Bit(At(b, (half * 2 + i / 4) * 2, (i % 4) * 2))) bits |= 1u << i;
        }
        data.push_back(static_cast<uint8_t>(bits));
      }
      return BlockKind::kTwoColourCells;
    }
    if (n <= 4 && shape.cells) {
      const Quad q = MakeQuad(shape.colours, false, true);
      PutQuad(data, q);
      for (int r = 0; r < 8; r += 2) data.push_back(Fields(b, q, r, 0, 2));
      return BlockKind::kFourColourCells;
    }
    if (n == 2) {
      const Pair p = MakePair(shape.colours, false);
      PutPair(data, p);
      for (int r = 0; r < 8; ++r) data.push_back(RowBits(b, p, r, 0, 8));
      return BlockKind::kTwoColourPixels;
    }
    const ColourSet left = ColoursOf(b, 0, 0, 8, 4), right = ColoursOf(b, 0, 4, 8, 4);
    const ColourSet top = ColoursOf(b, 0, 0, 4, 8), bottom = ColoursOf(b, 4, 0, 4, 8);
    if (left.n <= 2 && right.n <= 2) {
      for (int half = 0; half < 2; ++half) {
        const Pair p = MakePair(half == 0 ? left : right, half == 0);
        PutPair(data, p);
        for (int r = 0; r < 8; r += 2) data.push_back(TwoRowsBits(b, p, r, half * 4));
      }
      return BlockKind::kTwoColourSides;
    }
    if (top.n <= 2 && bottom.n <= 2) {
      for (int half = 0; half < 2; ++half) {
        const Pair p = MakePair(half == 0 ? top : bottom, true);
        PutPair(data, p);
        for (int r = 0; r < 4; ++r) data.push_back(RowBits(b, p, half * 4 + r, 0, 8));
      }
      return BlockKind::kTwoColourLevels;
    }
    if (n <= 4 && shape.wide) {
      const Quad q = MakeQuad(shape.colours, true, false);
      PutQuad(data, q);
      for (int r = 0; r < 8; ++r) data.push_back(Fields(b, q, r, 0, 2));
      return BlockKind::kFourColourWide;
    }
    if (n <= 4 && shape.tall) {
      const Quad q = MakeQuad(shape.colours, true, true);
      PutQuad(data, q);
      for (int r = 0; r < 8; r += 2) {
        data.push_back(Fields(b, q, r, 0, 1));
        data.push_back(Fields(b, q, r, 4, 1));
      }
      return BlockKind::kFourColourTall;
    }
    ColourSet quadrant[4];
    bool two_per_quadrant = true, four_per_quadrant = true;
    for (int k = 0; k < 4; ++k) {
      quadrant[k] = ColoursOf(b, kQuadrantOrigin[k][0], kQuadrantOrigin[k][1], 4, 4);
      two_per_quadrant = two_per_quadrant && quadrant[k].n <= 2;
      four_per_quadrant = four_per_quadrant && quadrant[k].n <= 4;
    }
    if (two_per_quadrant) {
      for (int k = 0; k < 4; ++k) {
        const Pair p = MakePair(quadrant[k], false);
        PutPair(data, p);
        const int row = kQuadrantOrigin[k][0], col = kQuadrantOrigin[k][1];
        data.push_back(TwoRowsBits(b, p, row, col));
        data.push_back(TwoRowsBits(b, p, row + 2, col));
      }
      return BlockKind::kTwoColourQuadrants;
    }
    if (shape.cells) {
      for (int r = 0; r < 8; r += 2) {
        for (int c = 0; c < 8; c += 2) data.push_back(At(b, r, c));
      }
      return BlockKind::kCells;
    }
    if (n <= 4) {
      const Quad q = MakeQuad(shape.colours, false, false);
      PutQuad(data, q);
      for (int r = 0; r < 8; ++r) {
        data.push_back(Fields(b, q, r, 0, 1));
        data.push_back(Fields(b, q, r, 4, 1));
      }
      return BlockKind::kFourColourPixels;
    }
    if (left.n <= 4 && right.n <= 4) {
      for (int half = 0; half < 2; ++half) {
        const Quad q = MakeQuad(half == 0 ? left : right, half == 0, false);
        PutQuad(data, q);
        for (int r = 0; r < 8; ++r) data.push_back(Fields(b, q, r, half * 4, 1));
      }
      return BlockKind::kFourColourSides;
    }
    if (top.n <= 4 && bottom.n <= 4) {
      for (int half = 0; half < 2; ++half) {
        const Quad q = MakeQuad(half == 0 ? top : bottom, true, false);
        PutQuad(data, q);
        for (int r = half * 4; r < half * 4 + 4; ++r) {
          data.push_back(Fields(b, q, r, 0, 1));
          data.push_back(Fields(b, q, r, 4, 1));
        }
      }
      return BlockKind::kFourColourLevels;
    }
    if (four_per_quadrant) {
      for (int k = 0; k < 4; ++k) {
        const Quad q = MakeQuad(quadrant[k], false, false);
        PutQuad(data, q);
        const int row = kQuadrantOrigin[k][0], col = kQuadrantOrigin[k][1];
        for (int r = row; r < row + 4; ++r) data.push_back(Fields(b, q, r, col, 1));
      }
      return BlockKind::kFourColourQuadrants;
    }
    data.insert(data.end(), b.begin(), b.end());
    return BlockKind::kRaw;
  }

  // The block at the same place in buf equals the target block.
  bool Matches(const uint8_t *buf, int px, int py) const {
    return SameRows(buf + static_cast<size_t>(py) * req_.width + px);
  }

  bool SameRows(const uint8_t *src) const {
    for (int r = 0; r < 8; ++r) {
      if (Load8(src + static_cast<size_t>(r) * req_.width) != rows_[r]) return false;
    }
    return true;
  }

  // The block at offset m from (px, py) in buf lies wholly inside the
  // picture, is known (for the working copy) and equals the target block.
  bool MatchesAt(const uint8_t *buf, int px, int py, Motion m, bool working) const {
    const int sx = px + m.dx, sy = py + m.dy;
    if (sx < 0 || sy < 0 || sx + 8 > static_cast<int>(req_.width) ||
        sy + 8 > static_cast<int>(req_.height)) {
      return false;
    }
    if (!SameRows(buf + static_cast<size_t>(sy) * req_.width + sx)) return false;
    if (working && req_.current == nullptr) {
      for (int by = sy / 8; by <= (sy + 7) / 8; ++by) {
        for (int bx = sx / 8; bx <= (sx + 7) / 8; ++bx) {
          if (!known_[static_cast<size_t>(by) * width_blocks_ + bx]) return false;
        }
      }
    }
    return true;
  }

  // Searches the other buffer beyond the reach of encoding 4: the caller's
  // hints, the vectors that served recent blocks, then a window of 16 pixels.
  bool FindFar(int px, int py, Motion *found) const {
    auto fits = [&](Motion m) {
      return m.dx >= -128 && m.dx <= 127 && m.dy >= -128 && m.dy <= 127 &&
             MatchesAt(req_.other, px, py, m, false);
    };
    for (const Motion &m : req_.hints) {
      if (fits(m)) return *found = m, true;
    }
    for (int i = 0; i < recent_count_; ++i) {
      if (fits(recent_[i])) return *found = recent_[i], true;
    }
    for (int dy = -16; dy <= 16; ++dy) {
      for (int dx = -16; dx <= 16; ++dx) {
        const bool near = dx >= -8 && dx <= 7 && dy >= -8 && dy <= 7;
        if (!near && fits({dx, dy})) return *found = Motion{dx, dy}, true;
      }
    }
    return false;
  }

  void Remember(Motion m) {
    int i = 0;
    while (i < recent_count_ && (recent_[i].dx != m.dx || recent_[i].dy != m.dy)) ++i;
    if (i == recent_count_ && recent_count_ < kRecent) ++recent_count_;
    if (i == kRecent) i = kRecent - 1;
    for (; i > 0; --i) recent_[i] = recent_[i - 1];
    recent_[0] = m;
  }

  // Lays out the map: one byte per pair, runs of unchanged pairs as skip
  // runs of 2 to 17 pairs (a lone unchanged pair stays 0x11).
  void BuildMap(std::vector<BlockKind> &kinds, Bytes &map, EncodeStats *stats) const {
    const size_t pairs = kinds.size() / 2;
    auto unchanged = [&](size_t p) {
      return kinds[2 * p] == BlockKind::kUnchanged && kinds[2 * p + 1] == BlockKind::kUnchanged;
    };
    uint64_t runs = 0;
    for (size_t p = 0; p < pairs;) {
      size_t run = 0;
      while (p + run < pairs && unchanged(p + run)) ++run;
      if (run >= 2) {
        while (run >= 2) {
          size_t take = std::min<size_t>(run, 17);
          if (run - take == 1) --take;  // leave a run of two, not a lone pair
          map.push_back(static_cast<uint8_t>(((take - 2) << 4) | 6));
          ++runs;
          for (size_t i = 2 * p; i < 2 * (p + take); ++i) kinds[i] = BlockKind::kSkipped;
          p += take;
          run -= take;
        }
        continue;
      }
      map.push_back(
          static_cast<uint8_t>(EncodingOf(kinds[2 * p]) | (EncodingOf(kinds[2 * p + 1]) << 4)));
      ++p;
    }
    if (stats != nullptr) {
      for (BlockKind k : kinds) ++stats->blocks[static_cast<size_t>(k)];
      stats->skip_runs += runs;
    }
  }

  static constexpr int kRecent = 4;

  const EncodeRequest &req_;
  const uint32_t width_blocks_;
  std::vector<uint8_t> work_;   // the current buffer as the decoder leaves it
  std::vector<uint8_t> known_;  // per block: work_ holds what the decoder sees
  Block block_{};               // the target block being coded
  uint64_t rows_[8] = {};       // its rows as 8-byte words
  Motion recent_[kRecent];
  int recent_count_ = 0;
};

}  // namespace

unsigned EncodingOf(BlockKind kind) {
  static constexpr uint8_t kEncoding[kBlockKindCount] = {
      0, 1, 6, 2, 3, 4, 5, 7, 7, 8, 8, 8, 9, 9, 9, 9, 10, 10, 10, 11, 12, 13, 14, 15};
  return kEncoding[static_cast<size_t>(kind)];
}

const char *KindName(BlockKind kind) {
  static const char *const kNames[kBlockKindCount] = {
      "0 copy",    "1 unchanged", "6 skipped", "2 ahead",      "3 behind",     "4 near",
      "5 far",     "7 pixels",    "7 cells",   "8 quadrants",  "8 sides",      "8 levels",
      "9 pixels",  "9 cells",     "9 wide",    "9 tall",       "10 quadrants", "10 sides",
      "10 levels", "11 raw",      "12 cells",  "13 quadrants", "14 solid",     "15 checker"};
  return kNames[static_cast<size_t>(kind)];
}

std::array<uint64_t, 16> EncodeStats::Encodings() const {
  std::array<uint64_t, 16> counts{};
  for (size_t k = 0; k < kBlockKindCount; ++k) {
    const BlockKind kind = static_cast<BlockKind>(k);
    if (kind != BlockKind::kSkipped) counts[EncodingOf(kind)] += blocks[k];
  }
  counts[6] = skip_runs;
  return counts;
}

void EncodeStats::Add(const EncodeStats &more) {
  for (size_t k = 0; k < kBlockKindCount; ++k) blocks[k] += more.blocks[k];
  skip_runs += more.skip_runs;
}

EncodedBlocks EncodeBlocks8(const EncodeRequest &request, EncodeStats *stats) {
  const EncodeRequest &r = request;
  if (r.target == nullptr || r.width == 0 || r.height == 0 || r.width % 8 != 0 ||
      r.height % 8 != 0 || r.w < 2 || r.w % 2 != 0 || r.h < 1 || r.x + r.w > r.width / 8 ||
      r.y + r.h > r.height / 8 || r.x > r.width / 8 || r.y > r.height / 8) {
    throw std::invalid_argument("invalid picture or rectangle");
  }
  return FrameEncoder(request).Run(stats);
}

}  // namespace jex::encoder

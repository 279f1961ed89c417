// The block decoder against a plain pixel-by-pixel decoder written straight
// from the format's description, over many random records, valid and
// damaged: same result, same pixels (also those of a record refused
// part-way), and nothing written outside the buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "blocks8.h"

namespace jex {
namespace {

using Bytes = std::vector<uint8_t>;

// Holds the two pixel buffers by pointer, without owning them, and writes straight into the
// current one, so pixels stored before a refusal stay. One read position in the data is shared by
// all blocks of a record: Decode resets it and Block moves it on.
class ReferenceDecoder {
 public:
  ReferenceDecoder(uint8_t *current, const uint8_t *other, size_t rw, size_t rows)
      : cur_(current), other_(other), rw_(rw), size_(rw * rows), rows_(rows) {}

  bool Decode(const Bytes &map, const Bytes &data, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    if (w == 0 || h == 0 || w % 2 != 0) return false;
    // The sums are made in 64 bits, so a large x or y cannot wrap round and seem to fit.
    if ((uint64_t{x} + w) * 8 > rw_ || (uint64_t{y} + h) * 8 > rows_) return false;
    data_ = &data;
    pos_ = 0;
    size_t m = 0;
    const size_t pairs = size_t{w} / 2 * h;
    for (size_t pair = 0; pair < pairs;) {
      if (m >= map.size()) return false;
      const uint8_t code = map[m++];
      // A low nibble of 6 skips pairs and leaves their pixels alone, and the high nibble gives the
      // length less 2: 0x36 skips 5 pairs. A run that goes past the last pair refuses the record.
      if ((code & 15) == 6) {
        pair += (code >> 4) + 2;
        if (pair > pairs) return false;
        continue;
      }
      // Pairs go row by row through the rectangle. With w = 6 there are 3 pairs in a row, so pair
      // 5 lands at x + 4, y + 1.
      const size_t bx = x + 2 * (pair % (w / 2));
      const size_t by = y + pair / (w / 2);
      // The left block is the low nibble and takes its data first. If the right block then fails,
      // the left one has already been written.
      if (!Block(code & 15, (by * 8) * rw_ + bx * 8)) return false;
      if (!Block(code >> 4, (by * 8) * rw_ + bx * 8 + 8)) return false;
      ++pair;
    }
    return true;
  }

 private:
  // Bytes the block's encoding and variant take, or kUnknown when the data
  // ends before the variant can be told.
  static constexpr size_t kUnknown = ~size_t{0};
  // For encodings 7 to 10 the order of the leading bytes picks the variant, and with it the
  // length. kUnknown is larger than any remaining size, so the length check in Block refuses it
  // without a special case.
  size_t Count(unsigned e) const {
    const size_t left = data_->size() - pos_;
    auto b = [&](size_t k) { return (*data_)[pos_ + k]; };
    switch (e) {
      case 0:
      case 1:
        return 0;
      case 2:
      case 3:
      case 4:
      case 14:
        return 1;
      case 5:
      case 15:
        return 2;
      case 7:
        return left < 2 ? kUnknown : b(0) <= b(1) ? 10 : 4;
      case 8:
        if (left < 2) return kUnknown;
        if (b(0) <= b(1)) return 16;
        return 12;
      case 9:
        if (left < 4) return kUnknown;
        if (b(0) <= b(1)) return b(2) <= b(3) ? 20 : 8;
        return 12;
      case 10:
        return left < 2 ? kUnknown : b(0) <= b(1) ? 32 : 24;
      case 11:
        return 64;
      case 12:
        return 16;
      case 13:
        return 4;
      default:
        return 0;  // 6, refused before
    }
  }

  uint8_t Pattern(unsigned e, const uint8_t *b, size_t i, size_t j) const {
    auto two = [](uint8_t a, uint8_t bb, unsigned byte, unsigned bit) {
      return (byte >> bit) & 1 ? bb : a;
    };
    auto four = [](const uint8_t *c, unsigned byte, unsigned field) {
      return c[(byte >> (2 * field)) & 3];
    };
    const size_t quadrant = (i / 4) * 2 + j / 4;  // TL, BL, TR, BR
    switch (e) {
      case 7:
        if (b[0] <= b[1]) return two(b[0], b[1], b[2 + j], static_cast<unsigned>(i));
        // One bit per 2x2 cell, 16 bits in all: pixel i = 5, j = 2 uses bit 1 * 4 + 2 = 6.
        return two(b[0], b[1], b[2] | b[3] << 8, static_cast<unsigned>((j / 2) * 4 + i / 2));
      case 8:
        if (b[0] <= b[1]) {
          const uint8_t *q = b + 4 * quadrant;
          // Each quadrant has 4 bytes: two colours, then two mask bytes of two 4-pixel rows each.
          // Pixel i = 6, j = 5 is in quadrant 3 and reads bit 6 of b[14].
          return two(q[0], q[1], q[2 + (j % 4) / 2], static_cast<unsigned>((j % 2) * 4 + i % 4));
        }
        // Bytes 6 and 7 are the colours of the second half, and their order tells left and right
        // halves from top and bottom ones. Both forms take 12 bytes, so Count need not look at
        // them.
        if (b[6] <= b[7]) {
          const uint8_t *p = b + 6 * (i / 4);
          return two(p[0], p[1], p[2 + j / 2], static_cast<unsigned>((j % 2) * 4 + i % 4));
        } else {
          const uint8_t *p = b + 6 * (j / 4);
          return two(p[0], p[1], p[2 + j % 4], static_cast<unsigned>(i));
        }
      case 9:
        // Two orderings choose among four cell sizes: single pixels here, then 2x2 cells, cells 2
        // wide and 1 high, and cells 1 wide and 2 high. The index bytes take 16, 4, 8 and 8 bytes
        // after the four colours.
        if (b[0] <= b[1] && b[2] <= b[3]) return four(b, b[4 + 2 * j + i / 4], i % 4);
        if (b[0] <= b[1]) return four(b, b[4 + j / 2], static_cast<unsigned>(i / 2));
        if (b[2] <= b[3]) return four(b, b[4 + j], static_cast<unsigned>(i / 2));
        return four(b, b[4 + 2 * (j / 2) + i / 4], i % 4);
      case 10:
        if (b[0] <= b[1]) {
          const uint8_t *q = b + 8 * quadrant;
          return four(q, q[4 + j % 4], i % 4);
        }
        // As in encoding 8, the first two colours of the second half choose the split, here at
        // offset 12 because a half is 4 colours and 8 index bytes.
        if (b[12] <= b[13]) {
          const uint8_t *p = b + 12 * (i / 4);
          return four(p, p[4 + j], i % 4);
        } else {
          const uint8_t *p = b + 12 * (j / 4);
          return four(p, p[4 + 2 * (j % 4) + i / 4], i % 4);
        }
      case 11:
        return b[8 * j + i];
      case 12:
        return b[4 * (j / 2) + i / 2];
      case 13:
        return b[(i < 4 ? 0 : 1) + (j < 4 ? 0 : 2)];
      case 14:
        return b[0];
      default:  // 15
        return (i + j) % 2 == 0 ? b[0] : b[1];
    }
  }

  bool Copy(const uint8_t *from, size_t dst, int dx, int dy) {
    // The vector is applied to the linear offset, so a source may run over a row's end into the
    // next row. Only leaving the whole buffer counts as an error.
    const int64_t src = static_cast<int64_t>(dst) + static_cast<int64_t>(dy) * rw_ + dx;
    // The last byte read is 7 rows and 7 bytes after the source. In a 16x8 buffer offset 8 just
    // fits (8 + 112 + 8 = 128) and offset 9 is refused.
    if (src < 0 || static_cast<uint64_t>(src) + 7 * rw_ + 8 > size_) return false;
    for (size_t j = 0; j < 8; ++j) {
      for (size_t i = 0; i < 8; ++i) cur_[dst + j * rw_ + i] = from[src + j * rw_ + i];
    }
    return true;
  }

  bool Block(unsigned e, size_t dst) {
    if (e == 6) return false;  // a skip run has no place in a high nibble
    const size_t n = Count(e);
    // pos_ never passes the data's end because it moves only after this check, so the subtraction
    // here and in Count cannot wrap.
    if (n > data_->size() - pos_) return false;
    const uint8_t *b = data_->data() + pos_;
    pos_ += n;
    if (e == 1) return true;
    if (e == 0) return Copy(other_, dst, 0, 0);
    if (e == 2 || e == 3) {
      const int s = e == 2 ? 1 : -1;
      int dx, dy;
      // Values below 56 reach 8 to 14 pixels right and 0 to 7 rows down, the others at least 8
      // rows down: 10 gives (11, 1) and 60 gives (-10, 8). Encoding 3 negates both parts.
      if (b[0] < 56) {
        dx = 8 + b[0] % 7;
        dy = b[0] / 7;
      } else {
        dx = -14 + (b[0] - 56) % 29;
        dy = 8 + (b[0] - 56) / 29;
      }
      return Copy(cur_, dst, s * dx, s * dy);
    }
    // Each nibble is biased by 8, so 0x88 is the block at the same place in the other buffer.
    if (e == 4) return Copy(other_, dst, b[0] % 16 - 8, b[0] / 16 - 8);
    if (e == 5) return Copy(other_, dst, static_cast<int8_t>(b[0]), static_cast<int8_t>(b[1]));
    for (size_t j = 0; j < 8; ++j) {
      for (size_t i = 0; i < 8; ++i) cur_[dst + j * rw_ + i] = Pattern(e, b, i, j);
    }
    return true;
  }

  uint8_t *cur_;
  const uint8_t *other_;
  size_t rw_, size_, rows_;
  const Bytes *data_ = nullptr;
  size_t pos_ = 0;
};

struct RandomRecord {
  uint32_t wb, hb;  // buffer size in blocks
  uint32_t x, y, w, h;
  Bytes map, data;
};

// Mostly well-formed records over small buffers, with motion vectors of
// every reach (many of which leave the buffer) and some truncation.
RandomRecord MakeRecord(std::mt19937 &rng) {
  // Yields 0 to n - 1, so n must not be 0. The calls below keep to that: the map has at least one
  // byte and the data at least 80 when they are cut.
  auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  RandomRecord r;
  r.wb = 2 + pick(9);
  r.hb = 1 + pick(6);
  r.w = 2 * (1 + pick(r.wb / 2));
  r.h = 1 + pick(r.hb);
  r.x = pick(r.wb - r.w + 1);
  r.y = pick(r.hb - r.h + 1);
  if (pick(20) == 0) r.x += 1;  // sometimes past the edge
  const uint32_t pairs = r.w / 2 * r.h;
  // The bound is drawn again on each pass, which leaves 0 to 2 map bytes more than there are
  // pairs.
  for (uint32_t p = 0; p < pairs + pick(3); ++p) {
    uint8_t lo = static_cast<uint8_t>(pick(16)), hi = static_cast<uint8_t>(pick(16));
    if (lo == 6 && pick(3) != 0) lo = 14;
    if (lo == 6) hi = static_cast<uint8_t>(pick(4));  // short runs
    // A high nibble of 6 refuses the record, so it is kept rare to let enough records decode.
    if (hi == 6 && pick(20) != 0) hi = 1;
    r.map.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  // 40 bytes per block cover an average mix, but a record with many blocks of encoding 11, at 64
  // bytes each, can still run out.
  r.data.resize(pairs * 2 * 40);
  for (uint8_t &b : r.data) b = static_cast<uint8_t>(pick(256));
  if (pick(5) == 0) r.data.resize(pick(static_cast<uint32_t>(r.data.size())));
  if (pick(10) == 0) r.map.resize(pick(static_cast<uint32_t>(r.map.size())));
  return r;
}

TEST(Blocks8Reference, RandomRecordsDecodeAsThePlainDecoderDoes) {
  std::mt19937 rng(20240611);
  int decoded = 0, refused = 0;
  for (int n = 0; n < 4000; ++n) {
    const RandomRecord r = MakeRecord(rng);
    SCOPED_TRACE(n);
    const size_t rw = size_t{r.wb} * 8, rows = size_t{r.hb} * 8, size = rw * rows;
    constexpr size_t kGuard = 32;
    Bytes other(size), start(size);
    for (uint8_t &b : other) b = static_cast<uint8_t>(rng());
    for (uint8_t &b : start) b = static_cast<uint8_t>(rng());

    Bytes expected = start;
    ReferenceDecoder reference(expected.data(), other.data(), rw, rows);
    const bool expected_ok = reference.Decode(r.map, r.data, r.x, r.y, r.w, r.h);

    Bytes store(size + 2 * kGuard, 0x77);
    std::memcpy(store.data() + kGuard, start.data(), size);
    // Copies of the exact size: a shortened vector keeps its old capacity, which would hide a read
    // past the end from a memory checker.
    std::unique_ptr<uint8_t[]> map(new uint8_t[r.map.size()]);
    std::unique_ptr<uint8_t[]> data(new uint8_t[r.data.size()]);
    if (!r.map.empty()) std::memcpy(map.get(), r.map.data(), r.map.size());
    if (!r.data.empty()) std::memcpy(data.get(), r.data.data(), r.data.size());
    VideoState video;
    video.current_pixels = store.data() + kGuard;
    video.other_pixels = other.data();
    video.interleave = 1;
    video.row_width = static_cast<uint32_t>(rw);
    video.buffer_rows = static_cast<uint32_t>(rows);
    BuildRowOffsetTable(video);
    const bool ok =
        DecodeBlocks8(video, Span{map.get(), static_cast<uint32_t>(r.map.size())},
                      Span{data.get(), static_cast<uint32_t>(r.data.size())}, r.x, r.y, r.w, r.h);

    ASSERT_EQ(ok, expected_ok);
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), store.begin() + kGuard));
    for (size_t i = 0; i < kGuard; ++i) {
      ASSERT_EQ(store[i], 0x77);
      ASSERT_EQ(store[kGuard + size + i], 0x77);
    }
    (ok ? decoded : refused)++;
  }
  // The mix exercises both outcomes in earnest.
  EXPECT_GT(decoded, 1000);
  EXPECT_GT(refused, 500);
}

}  // namespace
}  // namespace jex

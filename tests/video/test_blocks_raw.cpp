// Tests of the decoders of opcodes 6 and 16: raw blocks and copies in both
// depths and with interleaved fields, the order of the two passes, copies
// in 4-byte units, the change-bit reader, random records against a plain
// decoder, damaged records refused before any pixel is written, and both
// opcodes through playback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "blocks_raw.h"
#include "guarded_video.h"

namespace jex::testing {
namespace {

constexpr uint8_t kPoison = GuardedVideo::kPoison;

// Words go out low byte first, whatever the byte order of the host.
void PutWords(Bytes &out, const std::vector<uint16_t> &words) {
  for (uint16_t w : words) {
    out.push_back(static_cast<uint8_t>(w));
    out.push_back(static_cast<uint8_t>(w >> 8));
  }
}

Bytes WordBytes(const std::vector<uint16_t> &words) {
  Bytes out;
  PutWords(out, words);
  return out;
}

// Raw pixel bytes that tell their blocks and places apart.
Bytes RawPixels(size_t bytes, uint8_t seed = 1) {
  Bytes raw(bytes);
  // The factor 7 is odd, so 256 bytes in a row are all different. The term in i >> 8 shifts the
  // next 256, so that 8-bit block 4 does not repeat block 0: with seed 1 they start with 4 and 1.
  for (size_t i = 0; i < bytes; ++i) raw[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8) * 3);
  return raw;
}

// Buffers of wb x hb blocks per field, with F fields, 8-bit or 16-bit.
struct FrameRaw : GuardedVideo {
  // The base takes the width in bytes and the rows of all fields together: 5 x 4 blocks in 16-bit
  // with two fields make 80 bytes by 64 rows.
  FrameRaw(uint32_t wb, uint32_t hb, bool high = false, uint8_t fields = 1)
      : GuardedVideo(wb * 8 * (high ? 2 : 1), hb * 8 * fields, high, fields) {}

  // Bytes per pixel, read from the video state so that tests can be written once for both depths.
  size_t s() const { return video.high_colour ? 2 : 1; }
  size_t F() const { return video.interleave; }

  bool A(const Bytes &data, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    const ExactBytes d(data);
    return Run([&](VideoState &v) { return DecodeVideoDataA(v, d.span(), x, y, w, h); });
  }
  // Opcode 16 has its change bits, block words and raw pixels in three separate streams, where A
  // finds words and pixels one after the other in a single one.
  bool B(const Bytes &bits, const Bytes &words, const Bytes &pixels, uint32_t x, uint32_t y,
         uint32_t w, uint32_t h) {
    const ExactBytes b(bits), wd(words), p(pixels);
    return Run([&](VideoState &v) {
      return DecodeVideoDataB(v, b.span(), wd.span(), p.span(), x, y, w, h);
    });
  }
  // Offset of row r of block (bx, by) of a field.
  size_t Offset(size_t field, size_t bx, size_t by, size_t r) const {
    // Fields share the buffer row by row. With two fields, row 3 of block row 1 in field 1 is
    // buffer row (8 + 3) * 2 + 1 = 23.
    return ((by * 8 + r) * F() + field) * rw() + bx * 8 * s();
  }
  // Gathers the eight rows without the gaps between them, the same layout a raw block has in the
  // data, so the two can be compared directly.
  Bytes Block(const uint8_t *buffer, size_t field, size_t bx, size_t by) const {
    Bytes block;
    for (size_t r = 0; r < 8; ++r) {
      const uint8_t *p = buffer + Offset(field, bx, by, r);
      block.insert(block.end(), p, p + 8 * s());
    }
    return block;
  }
  Bytes Block(size_t field, size_t bx, size_t by) { return Block(current(), field, bx, by); }
};

TEST(BlocksRaw, RawWordsWriteTheWholePictureInBlockOrder) {
  for (bool high : {false, true}) {
    // Three fields are tried as well as one and two, so a decoder that only knows how to double
    // the row step would fail.
    for (uint8_t fields : {1, 2, 3}) {
      SCOPED_TRACE(::testing::Message() << "high " << high << " fields " << int{fields});
      FrameRaw f(5, 4, high, fields);
      const uint32_t x = 1, y = 1, w = 3, h = 2;
      const size_t blocks = size_t{w} * h * fields, block_bytes = 64 * f.s();
      const Bytes raw = RawPixels(blocks * block_bytes);
      // One zero word per block marks it as raw. The words of all the blocks come first and the
      // pixels after them.
      Bytes data(2 * blocks, 0);
      data.insert(data.end(), raw.begin(), raw.end());
      ASSERT_TRUE(f.A(data, x, y, w, h));
      size_t i = 0;
      // The field is the outermost step of the block order: with 3 x 2 blocks, field 1 starts at
      // raw block 6, not after each row of blocks.
      for (size_t field = 0; field < fields; ++field) {
        for (size_t by = y; by < y + h; ++by) {
          for (size_t bx = x; bx < x + w; ++bx, ++i) {
            const Bytes expected(raw.begin() + i * block_bytes,
                                 raw.begin() + (i + 1) * block_bytes);
            EXPECT_EQ(f.Block(field, bx, by), expected) << field << " " << bx << " " << by;
          }
        }
      }
      // The reported rectangle counts bytes across and buffer rows down. In 16-bit with three
      // fields x is 16 and w 48, y is 24 and h 48.
      EXPECT_EQ(f.video.rect_x, x * 8 * f.s());
      EXPECT_EQ(f.video.rect_w, w * 8 * f.s());
      EXPECT_EQ(f.video.rect_y, y * 8 * fields);
      EXPECT_EQ(f.video.rect_h, h * 8 * fields);
      // Nothing outside the rectangle's rows and columns changed.
      size_t written = 0;
      for (size_t b = 0; b < f.size(); ++b) written += f.current()[b] != kPoison;
      // A raw byte that happens to equal kPoison is not counted as written, so the sum may fall
      // below the size of the blocks but must not exceed it.
      EXPECT_LE(written, blocks * block_bytes);
    }
  }
}

TEST(BlocksRaw, CopiesOfItselfAndOfTheOtherBuffer) {
  for (bool high : {false, true}) {
    SCOPED_TRACE(high);
    FrameRaw f(4, 3, high, 2);
    f.PatternCurrent();
    const Bytes before = f.CurrentBytes();
    const size_t blocks = 2 * 2 * 2;
    // 0x4000 is offset zero in the current buffer and 0xC000, used below, is offset zero in the
    // other one.
    ASSERT_TRUE(f.A(WordBytes(std::vector<uint16_t>(blocks, 0x4000)), 1, 1, 2, 2));
    EXPECT_EQ(f.CurrentBytes(), before) << "every block copies itself";

    ASSERT_TRUE(f.A(WordBytes(std::vector<uint16_t>(blocks, 0xC000)), 1, 1, 2, 2));
    Bytes expected = before;
    // Block rows 1 and 2 of two fields are buffer rows 16 to 47, and since both fields are copied
    // there is no gap between them.
    for (size_t row = 16; row < 48; ++row) {
      const size_t at = row * f.rw() + 8 * f.s();
      std::memcpy(expected.data() + at, f.other() + at, 16 * f.s());
    }
    EXPECT_EQ(f.CurrentBytes(), expected) << "the rectangle of the other buffer";
  }
}

TEST(BlocksRaw, CopiesSeeEveryRawBlockOfTheRecord) {
  for (bool high : {false, true}) {
    SCOPED_TRACE(high);
    FrameRaw f(3, 1, high);
    f.PatternCurrent();
    // Block 0 copies block 1 (8 pixels on), which is raw later in block
    // order; block 2 copies block 0 after that copy.
    const Bytes raw = RawPixels(64 * f.s(), 40);
    // The offsets are in pixels, so the same words serve both depths. Writing blocks in a single
    // pass would give block 0 the old pixels of block 1, and block 2 would inherit them.
    Bytes data = WordBytes({0x4000 + 8, 0, 0x4000 - 16});
    data.insert(data.end(), raw.begin(), raw.end());
    ASSERT_TRUE(f.A(data, 0, 0, 3, 1));
    EXPECT_EQ(f.Block(0, 0, 0), raw);
    EXPECT_EQ(f.Block(0, 1, 0), raw);
    EXPECT_EQ(f.Block(0, 2, 0), raw);
  }
}

TEST(BlocksRaw, OverlappingCopiesMoveFourByteUnits) {
  // A copy from one pixel to the left reads each unit after the unit
  // before it was written.
  for (bool high : {false, true}) {
    SCOPED_TRACE(high);
    FrameRaw f(3, 1, high);
    f.PatternCurrent();
    const Bytes before = f.CurrentBytes();
    // 0x3FFF is 0x4000 - 1, one pixel to the left. The block is at x = 1 so that this pixel lies
    // in the same row.
    ASSERT_TRUE(f.A(WordBytes({0x3FFF}), 1, 0, 1, 1));
    const size_t s = f.s();
    for (size_t r = 0; r < 8; ++r) {
      // p(i): pixel i of the block's row before the copy, as bytes.
      auto p = [&](int i) {
        const uint8_t *at = before.data() + r * f.rw() + (8 + i) * s;
        return Bytes(at, at + s);
      };
      // In 8-bit the first unit puts old pixels -1 to 2 into places 0 to 3, so the second unit,
      // reading places 3 to 6, finds old pixel 2 at place 3. In 16-bit a unit is two pixels and
      // this repeats at each unit. A memmove or a bytewise loop would give other rows.
      const std::vector<int> order = high ? std::vector<int>{-1, 0, 0, 2, 2, 4, 4, 6}
                                          : std::vector<int>{-1, 0, 1, 2, 2, 4, 5, 6};
      Bytes expected;
      for (int i : order) {
        const Bytes px = p(i);
        expected.insert(expected.end(), px.begin(), px.end());
      }
      const uint8_t *row = f.current() + r * f.rw() + 8 * s;
      EXPECT_EQ(Bytes(row, row + 8 * s), expected) << r;
    }
  }
}

TEST(BlocksRaw, ChangeBitsSelectTheBlocksThatTakeWords) {
  // Words 0x0001: 15 blocks unchanged per word, no block words.
  {
    FrameRaw f(5, 6);
    f.PatternCurrent();
    const Bytes before = f.CurrentBytes();
    // The lowest set bit of a change word only ends it; the bits above it count from the top.
    // 0x0001 thus holds 15 zeros, and two such words cover the 30 blocks.
    ASSERT_TRUE(f.B(WordBytes({0x0001, 0x0001}), {}, {}, 0, 0, 5, 6));
    EXPECT_EQ(f.CurrentBytes(), before);
    // The rectangle is reported in full although no block in it changed.
    EXPECT_EQ(f.video.rect_h, 48u);
    EXPECT_FALSE(f.B(WordBytes({0x0001}), {}, {}, 0, 0, 5, 4)) << "20 blocks need two words";
  }
  // Words 0xFFFF: every block takes a word, 15 blocks per stream word.
  {
    FrameRaw f(5, 3);
    const std::vector<uint16_t> words(15, 0xC000);
    // 0xFFFF holds 15 ones above its end bit, just enough for 5 x 3 blocks, and each of them takes
    // a word that copies the other buffer.
    ASSERT_TRUE(f.B(WordBytes({0xFFFF}), WordBytes(words), {}, 0, 0, 5, 3));
    EXPECT_EQ(f.CurrentBytes(), f.OtherBytes());
    FrameRaw g(5, 3);
    EXPECT_FALSE(
        g.B(WordBytes({0xFFFF}), WordBytes(std::vector<uint16_t>(14, 0xC000)), {}, 0, 0, 5, 3))
        << "one block word short";
    // The 14 words that are there would be good copies, so this shows that the word count is
    // checked before the first block is written.
    EXPECT_EQ(g.CurrentBytes(), Bytes(g.size(), kPoison)) << "nothing written";
  }
  // Words 0x8000 and 0x0000 carry no bits: the blocks take theirs from the
  // words after them. 0x4000 gives one bit 0, 0xC000 one bit 1, 0x6000
  // the bits 0, 1.
  {
    FrameRaw f(4, 1);
    f.PatternCurrent();
    const Bytes before = f.CurrentBytes();
    const Bytes raw = RawPixels(64, 9);
    // The bits come to 0, 1, 0, 1. Blocks 1 and 3 take the two block words in turn, raw and a copy
    // from the other buffer, and the unchanged blocks use up neither words nor pixels.
    ASSERT_TRUE(f.B(WordBytes({0x8000, 0x0000, 0x4000, 0xC000, 0x8000, 0x6000}),
                    WordBytes({0, 0xC000}), raw, 0, 0, 4, 1));
    EXPECT_EQ(f.Block(before.data(), 0, 0, 0), f.Block(0, 0, 0)) << "bit 0";
    EXPECT_EQ(f.Block(0, 1, 0), raw) << "bit 1, raw";
    EXPECT_EQ(f.Block(before.data(), 0, 2, 0), f.Block(0, 2, 0)) << "bit 0";
    EXPECT_EQ(f.Block(0, 3, 0), f.Block(f.other(), 0, 3, 0)) << "bit 1, from the other buffer";
  }
}

TEST(BlocksRaw, SixteenBitPixelsKeepBitFifteen) {
  FrameRaw f(2, 1, true);
  Bytes raw;
  // i * 0x111 stays below 0x8000, so bit 15 is set in each pixel and comes only from the constant.
  for (int i = 0; i < 64; ++i) PutWords(raw, {static_cast<uint16_t>(0x8000 | (i * 0x111))});
  // The second word copies from 8 pixels to the left, so that bit 15 is checked on the copying
  // path as well as on the raw one.
  Bytes data = WordBytes({0, 0x4000 - 8});
  data.insert(data.end(), raw.begin(), raw.end());
  ASSERT_TRUE(f.A(data, 0, 0, 2, 1));
  EXPECT_EQ(f.Block(0, 0, 0), raw);
  EXPECT_EQ(f.Block(0, 1, 0), raw);
}

// A plain reading of both decoders: per block an optional word (none:
// unchanged), two passes, copies one 4-byte unit at a time.
struct PlainRaw {
  // Copies of the two buffers, so the plain decoder works apart from the frame under test. The
  // sizes after them are the bytes in a row, the number of fields and the bytes per pixel.
  Bytes cur, oth;
  size_t rw, fields, s;

  // Expects one entry in words per block in block order, with an empty one for an unchanged block,
  // and a record that is valid: nothing is refused here.
  void Decode(const std::vector<std::optional<uint16_t>> &words, const Bytes &raw, uint32_t x,
              uint32_t y, uint32_t w, uint32_t h) {
    std::vector<size_t> offsets;
    for (size_t f = 0; f < fields; ++f) {
      for (size_t by = y; by < y + h; ++by) {
        for (size_t bx = x; bx < x + w; ++bx)
          offsets.push_back((by * 8 * fields + f) * rw + bx * 8 * s);
      }
    }
    size_t next_raw = 0;
    for (size_t i = 0; i < offsets.size(); ++i) {
      // An empty entry does not equal a stored 0, so unchanged blocks are passed over here too.
      if (words[i] != std::optional<uint16_t>(0)) continue;
      for (size_t r = 0; r < 8; ++r) {
        for (size_t b = 0; b < 8 * s; ++b)
          cur.at(offsets[i] + r * fields * rw + b) = raw.at(next_raw++);
      }
    }
    for (size_t i = 0; i < offsets.size(); ++i) {
      if (!words[i] || *words[i] == 0) continue;
      const uint16_t v = *words[i];
      const bool current = v < 0x8000;
      // Each half of the word range is centred on its zero offset: 0x4008 is 8 pixels on in the
      // current buffer, which is 16 bytes in 16-bit, and 0xBFFF is 1 pixel back in the other.
      const int64_t src =
          static_cast<int64_t>(offsets[i]) +
          (current ? int64_t{v} - 0x4000 : int64_t{v} - 0xC000) * static_cast<int64_t>(s);
      // This must stay a reference: a copy of cur would hide what earlier units and blocks have
      // written.
      const Bytes &from = current ? cur : oth;
      for (size_t r = 0; r < 8; ++r) {
        for (size_t u = 0; u < 2 * s; ++u) {
          const size_t d = offsets[i] + r * fields * rw + 4 * u;
          const size_t at = static_cast<size_t>(src) + r * fields * rw + 4 * u;
          uint8_t unit[4];
          // All four bytes are read before the first is stored, so a source that overlaps its own
          // unit still gives the old bytes.
          for (size_t k = 0; k < 4; ++k) unit[k] = from.at(at + k);
          for (size_t k = 0; k < 4; ++k) cur.at(d + k) = unit[k];
        }
      }
    }
  }
};

// Change bits for the given blocks, with words of 1 to 15 bits and now and
// then words that carry none.
Bytes EncodeChangeBits(const std::vector<bool> &bits, std::mt19937 &rng) {
  std::vector<uint16_t> words;
  size_t i = 0;
  while (i < bits.size()) {
    // These words add no bits and do not move i, so the reader must go on to the next word however
    // many of them follow each other.
    if (rng() % 6 == 0) {
      words.push_back(rng() % 2 ? 0x8000 : 0x0000);
      continue;
    }
    const size_t k = std::min<size_t>(1 + rng() % 15, bits.size() - i);
    // The end bit goes just below the k bits: for k = 2 it is 0x2000, and the bits 0, 1 then make
    // 0x6000.
    uint16_t word = static_cast<uint16_t>(1u << (15 - k));
    for (size_t j = 0; j < k; ++j) word |= static_cast<uint16_t>(bits[i + j] << (15 - j));
    words.push_back(word);
    i += k;
  }
  return WordBytes(words);
}

TEST(BlocksRaw, MatchesAPlainDecoderOnRandomRecords) {
  std::mt19937 rng(616);
  auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  for (int round = 0; round < 300; ++round) {
    const bool high = pick(2) != 0, opcode_b = pick(2) != 0;
    const uint8_t fields = static_cast<uint8_t>(1 + pick(3));
    const uint32_t wb = 6, hb = 4;
    FrameRaw f(wb, hb, high, fields);
    f.PatternCurrent();
    const uint32_t w = 1 + pick(wb), h = 1 + pick(hb);
    const uint32_t x = pick(wb - w + 1), y = pick(hb - h + 1);
    // Taken before the frame decodes anything, so that both decoders start from the same pixels.
    PlainRaw plain{f.CurrentBytes(), f.OtherBytes(), f.rw(), fields, f.s()};

    const size_t blocks = size_t{w} * h * fields;
    std::vector<std::optional<uint16_t>> words;
    size_t raw_blocks = 0;
    for (size_t i = 0; i < blocks; ++i) {
      const size_t field = i / (size_t{w} * h), in_field = i % (size_t{w} * h);
      const size_t off = f.Offset(field, x + in_field % w, y + in_field / w, 0);
      // Opcode 6 has a word for each block and no way to say unchanged, so kind 3 is drawn for
      // opcode 16 only.
      const uint32_t kind = pick(opcode_b ? 4 : 3);
      if (kind == 3) {
        words.emplace_back();  // unchanged
      } else if (kind == 0) {
        words.emplace_back(0);
        ++raw_blocks;
      } else {
        // A source that fits: mostly near the block, so that copies
        // overlap each other and their own block.
        std::optional<uint16_t> word;
        for (int attempt = 0; attempt < 64 && !word; ++attempt) {
          // One draw in three covers the whole range of a word, -16384 to 16383. The others stay
          // within 18 pixels of the block.
          const int64_t pixels = pick(3) == 0 ? int64_t{pick(32768)} - 16384
                                              : int64_t{pick(33)} - 16 + int64_t{pick(5)} - 2;
          const int64_t src = static_cast<int64_t>(off) + pixels * static_cast<int64_t>(f.s());
          // The rows of a source are a whole set of fields apart, so its last row lies 7 * fields
          // buffer rows below its first.
          if (src < 0 || static_cast<size_t>(src) + 7 * fields * f.rw() + 8 * f.s() > f.size()) {
            continue;
          }
          const int64_t value = kind == 1 ? pixels + 0x4000 : pixels + 0xC000;
          // An offset of -16384 in the current buffer would give the word 0, which means raw, so
          // that one has to be drawn again.
          if (value <= 0 || value > 0xFFFF || (kind == 1 && value > 0x7FFF) ||
              (kind == 2 && value < 0x8000)) {
            continue;
          }
          word = static_cast<uint16_t>(value);
        }
        // If no source was found to fit, the block becomes raw, and raw_blocks must count it or
        // the pixel data would be too short.
        words.push_back(word ? word : std::optional<uint16_t>(0));
        raw_blocks += word ? 0 : 1;
      }
    }
    const Bytes raw = RawPixels(raw_blocks * 64 * f.s(), static_cast<uint8_t>(round));
    if (opcode_b) {
      std::vector<bool> bits;
      std::vector<uint16_t> list;
      for (const auto &word : words) {
        bits.push_back(word.has_value());
        if (word) list.push_back(*word);
      }
      ASSERT_TRUE(f.B(EncodeChangeBits(bits, rng), WordBytes(list), raw, x, y, w, h)) << round;
    } else {
      Bytes data;
      // Reading the entry is valid because no unchanged block is made for opcode 6.
      for (const auto &word : words) PutWords(data, {*word});
      data.insert(data.end(), raw.begin(), raw.end());
      ASSERT_TRUE(f.A(data, x, y, w, h)) << round;
    }
    plain.Decode(words, raw, x, y, w, h);
    ASSERT_EQ(f.CurrentBytes(), plain.cur) << "round " << round;
  }
}

TEST(BlocksRaw, DamagedRecordsAreRefusedBeforeAnyPixelIsWritten) {
  struct Case {
    const char *name;
    bool high;
    uint8_t fields;
    Bytes data;  // opcode 6
    uint32_t x, y, w, h;
  };
  const Bytes raw64 = RawPixels(64);
  auto with_raw = [](Bytes words, const Bytes &raw) {
    words.insert(words.end(), raw.begin(), raw.end());
    return words;
  };
  // Most of these break one rule only. In the case with rows a field apart, the second block's
  // source starts at row 33 + 6 = 39: eight rows in sequence would end at 46 and fit in 48, but in
  // steps of two they reach row 53. The last case has a good raw block first, which must not be
  // written either.
  const Case cases[] = {
      {"block words short", false, 1, Bytes(7, 0), 0, 0, 2, 2},
      {"raw pixels short", false, 1, with_raw(Bytes(2, 0), Bytes(63, 1)), 0, 0, 1, 1},
      {"16-bit raw pixels short", true, 1, with_raw(Bytes(2, 0), Bytes(127, 1)), 0, 0, 1, 1},
      {"second raw block missing", false, 1, with_raw(Bytes(4, 0), raw64), 0, 0, 2, 1},
      {"rectangle right of the buffer", false, 1, Bytes(2, 0x40), 4, 0, 1, 1},
      {"16-bit rectangle right of the buffer", true, 1, Bytes(4, 0x40), 3, 0, 2, 1},
      {"rectangle below the fields", false, 2, Bytes(4, 0x40), 0, 3, 1, 1},
      {"rectangle far away", false, 1, Bytes(2, 0x40), 0xFFFF, 0xFFFF, 1, 1},
      {"zero width", false, 1, {}, 0, 0, 0, 1},
      {"zero height", false, 1, {}, 0, 0, 1, 0},
      {"width above 255", false, 1, Bytes(2 * 256, 0x40), 0, 0, 256, 1},
      {"source before the buffer", false, 1, WordBytes({0x4000 - 1}), 0, 0, 1, 1},
      {"source in the other buffer before it", false, 1, WordBytes({0xC000 - 300}), 0, 1, 1, 1},
      {"source past the buffer", false, 1, WordBytes({0x4000 + 1}), 3, 2, 1, 1},
      {"16-bit source past the buffer", true, 1, WordBytes({0xC000 + 1}), 3, 2, 1, 1},
      {"source rows a field apart leave the buffer", false, 2, WordBytes({0x4000, 0x4000 + 6 * 32}),
       0, 2, 1, 1},
      {"copy after a good raw block", false, 1, with_raw(WordBytes({0, 0x3000}), raw64), 0, 0, 2,
       1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FrameRaw f(4, 3, c.high, c.fields);
    EXPECT_FALSE(f.A(c.data, c.x, c.y, c.w, c.h));
    EXPECT_EQ(f.CurrentBytes(), Bytes(f.size(), kPoison)) << "nothing written";
  }

  FrameRaw f(4, 3);
  EXPECT_FALSE(f.B({}, {}, {}, 0, 0, 1, 1)) << "no change bits";
  EXPECT_FALSE(f.B({0x01}, {}, {}, 0, 0, 1, 1)) << "an odd byte is no word";
  EXPECT_FALSE(f.B(WordBytes({0x8000, 0x0000}), {}, {}, 0, 0, 1, 1)) << "words without bits";
  // The change bit is 1, so a whole block word is needed and a single byte will not do.
  EXPECT_FALSE(f.B(WordBytes({0xC000}), {0x00}, {}, 0, 0, 1, 1)) << "block word short";
  EXPECT_FALSE(f.B(WordBytes({0xC000}), WordBytes({0}), Bytes(63, 0), 0, 0, 1, 1)) << "raw short";
  EXPECT_FALSE(f.B(WordBytes({0xC000}), WordBytes({0x3000}), {}, 0, 0, 1, 1)) << "source";
  // The calls above share one frame, so this one check covers them all.
  EXPECT_EQ(f.CurrentBytes(), Bytes(f.size(), kPoison));
  const ExactBytes bits(WordBytes({0x4000})), none(Bytes{});
  EXPECT_FALSE(DecodeVideoDataB(f.video, Span{}, none.span(), none.span(), 0, 0, 1, 1));
  // The change bit here is 0 and no block word is needed, so it is the default Span itself that
  // gets refused, not a lack of data.
  EXPECT_FALSE(DecodeVideoDataB(f.video, bits.span(), Span{}, none.span(), 0, 0, 1, 1));
  EXPECT_FALSE(DecodeVideoDataA(f.video, Span{}, 0, 0, 1, 1));
  f.video.interleave = 0;
  // The word is a plain copy of the block onto itself, so the interleave of 0 is the reason for
  // the refusal.
  EXPECT_FALSE(f.A(WordBytes({0x4000}), 0, 0, 1, 1));
  f.video.interleave = 1;
  f.video.other_pixels = nullptr;
  // The other buffer must be there even for a record that copies only from the current one.
  EXPECT_FALSE(DecodeVideoDataA(f.video, bits.span(), 0, 0, 1, 1));
  // No refused record has set the rectangle.
  EXPECT_EQ(f.video.rect_w, 0u);
}

// Opcodes 6 and 16 through playback.
class RawPlayback : public ShowingEngineTest {};

TEST_F(RawPlayback, OpcodeSixInHighColourWithTwoFields) {
  SetMovieScreen(640, 480, 1280, 0, nullptr, 0, 0, nullptr, 1);
  // 2 x 1 blocks per field, two fields, 16-bit: all raw.
  const Bytes raw = RawPixels(4 * 128);
  // Four zero words: two blocks in each of two fields, all raw.
  Bytes data(8, 0);
  data.insert(data.end(), raw.begin(), raw.end());
  writer::MovieWriter w;
  w.BeginChunk(writer::kVideoSetup);
  w.InitVideoBuffers(2, 2, 1, 2, 1);
  w.EndOfChunk();
  w.BeginChunk(writer::kFrame);
  w.VideoData(OP_VIDEO_DATA_A, 0, 0, 0, 2, 1, 0, data);
  w.ShowFrame(1, 0, 0);
  w.EndOfChunk();
  MemoryStream stream(w.Finish());
  ASSERT_EQ(Prep(stream), MOVIE_OK);
  ASSERT_EQ(StepMovie(), MOVIE_OK);
  ASSERT_EQ(ShownFrames::frames.size(), 1u);
  const ShownFrames::Frame &shown = ShownFrames::frames[0];
  // Two blocks of 8 pixels at 2 bytes make 32 bytes, and 8 rows for each of two fields make 16
  // rows.
  EXPECT_EQ(shown.row_width, 32u);
  EXPECT_EQ(shown.rows, 16u);
  EXPECT_EQ(shown.w, 32u);
  EXPECT_EQ(shown.h, 16u);
  // Field 0 in the even rows, field 1 in the odd ones; each block row is
  // 16 bytes of its raw block.
  for (size_t row = 0; row < 16; ++row) {
    for (size_t bx = 0; bx < 2; ++bx) {
      // For row 5 and bx 1 this is block 3, in field 1, and its third row starts at 3 * 128 + 2 *
      // 16 = 416.
      const size_t block = (row % 2) * 2 + bx;
      const size_t at = block * 128 + (row / 2) * 16;
      EXPECT_EQ(Bytes(shown.pixels.begin() + row * 32 + bx * 16,
                      shown.pixels.begin() + row * 32 + bx * 16 + 16),
                Bytes(raw.begin() + at, raw.begin() + at + 16))
          << row << " " << bx;
    }
  }
}

TEST_F(RawPlayback, OpcodeSixteenNeedsItsChangeBitsAndBlockWords) {
  SetMovieScreen(640, 480, 640, 0, nullptr, 0, 0, nullptr, 0);
  const Bytes raw = RawPixels(64, 3);
  // Builds the same movie each time and can leave out the change bits or the block words, so a
  // refusal below is due to the missing part alone.
  auto movie = [&](bool change_map, bool words) {
    writer::MovieWriter w;
    w.BeginChunk(writer::kVideoSetup);
    w.InitVideoBuffers(2, 2, 1, 1, 0);
    w.EndOfChunk();
    w.BeginChunk(writer::kFrame);
    // Block 0 unchanged, block 1 raw.
    if (change_map) w.ChangeMap(WordBytes({0x6000}));
    // One word is enough, as only block 1 has its change bit set.
    if (words) w.DecodingMap(WordBytes({0}));
    w.VideoData(OP_VIDEO_DATA_B, 0, 0, 0, 2, 1, 0, raw);
    w.ShowFrame(1, 0, 0);
    w.EndOfChunk();
    return MemoryStream(w.Finish());
  };
  MemoryStream full = movie(true, true);
  ASSERT_EQ(Prep(full), MOVIE_OK);
  ASSERT_EQ(StepMovie(), MOVIE_OK);
  EXPECT_TRUE(ShownFrames::frames.empty()) << "frames with a change map are not presented";
  // With no frame presented, the pixels are read from the engine's current surface instead.
  const memory::ZeroedBytes &pixels =
      memory::AsMemorySurface(DefaultEngine().video.current)->pixels;
  for (size_t r = 0; r < 8; ++r) {
    // The left half of each 16-byte row is block 0, which is unchanged and still holds the zeros
    // the surface began with.
    EXPECT_EQ(Bytes(pixels.begin() + r * 16, pixels.begin() + r * 16 + 8), Bytes(8, 0)) << r;
    EXPECT_EQ(Bytes(pixels.begin() + r * 16 + 8, pixels.begin() + r * 16 + 16),
              Bytes(raw.begin() + r * 8, raw.begin() + r * 8 + 8))
        << r;
  }
  // A host that asks for them gets such frames like all others.
  SetMovieShowChangedFrame(&ShownFrames::Show);
  MemoryStream again = movie(true, true);
  ASSERT_EQ(Prep(again), MOVIE_OK);
  ASSERT_EQ(StepMovie(), MOVIE_OK);
  // The callback is cleared again before the next movies are played.
  SetMovieShowChangedFrame(nullptr);
  // One frame in total: the first movie added none and the second was presented through the
  // callback.
  ASSERT_EQ(ShownFrames::frames.size(), 1u);
  EXPECT_EQ(ShownFrames::frames[0].w, 16u);
  EXPECT_EQ(ShownFrames::frames[0].h, 8u);
  for (auto missing : {std::make_pair(false, true), std::make_pair(true, false)}) {
    MemoryStream stream = movie(missing.first, missing.second);
    ASSERT_EQ(Prep(stream), MOVIE_OK);
    // Prep still succeeds, since the missing part is only noticed when the frame's video data is
    // decoded.
    EXPECT_EQ(StepMovie(), MOVIE_INVALID_FILE);
  }
}

// Arbitrary words, change bits, pixels and rectangles in both depths and
// with up to three fields: decoded or refused, never a byte outside the
// buffers.
TEST(BlocksRaw, ArbitraryRecordsStayInsideTheBuffers) {
  std::mt19937 rng(166);
  // The length is 0 to most - 1, so empty and odd-sized streams occur as well.
  auto bytes = [&rng](size_t most) {
    Bytes b(rng() % most);
    for (uint8_t &v : b) v = static_cast<uint8_t>(rng());
    return b;
  };
  for (int round = 0; round < 2000; ++round) {
    FrameRaw f(4, 3, rng() % 2 != 0, static_cast<uint8_t>(1 + rng() % 3));
    // The ranges go a little past the 4 x 3 blocks and include zero sizes, so that good and bad
    // rectangles both turn up often.
    const uint32_t x = rng() % 5, y = rng() % 4, w = rng() % 5, h = rng() % 4;
    if (rng() % 2) {
      // The result is ignored because decoding and refusing are both right for arbitrary bytes.
      f.A(bytes(600), x, y, w, h);
    } else {
      f.B(bytes(16), bytes(40), bytes(600), x, y, w, h);
    }
  }
}

}  // namespace
}  // namespace jex::testing

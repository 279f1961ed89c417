// Decoders of the earlier video data records. Every block of the rectangle
// is a raw block of 64 pixels from the record, a copy of a block found at a
// linear pixel offset in the current or the other buffer, or (opcode 16)
// left as it is. With an interleave count F the buffer rows form F fields,
// each with its own grid of blocks over the rectangle; blocks are taken
// field by field, block row by block row, left to right.
//
// A record is walked three times: once to check every bound (words, change
// bits, copy sources, the amount of raw pixels) before any pixel is
// written, then to put the raw blocks in place, then to make the copies, so
// that a copy from the current buffer sees every raw block of the record.
// Copies move 4-byte units, each read as the buffer holds it at that moment.
#include "blocks_raw.h"

#include <cstddef>
#include <cstring>

#include "block_common.h"

namespace jex {

namespace {

constexpr uint32_t kMaxCount = 255;  // w, h and the interleave count are 8-bit

// Where the blocks of one record lie.
struct Geometry {
  size_t first;           // offset of block (x, y) of field 0
  size_t stride;          // bytes between the rows of one block: F row widths
  size_t block_row_step;  // bytes between block rows of one field
  size_t row_width;
  size_t buffer_size;
  size_t source_extent;  // bytes from a block's first pixel to past its last
  uint32_t w, h, fields;
};

// Calls visit(offset) for every block in block order; stops at the first
// false.
template <int S, typename Visit>
bool ForEachBlock(const Geometry &g, Visit visit) {
  for (uint32_t f = 0; f < g.fields; ++f) {
    size_t row = g.first + f * g.row_width;
    for (uint32_t by = 0; by < g.h; ++by, row += g.block_row_step) {
      size_t off = row;
      for (uint32_t bx = 0; bx < g.w; ++bx, off += 8 * S) {
        if (!visit(off)) return false;
      }
    }
  }
  return true;
}

// u16 words read one after another.
struct WordList {
  const uint8_t *p;
  size_t words_left;
  bool Next(uint16_t &word) {
    if (words_left == 0) return false;
    word = LoadU16(p);
    p += 2;
    --words_left;
    return true;
  }
};

// The change bits: a 16-bit register shifted left one place per bit; when
// it becomes zero the bit shifted out is dropped and the next word of the
// stream is loaded (so a word gives the bits above its lowest set bit,
// most significant first, and words 0x0000 and 0x8000 give none).
struct ChangeBits {
  WordList stream;
  uint16_t reg = 0;
  bool Next(bool &bit) {
    for (;;) {
      const bool out = (reg & 0x8000u) != 0;
      reg = static_cast<uint16_t>(reg << 1);
      if (reg != 0) {
        bit = out;
        return true;
      }
      if (!stream.Next(reg)) return false;
    }
  }
};

// Opcode 6: every block has a word.
struct EveryBlock {
  WordList words;
  bool Next(uint16_t &word, bool &changed) {
    changed = true;
    return words.Next(word);
  }
};

// Opcode 16: blocks whose change bit is 1 have a word.
struct ChangedBlocks {
  ChangeBits bits;
  WordList words;
  bool Next(uint16_t &word, bool &changed) {
    if (!bits.Next(changed)) return false;
    return !changed || words.Next(word);
  }
};

// The source block of a non-zero block word for the block at off: words up
// to 0x7FFF name the current buffer at value - 0x4000 pixels, the others
// the other buffer at value - 0xC000 pixels. False when the source block
// does not lie wholly inside the buffer.
template <int S>
bool FindSource(const Geometry &g, size_t off, uint16_t word, bool &from_current, size_t &src) {
  from_current = word < 0x8000u;
  const int64_t pixels = from_current ? int64_t{word} - 0x4000 : int64_t{word} - 0xC000;
  const int64_t at = static_cast<int64_t>(off) + pixels * S;
  if (at < 0 || static_cast<uint64_t>(at) + g.source_extent > g.buffer_size) return false;
  src = static_cast<size_t>(at);
  return true;
}

// Copies 8 rows, stride bytes apart, each as 2 x S units of 4 bytes from
// the left, every unit read just before it is written.
template <int S>
void CopyBlock(uint8_t *dst, const uint8_t *src, size_t stride) {
  for (int r = 0; r < 8; ++r) {
    for (int u = 0; u < 2 * S; ++u) Put4(dst + 4 * u, Get4(src + 4 * u));
    dst += stride;
    src += stride;
  }
}

template <int S, typename Source>
bool DecodeRecord(VideoState &video, const Geometry &g, const Source start, Span raw) {
  uint8_t *const current = video.current_pixels;
  const uint8_t *const other = video.other_pixels;
  constexpr size_t kRowBytes = 8 * S;
  constexpr size_t kRawBlock = 8 * kRowBytes;

  // Checks: every word and change bit is there, every source fits, and the
  // raw pixels cover every raw block.
  size_t raw_blocks = 0;
  Source source = start;
  const bool complete = ForEachBlock<S>(g, [&](size_t off) {
    uint16_t word = 0;
    bool changed = false;
    if (!source.Next(word, changed)) return false;
    if (!changed) return true;
    if (word == 0) {
      ++raw_blocks;
      return true;
    }
    bool from_current;
    size_t src;
    return FindSource<S>(g, off, word, from_current, src);
  });
  if (!complete || raw_blocks > raw.size / kRawBlock) return false;

  // First pass: the raw blocks.
  source = start;
  const uint8_t *pixels = raw.data;
  ForEachBlock<S>(g, [&](size_t off) {
    uint16_t word = 0;
    bool changed = false;
    source.Next(word, changed);
    if (changed && word == 0) {
      uint8_t *d = current + off;
      for (int r = 0; r < 8; ++r, d += g.stride, pixels += kRowBytes) {
        std::memcpy(d, pixels, kRowBytes);
      }
    }
    return true;
  });

  // Second pass: the copies, in block order.
  source = start;
  ForEachBlock<S>(g, [&](size_t off) {
    uint16_t word = 0;
    bool changed = false;
    source.Next(word, changed);
    if (changed && word != 0) {
      bool from_current = false;
      size_t src = 0;
      FindSource<S>(g, off, word, from_current, src);
      CopyBlock<S>(current + off, (from_current ? current : other) + src, g.stride);
    }
    return true;
  });
  return true;
}

// Checks the buffers and the rectangle, sets the update rectangle and
// fills g. False when the record cannot be decoded into these buffers.
bool PlanRecord(VideoState &video, uint32_t x, uint32_t y, uint32_t w, uint32_t h, Geometry &g) {
  video.rect_x = video.rect_y = video.rect_w = video.rect_h = 0;
  if (video.current_pixels == nullptr || video.other_pixels == nullptr) return false;
  const uint32_t fields = video.interleave;
  if (w == 0 || w > kMaxCount || h == 0 || h > kMaxCount || fields == 0 || fields > kMaxCount) {
    return false;
  }
  const uint64_t s = video.high_colour ? 2 : 1;
  const uint64_t rw = video.row_width;
  if ((uint64_t{x} + w) * 8 * s > rw) return false;
  if ((uint64_t{y} + h) * 8 * fields > video.buffer_rows) return false;

  video.rect_x = static_cast<uint32_t>(x * 8 * s);
  video.rect_w = static_cast<uint32_t>(w * 8 * s);
  video.rect_y = y * 8 * fields;
  video.rect_h = h * 8 * fields;

  g.row_width = static_cast<size_t>(rw);
  g.stride = g.row_width * fields;
  g.block_row_step = 8 * g.stride;
  g.first = size_t{y} * g.block_row_step + static_cast<size_t>(x * 8 * s);
  g.buffer_size = g.row_width * video.buffer_rows;
  g.source_extent = 7 * g.stride + static_cast<size_t>(8 * s);
  g.w = w;
  g.h = h;
  g.fields = fields;
  return true;
}

template <typename Source>
bool DecodeEitherDepth(VideoState &video, const Geometry &g, const Source &source, Span raw) {
  return video.high_colour ? DecodeRecord<2>(video, g, source, raw)
                           : DecodeRecord<1>(video, g, source, raw);
}

}  // namespace

bool DecodeVideoDataA(VideoState &video, Span data, uint32_t x, uint32_t y, uint32_t w,
                      uint32_t h) {
  Geometry g;
  if (!PlanRecord(video, x, y, w, h, g)) return false;
  if (data.data == nullptr) return false;
  const uint64_t words = uint64_t{w} * h * g.fields;
  if (data.size < 2 * words) return false;
  const EveryBlock source{WordList{data.data, static_cast<size_t>(words)}};
  const Span raw{data.data + 2 * words, static_cast<uint32_t>(data.size - 2 * words)};
  return DecodeEitherDepth(video, g, source, raw);
}

bool DecodeVideoDataB(VideoState &video, Span change_bits, Span block_words, Span pixels,
                      uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  Geometry g;
  if (!PlanRecord(video, x, y, w, h, g)) return false;
  if (change_bits.data == nullptr || block_words.data == nullptr || pixels.data == nullptr) {
    return false;
  }
  // A trailing odd byte of either list is no word and is never read.
  const ChangedBlocks source{ChangeBits{WordList{change_bits.data, change_bits.size / 2u}},
                             WordList{block_words.data, block_words.size / 2u}};
  return DecodeEitherDepth(video, g, source, pixels);
}

}  // namespace jex

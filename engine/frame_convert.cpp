// The one conversion of decoded pictures into the pixel formats hosts
// draw with. 8-bit pictures go through a table of the frame's palette in
// the target format; 16-bit colour words are widened by shifts (a 5-bit
// value v becomes v << 3 | v >> 2, so 31 becomes 255). Half-height
// pictures have every row written twice.
#include <jex/decoder.h>

#include <cstddef>
#include <cstring>

namespace {

// The smallest struct_size accepted: the frame up to, but without, the added fields, which may be
// read only when struct_size covers them.
constexpr uint32_t kFrameBaseSize = offsetof(JexFrame, display_height);

inline uint32_t Widen5(uint32_t v) { return (v << 3) | (v >> 2); }

uint32_t BytesPerPixel(int32_t format) {
  switch (format) {
    case JEX_PIXEL_RGBA8888:
    case JEX_PIXEL_BGRA8888:
      return 4;
    case JEX_PIXEL_RGB565:
      return 2;
    case JEX_PIXEL_RGB24:
      return 3;
    default:
      // Zero marks an unknown format; jex_frame_convert refuses it before a row or table is made.
      return 0;
  }
}

// One pixel of red, green and blue (8 bits each) in the target format.
inline void Pack(int32_t format, uint32_t r, uint32_t g, uint32_t b, uint8_t *out) {
  switch (format) {
    case JEX_PIXEL_RGBA8888:
      out[0] = static_cast<uint8_t>(r), out[1] = static_cast<uint8_t>(g);
      out[2] = static_cast<uint8_t>(b), out[3] = 255;
      break;
    case JEX_PIXEL_BGRA8888:
      out[0] = static_cast<uint8_t>(b), out[1] = static_cast<uint8_t>(g);
      out[2] = static_cast<uint8_t>(r), out[3] = 255;
      break;
    case JEX_PIXEL_RGB565: {
      const uint16_t word = static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
      std::memcpy(out, &word, 2);
      break;
    }
    // Only RGB24 gets here. It leaves the fourth byte of a palette table entry unset, which
    // Row8<3> never copies.
    default:
      out[0] = static_cast<uint8_t>(r), out[1] = static_cast<uint8_t>(g);
      out[2] = static_cast<uint8_t>(b);
      break;
  }
}

// The pixel size is a template parameter so that each memcpy has a constant length. An index is
// one byte, so it cannot leave the 256-entry table.
template <uint32_t kBytes>
void Row8(const uint8_t *in, uint32_t width, const uint8_t (*table)[4], uint8_t *out) {
  for (uint32_t x = 0; x < width; ++x, out += kBytes) std::memcpy(out, table[in[x]], kBytes);
}

void Row16(int32_t format, const uint8_t *in, uint32_t width, uint8_t *out) {
  const uint32_t step = BytesPerPixel(format);
  // Red and blue keep their 5 bits. Green gains a sixth by repeating its top bit, so 16 becomes
  // 33, the same result as Widen5 followed by Pack (132 >> 2). The source word is put together low
  // byte first, and its bit 15 is ignored.
  if (format == JEX_PIXEL_RGB565) {
    for (uint32_t x = 0; x < width; ++x, in += 2, out += 2) {
      const uint32_t c = in[0] | (in[1] << 8);
      const uint32_t g5 = (c >> 5) & 31;
      const uint16_t word =
          static_cast<uint16_t>(((c >> 10) & 31) << 11 | ((g5 << 1) | (g5 >> 4)) << 5 | (c & 31));
      std::memcpy(out, &word, 2);
    }
    return;
  }
  for (uint32_t x = 0; x < width; ++x, in += 2, out += step) {
    const uint32_t c = in[0] | (in[1] << 8);
    Pack(format, Widen5((c >> 10) & 31), Widen5((c >> 5) & 31), Widen5(c & 31), out);
  }
}

}  // namespace

// All checks come before the first write, so a refused call leaves dest untouched. The caller must
// provide room for every output row, twice the frame's height when lines are doubled, as no size
// is passed to check against.
extern "C" int32_t jex_frame_convert(const JexFrame *frame, int32_t pixel_format, void *dest,
                                     size_t dest_stride) {
  if (frame == nullptr || dest == nullptr || frame->struct_size < kFrameBaseSize ||
      frame->pixels == nullptr || frame->width == 0 || frame->height == 0) {
    return MOVIE_NOT_PREPARED;
  }
  const uint32_t out_bytes = BytesPerPixel(pixel_format);
  const uint32_t in_bytes = frame->bits_per_pixel / 8;
  // Both strides must hold a whole row: 320 pixels to RGB24 need a dest_stride of at least 960.
  // Larger strides are fine.
  if (out_bytes == 0 || (in_bytes != 1 && in_bytes != 2) ||
      dest_stride < size_t{frame->width} * out_bytes ||
      frame->stride < size_t{frame->width} * in_bytes) {
    return MOVIE_NOT_PREPARED;
  }
  if (in_bytes == 1 && frame->palette == nullptr) return MOVIE_NOT_PREPARED;
  const bool has_display_height = frame->struct_size >= kFrameBaseSize + sizeof(uint32_t);
  const uint32_t shown = has_display_height ? frame->display_height : frame->height;
  // Only an exact double repeats rows: height 200 with display_height 400 gives 2, while any other
  // value writes each row once.
  const uint32_t repeat = shown == 2 * frame->height ? 2 : 1;

  // Packing the palette once per call leaves a plain copy per pixel. The table stays unfilled for
  // 16-bit frames, which go through Row16 and never read it.
  uint8_t table[256][4];
  if (in_bytes == 1) {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint8_t *p = frame->palette + 4 * i;
      Pack(pixel_format, p[0], p[1], p[2], table[i]);
    }
  }
  auto *out = static_cast<uint8_t *>(dest);
  const size_t row_bytes = size_t{frame->width} * out_bytes;
  for (uint32_t y = 0; y < frame->height; ++y) {
    const uint8_t *in = frame->pixels + size_t{y} * frame->stride;
    if (in_bytes == 2) {
      Row16(pixel_format, in, frame->width, out);
    } else if (out_bytes == 4) {
      Row8<4>(in, frame->width, table, out);
    } else if (out_bytes == 3) {
      Row8<3>(in, frame->width, table, out);
    } else {
      Row8<2>(in, frame->width, table, out);
    }
    // Copies the finished row instead of converting it again, and only row_bytes of it, so padding
    // between rows keeps its contents.
    if (repeat == 2) std::memcpy(out + dest_stride, out, row_bytes);
    out += repeat * dest_stride;
  }
  return MOVIE_OK;
}

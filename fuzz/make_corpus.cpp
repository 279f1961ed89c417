// Writes the seed corpora of the fuzz harnesses: small movies made with the
// movie writer and the encoder that together reach every block decoder
// (8-bit, half-height, 16-bit, opcodes 6 and 16), the frame reader, audio
// decoding, the palette operations and the copy into screen memory, each
// with the host configuration byte the playback harness reads. Every movie
// is played before it is written and must play to its end.
//
//   fuzz_corpus DIR    (DIR is normally fuzz/corpus)
//
// The output is the same on every run.
#include <jex/movie.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "block_encoder.h"
#include "blocks8.h"
#include "fuzz_playback.h"
#include "memory/memory_display.h"
#include "movie_writer.h"
#include "sound_compressor.h"

namespace {

using jex::writer::Bytes;
using jex::writer::MovieWriter;
namespace fs = std::filesystem;

// Host configuration bits of the playback harness.
enum Config : uint8_t {
  kHalf1 = 1,
  kHalf2 = 2,
  kLinePairs = 3,
  kHighColour = 4,
  kScreenMemory = 8,
  kBanked = 16,
  kModes = 32,
  kCentred = 64,
  kSecondPass = 128,
};

std::mt19937 g_rng(20261215);
uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(g_rng() % n); }
uint8_t RandomByte() { return static_cast<uint8_t>(g_rng()); }

void PutU16(Bytes &out, uint32_t v) { jex::writer::PutU16(out, static_cast<uint16_t>(v)); }

[[noreturn]] void Fail(const std::string &what) { throw std::runtime_error(what); }

// ---- Sound -----------------------------------------------------------------

struct Sound {
  uint8_t version = 1;
  uint16_t flags = 7;  // stereo, 16-bit, compressed
  uint16_t rate = 11025;
  uint32_t buffer_bytes = 8820;
};

bool Stereo(const Sound &s) { return s.flags & 1; }
bool Compressed(const Sound &s) { return s.version >= 1 && (s.flags & 4); }
uint32_t SampleBytes(const Sound &s) {
  if (Compressed(s)) return Stereo(s) ? 4 : 2;
  return (Stereo(s) ? 2 : 1) * ((s.flags & 2) ? 2 : 1);
}

// One audio frame of `samples` sample frames: a tone, compressed or raw.
void PutAudio(MovieWriter &w, const Sound &s, uint16_t number, uint32_t samples, int phase) {
  const uint32_t bytes = samples * SampleBytes(s);
  std::vector<int16_t> pcm;
  for (uint32_t i = 0; i < samples * (Stereo(s) ? 2 : 1); ++i) {
    pcm.push_back(static_cast<int16_t>(((i * 37 + phase * 101) % 400) * 120 - 24000));
  }
  Bytes data;
  if (Compressed(s)) {
    data = jex::encoder::CompressSound(pcm.data(), samples, Stereo(s));
  } else {
    for (uint32_t i = 0; i < bytes; ++i) data.push_back(static_cast<uint8_t>(pcm[i / 2] >> 3));
  }
  w.AudioFrame(number, 0x0001, static_cast<uint16_t>(bytes), data);
  w.AudioSilence(number, 0xFFFE, static_cast<uint16_t>(bytes));
}

// ---- 8-bit pictures --------------------------------------------------------

using Picture = std::vector<uint8_t>;

// Paints block (bx, by) of a width-pixel picture with one of the patterns
// the encoder has a coding for; colours are picked at random within the
// pattern's groups.
void PaintBlock(Picture &p, uint32_t width, uint32_t bx, uint32_t by) {
  uint8_t c[16];
  for (uint8_t &v : c) v = static_cast<uint8_t>(1 + Pick(250));
  const uint32_t kind = Pick(17);
  uint8_t group[64];  // per pixel: a pick made once per group of pixels
  for (uint8_t &g : group) g = static_cast<uint8_t>(Pick(4));
  for (uint32_t r = 0; r < 8; ++r) {
    for (uint32_t i = 0; i < 8; ++i) {
      const uint32_t cell = (r / 2) * 4 + i / 2, quadrant = (r / 4) * 2 + i / 4;
      const uint32_t wide = r * 4 + i / 2, tall = (r / 2) * 8 + i;
      uint8_t v = 0;
      switch (kind) {
        case 0:  // one colour
          v = c[0];
          break;
        case 1:  // two colours per pixel
          v = c[group[r * 8 + i] & 1];
          break;
        case 2:  // two colours per 2 x 2 cell
          v = c[group[cell] & 1];
          break;
        case 3:  // two colours in each quadrant
          v = c[2 * quadrant + (group[r * 8 + i] & 1)];
          break;
        case 4:  // two colours in each side
          v = c[2 * (i / 4) + (group[r * 8 + i] & 1)];
          break;
        case 5:  // two colours in the upper and the lower half
          v = c[2 * (r / 4) + (group[r * 8 + i] & 1)];
          break;
        case 6:  // four colours per pixel
          v = c[group[r * 8 + i]];
          break;
        case 7:  // four colours per 2 x 2 cell
          v = c[group[cell]];
          break;
        case 8:  // four colours per horizontal pair
          v = c[group[wide]];
          break;
        case 9:  // four colours per vertical pair
          v = c[group[tall]];
          break;
        case 10:  // four colours in each quadrant
          v = c[4 * quadrant + group[r * 8 + i]];
          break;
        case 11:  // four colours in each side
          v = c[4 * (i / 4) + group[r * 8 + i]];
          break;
        case 12:  // four colours in the upper and the lower half
          v = c[4 * (r / 4) + group[r * 8 + i]];
          break;
        case 13:  // anything
          v = RandomByte();
          break;
        case 14:  // sixteen 2 x 2 cells
          v = c[cell];
          break;
        case 15:  // four solid quadrants
          v = c[quadrant];
          break;
        default:  // checkerboard
          v = c[(r + i) % 2];
          break;
      }
      p[(by * 8 + r) * width + bx * 8 + i] = v;
    }
  }
}

Picture RandomPicture(uint32_t width, uint32_t height) {
  Picture p(size_t{width} * height);
  for (uint32_t by = 0; by < height / 8; ++by) {
    for (uint32_t bx = 0; bx < width / 8; ++bx) PaintBlock(p, width, bx, by);
  }
  return p;
}

// Copies the 8 x 8 pixels at (sx, sy) of from into block (bx, by) of to;
// false when they do not lie inside the picture.
bool CopyInto(Picture &to, const Picture &from, uint32_t width, uint32_t height, uint32_t bx,
              uint32_t by, int sx, int sy) {
  if (sx < 0 || sy < 0 || sx + 8 > static_cast<int>(width) || sy + 8 > static_cast<int>(height)) {
    return false;
  }
  for (uint32_t r = 0; r < 8; ++r) {
    for (uint32_t i = 0; i < 8; ++i) {
      to[(by * 8 + r) * width + bx * 8 + i] =
          from[(static_cast<size_t>(sy) + r) * width + static_cast<size_t>(sx) + i];
    }
  }
  return true;
}

// The next picture, block by block: unchanged, moved with the whole
// picture, taken from the one before it, copied from elsewhere in the
// buffer being written (ahead of the decoder, or behind it in the new
// picture), or painted anew.
Picture NextPicture(const Picture &previous, const Picture &older, uint32_t width,
                    uint32_t height) {
  Picture p = previous;
  const int dx = static_cast<int>(Pick(7)) - 3, dy = static_cast<int>(Pick(5)) - 2;
  for (uint32_t by = 0; by < height / 8; ++by) {
    for (uint32_t bx = 0; bx < width / 8; ++bx) {
      const int x = static_cast<int>(bx * 8), y = static_cast<int>(by * 8);
      const uint32_t what = Pick(12);
      // A still corner, so that runs of unchanged blocks appear.
      if (what < 3 || (bx < 4 && by % 2 == 0)) continue;
      bool done = false;
      if (what < 5) {
        done = CopyInto(p, previous, width, height, bx, by, x + dx, y + dy);
      } else if (what == 5 && !older.empty()) {
        done = CopyInto(p, older, width, height, bx, by, x, y);
      } else if (what == 6 && !older.empty()) {
        // Ahead: rows of the buffer being written that are not rewritten yet.
        const jex::MotionVector v = jex::kEncoding2Motion[RandomByte()];
        done = v.dy >= 8 && CopyInto(p, older, width, height, bx, by, x + v.dx, y + v.dy);
      } else if (what == 7) {
        // Behind: rows of the new picture above this block row.
        const jex::MotionVector v = jex::kEncoding2Motion[RandomByte()];
        done = v.dy >= 8 && CopyInto(p, p, width, height, bx, by, x - v.dx, y - v.dy);
      } else if (what == 8) {
        // Far: further than the short vectors reach.
        const int fx = static_cast<int>(Pick(21)) - 10, fy = static_cast<int>(Pick(21)) - 10;
        done = (fx < -8 || fx > 7 || fy < -8 || fy > 7) &&
               CopyInto(p, previous, width, height, bx, by, x + fx, y + fy);
      }
      if (!done) PaintBlock(p, width, bx, by);
    }
  }
  return p;
}

Bytes GreyPalette() {
  Bytes rgb;
  for (int i = 0; i < 256; ++i) {
    rgb.push_back(static_cast<uint8_t>(i / 4));
    rgb.push_back(static_cast<uint8_t>((i * 3) % 64));
    rgb.push_back(static_cast<uint8_t>(63 - i / 4));
  }
  return rgb;
}

struct Movie8Options {
  uint32_t width_blocks = 8, height_blocks = 6;
  int frames = 6;
  Sound sound;
  bool with_sound = true;
  uint16_t presentation = 0;   // presentation flags of every show-frame record
  bool modes = false;          // an opcode 10 record ahead of the buffers
  bool extra_opcodes = false;  // opcodes 19 and 21, as real movies hold them
  bool partial = false;        // later frames decode a part of the picture
};

// An 8-bit movie coded by the block encoder, the sound sent ahead as real
// movies do.
Bytes Movie8(const Movie8Options &o, jex::encoder::EncodeStats *stats) {
  MovieWriter w;
  const uint32_t width = o.width_blocks * 8, height = o.height_blocks * 8;
  w.BeginChunk(jex::writer::kVideoSetup);
  if (o.modes) w.InitVideoMode(0, static_cast<uint16_t>(width), static_cast<uint16_t>(height));
  w.InitVideoBuffers(2, static_cast<uint16_t>(o.width_blocks),
                     static_cast<uint16_t>(o.height_blocks), 1, 0);
  w.SetPalette(0, GreyPalette());
  if (o.extra_opcodes) w.Record(21, 0, {1, 2, 3, 4});
  w.EndOfChunk();
  const uint32_t samples = o.sound.rate / 15;
  if (o.with_sound) {
    w.BeginChunk(jex::writer::kSoundSetup);
    w.InitAudioBuffers(o.sound.version, o.sound.flags, o.sound.rate, o.sound.buffer_bytes);
    w.EndOfChunk();
    for (int a = 0; a < 2; ++a) {
      w.BeginChunk(jex::writer::kSoundOnly);
      PutAudio(w, o.sound, static_cast<uint16_t>(a), samples, a);
      w.EndOfChunk();
    }
  }
  Picture previous, older;
  for (int f = 0; f < o.frames; ++f) {
    Picture picture =
        f == 0 ? RandomPicture(width, height) : NextPicture(previous, older, width, height);
    jex::encoder::EncodeRequest request;
    request.width = width;
    request.height = height;
    request.target = picture.data();
    request.current = older.empty() ? nullptr : older.data();
    request.other = previous.empty() ? nullptr : previous.data();
    request.w = o.width_blocks;
    request.h = o.height_blocks;
    if (o.partial && f >= 2 && f % 2 == 0) {
      // A rectangle inside the picture; the rest must already be right.
      request.x = 2;
      request.y = 1;
      request.w = o.width_blocks - 4;
      request.h = o.height_blocks - 2;
      Picture target = older;
      for (uint32_t r = request.y * 8; r < (request.y + request.h) * 8; ++r) {
        for (uint32_t i = request.x * 8; i < (request.x + request.w) * 8; ++i) {
          target[r * width + i] = picture[r * width + i];
        }
      }
      picture = target;
      request.target = picture.data();
    }
    request.hints = {{1, 0}, {-2, 1}};
    const jex::encoder::EncodedBlocks coded = EncodeBlocks8(request, stats);
    w.BeginChunk(jex::writer::kFrame);
    if (f == 0) w.CreateTimer(8333, 8);
    w.DecodingMap(coded.map);
    if (o.with_sound) PutAudio(w, o.sound, static_cast<uint16_t>(f + 2), samples, f + 2);
    w.VideoData(17, 3, static_cast<uint16_t>(request.x), static_cast<uint16_t>(request.y),
                static_cast<uint16_t>(request.w), static_cast<uint16_t>(request.h), f == 0 ? 0 : 1,
                coded.data, static_cast<uint16_t>(f + 1), static_cast<uint16_t>(f));
    if (o.extra_opcodes) w.Record(19, 0, Bytes(12, static_cast<uint8_t>(f)));
    w.SyncFrame();
    w.ShowFrame(1, f == 0 ? 0 : 16, f == 0 ? 256 : 8, o.presentation);
    w.EndOfChunk();
    older = std::move(previous);
    previous = picture;
  }
  return w.FinishStream();
}

// ---- 16-bit blocks ---------------------------------------------------------

// Main-stream bytes of a 16-bit block coded `code` whose bytes start at b.
size_t MainBytes16(unsigned code, const uint8_t *b) {
  auto flag = [b](size_t i) { return (b[i + 1] & 0x80) != 0; };
  switch (code) {
    case 5:
    case 6:
    case 14:
      return 2;
    case 7:
      return flag(0) ? 6 : 12;
    case 8:
      return flag(0) ? 16 : 24;
    case 9:
      return flag(0) ? 16 : flag(4) ? 12 : 24;
    case 10:
      return flag(0) ? 32 : 48;
    case 11:
      return 128;
    case 12:
      return 32;
    case 13:
      return 8;
    default:
      return 0;
  }
}

struct Coded {
  Bytes map, data;
};

// A random 16-bit record over the rectangle whose every motion source lies
// inside buffers of wb x hb blocks (codes without one become code 1).
Coded Random16(uint32_t wb, uint32_t hb, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  const int64_t width = wb * 8, size = int64_t{width} * hb * 8;
  auto fits = [&](int64_t px, int64_t row, int dx, int dy) {
    const int64_t src = row * width + px + int64_t{dy} * width + dx;
    return src >= 0 && src + 7 * width + 8 <= size;
  };
  Bytes map(w / 2 * h, 0), main, motion;
  for (uint32_t by = 0; by < h; ++by) {
    for (uint32_t bx = 0; bx < w; ++bx) {
      const int64_t px = (x + bx) * 8, row = (y + by) * 8;
      unsigned code = Pick(16);
      if (code >= 2 && code <= 6) {
        bool found = false;
        for (int attempt = 0; attempt < 64 && !found; ++attempt) {
          const uint8_t b0 = RandomByte(), b1 = RandomByte();
          int dx = static_cast<int8_t>(b0 % 25 - 12), dy = static_cast<int8_t>(b1 % 25 - 12);
          if (code == 2 || code == 3) {
            const jex::MotionVector v = jex::kEncoding2Motion[b0];
            dx = code == 2 ? v.dx : -v.dx;
            dy = code == 2 ? v.dy : -v.dy;
          } else if (code == 4) {
            dx = jex::kEncoding4Motion[b0].dx;
            dy = jex::kEncoding4Motion[b0].dy;
          }
          if (!fits(px, row, dx, dy)) continue;
          found = true;
          if (code <= 4) {
            motion.push_back(b0);
          } else {
            main.push_back(static_cast<uint8_t>(dx));
            main.push_back(static_cast<uint8_t>(dy));
          }
        }
        if (!found) code = 1;
      } else {
        uint8_t block[128];
        for (uint8_t &b : block) b = RandomByte();
        main.insert(main.end(), block, block + MainBytes16(code, block));
      }
      map[by * (w / 2) + bx / 2] |= static_cast<uint8_t>((bx & 1) ? code << 4 : code);
    }
  }
  Coded coded;
  coded.map = map;
  PutU16(coded.data, 2 + main.size());
  coded.data.insert(coded.data.end(), main.begin(), main.end());
  coded.data.insert(coded.data.end(), motion.begin(), motion.end());
  return coded;
}

Bytes Movie16(uint32_t wb, uint32_t hb, int frames, uint16_t presentation) {
  MovieWriter w;
  w.BeginChunk(jex::writer::kVideoSetup);
  w.InitVideoBuffers(2, static_cast<uint16_t>(wb), static_cast<uint16_t>(hb), 1, 1);
  // High-colour movies may still carry a palette; it is never sent.
  w.PaletteGradient(0, 8, 16, 128, 4, 32);
  w.EndOfChunk();
  for (int f = 0; f < frames; ++f) {
    const bool whole = f % 3 == 0;
    const uint32_t w2 = whole ? wb : 2 * (1 + Pick(wb / 2)), h2 = whole ? hb : 1 + Pick(hb);
    const uint32_t x = whole ? 0 : Pick(wb - w2 + 1), y = whole ? 0 : Pick(hb - h2 + 1);
    const Coded coded = Random16(wb, hb, x, y, w2, h2);
    w.BeginChunk(jex::writer::kFrame);
    if (f == 0) w.CreateTimer(33333, 2);
    w.DecodingMap(coded.map);
    w.VideoData(17, 3, static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                static_cast<uint16_t>(w2), static_cast<uint16_t>(h2), f % 2, coded.data);
    w.SyncFrame();
    w.ShowFrame(1, 0, 0, presentation);
    w.EndOfChunk();
  }
  return w.FinishStream();
}

// ---- Opcodes 6 and 16 ------------------------------------------------------

// A block word for the block at byte offset `off`: 0 (raw) or a copy from
// either buffer whose source lies inside it.
uint16_t RandomBlockWord(size_t off, size_t s, size_t stride, size_t buffer_size) {
  if (Pick(3) == 0) return 0;
  const size_t extent = 7 * stride + 8 * s;
  for (int attempt = 0; attempt < 32; ++attempt) {
    const bool current = Pick(2) == 0;
    const int64_t pixels = static_cast<int64_t>(Pick(4001)) - 2000;
    const int64_t at = static_cast<int64_t>(off) + pixels * static_cast<int64_t>(s);
    if (at < 0 || static_cast<uint64_t>(at) + extent > buffer_size) continue;
    const int64_t word = pixels + (current ? 0x4000 : 0xC000);
    if (word == 0) continue;
    return static_cast<uint16_t>(word);
  }
  return 0;
}

// The change bits of opcode 16: each word carries up to 15 bits, most
// significant first, closed by a set bit.
Bytes ChangeBits(const std::vector<bool> &bits) {
  Bytes out;
  for (size_t i = 0; i < bits.size();) {
    const size_t k = std::min<size_t>(1 + Pick(15), bits.size() - i);
    uint32_t word = 0;
    for (size_t j = 0; j < k; ++j) {
      if (bits[i + j]) word |= 1u << (15 - j);
    }
    word |= 1u << (15 - k);
    PutU16(out, word);
    i += k;
  }
  return out;
}

struct RawOptions {
  uint32_t wb = 6, hb = 4, interleave = 1;
  bool high_colour = false;
  uint8_t opcode = 6;
  int frames = 4;
  uint16_t presentation = 0;
  bool halved = false;  // for mode flags that halve the buffers
};

Bytes MovieRaw(const RawOptions &o) {
  MovieWriter w;
  w.BeginChunk(jex::writer::kVideoSetup);
  w.InitVideoBuffers(o.high_colour ? 2 : 1, static_cast<uint16_t>(o.wb),
                     static_cast<uint16_t>(o.hb), static_cast<uint16_t>(o.interleave),
                     o.high_colour ? 1 : 0);
  Bytes packed;  // every other group of entries, through the packed record
  for (int g = 0; g < 32; ++g) {
    const uint8_t mask = g % 2 ? 0xA5 : 0;
    packed.push_back(mask);
    for (int b = 0; b < 8; ++b) {
      if (mask & (1 << b)) packed.insert(packed.end(), {uint8_t(g), uint8_t(b * 7), 63});
    }
  }
  w.SetPalettePacked(packed);
  w.EndOfChunk();
  const size_t s = o.high_colour ? 2 : 1;
  const size_t row_width = o.wb * 8 * s, stride = row_width * o.interleave;
  const size_t buffer_size = row_width * ((o.hb * 8 * o.interleave) >> (o.halved ? 1 : 0));
  // Block rows that fit the buffers.
  const uint32_t hb = o.halved ? o.hb / 2 : o.hb;
  for (int f = 0; f < o.frames; ++f) {
    const bool whole = f == 0;
    const uint32_t bw = whole ? o.wb : 1 + Pick(o.wb), bh = whole ? hb : 1 + Pick(hb);
    const uint32_t x = whole ? 0 : Pick(o.wb - bw + 1), y = whole ? 0 : Pick(hb - bh + 1);
    Bytes words, raw;
    std::vector<bool> changed;
    for (uint32_t field = 0; field < o.interleave; ++field) {
      for (uint32_t by = 0; by < bh; ++by) {
        for (uint32_t bx = 0; bx < bw; ++bx) {
          const size_t off = (y + by) * 8 * stride + field * row_width + (x + bx) * 8 * s;
          const bool change = whole || o.opcode == 6 || Pick(4) != 0;
          changed.push_back(change);
          if (!change) continue;
          const uint16_t word = whole ? 0 : RandomBlockWord(off, s, stride, buffer_size);
          PutU16(words, word);
          if (word == 0) {
            for (size_t i = 0; i < 64 * s; ++i) raw.push_back(RandomByte());
          }
        }
      }
    }
    w.BeginChunk(jex::writer::kFrame);
    if (f == 0) w.CreateTimer(1000, 40);
    Bytes data;
    if (o.opcode == 6) {
      data = words;
      data.insert(data.end(), raw.begin(), raw.end());
    } else {
      w.ChangeMap(ChangeBits(changed));
      w.DecodingMap(words);
      data = raw;
    }
    w.VideoData(o.opcode, 0, static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                static_cast<uint16_t>(bw), static_cast<uint16_t>(bh), f % 2, data);
    w.SyncFrame();
    w.ShowFrame(1, static_cast<uint16_t>(f), 3, o.presentation);
    w.EndOfChunk();
  }
  return w.FinishStream();
}

// ---- Sound-only and palette movies -----------------------------------------

Bytes SoundMovie(const Sound &s, int frames) {
  MovieWriter w;
  w.BeginChunk(jex::writer::kSoundSetup);
  w.InitAudioBuffers(s.version, s.flags, s.rate, s.buffer_bytes);
  w.EndOfChunk();
  const uint32_t samples = s.rate / 10;
  for (int f = 0; f < frames; ++f) {
    w.BeginChunk(jex::writer::kFrame);
    if (f == 0) w.CreateTimer(100000, 1);
    if (f % 4 == 3) {
      w.AudioSilence(static_cast<uint16_t>(f), 0xFFFF,
                     static_cast<uint16_t>(samples * SampleBytes(s)));
    } else {
      PutAudio(w, s, static_cast<uint16_t>(f), samples, f);
    }
    w.SyncFrame();
    w.ShowFrame(0, 0, 0);
    w.EndOfChunk();
  }
  return w.FinishStream();
}

Bytes PaletteMovie() {
  MovieWriter w;
  w.BeginChunk(jex::writer::kVideoSetup);
  w.InitVideoMode(0);
  w.InitVideoBuffers(0, 2, 1);
  w.PaletteGradient(0, 8, 16, 128, 4, 32);
  w.PaletteGradient(10, 0, 5, 250, 2, 3);
  w.SetPalette(250, Bytes(18, 33));
  w.EndOfChunk();
  w.BeginChunk(jex::writer::kFrame);
  w.CreateTimer(50000, 1);
  w.SyncFrame();
  w.ShowFrame(0, 0, 256);
  w.EndOfChunk();
  w.BeginChunk(jex::writer::kFrame);
  w.Record(200, 7, Bytes(3, 0));
  w.SetPalettePacked(Bytes(32, 0));
  w.SyncFrame();
  w.ShowFrame(1, 250, 6, 0);
  w.EndOfChunk();
  return w.FinishStream();
}

// ---- Checks and output -----------------------------------------------------

int32_t ReaderResult(const Bytes &movie) {
  jex::fuzz::ExactInput input(movie.data(), movie.size());
  jex::memory::MemoryDisplay display;
  jex::fuzz::ResetEngine();
  SetMovieMemory(&jex::fuzz::Alloc, &jex::fuzz::Free);
  SetMovieDisplay(display.table());
  MovieReader *reader = OpenMovieReader(&jex::fuzz::ExactInput::Read, input.handle(), nullptr);
  int32_t result = reader != nullptr ? MOVIE_OK : MOVIE_INVALID_FILE;
  while (result == MOVIE_OK) result = ReadMovieFrame(reader, nullptr, nullptr, nullptr);
  CloseMovieReader(reader);
  jex::fuzz::ResetEngine();
  return result;
}

void Write(const fs::path &path, const Bytes &bytes) {
  if (bytes.size() >= 64 * 1024) Fail(path.string() + " is over 64 KB");
  if (!jex::writer::WriteFile(path.string(), bytes)) Fail("cannot write " + path.string());
}

struct Output {
  fs::path root;
  size_t files = 0;

  fs::path Dir(const char *harness) const {
    fs::create_directories(root / harness);
    return root / harness;
  }
  // A movie for the playback harness, played on each host it names; it
  // must play to its end on every one.
  void Movie(const std::string &name, const Bytes &movie, std::initializer_list<uint8_t> configs) {
    for (uint8_t config : configs) {
      const int32_t result = jex::fuzz::PlayMovieBytes(movie.data(), movie.size(), config);
      if (result != MOVIE_END) {
        Fail(name + " on host " + std::to_string(config) + ": " + MovieErrorText(result));
      }
      Bytes input = movie;
      input.push_back(config);
      char suffix[8];
      std::snprintf(suffix, sizeof suffix, "-%02x", config);
      Write(Dir("fuzz_movie") / (name + suffix), input);
      ++files;
    }
    Judged(name, movie, *configs.begin());
  }
  // The movie for the verdict and jexinfo's walk, with the mode flags of
  // its first host (8-bit movies without them are judged on the player's
  // screen), and for the quick scan.
  void Judged(const std::string &name, const Bytes &movie, uint8_t config) {
    const uint8_t mode = config & 3;
    Bytes input = movie;
    input.push_back(static_cast<uint8_t>(mode << 1 | (mode == 0 && !(config & kHighColour))));
    Write(Dir("fuzz_check") / name, input);
    input.back() = static_cast<uint8_t>(mode << 1 | (files % 2));
    Write(Dir("fuzz_listing") / name, input);
    Write(Dir("fuzz_scan") / name, movie);
    files += 3;
  }
  // A movie for the frame reader with its caller byte; readable to its end.
  void Reader(const std::string &name, const Bytes &movie, uint8_t config) {
    const int32_t result = ReaderResult(movie);
    if (result != MOVIE_END) Fail(name + " in the frame reader: " + MovieErrorText(result));
    Bytes input = movie;
    input.push_back(config);
    Write(Dir("fuzz_frame_reader") / name, input);
    ++files;
  }
  void Raw(const char *harness, const std::string &name, const Bytes &bytes) {
    Write(Dir(harness) / name, bytes);
    ++files;
  }
};

// A damaged copy for error paths: cut short, or one byte changed.
Bytes Cut(Bytes movie, size_t keep) {
  movie.resize(std::min(keep, movie.size()));
  return movie;
}

// The bytes of a player executable: filler holding the player's two copies
// of the signature text, then the movie.
Bytes Executable(const Bytes &movie, size_t movie_offset, bool second_copy) {
  const std::string text = "Quorvanta JEX File";
  Bytes exe(movie_offset, 0);
  for (size_t i = 0; i < exe.size(); ++i) exe[i] = static_cast<uint8_t>("ELF.text\x7fQu"[i % 11]);
  std::copy(text.begin(), text.end(), exe.begin() + 64);
  if (second_copy) std::copy(text.begin(), text.end(), exe.begin() + 300);
  exe.insert(exe.end(), movie.begin(), movie.end());
  return exe;
}

// Inputs of the 8-bit block decoder harness: geometry bytes, the map
// length, the map and the data.
Bytes Blocks8Input(uint32_t wb, uint32_t hb, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                   const jex::encoder::EncodedBlocks &coded) {
  Bytes in = {static_cast<uint8_t>(wb - 1), static_cast<uint8_t>(hb - 1), static_cast<uint8_t>(x),
              static_cast<uint8_t>(y),      static_cast<uint8_t>(w),      static_cast<uint8_t>(h)};
  PutU16(in, coded.map.size());
  in.insert(in.end(), coded.map.begin(), coded.map.end());
  in.insert(in.end(), coded.data.begin(), coded.data.end());
  return in;
}

void MakeCorpus(const fs::path &root) {
  Output out{root};
  jex::encoder::EncodeStats stats;

  // 8-bit pictures, full and half height, with and without screen memory.
  Movie8Options m8;
  const Bytes plain8 = Movie8(m8, &stats);
  out.Movie("picture8", plain8, {0, kCentred, kSecondPass, kHalf1, kHalf2 | kCentred});
  Movie8Options partial = m8;
  partial.partial = true;
  partial.frames = 8;
  partial.width_blocks = 10;
  partial.sound = Sound{0, 3, 8000, 6000};  // 16-bit stereo, uncompressed
  out.Movie("picture8-partial", Movie8(partial, &stats), {0, kHalf2});
  Movie8Options copied = m8;
  copied.presentation = 1;
  copied.modes = true;
  copied.sound = Sound{1, 4, 11025, 4410};  // mono, compressed
  const Bytes copied8 = Movie8(copied, &stats);
  out.Movie("picture8-screen", copied8,
            {kScreenMemory | kModes, kScreenMemory | kBanked | kCentred, kScreenMemory | kHalf1});
  Movie8Options reader = m8;
  reader.extra_opcodes = true;
  reader.with_sound = false;
  reader.frames = 4;
  const Bytes read8 = Movie8(reader, &stats);
  out.Reader("picture8", read8, 0);
  out.Reader("picture8-stop19", read8, 1);
  out.Reader("picture8-two", plain8, 2 | 4);
  Bytes cut8 = Cut(read8, read8.size() / 2);
  cut8.push_back(0);
  out.Raw("fuzz_frame_reader", "damaged-cut", cut8);
  out.Movie("picture8-opcodes", read8, {0});

  // 16-bit pictures.
  const Bytes m16 = Movie16(8, 6, 6, 0);
  out.Movie("picture16", m16, {kHighColour, kHighColour | kCentred | kSecondPass});
  out.Movie("picture16-screen", Movie16(6, 4, 5, 1),
            {kHighColour | kScreenMemory, kHighColour | kScreenMemory | kBanked});

  // Opcodes 6 and 16, both depths, with interleave.
  out.Movie("raw6", MovieRaw(RawOptions{}), {0, kScreenMemory});
  out.Movie("raw6-halved", MovieRaw(RawOptions{6, 4, 1, false, 6, 4, 1, true}),
            {kLinePairs, kScreenMemory | kLinePairs, kHalf1 | kCentred});
  out.Movie("raw6-fields", MovieRaw(RawOptions{4, 2, 3, false, 6, 4, 0}), {0});
  out.Movie("raw6-16", MovieRaw(RawOptions{4, 3, 1, true, 6, 4, 1}),
            {kHighColour, kHighColour | kScreenMemory});
  out.Movie("raw16", MovieRaw(RawOptions{6, 4, 1, false, 16, 5, 0}), {0});
  out.Movie("raw16-halved", MovieRaw(RawOptions{6, 4, 2, false, 16, 5, 0, true}), {kLinePairs});
  out.Movie("raw16-fields", MovieRaw(RawOptions{4, 2, 2, true, 16, 4, 0}), {kHighColour});

  // Sound in every sample format, and the palette operations.
  out.Movie("sound-v0-8bit-mono", SoundMovie(Sound{0, 4, 8000, 3000}, 6), {0});
  out.Movie("sound-v1-8bit-stereo", SoundMovie(Sound{1, 1, 8000, 3000}, 6), {kSecondPass});
  out.Movie("sound-v1-16bit-stereo", SoundMovie(Sound{1, 7, 11025, 9000}, 8), {0});
  out.Movie("sound-v1-16bit-mono", SoundMovie(Sound{1, 6, 11025, 2000}, 8), {0});
  out.Movie("palette", PaletteMovie(), {0, kModes, kHighColour});

  // Damaged movies: cut inside a chunk, and a changed opcode.
  out.Raw("fuzz_movie", "damaged-cut", [&] {
    Bytes b = Cut(plain8, plain8.size() * 2 / 3);
    b.push_back(0);
    return b;
  }());
  Bytes wrong = m16;
  wrong[26 + 4 + 2] = 17;  // the opcode 5 record becomes a video data record
  wrong.push_back(kHighColour);
  out.Raw("fuzz_movie", "damaged-opcode", wrong);
  wrong.pop_back();
  out.Judged("damaged-opcode", wrong, kHighColour);
  out.Judged("damaged-cut", Cut(plain8, plain8.size() * 2 / 3), 0);

  // The locator: players with the movie at different offsets.
  const Bytes small = PaletteMovie();
  out.Raw("fuzz_locator", "player", Executable(small, 2048, true));
  out.Raw("fuzz_locator", "player-block-edge", Executable(small, 1024 - 7, true));
  out.Raw("fuzz_locator", "player-one-copy", Executable(small, 700, false));

  // The 8-bit block decoder on its own.
  for (int i = 0; i < 4; ++i) {
    const uint32_t wb = 4 + Pick(5) * 2, hb = 3 + Pick(4);
    const Picture before = RandomPicture(wb * 8, hb * 8);
    const Picture target = NextPicture(before, {}, wb * 8, hb * 8);
    jex::encoder::EncodeRequest request;
    request.width = wb * 8;
    request.height = hb * 8;
    request.target = target.data();
    request.current = before.data();
    request.other = before.data();
    request.w = wb;
    request.h = hb;
    const auto coded = EncodeBlocks8(request, &stats);
    out.Raw("fuzz_blocks8", "picture8-" + std::to_string(i),
            Blocks8Input(wb, hb, 0, 0, wb, hb, coded));
  }

  std::printf("%zu files\n", out.files);
  for (size_t k = 0; k < jex::encoder::kBlockKindCount; ++k) {
    const auto kind = static_cast<jex::encoder::BlockKind>(k);
    std::printf("  %-13s %6llu\n", jex::encoder::KindName(kind),
                static_cast<unsigned long long>(stats.Blocks(kind)));
  }
  std::printf("  skip runs     %6llu\n", static_cast<unsigned long long>(stats.skip_runs));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_corpus DIR\n");
    return 2;
  }
  try {
    MakeCorpus(argv[1]);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "fuzz_corpus: %s\n", e.what());
    return 1;
  }
  return 0;
}

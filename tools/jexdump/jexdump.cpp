// jexdump: plays a JEX movie through the engine's public API on the
// in-memory back end and writes every frame the engine hands to its
// show-frame callback to a folder, numbered from 1:
//
//   frame_00001.png   the whole video buffer as RGB
//   frame_00001.bin   with --raw: the buffer's bytes as decoded
//   palette_00001.bin with --raw: the 768-byte palette the host holds
//   frames.tsv        one line per show-frame record: update rectangle,
//                     palette range and whether the engine presents it
//   audio.wav         the chosen sound track, every audio frame as decoded
//
// With --y4m the pictures go into one YUV4MPEG2 stream instead of PNGs.
// Frames shown while a change map is in scope are written too, although
// the engine does not present them. The clock is virtual, so no frame is
// ever late and none is dropped.
#include <jex/movie.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "files/file_names.h"
#include "memory/memory_clock.h"
#include "memory/memory_display.h"
#include "memory/memory_sound.h"
#include "movie_scan.h"
#include "png_output.h"
#include "tool_version.h"

namespace {

constexpr const char kUsage[] =
    "Usage: jexdump [--raw] [--y4m FILE] [--track N] [--mode-flags N] MOVIE OUTDIR\n"
    "\n"
    "Plays MOVIE on a virtual clock and writes every shown frame to OUTDIR\n"
    "(created if missing) as frame_NNNNN.png, one line per frame to\n"
    "frames.tsv, and the chosen sound track, as decoded, to audio.wav.\n"
    "8-bit and high-colour movies are both written in true colour. Frames\n"
    "shown under a change map are written too; the presented column of\n"
    "frames.tsv is 0 for every frame the engine itself does not present.\n"
    "\n"
    "  --raw            also write frame_NNNNN.bin (the buffer bytes as\n"
    "                   decoded: palette indices, or 16-bit little-endian\n"
    "                   words) and palette_NNNNN.bin (768 bytes of 6-bit\n"
    "                   red, green, blue)\n"
    "  --y4m FILE       write the pictures to FILE ('-': standard output) as\n"
    "                   one YUV4MPEG2 stream (4:4:4, BT.601 limited range)\n"
    "                   at the movie's frame rate instead of PNGs\n"
    "  --track N        sound track to select (0 to 31, default 0)\n"
    "  --mode-flags N   engine mode flags (default 0)\n"
    "  --help           show this text\n"
    "  --version        show the version\n"
    "\n"
    "Exit status: 0 when the movie played to its end, 1 when it ended with\n"
    "an error (what was written is kept), 2 on a usage or output error.\n";

struct Options {
  bool raw = false;
  std::string y4m;  // empty: PNGs
  uint32_t track = 0;
  uint32_t mode_flags = 0;
  std::string movie;
  std::string outdir;
};

// A frame handed to the show-frame callback, kept until the StepMovie call
// that showed it returns: only then has the palette of its show-frame record
// been installed (on a palette screen the named entries are black while the
// picture is put up).
struct PendingFrame {
  bool present = false;
  std::vector<uint8_t> bytes;  // row_width x buffer_rows
  uint32_t row_width = 0, buffer_rows = 0;
  bool high_colour = false;
  uint32_t x = 0, y = 0, w = 0, h = 0;
  uint32_t palette_start = 0, palette_count = 0;
  bool changed = false;  // shown under a change map: the engine does not present it
};

struct Dump {
  Options options;
  const MovieDisplay *display = nullptr;
  FILE *movie = nullptr;
  uint64_t movie_size = 0;
  uint64_t bytes_read = 0;
  FILE *tsv = nullptr;
  uint32_t frames = 0;
  uint8_t palette[768] = {};  // the host's copy, from the palette callback
  // Palette range of the show-frame record being handled (its first
  // palette step always reaches the callback for 8-bit buffers).
  uint32_t step_start = 0, step_count = 0;
  PendingFrame pending;
  bool output_failed = false;
  // The YUV4MPEG2 stream: its picture size is the first frame's.
  FILE *y4m = nullptr;
  uint32_t frame_rate_num = 15, frame_rate_den = 1;
  uint32_t y4m_width = 0, y4m_height = 0;
  std::vector<uint8_t> last_rgb;  // the stream's latest picture
  // The sound track being written to audio.wav.
  jex::memory::MemorySound *sound = nullptr;
  FILE *wav = nullptr;
  MovieWaveFormat wav_format{};
  uint64_t wav_bytes = 0;
};

Dump *g_dump = nullptr;

// ---- Engine callbacks -------------------------------------------------------

void *Alloc(uint32_t size) { return std::malloc(size); }
void Free(void *block) { std::free(block); }

int32_t Read(MovieStream stream, void *dest, uint32_t count) {
  FILE *file = reinterpret_cast<FILE *>(stream);
  const size_t got = std::fread(dest, 1, count, file);
  g_dump->bytes_read += got;
  return got == count ? 1 : 0;
}

void Palette(const uint8_t *table, uint32_t start, uint32_t count) {
  // The engine never passes a range past entry 255; clamp all the same.
  if (start > 256) start = 256;
  if (count > 256 - start) count = 256 - start;
  std::memcpy(g_dump->palette + 3 * start, table + 3 * start, 3 * count);
  g_dump->step_start = start;
  g_dump->step_count = count;
}

int32_t ShowFrame(MovieSurface *surface, uint32_t row_width, uint32_t buffer_rows, uint32_t x,
                  uint32_t y, uint32_t w, uint32_t h, uint32_t, uint32_t) {
  Dump &d = *g_dump;
  PendingFrame &f = d.pending;
  f = PendingFrame{};
  f.present = true;
  f.row_width = row_width;
  f.buffer_rows = buffer_rows;
  f.x = x, f.y = y, f.w = w, f.h = h;
  f.palette_start = d.step_start;
  f.palette_count = d.step_count;
  if (surface == nullptr || row_width == 0 || buffer_rows == 0) return 0;
  uint8_t *pixels = nullptr;
  if (d.display->lock_surface(d.display->context, surface, &pixels) != 0) return 0;
  // The memory back end's surfaces are exactly row_width x buffer_rows.
  const size_t size = static_cast<size_t>(row_width) * buffer_rows;
  const jex::memory::MemorySurface *memory = jex::memory::AsMemorySurface(surface);
  if (memory->pixels.size() >= size) {
    f.bytes.assign(pixels, pixels + size);
    f.high_colour = memory->bits == 16;
  }
  d.display->unlock_surface(d.display->context, surface);
  return 0;
}

int32_t ShowChangedFrame(MovieSurface *surface, uint32_t row_width, uint32_t buffer_rows,
                         uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t sx, uint32_t sy) {
  ShowFrame(surface, row_width, buffer_rows, x, y, w, h, sx, sy);
  g_dump->pending.changed = true;
  return 0;
}

// ---- Output -------------------------------------------------------------------

std::string Numbered(const Dump &d, const char *stem, const char *ext) {
  char name[64];
  std::snprintf(name, sizeof name, "%s_%05u.%s", stem, d.frames, ext);
  return jex::files::Utf8Of(jex::files::PathOf(d.options.outdir) / name);
}

bool WriteBytes(const std::string &path, const uint8_t *data, size_t size) {
  FILE *file = jex::files::Open(path, "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(data, 1, size, file) == size;
  return (std::fclose(file) == 0) && written;
}

// 6-bit palette values widened to 8 bits; values above 63 are taken modulo
// 64, as the host's multiplication by 4 would.
uint8_t Widen6(uint8_t v) {
  v &= 63;
  return static_cast<uint8_t>((v << 2) | (v >> 4));
}

uint8_t Widen5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }

std::vector<uint8_t> ToRgb(const Dump &d, const PendingFrame &f, uint32_t &width) {
  std::vector<uint8_t> rgb;
  if (f.high_colour) {
    width = f.row_width / 2;
    rgb.resize(static_cast<size_t>(width) * f.buffer_rows * 3);
    for (size_t i = 0, n = static_cast<size_t>(width) * f.buffer_rows; i < n; ++i) {
      const uint32_t c = f.bytes[2 * i] | (f.bytes[2 * i + 1] << 8);
      rgb[3 * i] = Widen5((c >> 10) & 31);
      rgb[3 * i + 1] = Widen5((c >> 5) & 31);
      rgb[3 * i + 2] = Widen5(c & 31);
    }
  } else {
    width = f.row_width;
    rgb.resize(f.bytes.size() * 3);
    for (size_t i = 0; i < f.bytes.size(); ++i) {
      const uint8_t *entry = d.palette + 3 * f.bytes[i];
      rgb[3 * i] = Widen6(entry[0]);
      rgb[3 * i + 1] = Widen6(entry[1]);
      rgb[3 * i + 2] = Widen6(entry[2]);
    }
  }
  return rgb;
}

// ---- YUV4MPEG2 ---------------------------------------------------------------
//
// Full-resolution chroma (4:4:4) keeps every pixel's colour; BT.601
// coefficients in limited range, as video encoders expect by default.

uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

bool WriteY4mFrame(Dump &d, const std::vector<uint8_t> &rgb, uint32_t width, uint32_t height) {
  if (d.y4m_width == 0) {
    d.y4m_width = width;
    d.y4m_height = height;
    if (std::fprintf(d.y4m, "YUV4MPEG2 W%u H%u F%u:%u Ip A1:1 C444 XCOLORRANGE=LIMITED\n", width,
                     height, d.frame_rate_num, d.frame_rate_den) < 0) {
      return false;
    }
  }
  // Every stream frame has the first frame's size: a picture of another
  // size is cut or padded with black at its right and bottom.
  const size_t plane = size_t{d.y4m_width} * d.y4m_height;
  std::vector<uint8_t> yuv(3 * plane);
  for (uint32_t row = 0; row < d.y4m_height; ++row) {
    for (uint32_t col = 0; col < d.y4m_width; ++col) {
      int r = 0, g = 0, b = 0;
      if (row < height && col < width) {
        const uint8_t *p = &rgb[(size_t{row} * width + col) * 3];
        r = p[0], g = p[1], b = p[2];
      }
      const size_t i = size_t{row} * d.y4m_width + col;
      yuv[i] = Clamp(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
      yuv[plane + i] = Clamp(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
      yuv[2 * plane + i] = Clamp(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
  }
  return std::fputs("FRAME\n", d.y4m) >= 0 &&
         std::fwrite(yuv.data(), 1, yuv.size(), d.y4m) == yuv.size();
}

bool WriteFrame(Dump &d) {
  PendingFrame &f = d.pending;
  ++d.frames;
  // The engine presents what reaches its show-frame callback, not frames
  // under a change map nor frames before the first picture.
  const bool presented = f.present && !f.changed;
  std::fprintf(d.tsv, "%u\t%u\t%u\t%u\t%u\t%u\t%u\t%d\n", d.frames, f.x, f.y, f.w, f.h,
               f.palette_start, f.palette_count, presented ? 1 : 0);
  f.present = false;
  if (f.bytes.empty()) {
    // Nothing readable was handed over: the stream shows the last picture
    // again, so that it keeps time.
    if (d.y4m != nullptr && !d.last_rgb.empty()) {
      return WriteY4mFrame(d, d.last_rgb, d.y4m_width, d.y4m_height);
    }
    return true;
  }
  uint32_t width = 0;
  const std::vector<uint8_t> rgb = ToRgb(d, f, width);
  if (d.y4m != nullptr) {
    if (!WriteY4mFrame(d, rgb, width, f.buffer_rows)) return false;
    if (width == d.y4m_width && f.buffer_rows == d.y4m_height) d.last_rgb = rgb;
  } else if (!jexdump::WritePng(Numbered(d, "frame", "png"), width, f.buffer_rows, rgb.data())) {
    return false;
  }
  if (d.options.raw) {
    if (!WriteBytes(Numbered(d, "frame", "bin"), f.bytes.data(), f.bytes.size())) return false;
    if (!WriteBytes(Numbered(d, "palette", "bin"), d.palette, sizeof d.palette)) return false;
  }
  return true;
}

// ---- Sound -------------------------------------------------------------------
//
// The movie plays into a recording sound device on the virtual clock; what
// the engine decodes into its ring is written to audio.wav, in stream order,
// after every step. The header is completed when the movie ends.

constexpr uint32_t kWavHeaderSize = 44;
// A RIFF file counts its size in 32 bits.
constexpr uint64_t kMaxWavData = 0xFFFFFFFFull - kWavHeaderSize;

void PutLe(std::vector<uint8_t> &out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> WavHeader(const MovieWaveFormat &f, uint32_t data_bytes) {
  std::vector<uint8_t> h;
  const auto tag = [&h](const char *t) { h.insert(h.end(), t, t + 4); };
  tag("RIFF");
  PutLe(h, 36 + data_bytes, 4);
  tag("WAVE");
  tag("fmt ");
  PutLe(h, 16, 4);
  PutLe(h, f.format_tag, 2);
  PutLe(h, f.channels, 2);
  PutLe(h, f.samples_per_sec, 4);
  PutLe(h, f.avg_bytes_per_sec, 4);
  PutLe(h, f.block_align, 2);
  PutLe(h, f.bits_per_sample, 2);
  tag("data");
  PutLe(h, data_bytes, 4);
  return h;
}

const MovieSound *StartSoundTrack(Dump &d, jex::memory::MemorySound &sound) {
  d.sound = &sound;
  return sound.table();
}

// Appends what the engine decoded since the last call to audio.wav, which
// is opened when the first sound arrives.
bool DrainSoundTrack(Dump &d) {
  std::vector<uint8_t> bytes = d.sound->TakeSoundtrack();
  if (bytes.empty()) return true;
  if (d.wav == nullptr) {
    const std::string path = jex::files::Utf8Of(jex::files::PathOf(d.options.outdir) / "audio.wav");
    d.wav = jex::files::Open(path, "wb");
    if (d.wav == nullptr) return false;
    d.wav_format = d.sound->last_format();
    const std::vector<uint8_t> header = WavHeader(d.wav_format, 0);
    if (std::fwrite(header.data(), 1, header.size(), d.wav) != header.size()) return false;
  }
  const uint64_t room = kMaxWavData - d.wav_bytes;
  const size_t n = bytes.size() < room ? bytes.size() : static_cast<size_t>(room);
  if (std::fwrite(bytes.data(), 1, n, d.wav) != n) return false;
  d.wav_bytes += n;
  return true;
}

bool FinishSoundTrack(Dump &d) {
  if (!DrainSoundTrack(d)) return false;
  if (d.wav == nullptr) return true;
  const std::vector<uint8_t> header = WavHeader(d.wav_format, static_cast<uint32_t>(d.wav_bytes));
  const bool ok = std::fseek(d.wav, 0, SEEK_SET) == 0 &&
                  std::fwrite(header.data(), 1, header.size(), d.wav) == header.size();
  return std::fclose(d.wav) == 0 && ok;
}

// ---- Progress -----------------------------------------------------------------

void ShowProgress(const Dump &d, bool done) {
  static int last_percent = -1;
  int percent = 100;
  if (!done && d.movie_size > 0) {
    percent = static_cast<int>(d.bytes_read * 100 / d.movie_size);
    if (percent > 99) percent = 99;
  }
  if (percent == last_percent && !done) return;
  last_percent = percent;
  constexpr int kWidth = 40;
  const int filled = percent * kWidth / 100;
  std::fprintf(stderr, "\r[%.*s%*s] %3d%% %u frames", filled,
               "########################################", kWidth - filled, "", percent, d.frames);
  if (done) std::fputc('\n', stderr);
  std::fflush(stderr);
}

// ---- Command line -------------------------------------------------------------

bool ParseNumber(const char *text, uint32_t &out) {
  if (text == nullptr || *text == '\0' || *text == '-') return false;
  errno = 0;
  char *end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// Returns -1 to go on, else the exit status.
int ParseArgs(int argc, char **argv, Options &o) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("jexdump %s\n", JEX_VERSION_STRING);
      return 0;
    } else if (arg == "--raw") {
      o.raw = true;
    } else if (arg == "--y4m") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        std::fprintf(stderr, "jexdump: --y4m needs a file name\n");
        return 2;
      }
      o.y4m = argv[++i];
    } else if (arg == "--track" || arg == "--mode-flags") {
      uint32_t &target = arg == "--track" ? o.track : o.mode_flags;
      if (i + 1 >= argc || !ParseNumber(argv[i + 1], target)) {
        std::fprintf(stderr, "jexdump: %s needs a number\n", arg.c_str());
        return 2;
      }
      ++i;
    } else if (arg == "--") {
      for (++i; i < argc; ++i) positional.emplace_back(argv[i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "jexdump: unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  o.movie = positional[0];
  o.outdir = positional[1];
  return -1;
}

// ---- Playback -----------------------------------------------------------------

int Play(Dump &d) {
  jex::memory::VirtualClock clock;
  jex::memory::MemoryDisplay display;
  jex::memory::MemorySound sound(clock);
  d.display = display.table();

  SetMovieMemory(&Alloc, &Free);
  SetMovieReader(&Read);
  SetMovieDisplay(display.table());
  SetMovieClock(clock.table());
  SetMovieSound(StartSoundTrack(d, sound));
  SetMovieShowFrame(&ShowFrame);
  SetMovieShowChangedFrame(&ShowChangedFrame);
  SetMoviePalette(&Palette);
  SetMovieModeFlags(d.options.mode_flags);
  // A high-colour screen larger than any movie, without screen memory:
  // 8-bit and 16-bit movies both accept it.
  SetMovieScreen(1u << 30, 1u << 30, 0, 0, nullptr, 0, 0, nullptr, 1);

  const bool progress = isatty(fileno(stderr)) != 0;
  int32_t result = PrepMovie(reinterpret_cast<MovieStream>(d.movie), 0, 0, d.options.track);
  while (result == MOVIE_OK) {
    d.step_start = d.step_count = 0;
    result = StepMovie();
    // Every show-frame record gives one line, presented or not.
    if ((result == MOVIE_OK || d.pending.present) && !WriteFrame(d)) d.output_failed = true;
    if (!DrainSoundTrack(d)) d.output_failed = true;
    if (d.output_failed) break;
    if (progress) ShowProgress(d, false);
  }
  if (progress) ShowProgress(d, true);
  CloseMovie();
  if (!FinishSoundTrack(d)) d.output_failed = true;
  SetMovieSound(nullptr);
  SetMovieDisplay(nullptr);
  SetMovieClock(nullptr);
  SetMovieShowChangedFrame(nullptr);

  if (d.output_failed) {
    std::fprintf(stderr, "jexdump: cannot write to %s: %s\n", d.options.outdir.c_str(),
                 std::strerror(errno));
    return 2;
  }
  std::fprintf(stderr, "jexdump: %s: %s (%u frames)\n", d.options.movie.c_str(),
               MovieErrorText(result), d.frames);
  return result == MOVIE_END ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  const jex::files::Utf8Arguments utf8(argc, argv);
  Dump d;
  const int parsed = ParseArgs(argc, argv, d.options);
  if (parsed >= 0) return parsed;
  g_dump = &d;

  d.movie = jex::files::Open(d.options.movie, "rb");
  if (d.movie == nullptr) {
    std::fprintf(stderr, "jexdump: cannot open %s: %s\n", d.options.movie.c_str(),
                 std::strerror(errno));
    return 2;
  }
  if (std::fseek(d.movie, 0, SEEK_END) == 0) {
    const long size = std::ftell(d.movie);
    if (size > 0) d.movie_size = static_cast<uint64_t>(size);
  }
  std::rewind(d.movie);
  if (!d.options.y4m.empty()) {
    // The stream's frame rate is the movie's: one frame per period of its
    // first timer record.
    const jex::scan::MovieSummary summary = jex::scan::ScanMovie(d.movie);
    std::rewind(d.movie);
    if (summary.period_us != 0) {
      const uint32_t common = std::gcd(1000000u, summary.period_us);
      d.frame_rate_num = 1000000u / common;
      d.frame_rate_den = summary.period_us / common;
    }
    d.y4m =
        d.options.y4m == "-" ? jex::files::BinaryStdout() : jex::files::Open(d.options.y4m, "wb");
    if (d.y4m == nullptr) {
      std::fprintf(stderr, "jexdump: cannot write %s: %s\n", d.options.y4m.c_str(),
                   std::strerror(errno));
      std::fclose(d.movie);
      return 2;
    }
  }

  std::error_code ec;
  std::filesystem::create_directories(jex::files::PathOf(d.options.outdir), ec);
  const std::string tsv_path =
      jex::files::Utf8Of(jex::files::PathOf(d.options.outdir) / "frames.tsv");
  // Binary: the same bytes on every system.
  d.tsv = jex::files::Open(tsv_path, "wb");
  if (d.tsv == nullptr) {
    std::fprintf(stderr, "jexdump: cannot write %s: %s\n", tsv_path.c_str(), std::strerror(errno));
    if (d.y4m != nullptr && d.y4m != stdout) std::fclose(d.y4m);
    std::fclose(d.movie);
    return 2;
  }
  std::fputs("frame\tx\ty\twidth\theight\tpalette_start\tpalette_count\tpresented\n", d.tsv);

  int status = Play(d);
  if (d.y4m != nullptr && std::fclose(d.y4m) != 0 && status != 2) {
    std::fprintf(stderr, "jexdump: cannot write %s\n", d.options.y4m.c_str());
    status = 2;
  }
  if (std::fclose(d.tsv) != 0 && status != 2) {
    std::fprintf(stderr, "jexdump: cannot write %s\n", tsv_path.c_str());
    status = 2;
  }
  std::fclose(d.movie);
  return status;
}

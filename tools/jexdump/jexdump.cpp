// jexdump: decodes a JEX movie with the engine's pull decoder (a virtual
// clock: no frame is late, none is dropped) and writes every frame the
// movie shows to a folder, numbered from 1:
//
//   frame_00001.png   the whole picture as RGB
//   frame_00001.bin   with --raw: the picture's bytes as decoded
//   palette_00001.bin with --raw: the 768-byte palette the host holds
//   frames.tsv        one line per show-frame record: update rectangle,
//                     palette range and whether the engine presents it
//   audio.wav         the chosen sound track, every audio frame as decoded
//
// With --y4m the pictures go into one YUV4MPEG2 stream instead of PNGs.
// Frames shown while a change map is in scope are written too, although
// the engine does not present them.
#include <jex/decoder.h>
#include <jex/movie.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "files/file_names.h"
#include "movie_locator.h"
#include "png_output.h"
#include "tool_version.h"

namespace {

constexpr const char kUsage[] =
    "Usage: jexdump [options] MOVIE OUTDIR\n"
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
    "                   one YUV4MPEG2 stream (BT.601 limited range) at the\n"
    "                   rate the movie's own pacing gives, instead of PNGs;\n"
    "                   a movie whose picture size changes is padded to its\n"
    "                   largest size, centred on black (a warning says so)\n"
    "  --y4m-chroma L   chroma layout of the stream: 420 (default, what\n"
    "                   video encoders take) or 444 (every pixel's colour)\n"
    "  --y4m-crop       cut every picture to the first one's size instead\n"
    "  --full-sound     keep the whole soundtrack in audio.wav; by default it\n"
    "                   ends with the pictures, or with the last sound that is\n"
    "                   not silence if that comes later\n"
    "  --track N        sound track to select (0 to 31, default 0)\n"
    "  --mode-flags N   engine mode flags (default 0)\n"
    "  --help           show this text\n"
    "  --version        show the version\n"
    "\n"
    "MOVIE may also be a player executable with a movie appended: the movie\n"
    "inside is found and dumped.\n"
    "\n"
    "Exit status: 0 when the movie played to its end, 1 when it ended with\n"
    "an error (what was written is kept), 2 on a usage or output error.\n";

struct Options {
  bool raw = false;
  std::string y4m;  // empty: PNGs
  uint32_t chroma = 420;
  bool y4m_crop = false;
  bool full_sound = false;
  uint32_t track = 0;
  uint32_t mode_flags = 0;
  std::string movie;
  std::string outdir;
};

struct Dump {
  Options options;
  FILE *movie = nullptr;
  uint64_t movie_offset = 0;  // of the movie in the file (a player comes first)
  uint64_t movie_size = 0;
  uint64_t bytes_read = 0;
  FILE *tsv = nullptr;
  uint32_t frames = 0;
  bool output_failed = false;
  // The YUV4MPEG2 stream: the largest picture's size, or the first's.
  FILE *y4m = nullptr;
  uint32_t frame_rate_num = 15, frame_rate_den = 1;
  uint32_t y4m_width = 0, y4m_height = 0;
  std::vector<uint8_t> yuv;       // one stream frame at full resolution
  std::vector<uint8_t> chroma;    // its 4:2:0 chroma planes
  std::vector<uint8_t> last_rgb;  // the stream's latest picture
  uint32_t last_width = 0, last_height = 0;
  // The sound being written to audio.wav, the end of its last sound that
  // is not silence, and where the pictures end in it.
  FILE *wav = nullptr;
  MovieWaveFormat wav_format{};
  uint64_t wav_bytes = 0;
  uint64_t loud_end = 0;
  uint64_t pictures_end = 0;
  std::vector<uint8_t> sound;  // scratch
};

// ---- Input --------------------------------------------------------------------

int64_t Read(void *user, void *dest, size_t count) {
  Dump &d = *static_cast<Dump *>(user);
  const size_t got = std::fread(dest, 1, count, d.movie);
  d.bytes_read += got;
  if (got == 0 && std::ferror(d.movie)) return -1;
  return static_cast<int64_t>(got);
}

int32_t Seek(void *user, uint64_t offset) {
  Dump &d = *static_cast<Dump *>(user);
  offset += d.movie_offset;
  if (offset > static_cast<uint64_t>(0x7FFFFFFF) && sizeof(long) < 8) return -1;
  return std::fseek(d.movie, static_cast<long>(offset), SEEK_SET) == 0 ? 0 : -1;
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

// The picture as true colour, at its size as decoded (half-height
// pictures are not doubled).
std::vector<uint8_t> ToRgb(const JexFrame &f) {
  std::vector<uint8_t> rgb(size_t{f.width} * f.height * 3);
  JexFrame native = f;
  native.display_height = f.height;
  jex_frame_convert(&native, JEX_PIXEL_RGB24, rgb.data(), size_t{f.width} * 3);
  return rgb;
}

// ---- YUV4MPEG2 ---------------------------------------------------------------
//
// BT.601 coefficients in limited range, as video encoders expect by
// default; 4:2:0 chroma averages each 2 x 2 square (JPEG siting). Every
// stream frame has the stream's size: a picture of another size is centred
// in it, on black, or cut.

uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

bool WriteY4mFrame(Dump &d, const std::vector<uint8_t> &rgb, uint32_t width, uint32_t height) {
  const bool c420 = d.options.chroma == 420;
  if (d.yuv.empty()) {
    if (d.y4m_width == 0) d.y4m_width = width, d.y4m_height = height;
    if (std::fprintf(d.y4m, "YUV4MPEG2 W%u H%u F%u:%u Ip A1:1 %s XCOLORRANGE=LIMITED\n",
                     d.y4m_width, d.y4m_height, d.frame_rate_num, d.frame_rate_den,
                     c420 ? "C420jpeg" : "C444") < 0) {
      return false;
    }
  }
  const uint32_t w = d.y4m_width, h = d.y4m_height;
  const size_t plane = size_t{w} * h;
  d.yuv.resize(3 * plane);
  uint8_t *y_plane = d.yuv.data(), *u_plane = y_plane + plane, *v_plane = u_plane + plane;
  // The picture's place in the stream frame, centred either way.
  const int64_t left = (int64_t{w} - width) / 2, top = (int64_t{h} - height) / 2;
  for (uint32_t row = 0; row < h; ++row) {
    const int64_t src_row = int64_t{row} - top;
    for (uint32_t col = 0; col < w; ++col) {
      const int64_t src_col = int64_t{col} - left;
      int r = 0, g = 0, b = 0;
      if (src_row >= 0 && src_row < height && src_col >= 0 && src_col < width) {
        const uint8_t *p = &rgb[(static_cast<size_t>(src_row) * width + src_col) * 3];
        r = p[0], g = p[1], b = p[2];
      }
      const size_t i = size_t{row} * w + col;
      y_plane[i] = Clamp(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
      u_plane[i] = Clamp(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
      v_plane[i] = Clamp(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
  }
  if (!c420) {
    return std::fputs("FRAME\n", d.y4m) >= 0 &&
           std::fwrite(d.yuv.data(), 1, 3 * plane, d.y4m) == 3 * plane;
  }
  // Chroma planes of (w + 1) / 2 x (h + 1) / 2.
  const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  d.chroma.resize(2 * size_t{cw} * ch);
  uint8_t *out = d.chroma.data();
  for (const uint8_t *in : {u_plane, v_plane}) {
    for (uint32_t y = 0; y < ch; ++y) {
      for (uint32_t x = 0; x < cw; ++x) {
        const uint32_t x1 = std::min(2 * x + 1, w - 1), y1 = std::min(2 * y + 1, h - 1);
        const int sum = in[size_t{2 * y} * w + 2 * x] + in[size_t{2 * y} * w + x1] +
                        in[size_t{y1} * w + 2 * x] + in[size_t{y1} * w + x1];
        *out++ = static_cast<uint8_t>((sum + 2) / 4);
      }
    }
  }
  return std::fputs("FRAME\n", d.y4m) >= 0 && std::fwrite(y_plane, 1, plane, d.y4m) == plane &&
         std::fwrite(d.chroma.data(), 1, d.chroma.size(), d.y4m) == d.chroma.size();
}

bool WriteFrame(Dump &d, const JexFrame &f) {
  ++d.frames;
  // The engine presents what reaches its show-frame callback: not frames
  // under a change map nor frames before the first picture.
  const bool picture = f.pixels != nullptr;
  const bool presented = picture && (f.flags & JEX_FRAME_CHANGE_MAP) == 0;
  const uint32_t bytes_per_pixel = f.bits_per_pixel / 8;
  if (picture) {
    std::fprintf(d.tsv, "%u\t%u\t%u\t%u\t%u\t%u\t%u\t%d\n", d.frames, f.dirty_x * bytes_per_pixel,
                 f.dirty_y, f.dirty_w * bytes_per_pixel, f.dirty_h, f.palette_start,
                 f.palette_count, presented ? 1 : 0);
  } else {
    std::fprintf(d.tsv, "%u\t0\t0\t0\t0\t0\t0\t0\n", d.frames);
    // Nothing to show yet: the stream shows the last picture again, so
    // that it keeps time.
    if (d.y4m != nullptr && !d.last_rgb.empty()) {
      return WriteY4mFrame(d, d.last_rgb, d.last_width, d.last_height);
    }
    return true;
  }
  const std::vector<uint8_t> rgb = ToRgb(f);
  if (d.y4m != nullptr) {
    if (!WriteY4mFrame(d, rgb, f.width, f.height)) return false;
    d.last_rgb = rgb;
    d.last_width = f.width;
    d.last_height = f.height;
  } else if (!jexdump::WritePng(Numbered(d, "frame", "png"), f.width, f.height, rgb.data())) {
    return false;
  }
  if (d.options.raw) {
    const size_t bytes = size_t{f.stride} * f.height;
    if (!WriteBytes(Numbered(d, "frame", "bin"), f.pixels, bytes)) return false;
    if (!WriteBytes(Numbered(d, "palette", "bin"), f.movie_palette, 768)) return false;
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

// Appends what the decoder has decoded since the last call to audio.wav,
// which is opened when the first sound arrives.
bool DrainSoundTrack(Dump &d, JexDecoder *decoder, const JexMovieInfo &info) {
  d.sound.resize(1 << 16);
  for (;;) {
    const size_t n = jex_decoder_read_audio(decoder, d.sound.data(), d.sound.size());
    if (n == 0) return true;
    if (d.wav == nullptr) {
      const std::string path =
          jex::files::Utf8Of(jex::files::PathOf(d.options.outdir) / "audio.wav");
      d.wav = jex::files::Open(path, "wb");
      if (d.wav == nullptr) return false;
      MovieWaveFormat &f = d.wav_format;
      f.format_tag = 1;
      f.channels = static_cast<uint16_t>(info.channels);
      f.samples_per_sec = info.sample_rate;
      f.bits_per_sample = static_cast<uint16_t>(info.bits_per_sample);
      f.block_align = static_cast<uint16_t>(info.channels * info.bits_per_sample / 8);
      f.avg_bytes_per_sec = f.block_align * info.sample_rate;
      const std::vector<uint8_t> header = WavHeader(d.wav_format, 0);
      if (std::fwrite(header.data(), 1, header.size(), d.wav) != header.size()) return false;
    }
    const uint64_t room = kMaxWavData - d.wav_bytes;
    const size_t take = n < room ? n : static_cast<size_t>(room);
    if (std::fwrite(d.sound.data(), 1, take, d.wav) != take) return false;
    // Silence is 0 in 16-bit sound and 0x80 in 8-bit sound.
    const uint8_t quiet = d.wav_format.bits_per_sample == 8 ? 0x80 : 0;
    for (size_t i = take; i > 0; --i) {
      if (d.sound[i - 1] != quiet) {
        d.loud_end = d.wav_bytes + i;
        break;
      }
    }
    d.wav_bytes += take;
  }
}

// Completes audio.wav: it ends with the pictures, or with its last sound
// that is not silence when that comes later (unless all is kept).
bool FinishSoundTrack(Dump &d, JexDecoder *decoder, const JexMovieInfo &info) {
  if (!DrainSoundTrack(d, decoder, info)) return false;
  if (d.wav == nullptr) return true;
  uint64_t bytes = d.wav_bytes;
  if (!d.options.full_sound) {
    const uint32_t align = d.wav_format.block_align != 0 ? d.wav_format.block_align : 1;
    uint64_t end = std::max(d.pictures_end, d.loud_end);
    end += (align - end % align) % align;
    if (end < bytes) {
      std::fprintf(stderr,
                   "jexdump: audio.wav ends with the pictures: %.2f s of silence left out\n",
                   static_cast<double>(bytes - end) / d.wav_format.avg_bytes_per_sec);
      bytes = end;
    }
  }
  const std::vector<uint8_t> header = WavHeader(d.wav_format, static_cast<uint32_t>(bytes));
  const bool ok = std::fseek(d.wav, 0, SEEK_SET) == 0 &&
                  std::fwrite(header.data(), 1, header.size(), d.wav) == header.size();
  if (std::fclose(d.wav) != 0 || !ok) return false;
  if (bytes == d.wav_bytes) return true;
  std::error_code error;
  std::filesystem::resize_file(jex::files::PathOf(d.options.outdir) / "audio.wav",
                               kWavHeaderSize + bytes, error);
  return !error;
}

// ---- Progress -----------------------------------------------------------------

void ShowProgress(const Dump &d, bool done) {
  // Tells one dump's progress on one terminal line, once it has taken a
  // second.
  static const auto start = std::chrono::steady_clock::now();
  static bool shown = false;
  if (!shown && std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) return;
  shown = true;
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
    } else if (arg == "--y4m-crop") {
      o.y4m_crop = true;
    } else if (arg == "--full-sound") {
      o.full_sound = true;
    } else if (arg == "--y4m-chroma") {
      const std::string layout = i + 1 < argc ? argv[i + 1] : "";
      if (layout != "420" && layout != "444") {
        std::fprintf(stderr, "jexdump: --y4m-chroma takes 420 or 444\n");
        return 2;
      }
      o.chroma = layout == "420" ? 420 : 444;
      ++i;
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

// A first pass over the movie for the stream's header: the frame rate the
// movie's own pacing gives (the median time between two frames; the first
// step, the sound starting, does not count; frames that come all at once,
// without timer or sound, leave it at the movie's timer, or 15) and the
// pictures' sizes.
void SurveyMovie(Dump &d, JexDecoder *decoder, uint32_t period_us) {
  std::vector<int64_t> steps;
  JexFrame frame;
  frame.struct_size = sizeof frame;
  int64_t last = 0;
  uint32_t first_w = 0, first_h = 0, max_w = 0, max_h = 0;
  bool changes = false;
  for (uint32_t n = 0; jex_decoder_next_frame(decoder, &frame) == MOVIE_OK; ++n) {
    if (n > 1) steps.push_back(frame.pts_us - last);
    last = frame.pts_us;
    if (frame.pixels == nullptr) continue;
    if (first_w == 0) first_w = frame.width, first_h = frame.height;
    changes = changes || frame.width != first_w || frame.height != first_h;
    max_w = std::max(max_w, frame.width);
    max_h = std::max(max_h, frame.height);
  }
  uint32_t us = period_us;
  if (!steps.empty()) {
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    const int64_t median = steps[steps.size() / 2];
    if (median > 0 && median <= 0xFFFFFFFF) us = static_cast<uint32_t>(median);
  }
  if (us != 0) {
    const uint32_t common = std::gcd(1000000u, us);
    d.frame_rate_num = 1000000u / common;
    d.frame_rate_den = us / common;
  }
  d.y4m_width = d.options.y4m_crop ? first_w : max_w;
  d.y4m_height = d.options.y4m_crop ? first_h : max_h;
  if (changes) {
    std::fprintf(
        stderr, "jexdump: the picture size changes (first %u x %u, largest %u x %u): %s %u x %u\n",
        first_w, first_h, max_w, max_h,
        d.options.y4m_crop ? "every frame is cut to" : "every frame is padded, centred, to",
        d.y4m_width, d.y4m_height);
  }
}

int Play(Dump &d) {
  JexInput input{};
  input.user = &d;
  input.read = &Read;
  input.seek = &Seek;
  JexDecoderConfig config;
  jex_decoder_config_init(&config);
  config.track = d.options.track;
  config.mode_flags = d.options.mode_flags;
  JexDecoder *decoder = nullptr;
  int32_t result = jex_decoder_open(&input, &config, &decoder);
  JexMovieInfo info{};
  info.struct_size = sizeof info;
  if (result == MOVIE_OK) {
    jex_decoder_info(decoder, &info);
    if (d.y4m != nullptr) {
      SurveyMovie(d, decoder, info.frame_period_us);
      result = jex_decoder_seek(decoder, 0);
      d.bytes_read = 0;
    }
  }

  const bool progress = isatty(fileno(stderr)) != 0;
  JexFrame frame;
  frame.struct_size = sizeof frame;
  // Sound samples of one frame period, to tell where the pictures end.
  const uint64_t frame_samples = uint64_t{info.frame_period_us} * info.sample_rate / 1000000;
  const uint32_t align = info.channels * info.bits_per_sample / 8;
  while (result == MOVIE_OK) {
    result = jex_decoder_next_frame(decoder, &frame);
    // Every show-frame record gives one line.
    if (result == MOVIE_OK && !WriteFrame(d, frame)) d.output_failed = true;
    if (result == MOVIE_OK) d.pictures_end = (frame.audio_sample + frame_samples) * align;
    if (!DrainSoundTrack(d, decoder, info)) d.output_failed = true;
    if (d.output_failed) break;
    if (progress) ShowProgress(d, false);
  }
  if (progress) ShowProgress(d, true);
  if (decoder != nullptr && !FinishSoundTrack(d, decoder, info)) d.output_failed = true;
  jex_decoder_close(decoder);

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
  const int64_t offset = jex::player::FindMovieInFile(d.movie);
  if (offset > 0) {
    d.movie_offset = static_cast<uint64_t>(offset);
    std::fprintf(stderr,
                 "jexdump: %s: a player with a movie appended; the movie starts at byte %lld\n",
                 d.options.movie.c_str(), static_cast<long long>(offset));
  }
  Seek(&d, 0);
  if (!d.options.y4m.empty()) {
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

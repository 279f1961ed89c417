#include "movie_encoder.h"

#include <jex/decoder.h>
#include <jex/movie.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#define fsync _commit  // the same flush to the disk
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>

#include "block_coder.h"
#include "coder16.h"
#include "files/file_names.h"
#include "movie_writer.h"
#include "palette.h"
#include "read_ahead.h"
#include "row_threads.h"
#include "sound_compressor.h"
#include "sound_input.h"

namespace jexenc {

namespace fs = std::filesystem;
using jex::writer::MovieWriter;

namespace {

constexpr size_t kChunkLimit = 65535;
constexpr uint32_t kLookahead = 15;  // pictures read ahead for scene palettes
// A fresh palette is weighed when the nearest colours of the palette show
// a picture this much worse (against its own variance) than when the
// palette was made, and once a second; it is taken when it shows the
// picture this much better and rate and distortion favour it.
constexpr double kDriftDb = 1.0;
// A fresh palette is also weighed when the picture's colour variance has
// grown this many times since the palette was made.
constexpr double kLivelier = 2.0;
// Frames this far below the average PSNR are warned about.
constexpr double kPoorFrameDb = 6.0;
// Rate control aims every second's bytes at no more than this share of
// the rate, and holds them within the limit.
constexpr double kWindowMargin = 1.08;
constexpr double kWindowLimit = 1.10;
// Followed entries are not taken when they show the picture this much
// worse than the entries as they were.
constexpr double kFollowLossDb = 0.25;

// ---- Scene cuts ------------------------------------------------------------------

// A coarse colour histogram of a picture, for telling scenes apart.
std::vector<float> Histogram(const Image &image) {
  std::vector<float> h(512, 0.0f);
  const size_t pixels = static_cast<size_t>(image.width) * image.height;
  size_t counted = 0;
  for (size_t i = 0; i < pixels; i += 3) {
    const uint8_t *p = &image.rgb[3 * i];
    h[((p[0] >> 5) << 6) | ((p[1] >> 5) << 3) | (p[2] >> 5)] += 1.0f;
    ++counted;
  }
  for (float &v : h) v /= static_cast<float>(std::max<size_t>(counted, 1));
  return h;
}

// The luma of every seventh pixel, times 8: 2 r + 5 g + b.
using LumaSamples = std::vector<uint16_t>;

LumaSamples SampleLuma(const Image &image) {
  const size_t pixels = static_cast<size_t>(image.width) * image.height;
  LumaSamples luma;
  luma.reserve(pixels / 7 + 1);
  for (size_t i = 0; i < pixels; i += 7) {
    const uint8_t *p = &image.rgb[3 * i];
    luma.push_back(static_cast<uint16_t>(2 * p[0] + 5 * p[1] + p[2]));
  }
  return luma;
}

double MeanLumaDifference(const LumaSamples &a, const LumaSamples &b) {
  uint64_t sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += static_cast<uint64_t>(std::abs(a[i] - b[i]));
  return static_cast<double>(sum) / (8.0 * static_cast<double>(std::max<size_t>(a.size(), 1)));
}

double LumaVariance(const LumaSamples &luma) {
  double s = 0, s2 = 0, n = 0;
  for (const uint16_t v : luma) {
    const double l = v / 8.0;
    s += l, s2 += l * l, n += 1;
  }
  return n > 0 ? std::max(0.0, s2 / n - (s / n) * (s / n)) : 0.0;
}

// Correlation of the lumas of two pictures of one size (0 when either is
// flat): near 1 when one is the other brighter or darker.
double LumaCorrelation(const LumaSamples &a, const LumaSamples &b) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0, n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double x = a[i] / 8.0, y = b[i] / 8.0;
    sa += x, sb += y, saa += x * x, sbb += y * y, sab += x * y, n += 1;
  }
  if (n == 0) return 0;
  const double va = saa / n - (sa / n) * (sa / n), vb = sbb / n - (sb / n) * (sb / n);
  if (va < 1 || vb < 1) return 0;
  return (sab / n - (sa / n) * (sb / n)) / std::sqrt(va * vb);
}

// A picture's own colour variance, weighted like every distortion, and its
// pixel count.
struct PictureSpread {
  double variance = 0;
  double pixels = 1;
};

PictureSpread SpreadOf(const Image &image) {
  const size_t pixels = image.rgb.size() / 3;
  // Whole numbers: the sums are exact.
  uint64_t s[3] = {0, 0, 0}, s2[3] = {0, 0, 0};
  for (size_t i = 0; i < pixels; ++i) {
    for (int k = 0; k < 3; ++k) {
      const uint64_t v = image.rgb[3 * i + static_cast<size_t>(k)];
      s[k] += v, s2[k] += v * v;
    }
  }
  PictureSpread spread;
  spread.pixels = static_cast<double>(std::max<size_t>(pixels, 1));
  const double weights[3] = {kWeightR, kWeightG, kWeightB};
  for (int k = 0; k < 3; ++k) {
    const double sum = static_cast<double>(s[k]);
    spread.variance += weights[k] * (static_cast<double>(s2[k]) - sum * sum / spread.pixels);
  }
  return spread;
}

// How well `mapped` through `palette` shows a picture of that spread, in
// dB: a palette that follows a fade keeps the same figure all through it
// (99 for a flat picture).
double PaletteSnr(const PictureSpread &spread, const Image &image,
                  const std::vector<uint8_t> &mapped, const Palette &palette, uint32_t threads) {
  const double d = static_cast<double>(MappedDistortion(image, mapped, palette, threads));
  if (spread.variance < spread.pixels * 16 || d <= 0) return 99.0;
  return 10.0 * std::log10(spread.variance / d);
}

// What palette movies need to know of a picture beyond its pixels.
struct PictureFacts {
  LumaSamples luma;
  double luma_variance = 0;
  bool cut = true;  // a scene starts with it (the first picture's does)
  PictureSpread spread;
};

// A picture in the movie's frame, with its facts.
struct Picture {
  Image image;
  PictureFacts facts;
};

// Works out the facts of pictures given in their order (the cut from the
// picture before).
class PictureAnalyser {
 public:
  PictureFacts operator()(const Image &image) {
    PictureFacts facts;
    facts.luma = SampleLuma(image);
    facts.luma_variance = LumaVariance(facts.luma);
    std::vector<float> histogram = Histogram(image);
    if (!luma_.empty()) {
      // The same shot brighter, darker or mixing into another (a fade, a
      // cross-fade) is no cut, however its colours move.
      facts.cut = false;
      if (LumaCorrelation(luma_, facts.luma) <= 0.9) {
        double distance = 0;
        for (size_t i = 0; i < histogram.size(); ++i)
          distance += std::fabs(histogram_[i] - histogram[i]);
        facts.cut =
            distance > 0.8 || (distance > 0.4 && MeanLumaDifference(luma_, facts.luma) > 30.0);
      }
    }
    facts.spread = SpreadOf(image);
    luma_ = facts.luma;
    histogram_ = std::move(histogram);
    return facts;
  }

 private:
  LumaSamples luma_;  // of the picture before
  std::vector<float> histogram_;
};

// ---- Sound ------------------------------------------------------------------------

struct Track {
  std::unique_ptr<SoundReader> reader;
  bool ended = false;
};

// ---- Output -------------------------------------------------------------------------

// The temporary file being written, for the signal handler: the name is
// written before the flag is set, and the flag cleared before the name
// changes.
char g_temp_name[4096];
volatile std::sig_atomic_t g_temp_live = 0;

extern "C" void RemoveTemporaryAndDie(int signal_number) {
  if (g_temp_live != 0) jex::files::Remove(g_temp_name);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

class Output {
 public:
  explicit Output(const std::string &target) : target_(target) {
    const fs::path path = jex::files::PathOf(target);
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string pattern =
        jex::files::Utf8Of(dir / ("." + jex::files::Utf8Of(path.filename()) + ".XXXXXX"));
    if (pattern.size() >= sizeof g_temp_name) throw std::runtime_error(target + ": name too long");
    // The signal handler knows the name from before the file exists.
    std::memcpy(g_temp_name, pattern.c_str(), pattern.size() + 1);
    g_temp_live = 1;
    const int fd = jex::files::MakeUnique(g_temp_name);
    if (fd < 0) {
      g_temp_live = 0;
      throw std::runtime_error("cannot create a file next to " + target + ": " +
                               std::strerror(errno));
    }
    temp_ = g_temp_name;
    file_ = fdopen(fd, "wb");
#if defined(_WIN32)
    // Windows files carry no permission bits for others to lose.
    const bool permitted = true;
#else
    // The finished movie gets the permissions of any new file (mkstemp
    // makes it readable by its owner only).
    const mode_t mask = umask(0);
    umask(mask);
    const bool permitted = file_ != nullptr && fchmod(fd, 0666 & ~mask) == 0;
#endif
    if (file_ == nullptr || !permitted) {
      if (file_ != nullptr) {
        std::fclose(file_);
      } else {
        close(fd);
      }
      file_ = nullptr;
      Forget();
      throw std::runtime_error("cannot write " + target_);
    }
  }
  ~Output() {
    if (file_ != nullptr) std::fclose(file_);
    if (!kept_) Forget();
  }
  void Write(const uint8_t *data, size_t size) {
    if (std::fwrite(data, 1, size, file_) != size) {
      throw std::runtime_error("cannot write " + target_ + ": " + std::strerror(errno));
    }
    written_ += size;
  }
  // Writes the chunks a writer holds (its stream without the file header).
  size_t WriteChunks(MovieWriter &w) {
    w.EndChunk();
    const jex::writer::Bytes &b = w.bytes();
    Write(b.data() + 26, b.size() - 26);
    return b.size() - 26;
  }
  void Close() {
    errno = 0;
    const bool ok = std::fflush(file_) == 0 && fsync(fileno(file_)) == 0;
    const int error = errno;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok || !closed) {
      throw std::runtime_error("cannot write " + target_ +
                               (error != 0 ? std::string(": ") + std::strerror(error) : ""));
    }
  }
  void Keep() {
    std::error_code ec;
    fs::rename(jex::files::PathOf(temp_), jex::files::PathOf(target_), ec);
    if (ec) throw std::runtime_error("cannot rename the movie to " + target_ + ": " + ec.message());
    kept_ = true;
    g_temp_live = 0;
  }
  const std::string &temp() const { return temp_; }
  uint64_t written() const { return written_; }

 private:
  void Forget() {
    g_temp_live = 0;
    jex::files::Remove(temp_.c_str());
  }

  std::string target_;
  std::string temp_;
  std::FILE *file_ = nullptr;
  bool kept_ = false;
  uint64_t written_ = 0;
};

// Refuses an output (or statistics file) that is one of the inputs: the
// same file by identity, whatever its name.
void CheckNotAnInput(const std::string &output, const char *what,
                     const std::vector<std::string> &inputs) {
  for (const std::string &input : inputs) {
    if (jex::files::SameFile(output, input)) {
      throw InputError(std::string("the ") + what + " " + output + " is the input " + input +
                       ": refusing to overwrite it");
    }
  }
}

// Blocks of 8 x 8 pixels whose shown colours differ between two pictures
// (all of them when there is no picture before). `palette` turns 8-bit
// pixels into colours; 16-bit pixels are compared as they are.
uint32_t ChangedBlocks(const std::vector<uint8_t> &now, const uint8_t *palette,
                       const std::vector<uint8_t> &before, const uint8_t *palette_before,
                       uint32_t width, uint32_t height, uint32_t bytes_per_pixel,
                       uint32_t threads) {
  const uint32_t blocks = (width / 8) * (height / 8);
  if (before.size() != now.size()) return blocks;
  // Each entry's colour as one number, so that two pixels compare at once.
  std::array<uint32_t, 256> colour{}, colour_before{};
  if (palette != nullptr) {
    for (size_t e = 0; e < 256; ++e) {
      colour[e] = palette[3 * e] | palette[3 * e + 1] << 8 | palette[3 * e + 2] << 16;
      colour_before[e] =
          palette_before[3 * e] | palette_before[3 * e + 1] << 8 | palette_before[3 * e + 2] << 16;
    }
  }
  const size_t row = static_cast<size_t>(width) * bytes_per_pixel;
  uint32_t changed = 0;
  SumOnRows<uint32_t>(
      height / 8, threads,
      [&](uint32_t from, uint32_t to, uint32_t &part) {
        for (uint32_t by = from; by < to; ++by) {
          for (uint32_t bx = 0; bx < width / 8; ++bx) {
            bool differs = false;
            for (uint32_t r = 0; r < 8 && !differs; ++r) {
              const size_t at = (static_cast<size_t>(by) * 8 + r) * row + bx * 8 * bytes_per_pixel;
              if (palette == nullptr) {
                differs = std::memcmp(&now[at], &before[at], 8 * bytes_per_pixel) != 0;
                continue;
              }
              for (uint32_t c = 0; c < 8; ++c) {
                differs |= colour[now[at + c]] != colour_before[before[at + c]];
              }
            }
            part += differs ? 1 : 0;
          }
        }
      },
      [&](uint32_t part) { changed += part; });
  return changed;
}

void ShowProgress(uint32_t frames, uint64_t hint, double seconds, bool done) {
  const double fps = seconds > 0 ? frames / seconds : 0;
  if (hint > 0) {
    const uint32_t percent = static_cast<uint32_t>(std::min<uint64_t>(100, frames * 100 / hint));
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(percent * kWidth / 100);
    const double left = fps > 0 && hint > frames ? (hint - frames) / fps : 0;
    std::fprintf(stderr, "\r[%.*s%*s] %3u%% %u frames, %.1f fps, %.0f s left  ", filled,
                 "##############################", kWidth - filled, "", percent, frames, fps, left);
  } else {
    std::fprintf(stderr, "\r%u frames, %.1f fps  ", frames, fps);
  }
  if (done) std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

void RemoveTemporaryOnSignals() {
#if defined(_WIN32)
  // Ctrl-C and Ctrl-Break, and termination requests.
  for (int signal_number : {SIGINT, SIGTERM, SIGBREAK}) {
    std::signal(signal_number, &RemoveTemporaryAndDie);
  }
#else
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction now {};
    // A signal ignored by whoever started the tool stays ignored.
    if (sigaction(signal_number, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = &RemoveTemporaryAndDie;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
#endif
}

uint64_t FrameHash(const uint8_t *pixels, size_t size, const uint8_t *palette) {
  // Eight bytes at a time, each step folding the high bits of the product
  // down so that every byte reaches every bit.
  uint64_t h = 1469598103934665603ull;
  auto add = [&h](const uint8_t *bytes, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
      uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      h = (h ^ word) * 1099511628211ull;
      h ^= h >> 29;
    }
    for (; i < count; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  };
  add(pixels, size);
  if (palette != nullptr) add(palette, 768);
  return h;
}

// ---- Verification -------------------------------------------------------------------

namespace {

int64_t VerifyRead(void *user, void *dest, size_t count) {
  FILE *file = static_cast<FILE *>(user);
  const size_t got = std::fread(dest, 1, count, file);
  return got == 0 && std::ferror(file) ? -1 : static_cast<int64_t>(got);
}

int32_t VerifySeek(void *user, uint64_t offset) {
  return std::fseek(static_cast<FILE *>(user), static_cast<long>(offset), SEEK_SET) == 0 ? 0 : -1;
}

}  // namespace

std::string VerifyMovie(const std::string &path, const std::vector<uint64_t> &expected,
                        uint32_t track) {
  FILE *file = jex::files::Open(path, "rb");
  if (file == nullptr) return "cannot open the movie to check it";
  JexInput input{};
  input.user = file;
  input.read = &VerifyRead;
  input.seek = &VerifySeek;
  JexDecoderConfig config;
  jex_decoder_config_init(&config);
  config.track = track;
  // Frames under a change map are not presented by players: they are not
  // what was coded.
  config.flags = JEX_DECODE_NO_SOUND | JEX_DECODE_SKIP_CHANGED_FRAMES;
  JexDecoder *decoder = nullptr;
  int32_t result = jex_decoder_open(&input, &config, &decoder);
  std::string problem;
  size_t frame = 0;
  JexFrame f;
  f.struct_size = sizeof f;
  while (result == MOVIE_OK && problem.empty()) {
    result = jex_decoder_next_frame(decoder, &f);
    if (result != MOVIE_OK || f.pixels == nullptr) continue;
    const uint64_t h = FrameHash(f.pixels, size_t{f.stride} * f.height,
                                 f.bits_per_pixel == 16 ? nullptr : f.movie_palette);
    if (frame >= expected.size()) {
      problem = "the movie shows more frames than were coded";
    } else if (h != expected[frame]) {
      problem = "frame " + std::to_string(frame + 1) + " plays differently from what was coded";
    }
    ++frame;
  }
  jex_decoder_close(decoder);
  std::fclose(file);
  if (!problem.empty()) return problem;
  if (result != MOVIE_END) return std::string("playback ended with: ") + MovieErrorText(result);
  if (frame != expected.size()) {
    return "the movie shows " + std::to_string(frame) + " frames instead of " +
           std::to_string(expected.size());
  }
  return {};
}

// ---- Encoding ----------------------------------------------------------------------------

EncodeReport EncodeMovie(const std::string &input, const std::string &output,
                         const EncoderOptions &options) {
  const auto started = std::chrono::steady_clock::now();
  const std::clock_t cpu_started = std::clock();
  EncodeReport report;
  std::unique_ptr<PictureSource> source = OpenPictures(input, options.allow_gaps);
  {
    std::vector<std::string> inputs = source->Paths();
    inputs.insert(inputs.end(), options.audio.begin(), options.audio.end());
    CheckNotAnInput(output, "output", inputs);
    if (!options.stats_path.empty()) {
      inputs.push_back(output);
      CheckNotAnInput(options.stats_path, "statistics file", inputs);
    }
  }
  std::deque<Picture> ahead;
  {
    Picture first;
    if (!source->Next(first.image)) throw InputError(input + ": holds no pictures");
    ahead.push_back(std::move(first));
  }
  // Picture size and rate.
  const bool fit = options.width != 0 && options.height != 0;
  const double aspect = source->SampleAspect();
  const Placement placement = PlacePicture(ahead[0].image.width, ahead[0].image.height, aspect,
                                           fit ? options.width : options.max_width,
                                           fit ? options.height : options.max_height, fit);
  const uint32_t width = placement.frame_w, height = placement.frame_h;
  {
    const Image &first = ahead[0].image;
    const uint32_t pw = placement.scaled() ? placement.picture_w : first.width;
    const uint32_t ph = placement.scaled() ? placement.picture_h : first.height;
    if (placement.scaled()) {
      report.notes.push_back("the pictures are scaled from " + std::to_string(first.width) + " x " +
                             std::to_string(first.height) + " to " + std::to_string(pw) + " x " +
                             std::to_string(ph) + (aspect != 1.0 ? " (square pixels)" : ""));
    } else if (aspect != 1.0) {
      report.notes.push_back(
          "the pictures' pixels are not square and the pictures are not scaled: "
          "give --size to make them square");
    }
    if (pw != width || ph != height) {
      report.notes.push_back("the pictures are " + std::to_string(pw) + " x " + std::to_string(ph) +
                             ", padded to whole blocks (" + std::to_string(width) + " x " +
                             std::to_string(height) + ") with " +
                             (options.pad == Pad::kEdge ? "their edge pixels" : "black borders"));
    }
  }
  if (width / 8 > 255 || height / 8 > 255 || width < 16 || height < 8) {
    throw InputError("the picture size " + std::to_string(width) + " x " + std::to_string(height) +
                     " is outside what the format holds (16 x 8 to 2032 x 2040)");
  }
  double fps = options.fps > 0 ? options.fps : (source->FrameRate() > 0 ? source->FrameRate() : 15);
  if (fps < 1 || fps > 60)
    throw InputError("frame rate " + std::to_string(fps) + " is out of range (1 to 60)");
  report.width = width;
  report.height = height;
  // The engine's frame period: tick length x 8 ticks + 4 microseconds.
  const uint32_t tick = static_cast<uint32_t>(std::lround((1e6 / fps - 4) / 8));
  const double period = tick * 8.0 + 4.0;
  fps = 1e6 / period;
  report.fps = fps;
  const uint32_t window = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(fps)));

  // Sound tracks.
  if (options.audio.size() > 16) throw InputError("at most 16 sound tracks");
  if (options.sound_rate < 8000 || options.sound_rate > kMaxMovieSoundRate) {
    throw InputError("sound rate " + std::to_string(options.sound_rate) + " is out of range");
  }
  std::vector<Track> tracks;
  bool stereo = false;
  for (const std::string &path : options.audio) {
    Track t;
    t.reader = std::make_unique<SoundReader>(path, options.sound_rate, 2);
    stereo = stereo || t.reader->input_channels() > 1;
    tracks.push_back(std::move(t));
  }
  if (!options.stereo) stereo = false;
  if (!tracks.empty() && !stereo) {
    // Re-open as mono, so that the converter works on one channel.
    for (size_t i = 0; i < tracks.size(); ++i) {
      tracks[i].reader = std::make_unique<SoundReader>(options.audio[i], options.sound_rate, 1);
    }
  }
  const uint32_t channels = stereo ? 2 : 1;
  const uint32_t ahead_frames = std::clamp<uint32_t>(window, 2, 50);
  auto samples_in_frame = [&](uint64_t k) {
    const double per = options.sound_rate * period / 1e6;
    return static_cast<uint32_t>(std::floor((k + 1) * per) - std::floor(k * per));
  };
  const uint32_t max_samples = samples_in_frame(0) + 1;
  if (!tracks.empty() && static_cast<uint64_t>(max_samples) * 2 * channels > 0xFFFF - 64) {
    throw InputError("the sound of one frame (" + std::to_string(max_samples) +
                     " samples) is more than a record holds: raise --fps or lower --sound-rate");
  }
  const uint32_t sound_buffer = ahead_frames * max_samples * 2 * channels;
  const uint16_t all_tracks = static_cast<uint16_t>((1u << tracks.size()) - 1);
  for (size_t t = 0; t < tracks.size(); ++t) {
    if (!tracks[t].reader->mix_note().empty()) {
      report.notes.push_back("sound " + options.audio[t] + ": " + tracks[t].reader->mix_note());
    }
  }
  // Picture k is tied to audio frame k: the movie has as many audio frames
  // as frames, and one frame of silence after them (so that the last
  // frame's sound plays out whole). Pictures are read ahead far enough to
  // know whether picture k exists when audio frame k is written.
  const size_t lookahead =
      tracks.empty() ? kLookahead : std::max<size_t>(kLookahead, ahead_frames + 1);
  uint64_t pictures_read = 0;
  bool source_done = false;
  int64_t audio_end = -1;  // number of audio frames, once known
  uint64_t held_frames = 0;
  bool trimmed = false;
  std::vector<int16_t> samples;
  // The records of audio frame k for every track; false when there are none.
  auto add_sound = [&](MovieWriter &w, uint64_t k) {
    const uint32_t n = samples_in_frame(k);
    const uint16_t bytes = static_cast<uint16_t>(n * 2 * channels);
    if (tracks.empty() || (audio_end >= 0 && static_cast<int64_t>(k) > audio_end)) return false;
    const bool picture = k < pictures_read || !source_done;
    std::vector<jex::writer::Bytes> coded(tracks.size());
    uint16_t silent = static_cast<uint16_t>(~all_tracks);
    bool any = false;
    for (size_t t = 0; t < tracks.size() && audio_end < 0; ++t) {
      Track &track = tracks[t];
      size_t got = 0;
      samples.assign(static_cast<size_t>(n) * channels, 0);
      if (!track.ended) {
        got = track.reader->Read(samples.data(), n);
        if (got < n) track.ended = true;
      }
      if (got == 0) {
        silent |= static_cast<uint16_t>(1u << t);
        continue;
      }
      any = true;
      coded[t] = jex::encoder::CompressSound(samples.data(), n, stereo);
    }
    if (audio_end < 0 && !picture && (!any || options.trim_sound)) {
      audio_end = static_cast<int64_t>(k);  // the sound ends with the pictures
      trimmed = any;
    }
    if (audio_end >= 0) {
      w.AudioSilence(static_cast<uint16_t>(k), 0xFFFF, bytes);
      return true;
    }
    if (!picture) ++held_frames;
    for (size_t t = 0; t < tracks.size(); ++t) {
      if (silent & (1u << t)) continue;
      w.AudioFrame(static_cast<uint16_t>(k), static_cast<uint16_t>(1u << t), bytes, coded[t]);
    }
    if (silent != 0) w.AudioSilence(static_cast<uint16_t>(k), silent, bytes);
    return true;
  };

  // The lowest rate the movie can hold: its sound, and pictures coded as
  // coarsely as the format allows (every block once in the first picture,
  // then skip runs), within the window's margin.
  uint64_t rate = options.rate;
  if (options.quality < 0) {
    const double blocks = (width / 8.0) * (height / 8.0);
    const double skip =
        options.high_colour ? 4 + std::ceil(blocks / 2) + 20 : 4 + std::floor(blocks / 34) + 2 + 18;
    const double minimum =
        options.high_colour ? 4 + blocks / 2 + 20 + 2 * blocks : 4 + blocks / 2 + 18 + blocks;
    double sound = 0;
    if (!tracks.empty()) {
      sound = static_cast<double>(tracks.size()) *
                  (10 + 2.0 * channels + channels * (max_samples - 1)) +
              10;
    }
    const double per_frame = 4 + skip + 4 + 10 + 4 + sound;
    const double first = minimum - skip + 10 + (options.high_colour ? 0 : 8 + 3 * 256);
    const double lowest_window = first + window * per_frame;
    const uint64_t lowest =
        static_cast<uint64_t>(std::ceil(lowest_window * fps / (kWindowMargin * window) / 1000)) *
        1000;
    if (rate < lowest) {
      const std::string need = std::to_string(lowest / 1000) + "k";
      if (!options.rate_floor_ok) {
        throw InputError("--rate " + std::to_string(rate) +
                         " is below what this movie needs: its " +
                         (tracks.empty() ? std::string() : "sound and ") +
                         "coarsest pictures take " + need + " bytes per second; give --rate " +
                         need + " or more, or --rate-floor-ok to encode at that rate");
      }
      report.notes.push_back("the rate is raised to " + need +
                             " bytes per second, the lowest this movie can hold (--rate-floor-ok)");
      rate = lowest;
    }
  }
  report.rate = rate;

  SetQuantiserThreads(options.threads);
  Output out(output);
  const jex::writer::Bytes header = jex::writer::FileHeader();
  out.Write(header.data(), header.size());

  // Pictures are scaled as they are read, so that the look-ahead holds
  // pictures of the movie's size, whatever the input's.
  PictureAnalyser analyse;
  auto make_ready = [&](Image in) {
    Picture picture;
    picture.image = FitPicture(in, placement, options.pad);
    if (!options.high_colour) picture.facts = analyse(picture.image);  // for the palettes
    return picture;
  };
  ahead.front() = make_ready(std::move(ahead.front().image));
  pictures_read = 1;
  // With threads to spare, the pictures after the first are read and made
  // ready on one (and files decoded two at a time).
  if (options.threads > 1) source->DecodeAhead();
  ReadAhead<Picture> reader(*source, make_ready, options.threads > 1);
  auto fill_ahead = [&]() {
    while (!source_done && ahead.size() < lookahead) {
      Picture next;
      if (!reader.Next(next)) {
        source_done = true;
        break;
      }
      ahead.push_back(std::move(next));
      ++pictures_read;
    }
  };
  fill_ahead();

  // Video set-up; the palette comes with the first frame.
  {
    MovieWriter w;
    w.BeginChunk(jex::writer::kVideoSetup);
    w.InitVideoBuffers(2, static_cast<uint16_t>(width / 8), static_cast<uint16_t>(height / 8), 1,
                       options.high_colour ? 1 : 0);
    w.EndOfChunk();
    out.WriteChunks(w);
  }
  if (!tracks.empty()) {
    MovieWriter w;
    w.BeginChunk(jex::writer::kSoundSetup);
    w.InitAudioBuffers(1, static_cast<uint16_t>((stereo ? 1 : 0) | 2 | 4),
                       static_cast<uint16_t>(options.sound_rate), sound_buffer);
    w.EndOfChunk();
    out.WriteChunks(w);
    for (uint32_t k = 0; k < ahead_frames; ++k) {
      MovieWriter s;
      s.BeginChunk(jex::writer::kSoundOnly);
      if (!add_sound(s, k)) break;
      s.EndOfChunk();
      out.WriteChunks(s);
    }
  }

  // Pictures.
  BlockCoder coder(width, height, options.effort);
  coder.SetThreads(options.threads);
  Coder16 coder16(width, height, options.effort);
  coder16.SetThreads(options.threads);
  Palette palette;
  std::unique_ptr<NearestEntry> nearest;
  std::vector<uint8_t> mapped, previous_mapped;
  Image previous_source;
  double palette_floor = 0;   // PaletteSnr of the nearest colours when the palette was made
  double palette_spread = 0;  // the picture's colour variance then
  PaletteFollower follower;
  double last_lambda = 0;       // what the last picture was coded with
  uint32_t since_fresh = 0;     // pictures since the last fresh palette
  uint32_t since_weighed = 0;   // pictures since a fresh palette was last weighed
  bool followed_since = false;  // entries followed the colours since then
  std::vector<uint64_t> expected;
  uint8_t host_palette[768] = {};
  std::vector<uint8_t> last_shown;  // the picture shown before, for the changed blocks
  uint8_t last_palette[768] = {};
  std::deque<size_t> recent;  // chunk sizes of the last window - 1 frames
  // The set-up and the sound sent ahead are read before the first picture
  // shows: they count for the file, not for the rate during playback.
  uint64_t recent_sum = 0;
  double debt = 0;
  const double base = static_cast<double>(rate) / fps;
  // Coding a whole picture again (after a fresh palette) takes about a
  // scene's first picture's worth of bytes.
  const double recode_bytes = 2.5 * base;
  // Constant quality: --quality 0 to 100 asks for 20 to 45 dB in every
  // picture, as far as its palette reaches.
  const bool constant_quality = options.quality >= 0;
  const double quality_distortion =
      constant_quality ? DistortionAtPsnr(static_cast<size_t>(width) * height,
                                          20.0 + 0.25 * std::clamp(options.quality, 0.0, 100.0))
                       : 0;
  const bool progress = options.progress;
  double psnr_sum = 0;
  uint32_t psnr_frames = 0;
  FILE *stats = nullptr;
  if (!options.stats_path.empty()) {
    stats = jex::files::Open(options.stats_path, "w");
    if (stats == nullptr) throw std::runtime_error("cannot write " + options.stats_path);
    std::fputs("frame\tbytes\tvideo_bytes\tpsnr\tcut\tlambda\n", stats);
  }
  std::unique_ptr<FILE, int (*)(FILE *)> stats_closer(
      stats, [](FILE *f) { return f != nullptr ? std::fclose(f) : 0; });

  Image current;
  PictureFacts current_facts;
  bool have_current = false;
  // A fresh palette for the current picture, with the picture mapped onto
  // it. At a scene's start it is made from pictures spread over the
  // scene's look-ahead. A later picture of the scene that shows the same
  // thing in more detail (the end of a fade in) lends its indices: the
  // palette is made from it and its entries take the current picture's
  // colours, so that the detail stays as the picture brightens.
  struct FreshPalette {
    Palette palette;
    std::vector<uint8_t> mapped;
  };
  auto make_fresh = [&](bool scene_start) {
    std::vector<const Image *> scene{&current};
    for (const Picture &p : ahead) {
      if (p.facts.cut) break;
      scene.push_back(&p.image);
    }
    // (A fade may look like cuts to the histograms: the pictures that
    // follow are searched as long as they show the same thing.)
    const Image *reference = &current;
    double detail = 1.05 * current_facts.luma_variance;
    for (const Picture &p : ahead) {
      if (LumaCorrelation(current_facts.luma, p.facts.luma) <= 0.95) break;
      const double v = p.facts.luma_variance;
      if (v > detail) reference = &p.image, detail = v;
    }
    std::vector<const Image *> sources{reference};
    if (scene_start && reference == &current) {
      // A few pictures spread over the scene's look-ahead speak for it.
      const size_t samples = options.effort >= 7 ? scene.size() : 4;
      sources = scene;
      if (scene.size() > samples) {
        sources.clear();
        for (size_t i = 0; i < samples; ++i)
          sources.push_back(scene[i * (scene.size() - 1) / (samples - 1)]);
      }
    }
    FreshPalette fresh;
    fresh.palette = QuantiseScene(sources, options.full_palette, options.effort >= 7 ? 1 : 4);
    fresh.palette.count = options.full_palette ? 256 : 254;  // unused entries stay black
    NearestEntry fresh_nearest(fresh.palette);
    MapPicture(*reference, fresh.palette, fresh_nearest, options.dither, nullptr, nullptr,
               fresh.mapped, options.threads);
    if (reference != &current) FitEntries(current, fresh.mapped, fresh.palette);
    return fresh;
  };
  uint64_t frame = 0;
  for (;; ++frame) {
    fill_ahead();
    bool new_picture = false;
    bool cut = false;
    if (!ahead.empty()) {
      Picture &next = ahead.front();
      cut = !have_current || (!options.high_colour && next.facts.cut);
      current = std::move(next.image);
      current_facts = std::move(next.facts);
      have_current = true;
      new_picture = true;
      ahead.pop_front();
    } else if (tracks.empty() || (audio_end >= 0 && static_cast<int64_t>(frame) >= audio_end)) {
      break;
    }  // else the sound goes on: the last picture is held

    MovieWriter w;
    w.BeginChunk(jex::writer::kFrame);
    if (frame == 0) w.CreateTimer(tick, 8);
    if (!tracks.empty()) add_sound(w, frame + ahead_frames);
    size_t video_bytes = 0;
    FrameReport fr;
    fr.number = static_cast<uint32_t>(frame + 1);
    fr.cut = cut && new_picture;
    if (new_picture && cut) ++report.scenes;
    // The palette of this frame: unchanged, entries that follow the
    // colours, or a fresh one.
    enum class PaletteChange { kNone, kFollow, kFresh } change = PaletteChange::kNone;
    std::array<bool, 256> changed{};
    if (new_picture && !options.high_colour) {
      const bool forced =
          std::find(options.cuts.begin(), options.cuts.end(), frame + 1) != options.cuts.end() ||
          (options.palette_interval > 0 && since_fresh >= options.palette_interval);
      // Palette records may take what rate control leaves above the
      // coarsest picture in this second (the first picture's palette is
      // counted in the movie's lowest rate).
      // Records of followed entries, which spare coded blocks, may also take
      // the margin between what rate control aims at and the promised 10%.
      double palette_room = std::numeric_limits<double>::max();
      double follow_room = palette_room;
      if (!constant_quality && frame > 0) {
        const double window_bytes = static_cast<double>(rate) * window / fps;
        palette_room = kWindowMargin * window_bytes - static_cast<double>(recent_sum) -
                       static_cast<double>(w.bytes().size() - 26 - 4) - 22 -
                       static_cast<double>(coder.FloorBytes());
        follow_room = palette_room + (kWindowLimit - kWindowMargin) * window_bytes;
      }
      const double fresh_bytes = 8 + 3.0 * (options.full_palette ? 256 : 254);
      if ((cut || forced) && fresh_bytes <= palette_room) {
        FreshPalette fresh = make_fresh(true);
        palette = fresh.palette;
        mapped.swap(fresh.mapped);
        nearest = std::make_unique<NearestEntry>(palette);
        change = PaletteChange::kFresh;
        coder.NewScene();
        palette_floor = PaletteSnr(current_facts.spread, current, mapped, palette, options.threads);
        palette_spread = current_facts.spread.variance;
      } else {
        // Entries follow the colours where that is worth their bytes (three
        // each) at the cost of the last picture's bits.
        const double lambda = last_lambda;
        PaletteFollower::Result followed = follower.Follow(previous_source, current, coder.shown(),
                                                           palette, 24.0 * lambda, options.threads);
        MapPicture(current, palette, *nearest, options.dither, &previous_source, &previous_mapped,
                   mapped, options.threads);
        double floor = PaletteSnr(current_facts.spread, current, mapped, palette, options.threads);
        // Entries that followed a change the pictures did not make as a
        // whole (motion, which the blocks follow instead) leave the palette
        // showing the picture worse than it did: they are not taken.
        std::unique_ptr<NearestEntry> followed_nearest;
        if (followed.changed_count > 0) {
          followed_nearest = std::make_unique<NearestEntry>(followed.palette);
          std::vector<uint8_t> followed_mapped;
          MapPicture(current, followed.palette, *followed_nearest, options.dither, nullptr, nullptr,
                     followed_mapped, options.threads);
          const double followed_floor = PaletteSnr(current_facts.spread, current, followed_mapped,
                                                   followed.palette, options.threads);
          if (followed_floor >= floor - kFollowLossDb) {
            mapped.swap(followed_mapped);
            floor = followed_floor;
          } else {
            followed = PaletteFollower::Result{palette, {}, 0};
            follower.Reset(palette);
          }
        }
        // When the best the palette can show has drifted down, a fresh
        // palette is weighed: taken when what it saves in distortion is
        // worth its bytes.
        // (Also once a second after entries followed the colours: they can
        // end up merged, which their drift does not show.)
        // So is one for a picture of far more contrast than the palette's
        // (a fade in): the 6-bit steps that limited the palette matter less.
        // Such a palette means coding the picture again, which a dim
        // picture's lambda does not price: it is weighed a third of a
        // second after the last at the soonest, when the second has room
        // for the recoding.
        const bool livelier = current_facts.spread.variance > kLivelier * palette_spread &&
                              since_fresh >= std::max<uint32_t>(1, window / 3) &&
                              palette_room >= fresh_bytes + recode_bytes;
        if ((floor < palette_floor - kDriftDb || livelier ||
             (since_weighed >= window && followed_since)) &&
            fresh_bytes <= palette_room) {
          since_weighed = 0;
          followed_since = false;
          FreshPalette fresh = make_fresh(false);
          const double saved = static_cast<double>(MappedDistortion(
                                   current, mapped, followed.palette, options.threads)) -
                               static_cast<double>(MappedDistortion(
                                   current, fresh.mapped, fresh.palette, options.threads));
          const double fresh_floor = PaletteSnr(current_facts.spread, current, fresh.mapped,
                                                fresh.palette, options.threads);
          if (fresh_floor > floor + kDriftDb &&
              saved > lambda * 8.0 * (8 + 3 * fresh.palette.count + recode_bytes)) {
            palette = fresh.palette;
            mapped.swap(fresh.mapped);
            nearest = std::make_unique<NearestEntry>(palette);
            change = PaletteChange::kFresh;
            coder.ColoursChanged();
            palette_floor = fresh_floor;
          } else {
            palette_floor = floor;  // the picture itself is harder now
          }
          palette_spread = current_facts.spread.variance;
        }
        // The records of the followed entries: a run over them or packed.
        int lo = 256, hi = -1;
        for (int e = 0; e < 256; ++e) {
          if (followed.changed[e]) lo = std::min(lo, e), hi = std::max(hi, e);
        }
        const double follow_bytes =
            std::min(8 + 3.0 * (hi - lo + 1), 4 + 32 + 3.0 * followed.changed_count);
        if (change == PaletteChange::kNone && followed.changed_count > 0 &&
            follow_bytes <= follow_room) {
          palette = followed.palette;
          nearest = std::move(followed_nearest);
          changed = followed.changed;
          change = PaletteChange::kFollow;
          coder.ColoursChanged();
        }
      }
      since_fresh = change == PaletteChange::kFresh ? 1 : since_fresh + 1;
      since_weighed = change == PaletteChange::kFresh ? 1 : since_weighed + 1;
      followed_since =
          change == PaletteChange::kFollow || (followed_since && change == PaletteChange::kNone);
      if (change == PaletteChange::kFresh) follower.Reset(palette);
      if (change == PaletteChange::kFresh) ++report.fresh_palettes;
      if (change == PaletteChange::kFollow) ++report.followed_palettes;
      previous_mapped = mapped;
      previous_source = current;
    }
    // The palette records: all entries of a fresh palette; the changed
    // ones of a followed palette, as a run or packed, whichever is smaller.
    jex::writer::Bytes palette_run, palette_packed;
    uint16_t palette_start = 0, palette_count = 0;
    if (change == PaletteChange::kFresh) {
      palette_start = static_cast<uint16_t>(palette.first);
      palette_count = static_cast<uint16_t>(palette.count);
      palette_run.assign(palette.rgb6.begin() + 3 * palette_start,
                         palette.rgb6.begin() + 3 * (palette_start + palette_count));
    } else if (change == PaletteChange::kFollow) {
      int lo = 256, hi = -1;
      for (int e = 0; e < 256; ++e) {
        if (changed[e]) lo = std::min(lo, e), hi = std::max(hi, e);
      }
      palette_start = static_cast<uint16_t>(lo);
      palette_count = static_cast<uint16_t>(hi - lo + 1);
      palette_run.assign(palette.rgb6.begin() + 3 * lo, palette.rgb6.begin() + 3 * (hi + 1));
      for (int g = 0; g < 32; ++g) {
        uint8_t mask = 0;
        for (int b = 0; b < 8; ++b) mask |= changed[8 * g + b] ? (1u << b) : 0;
        palette_packed.push_back(mask);
        for (int b = 0; b < 8; ++b) {
          if (changed[8 * g + b]) {
            palette_packed.insert(palette_packed.end(), palette.rgb6.begin() + 3 * (8 * g + b),
                                  palette.rgb6.begin() + 3 * (8 * g + b + 1));
          }
        }
      }
      if (palette_packed.size() < palette_run.size() + 4) {
        palette_run.clear();
      } else {
        palette_packed.clear();
      }
    }
    const bool recode = cut || change == PaletteChange::kFresh;
    // The size left for the picture in this chunk.
    const size_t sound_bytes = w.bytes().size() - 26 - 4;
    const size_t palette_bytes = (palette_run.empty() ? 0 : 8 + palette_run.size()) +
                                 (palette_packed.empty() ? 0 : 4 + palette_packed.size());
    const size_t tail = 4 + 4 + 6 + 4;  // sync, show frame, end of chunk
    const size_t room = kChunkLimit - sound_bytes - palette_bytes - tail;
    const size_t minimum = options.high_colour ? coder16.MinimumBytes() : coder.MinimumBytes();
    const size_t floor_bytes = options.high_colour ? coder16.FloorBytes() : coder.FloorBytes();
    if (room < minimum) {
      throw InputError("the pictures are too large for the format's chunk limit at this size");
    }
    if (new_picture) {
      size_t cap = room;
      size_t target = room;
      if (!constant_quality) {
        const double window_cap = kWindowMargin * static_cast<double>(rate) * window / fps;
        const double left =
            window_cap - static_cast<double>(recent_sum) - sound_bytes - palette_bytes - tail - 4;
        double want = base - debt / window;
        if (recode) want *= 2.5;
        want = std::max(want, base / 4);
        want -= static_cast<double>(sound_bytes + palette_bytes + tail + 4);
        const double floor = static_cast<double>(floor_bytes);
        const double limit = std::max(floor, left);
        cap = static_cast<size_t>(std::min<double>(static_cast<double>(room), limit));
        target = static_cast<size_t>(std::clamp<double>(want, floor, static_cast<double>(cap)));
      }
      if (options.high_colour) {
        CodedFrame16 coded =
            coder16.Code(current, constant_quality ? 0 : target, 0, cap, quality_distortion);
        w.DecodingMap(coded.map);
        w.VideoData(17, 3, 0, 0, static_cast<uint16_t>(width / 8),
                    static_cast<uint16_t>(height / 8), coded.swap ? 1 : 0, coded.data,
                    static_cast<uint16_t>(frame + 1), static_cast<uint16_t>(frame));
        video_bytes = coded.RecordBytes();
        report.stats.Add(coded.stats);
        fr.lambda = coded.lambda;
        fr.psnr = coder16.Psnr(current);
      } else {
        CodedFrame coded = coder.Code(current, mapped, palette, *nearest,
                                      constant_quality ? 0 : target, 0, cap, quality_distortion);
        w.DecodingMap(coded.map);
        w.VideoData(17, 3, 0, 0, static_cast<uint16_t>(width / 8),
                    static_cast<uint16_t>(height / 8), coded.swap ? 1 : 0, coded.data,
                    static_cast<uint16_t>(frame + 1), static_cast<uint16_t>(frame));
        video_bytes = coded.RecordBytes();
        report.stats.Add(coded.stats);
        fr.lambda = coded.lambda;
        last_lambda = coded.lambda;
        fr.psnr = PicturePsnr(current, coder.shown(), palette, options.threads);
      }
      psnr_sum += fr.psnr;
      ++psnr_frames;
    } else {
      fr.psnr = report.frames.empty() ? 0 : report.frames.back().psnr;
    }
    if (!palette_run.empty()) w.SetPalette(palette_start, palette_run);
    if (!palette_packed.empty()) w.SetPalettePacked(palette_packed);
    std::memcpy(host_palette + 3 * palette_start, palette.rgb6.data() + 3 * palette_start,
                3 * palette_count);
    w.SyncFrame();
    w.ShowFrame(1, palette_start, palette_count);
    w.EndOfChunk();
    const size_t chunk = out.WriteChunks(w);
    if (options.high_colour) {
      const std::vector<uint8_t> shown = coder16.shown_bytes();
      if (options.verify) expected.push_back(FrameHash(shown.data(), shown.size(), nullptr));
      fr.changed_blocks =
          ChangedBlocks(shown, nullptr, last_shown, nullptr, width, height, 2, options.threads);
      last_shown = shown;
    } else {
      if (options.verify) {
        expected.push_back(FrameHash(coder.shown().data(), coder.shown().size(), host_palette));
      }
      fr.changed_blocks = ChangedBlocks(coder.shown(), host_palette, last_shown, last_palette,
                                        width, height, 1, options.threads);
      last_shown = coder.shown();
      std::memcpy(last_palette, host_palette, sizeof last_palette);
    }
    fr.bytes = chunk;
    fr.video_bytes = video_bytes;
    report.largest_chunk = std::max(report.largest_chunk, chunk - 4);
    if (stats != nullptr) {
      std::fprintf(stats, "%u\t%zu\t%zu\t%.3f\t%d\t%.3g\n", fr.number, fr.bytes, fr.video_bytes,
                   fr.psnr, fr.cut ? 1 : 0, fr.lambda);
    }
    report.frames.push_back(fr);
    // Rate bookkeeping over a sliding second.
    debt += static_cast<double>(chunk) - base;
    recent.push_back(chunk);
    recent_sum = 0;
    while (recent.size() > window - 1) recent.pop_front();
    for (size_t s : recent) recent_sum += s;
    if (window == 1) recent_sum = 0;
    if (progress) {
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      ShowProgress(static_cast<uint32_t>(frame + 1), source->CountHint(), seconds, false);
    }
  }
  {
    MovieWriter w;
    w.BeginChunk(jex::writer::kEndOfStream);
    w.EndOfStream();
    w.EndOfChunk();
    out.WriteChunks(w);
    const uint8_t closing[4] = {0, 0, jex::writer::kClosing, 0};
    out.Write(closing, 4);
  }
  out.Close();
  report.file_bytes = out.written();
  report.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (progress)
    ShowProgress(static_cast<uint32_t>(frame), source->CountHint(), report.seconds, true);
  report.cpu_seconds = static_cast<double>(std::clock() - cpu_started) / CLOCKS_PER_SEC;
  report.average_psnr = psnr_frames > 0 ? psnr_sum / psnr_frames : 0;
  // The worst frame, and every frame far below the average.
  for (const FrameReport &f : report.frames) {
    if (report.worst_frame == 0 || f.psnr < report.worst_psnr) {
      report.worst_frame = f.number;
      report.worst_psnr = f.psnr;
    }
  }
  {
    std::vector<uint32_t> poor;
    for (const FrameReport &f : report.frames) {
      if (f.psnr < report.average_psnr - kPoorFrameDb) poor.push_back(f.number);
    }
    if (!poor.empty()) {
      std::string list;
      for (size_t i = 0; i < poor.size() && i < 10; ++i)
        list += (i ? ", " : "") + std::to_string(poor[i]);
      if (poor.size() > 10) list += " and " + std::to_string(poor.size() - 10) + " more";
      char warning[96];
      std::snprintf(warning, sizeof warning,
                    "%zu frame(s) more than %.0f dB below the average: ", poor.size(),
                    kPoorFrameDb);
      report.warnings.push_back(warning + list);
    }
  }
  if (options.high_colour) {
    report.notes.push_back(
        "16-bit pictures: the integrated player (MoviePlayer, jexbundle) shows palette movies "
        "only; play this one with jexplay or the browser player");
  }
  if (held_frames > 0) {
    char note[160];
    std::snprintf(note, sizeof note,
                  "the sound is %.2f s longer than the pictures: the last picture is held "
                  "(--trim-sound cuts the sound instead)",
                  static_cast<double>(held_frames) / fps);
    report.notes.push_back(note);
  }
  if (trimmed) report.notes.push_back("the sound is cut where the pictures end (--trim-sound)");
  report.bytes_per_second =
      frame > 0 ? static_cast<double>(report.file_bytes) * fps / static_cast<double>(frame) : 0;
  // Windows of one second of frames (the set-up counted with the first).
  {
    uint64_t sum = 0;
    report.max_window = 0;
    report.min_window = UINT64_MAX;
    for (size_t i = 0; i < report.frames.size(); ++i) {
      sum += report.frames[i].bytes;
      if (i >= window) sum -= report.frames[i - window].bytes;
      if (i + 1 >= window) {
        report.max_window = std::max(report.max_window, sum);
        report.min_window = std::min(report.min_window, sum);
      }
    }
    if (report.min_window == UINT64_MAX) report.min_window = 0;
  }
  if (options.verify) {
    const std::string problem = VerifyMovie(out.temp(), expected, 0);
    if (!problem.empty()) throw std::runtime_error("the written movie fails its check: " + problem);
    report.verified = true;
  }
  out.Keep();
  return report;
}

}  // namespace jexenc

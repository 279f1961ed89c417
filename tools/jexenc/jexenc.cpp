// jexenc: makes a JEX movie from pictures (numbered PNG files, a folder of
// PNG files or a YUV4MPEG2 stream) and sound files.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "files/file_names.h"
#include "movie_encoder.h"
#include "picture_input.h"
#include "tool_version.h"

// The sound formats of the build's sound library, from the build.
#ifndef JEXENC_SOUND_FORMATS
#define JEXENC_SOUND_FORMATS "WAV, FLAC, Ogg..."
#endif

namespace {

// Printed to stdout for --help, and to stderr with status 2 for an unknown option or a wrong count
// of file names. The sound formats are joined in as a neighbouring string literal, so the build
// has to define that macro as a quoted string. The defaults and ranges are plain text here: a
// change to a limit or default in the code needs the same change in this text.
constexpr const char kUsage[] =
    "Usage: jexenc [options] INPUT OUTPUT.jex\n"
    "\n"
    "Makes a JEX movie from pictures and sound tracks, then plays it through\n"
    "the engine to check it.\n"
    "\n"
    "INPUT is a printf-style pattern of numbered PNG files (frames/f_%04d.png,\n"
    "counting from the first number that exists; a missing number is an\n"
    "error), a folder of PNG files (in natural order: f2 before f10), a\n"
    "YUV4MPEG2 file (4:2:0 or 4:4:4), or - for one on standard input. The\n"
    "output may not be any of the inputs.\n"
    "\n"
    "  --fps N            frame rate (default: the input's own, else 15)\n"
    "  --rate N           bytes per second of the whole movie, sound included;\n"
    "                     k = 1000, M = 1000000 (default 300k)\n"
    "  --rate-floor-ok    encode at the lowest rate the movie can hold when --rate\n"
    "                     is below it (default: an error that names it)\n"
    "  --quality Q        constant quality 0 to 100 instead of a rate\n"
    "  --size WxH         scale into W x H, aspect kept, square pixels out\n"
    "                     (default: the input's own size, shrunk only to fit\n"
    "                     within 640 x 480)\n"
    "  --pad black|edge   fill the borders up to whole 16 x 8 blocks with black\n"
    "                     (default) or with the picture's edge pixels\n"
    "  --audio FILE       a sound track (" JEXENC_SOUND_FORMATS
    "); repeat for more\n"
    "                     tracks, chosen at playback by track number\n"
    "  --sound-rate N     sample rate of the movie's sound (default 22050)\n"
    "  --mono             mono sound even from stereo tracks (more than two\n"
    "                     channels are mixed down to stereo, or mono with --mono)\n"
    "  --trim-sound       cut sound that lasts longer than the pictures (default:\n"
    "                     the last picture is held until the sound ends)\n"
    "  --high-colour      16-bit pictures (played by jexplay and the browser player;\n"
    "                     the integrated player shows palette movies only)\n"
    "  --dither           dither the palette mapping\n"
    "  --full-palette     use all 256 palette entries (default 1 to 254)\n"
    "  --cut F[,F...]     frames (from 1) that start a scene with a fresh palette,\n"
    "                     besides the cuts found in the pictures\n"
    "  --palette-interval N  a fresh palette at least every N frames (default:\n"
    "                     when the colours have drifted too far to follow)\n"
    "  --effort 0..9      trade speed for quality (default 2)\n"
    "  --threads N        threads for 8-bit pictures (default: the number of\n"
    "                     cores); the movie is the same for any number\n"
    "  --stats FILE.tsv   write per-frame statistics\n"
    "  --allow-gaps       numbered pictures may miss numbers: take those there are\n"
    "  --no-verify        skip playing the written movie through the engine\n"
    "  --quiet            no progress or summary\n"
    "  --help             show this text\n"
    "  --version          show the version\n"
    "\n"
    "Exit status: 0 on success, 1 on bad input or a failed check, 2 on a\n"
    "usage error. Interrupted (SIGINT, SIGTERM, SIGHUP), it removes its\n"
    "temporary file and ends by the signal.\n";

// Reads a number with strtod and takes whatever follows it as the suffix, which must be a lone k
// or M in either case, or nothing. "300k" gives 300 x 1000 = 300000 and "1.5M" gives 1500000,
// while "300kb" is refused. The result is written only on success.
bool ParseRate(const std::string &text, uint64_t &out) {
  if (text.empty()) return false;
  char *end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || end == text.c_str()) return false;
  double scale = 1;
  const std::string suffix = end;
  if (suffix == "k" || suffix == "K") {
    scale = 1e3;
  } else if (suffix == "M" || suffix == "m") {
    scale = 1e6;
  } else if (!suffix.empty()) {
    return false;
  }
  const double bytes = v * scale;
  // The range is tested after scaling, so "1k" passes and "0.5k" does not. Testing for being
  // inside and negating also refuses NaN, and the upper limit keeps the cast below in range.
  if (!(bytes >= 1000 && bytes <= 1e9)) return false;
  out = static_cast<uint64_t>(bytes);
  return true;
}

// Accepts the text only if all of it is one number within lo to hi, both ends included; empty text
// fails because strtod then consumes nothing. The output keeps its old value on failure.
bool ParseDouble(const std::string &text, double lo, double hi, double &out) {
  char *end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || end == text.c_str() || *end != '\0' || !(v >= lo && v <= hi)) return false;
  out = v;
  return true;
}

// The fourth conversion is there to catch trailing text: "640x480" converts three items and
// passes, "640x480p" converts four and "640x" two, and both are refused.
bool ParseSize(const std::string &text, uint32_t &w, uint32_t &h) {
  unsigned a = 0, b = 0;
  char x = 0, extra = 0;
  if (std::sscanf(text.c_str(), "%u%c%u%c", &a, &x, &b, &extra) != 3 || (x != 'x' && x != 'X')) {
    return false;
  }
  // EncodeMovie allows at most 255 units of 8 pixels each way. The height can reach 255 x 8 =
  // 2040, but frames are padded to whole 16-pixel widths, so the widest is 127 x 16 = 2032.
  if (a < 16 || b < 8 || a > 2032 || b > 2040) return false;
  w = a;
  h = b;
  return true;
}

}  // namespace

// Reads the arguments from left to right into the options, then hands everything to EncodeMovie
// and prints its report. A later option replaces an earlier one, except that --audio and --cut add
// up. --help and --version end the run as soon as they are reached, whatever follows them.
int main(int argc, char **argv) {
  const jex::files::Utf8Arguments utf8_arguments(argc, argv);
  jexenc::EncoderOptions options;
  // hardware_concurrency may return 0 when the number of cores is unknown; at least one thread is
  // needed.
  options.threads = std::max(1u, std::thread::hardware_concurrency());
  bool quiet = false;
  std::string input, output;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the option's value and moves i past it, so the loop does not read
    // it again as an option. It does so even when that argument starts with a dash.
    auto value = [&](const char *what) -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "jexenc: %s needs %s\n", arg.c_str(), what);
        std::exit(2);
      }
      return argv[++i];
    };
    // Does not return, which is why the callers go on to use the parsed value without an else.
    auto bad = [&](const std::string &v) {
      std::fprintf(stderr, "jexenc: bad value for %s: %s\n", arg.c_str(), v.c_str());
      std::exit(2);
    };
    double d = 0;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("jexenc %s\n", JEX_VERSION_STRING);
      return 0;
    } else if (arg == "--fps") {
      const std::string v = value("a number");
      if (!ParseDouble(v, 1, 60, options.fps)) bad(v);
    } else if (arg == "--rate") {
      const std::string v = value("a number");
      if (!ParseRate(v, options.rate)) bad(v);
    } else if (arg == "--quality") {
      const std::string v = value("a number");
      // EncodeMovie takes a quality of 0 or more as constant quality, so giving this option at all
      // turns rate control off, wherever --rate stands.
      if (!ParseDouble(v, 0, 100, options.quality)) bad(v);
    } else if (arg == "--size") {
      const std::string v = value("WxH");
      if (!ParseSize(v, options.width, options.height)) bad(v);
    } else if (arg == "--pad") {
      const std::string v = value("black or edge");
      if (v == "black") {
        options.pad = jexenc::Pad::kBlack;
      } else if (v == "edge") {
        options.pad = jexenc::Pad::kEdge;
      } else {
        bad(v);
      }
    } else if (arg == "--audio") {
      // The order of the options sets the track numbers; EncodeMovie refuses more than 16.
      options.audio.push_back(value("a file"));
    } else if (arg == "--sound-rate") {
      const std::string v = value("a number");
      if (!ParseDouble(v, 8000, 48000, d)) bad(v);
      options.sound_rate = static_cast<uint32_t>(d);
    } else if (arg == "--mono") {
      options.stereo = false;
    } else if (arg == "--high-colour" || arg == "--high-color") {
      options.high_colour = true;
    } else if (arg == "--dither") {
      options.dither = true;
    } else if (arg == "--full-palette") {
      options.full_palette = true;
    } else if (arg == "--effort") {
      const std::string v = value("a number");
      if (!ParseDouble(v, 0, 9, d)) bad(v);
      // A fraction is cut off here, so 2.9 means effort 2, whereas --threads, --cut and
      // --palette-interval refuse one.
      options.effort = static_cast<int>(d);
    } else if (arg == "--threads") {
      const std::string v = value("a number");
      if (!ParseDouble(v, 1, 256, d) || d != std::floor(d)) bad(v);
      options.threads = static_cast<uint32_t>(d);
    } else if (arg == "--stats") {
      options.stats_path = value("a file");
    } else if (arg == "--cut") {
      const std::string v = value("frame numbers");
      size_t pos = 0;
      // The <= lets an empty last item reach ParseDouble, which refuses it. "12,40" yields 12 with
      // pos at 3, then 40 with pos at 6, past the size of 5. "12," leaves pos at 3, equal to the
      // size, and the empty item is reported as bad.
      while (pos <= v.size()) {
        const size_t comma = std::min(v.find(',', pos), v.size());
        double f = 0;
        if (!ParseDouble(v.substr(pos, comma - pos), 1, 1e9, f) || f != std::floor(f)) bad(v);
        // EncodeMovie looks these up by frame number counted from 1, so their order and any
        // repeats make no difference.
        options.cuts.push_back(static_cast<uint64_t>(f));
        pos = comma + 1;
      }
    } else if (arg == "--palette-interval") {
      const std::string v = value("a number");
      if (!ParseDouble(v, 1, 1e6, d) || d != std::floor(d)) bad(v);
      options.palette_interval = static_cast<uint32_t>(d);
    } else if (arg == "--rate-floor-ok") {
      options.rate_floor_ok = true;
    } else if (arg == "--trim-sound") {
      options.trim_sound = true;
    } else if (arg == "--allow-gaps") {
      options.allow_gaps = true;
    } else if (arg == "--no-verify") {
      options.verify = false;
    } else if (arg == "--quiet") {
      quiet = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" does not come here: it counts as a file name, for standard input.
      std::fprintf(stderr, "jexenc: unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    } else {
      (positional == 0 ? input : output) = arg;
      // A third name is enough to know the usage is wrong, so reading stops and the count of 3
      // fails the test below.
      if (++positional > 2) break;
    }
  }
  if (positional != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The progress line redraws itself with carriage returns, which only suits a terminal, not a log
  // file.
  options.progress = !quiet && isatty(fileno(stderr)) != 0;
  // Set up before EncodeMovie creates its temporary file, so that an interruption at any point of
  // the writing can remove it.
  jexenc::RemoveTemporaryOnSignals();
  try {
    // Returns only once the movie is checked (unless --no-verify) and renamed to its final name.
    // If it throws, unwinding to the handlers below runs the destructor that removes the temporary
    // file.
    const jexenc::EncodeReport r = jexenc::EncodeMovie(input, output, options);
    if (!quiet) {
      const auto counts = r.stats.Encodings();
      // The arguments must keep the order and types of the format; the casts match %llu on every
      // platform. Speeds are shown as 0 when no time was measured.
      std::fprintf(stderr,
                   "%s: %zu frames of %u x %u at %.2f fps, %u scene(s), %llu bytes\n"
                   "  palettes: %u made, %u frames with entries following the colours\n"
                   "  average PSNR %.2f dB, worst %.2f dB (frame %u), %.0f bytes/s (one-second "
                   "windows %llu to %llu), largest chunk %zu bytes\n"
                   "  encoded at %.1f frames per second, %.1f per CPU second%s\n  encodings:",
                   output.c_str(), r.frames.size(), r.width, r.height, r.fps, r.scenes,
                   static_cast<unsigned long long>(r.file_bytes), r.fresh_palettes,
                   r.followed_palettes, r.average_psnr, r.worst_psnr, r.worst_frame,
                   r.bytes_per_second, static_cast<unsigned long long>(r.min_window),
                   static_cast<unsigned long long>(r.max_window), r.largest_chunk,
                   r.seconds > 0 ? r.frames.size() / r.seconds : 0.0,
                   r.cpu_seconds > 0 ? r.frames.size() / r.cpu_seconds : 0.0,
                   r.verified ? ", checked through the engine" : "");
      for (int e = 0; e < 16; ++e) {
        if (counts[e] != 0)
          std::fprintf(stderr, " %d:%llu", e, static_cast<unsigned long long>(counts[e]));
      }
      std::fputc('\n', stderr);
      // Under --quiet these are dropped too, including the note that --rate-floor-ok raised the
      // rate.
      for (const std::string &note : r.notes) std::fprintf(stderr, "  note: %s\n", note.c_str());
      for (const std::string &w : r.warnings) std::fprintf(stderr, "  warning: %s\n", w.c_str());
    }
  } catch (const jexenc::InputError &e) {
    std::fprintf(stderr, "jexenc: %s\n", e.what());
    return 1;
  } catch (const std::exception &e) {
    // Failed writes and a failed playback check arrive here as runtime errors and share status 1
    // with bad input; 2 is kept for usage errors.
    std::fprintf(stderr, "jexenc: %s\n", e.what());
    return 1;
  }
  return 0;
}

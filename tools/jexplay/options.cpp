#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace jex::play {

const char kUsage[] =
    "Usage: jexplay [options] FILE...\n"
    "\n"
    "Plays JEX movies, or player executables with a movie appended, one\n"
    "after the other in a window.\n"
    "\n"
    "  --loop           play again and again\n"
    "  --start TIME     start at TIME (seconds, M:SS or H:MM:SS)\n"
    "  --track N        sound track (0 to 31, default 0)\n"
    "  --volume N       sound volume in percent (0 to 100, default 100)\n"
    "  --mute           no sound\n"
    "  --fullscreen     start full screen\n"
    "  --mode-flags N   engine mode flags (1 or 2: half-height movies)\n"
    "  --smooth         filtered scaling instead of sharp pixels\n"
    "  --help           show this text\n"
    "  --version        show the version\n"
    "\n"
    "Keys: Space or p pause, . frame forward, , frame back, Left/Right seek\n"
    "5 s, Down/Up seek 60 s, Home start, 9/0 volume, m mute, t next track,\n"
    "l loop, i information, f or double click full screen, n or Enter next\n"
    "file, q or Escape quit. Dropping a file on the window plays it next.\n"
    "\n"
    "Exit status: 0 when every file played, 1 when any failed, 2 on a\n"
    "usage error.\n";

namespace {

bool ParseUnsigned(const std::string &text, uint32_t limit, uint32_t &out) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char *end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > limit) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

bool ParseTime(const std::string &text, uint64_t &us) {
  if (text.empty()) return false;
  double total = 0;
  size_t start = 0;
  int parts = 0;
  for (;;) {
    const size_t colon = text.find(':', start);
    const std::string part = text.substr(start, colon == std::string::npos ? colon : colon - start);
    if (part.empty() || part[0] == '-' || part[0] == '+' || ++parts > 3) return false;
    const bool last = colon == std::string::npos;
    char *end = nullptr;
    errno = 0;
    const double v = last ? std::strtod(part.c_str(), &end) : std::strtoul(part.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
    if (parts > 1 && v >= 60) return false;  // minutes and seconds below 60
    total = total * 60 + v;
    if (last) break;
    start = colon + 1;
  }
  if (total > 1e9) return false;
  us = static_cast<uint64_t>(std::llround(total * 1e6));
  return true;
}

int32_t VolumeLevel(int percent) {
  if (percent <= 0) return -10000;
  if (percent >= 100) return 0;
  const double db = 20.0 * std::log10(percent / 100.0);
  return static_cast<int32_t>(std::lround(db * 100.0));
}

bool ParseOptions(const std::vector<std::string> &args, PlayOptions &o, std::string &error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    const auto value = [&](std::string &out) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--loop") {
      o.loop = true;
    } else if (a == "--mute") {
      o.mute = true;
    } else if (a == "--fullscreen") {
      o.fullscreen = true;
    } else if (a == "--smooth") {
      o.smooth = true;
    } else if (a == "--start") {
      if (!value(v)) return false;
      if (!ParseTime(v, o.start_us)) {
        error = "--start needs a time such as 75, 1:15 or 0:01:15, not '" + v + "'";
        return false;
      }
    } else if (a == "--track") {
      if (!value(v)) return false;
      if (!ParseUnsigned(v, 31, o.track)) {
        error = "--track needs a number from 0 to 31, not '" + v + "'";
        return false;
      }
    } else if (a == "--volume") {
      if (!value(v)) return false;
      uint32_t percent = 0;
      if (!ParseUnsigned(v, 100, percent)) {
        error = "--volume needs a number from 0 to 100, not '" + v + "'";
        return false;
      }
      o.volume = static_cast<int>(percent);
    } else if (a == "--mode-flags") {
      if (!value(v)) return false;
      if (!ParseUnsigned(v, 7, o.mode_flags)) {
        error = "--mode-flags needs a number from 0 to 7, not '" + v + "'";
        return false;
      }
    } else if (a == "--") {
      o.files.insert(o.files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      error = "unknown option " + a;
      return false;
    } else {
      o.files.push_back(a);
    }
  }
  if (o.files.empty() && !o.help && !o.version) {
    error = "no file to play";
    return false;
  }
  return true;
}

}  // namespace jex::play

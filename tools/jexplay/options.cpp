/*
 * Turns the player's argument list into a PlayOptions. ParseOptions walks the arguments once from
 * left to right, writes straight into the caller's struct and hands option values to ParseUnsigned
 * or ParseTime. It stops at the first argument it cannot take, so after a false result the struct
 * may be partly filled and error says why. VolumeLevel stands apart: it converts a percentage into
 * the logarithmic scale of a sound level.
 */
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace jex::play {

// The track and volume ranges in this text are repeated by hand as limits in ParseOptions, so a
// change to one needs the other.
const char kUsage[] =
    "Usage: jexplay [options] FILE|FOLDER...\n"
    "\n"
    "Plays JEX movies, or player executables with a movie appended, one\n"
    "after the other in a window. A folder plays the movies in it in the\n"
    "order of their names.\n"
    "\n"
    "Options:\n"
    "  --loop           play each movie again and again\n"
    "  --start TIME     start the first file at TIME (seconds, M:SS or H:MM:SS)\n"
    "  --track N        sound track (0 to 31, default 0)\n"
    "  --volume N       sound volume in percent (0 to 100, default: as last time)\n"
    "  --mute           no sound\n"
    "  --fullscreen     start full screen\n"
    "  --integer        scale the picture by whole numbers only\n"
    "  --smooth         filtered scaling instead of sharp pixels\n"
    "  --mode-flags N   decode 8-bit movies with engine mode flags N (1 or 2:\n"
    "                   half-height decoding), for each file of the playlist\n"
    "  --keep-open      keep the window open after the last file\n"
    "  --no-resume      start every file at its beginning\n"
    "  --no-video       play the sound only, without a window\n"
    "  --help           show this text\n"
    "  --version        show the version\n"
    "\n"
    "Keys:\n"
    "  Space, p         pause or play\n"
    "  . and ,          one frame forward or back (held: repeats)\n"
    "  Left, Right      seek 5 s back or forward (with Shift: 1 s)\n"
    "  Down, Up         seek 60 s back or forward (also Page Down, Page Up)\n"
    "  Home             back to the start\n"
    "  9, 0, wheel      volume down or up\n"
    "  m                mute\n"
    "  t                next sound track\n"
    "  l                loop on or off\n"
    "  i                information and seek bar\n"
    "  s                save the picture as a PNG file beside the movie\n"
    "  f, F11, double click   full screen on or off\n"
    "  n, Enter, >      next file\n"
    "  Backspace, <     previous file\n"
    "  q, Escape        quit\n"
    "Moving the mouse shows the seek bar; click or drag on it to seek. Files\n"
    "dropped on the window join the end of the playlist.\n"
    "\n"
    "Half-height movies: a movie whose 8-bit picture is at least twice as\n"
    "wide as tall, and which has a usual proportion (between 5:4 and 16:9)\n"
    "once its height is doubled, or whose video mode record names the doubled\n"
    "size, holds pictures of half their height: it is shown twice as tall.\n"
    "--mode-flags overrides this guess.\n"
    "\n"
    "Settings: the volume, muting and the place where each of the last 50\n"
    "files was left are kept in jexplay/settings in $XDG_CONFIG_HOME (or\n"
    "~/.config; %APPDATA% on Windows).\n"
    "\n"
    "Exit status: 0 when every file played, 1 when any failed or there is no\n"
    "display to show it on, 2 on a usage error.\n";

namespace {

// Base 0 lets strtoull choose the base from the prefix: "31" and "0x1F" both give 31, "010" is
// octal and gives 8, and "08" is refused because parsing stops at the 8. On failure out keeps its
// value.
bool ParseUnsigned(const std::string &text, uint32_t limit, uint32_t &out) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  // strtoull sets errno on overflow but does not clear it, so an older error would otherwise look
  // like a bad number.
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
    // An empty part refuses "1::5", ":30" and "1:"; a fourth part is refused by the count.
    if (part.empty() || part[0] == '-' || part[0] == '+' || ++parts > 3) return false;
    const bool last = colon == std::string::npos;
    char *end = nullptr;
    errno = 0;
    // Only the last part may have a fraction. Earlier ones are read as whole numbers, so "1.5:00"
    // stops at the point and fails. strtod also accepts "inf" and "nan", which the isfinite test
    // below turns away.
    const double v = last ? std::strtod(part.c_str(), &end) : std::strtoul(part.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
    // The first part has no such bound: "90:00" is 5400 seconds, while "1:75" is refused.
    if (parts > 1 && v >= 60) return false;  // minutes and seconds below 60
    total = total * 60 + v;
    if (last) break;
    start = colon + 1;
  }
  // A thousand million seconds is 1e15 microseconds, which a double still holds exactly and
  // llround can return.
  if (total > 1e9) return false;
  us = static_cast<uint64_t>(std::llround(total * 1e6));
  return true;
}

// The scale is logarithmic: 50 percent gives -602, 10 percent -2000 and 1 percent -4000. Zero must
// be caught first because its logarithm is minus infinity; it jumps straight to -10000.
int32_t VolumeLevel(int percent) {
  if (percent <= 0) return -10000;
  if (percent >= 100) return 0;
  const double db = 20.0 * std::log10(percent / 100.0);
  return static_cast<int32_t>(std::lround(db * 100.0));
}

bool ParseOptions(const std::vector<std::string> &args, PlayOptions &o, std::string &error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    // Steps i past the value, so the loop does not see it as an argument of its own. The reference
    // a still names the option, which the messages rely on. The value is taken whatever it looks
    // like: "--start --loop" fails as a bad time.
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
    } else if (a == "--integer") {
      o.integer = true;
    } else if (a == "--keep-open") {
      o.keep_open = true;
    } else if (a == "--no-resume") {
      o.resume = false;
    } else if (a == "--no-video") {
      o.no_video = true;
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
      // Lets the caller tell an explicit 100 from the default, which is also 100.
      o.volume_given = true;
    } else if (a == "--mode-flags") {
      if (!value(v)) return false;
      if (!ParseUnsigned(v, 7, o.mode_flags)) {
        error = "--mode-flags needs a number from 0 to 7, not '" + v + "'";
        return false;
      }
    } else if (a == "--") {
      // After "--" all the rest are files, even names that begin with a dash.
      o.files.insert(o.files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" does not come here, as it is too short for an option; it is taken as a file
      // name.
      error = "unknown option " + a;
      return false;
    } else {
      o.files.push_back(a);
    }
  }
  // Checked only after the whole list is read, so a bad option beside --help is still an error.
  // --keep-open may start with an empty list because files can be dropped on the window.
  if (o.files.empty() && !o.help && !o.version && !o.keep_open) {
    error = "no file to play";
    return false;
  }
  return true;
}

}  // namespace jex::play

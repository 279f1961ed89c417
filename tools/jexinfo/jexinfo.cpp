// jexinfo: lists the structure of a JEX movie and gives the engine's verdict
// on it. Exits 0 when the engine plays the movie to its end, 1 when it ends
// playback with an error, 2 when the file cannot be read or the command
// line is wrong.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/file_names.h"
#include "listing.h"
#include "movie_locator.h"
#include "tool_version.h"

namespace {

const char kUsage[] =
    "Usage: jexinfo [--json] [--mode-flags N] MOVIE\n"
    "\n"
    "Lists the file header, every chunk (offset, length, type) and record\n"
    "(opcode, version, length and main fields) of a JEX movie, then totals,\n"
    "and plays the movie through the engine (on a virtual clock, a screen\n"
    "that fits it and a sound device) for the verdict. Damage is reported on\n"
    "stderr with its file offset, the record's opcode and the engine's result.\n"
    "MOVIE may also be a player executable with a movie appended: the movie\n"
    "inside is inspected.\n"
    "\n"
    "  --json           print the listing and the verdict as one JSON document\n"
    "  --mode-flags N   the engine's mode flags for the verdict (0 to 7,\n"
    "                   default 0; 1 or 2 plays half-height movies)\n"
    "  --help           show this text\n"
    "  --version        show the version\n"
    "\n"
    "Exit status: 0 the engine plays the movie to its end, 1 the engine ends\n"
    "playback with an error (a damaged movie), 2 the file cannot be read or\n"
    "the command line is wrong.\n";

// Base 0 lets strtoul read decimal, octal and 0x forms, so "0x7" gives 7, while "010" gives 8 and
// is refused. The first character must be a digit because strtoul would otherwise skip blanks and
// take a sign, turning "-1" into a huge value. out is written on success alone, so a refusal
// leaves the caller's default as it was.
bool ParseFlags(const char *text, uint32_t &out) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  // strtoul reports overflow through errno and leaves errno alone on success, so an old value
  // would look like a failure here.
  errno = 0;
  char *end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 0);
  if (errno != 0 || *end != '\0' || v > 7) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  // Built before argv is first read and alive until main returns, since path points into argv for
  // the whole run.
  const jex::files::Utf8Arguments utf8(argc, argv);
  jex::info::InspectOptions options;
  const char *path = nullptr;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-" and an empty argument count as movie names, and after "--" so does a name with a
    // leading dash: "jexinfo -- --json" inspects a file called --json.
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      if (path != nullptr) {
        std::fprintf(stderr, "jexinfo: one movie at a time\n%s", kUsage);
        return jex::info::kUnusable;
      }
      path = argv[i];
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("jexinfo %s\n", JEX_VERSION_STRING);
      return 0;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--mode-flags") {
      // As the last argument the option has no value; ParseFlags gets a null pointer and refuses
      // it like any other bad number.
      if (!ParseFlags(i + 1 < argc ? argv[i + 1] : nullptr, options.mode_flags)) {
        std::fprintf(stderr, "jexinfo: --mode-flags needs a number from 0 to 7\n");
        return jex::info::kUnusable;
      }
      ++i;
    } else {
      std::fprintf(stderr, "jexinfo: unknown option %s\n%s", arg.c_str(), kUsage);
      return jex::info::kUnusable;
    }
  }
  if (path == nullptr) {
    // The same text as for --help, but on stderr and with status 2, so a script that forgot the
    // movie sees a failure.
    std::fputs(kUsage, stderr);
    return jex::info::kUnusable;
  }
  std::FILE *file = jex::files::Open(path, "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "jexinfo: %s: cannot open: %s\n", path, std::strerror(errno));
    return jex::info::kUnusable;
  }
  // A player executable with a movie appended: the movie inside is
  // inspected, its offsets counted from its own first byte.
  const int64_t at = jex::player::FindMovieInFile(file);
  // InspectMovie starts at the stream's current position and counts from 0 there, so after this
  // seek the movie's first byte is offset 0 in the listing.
  if (at > 0) {
    std::fprintf(stderr,
                 "jexinfo: %s: a player with a movie appended; the movie starts at byte %lld "
                 "(offsets below count from there)\n",
                 path, static_cast<long long>(at));
    std::fseek(file, static_cast<long>(at), SEEK_SET);
  }
  const int status = jex::info::InspectMovie(file, path, options, stdout, stderr);
  // Closed after the inspection and not sooner, since InspectMovie reads the stream twice: once to
  // list it, once for the verdict.
  std::fclose(file);
  return status;
}

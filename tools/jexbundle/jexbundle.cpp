// jexbundle [--force] PLAYER MOVIE OUT: writes a player with the movie
// appended, the form in which the player finds and plays it.
#include <cstdio>
#include <string>
#include <vector>

#include "bundle.h"
#include "tool_version.h"

namespace {

// Printed to stdout with status 0 when asked for, and to stderr with status 2 after a wrong
// command line.
const char kUsage[] =
    "Usage: jexbundle [--force] PLAYER MOVIE OUT\n"
    "\n"
    "Writes OUT: the PLAYER executable with the JEX MOVIE appended, the form\n"
    "in which the integrated player finds and plays it. The movie is first\n"
    "played through the engine on the player's screen (640 x 480, 8-bit\n"
    "palette); one that would not play to its end is refused, with the\n"
    "reason.\n"
    "\n"
    "  --force     bundle the movie even so\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "\n"
    "Exit status: 0 written, 1 refused or not written, 2 wrong command line.\n";

}  // namespace

int main(int argc, char **argv) {
  bool force = false;
  bool options_done = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-" or an empty argument is shorter than 2 characters and so counts as a file name.
    // After "--" everything does, even a name such as "--force".
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      files.push_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "--help" || arg == "-h") {
      // Acts at once, in argument order: an unknown option before --help still ends with status 2,
      // while one after it is not looked at.
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("jexbundle %s\n", JEX_VERSION_STRING);
      return 0;
    } else if (arg == "--force") {
      force = true;
    } else {
      std::fprintf(stderr, "jexbundle: unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  // Counted only after the whole loop, so --force may stand before, between or after the three
  // names.
  if (files.size() != 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string error = jex::bundle::BundleMovie(files[0], files[1], files[2], force);
  if (!error.empty()) {
    std::fprintf(stderr, "jexbundle: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

#include "command_line.h"

namespace jex::player {

namespace {

bool Skipped(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == 'x'; }

}  // namespace

CommandLine ParseCommandLine(const char *line) {
  CommandLine result;
  if (line == nullptr) return result;
  const char *p = line;
  while (*p == '-' || *p == '/') {
    const char letter = p[1];
    if (letter == '\0') break;
    p += 2;
    if (letter == '?' || letter == 'h') result.help = true;
    if (letter == 'l') result.loop = true;
    while (Skipped(*p)) ++p;
  }
  return result;
}

std::string JoinArguments(int argc, const char *const *argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

}  // namespace jex::player

/*
 * Reads the player's options from one string in a single forward pass; the other two functions
 * build that string, either from arguments already split or from a raw Windows line.
 */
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
    // An unknown letter is consumed without effect, so "-z -l" still sets loop. In "-lx/?" the x
    // is skipped and both flags end up set.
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

std::string CommandTail(const char *line) {
  if (line == nullptr) return std::string();
  const char *p = line;
  if (*p == '"') {
    ++p;
    while (*p != '\0' && *p != '"') ++p;
    if (*p == '"') ++p;
  } else {
    while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
  }
  while (*p == ' ' || *p == '\t') ++p;
  return std::string(p);
}

}  // namespace jex::player

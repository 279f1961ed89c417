// The player's command line: options -l (loop), -h and -? (usage).
#ifndef JEX_PLAYER_COMMAND_LINE_H
#define JEX_PLAYER_COMMAND_LINE_H

#include <string>

namespace jex::player {

struct CommandLine {
  bool help = false;  // -h or -?: show the usage box and play nothing
  bool loop = false;  // -l: start the movie again whenever it ends
};

// Options start with '-' or '/', one case-sensitive letter each; after a
// letter, spaces, CR, LF, tabs and 'x' are skipped. Parsing stops at the
// first other character (the rest of the line is ignored) and at a lone
// '-' or '/' that ends the line. Null reads as an empty line.
CommandLine ParseCommandLine(const char *line);

// The arguments after the program name, joined by single spaces.
std::string JoinArguments(int argc, const char *const *argv);

// What follows the program's name in a raw Windows command line, as a
// windowed program's entry point receives it: the name ends at its closing
// quote when it starts with one, else at the first space or tab; the spaces
// and tabs after it are skipped. Null reads as an empty line.
std::string CommandTail(const char *line);

}  // namespace jex::player

#endif  // JEX_PLAYER_COMMAND_LINE_H

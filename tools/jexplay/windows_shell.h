// jexplay's place on the Windows desktop: a windowed program that still
// writes to the console it was started from, the .jex file association of
// the current user (--register, --unregister), the Open dialog when no
// movie is named, and errors in a message box. Elsewhere these do nothing.
#ifndef JEX_JEXPLAY_WINDOWS_SHELL_H
#define JEX_JEXPLAY_WINDOWS_SHELL_H

#include <string>
#include <vector>

namespace jex::play::shell {

#ifdef _WIN32

// The options only the Windows build has, for --help.
extern const char kUsage[];

// Called first: a program started from a console writes its standard
// output and errors there (a windowed program gets no console of its own)
// unless they were redirected.
void AttachParentConsole();

// Called with the arguments after the program name, before they are read:
// carries out --register and --unregister (true, with the exit status in
// status), and asks for movies with the Open dialog when the command line
// is good but names none (they are added to args; true with status 0 when
// the user chooses none). False: play as the arguments say.
bool Prepare(std::vector<std::string> &args, int &status);

// Shows an error, already written to stderr, in a message box as well:
// started from Explorer, stderr goes nowhere. Not shown when the
// environment variable JEXPLAY_NO_MESSAGE_BOX is set (tests must not wait
// for a click).
void ShowError(const std::string &text);

#else

inline constexpr char kUsage[] = "";
inline void AttachParentConsole() {}
inline bool Prepare(std::vector<std::string> &, int &) { return false; }
inline void ShowError(const std::string &) {}

#endif

}  // namespace jex::play::shell

#endif  // JEX_JEXPLAY_WINDOWS_SHELL_H

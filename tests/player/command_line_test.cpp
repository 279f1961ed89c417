#include "command_line.h"

#include <gtest/gtest.h>

namespace jex::player {
namespace {

struct LineCase {
  const char *line;
  bool help;
  bool loop;
};

TEST(CommandLineTest, OptionsAsTheTableSays) {
  const LineCase cases[] = {
      {"", false, false},         {"-l", false, true},
      {"/l", false, true},        {"-h", true, false},
      {"-?", true, false},        {"/?", true, false},
      {"-l -h", true, true},      {"-l/h", true, true},
      {"-lx-h", true, true},      {"-l\t\r\n x-h", true, true},
      {"-lq -h", false, true},                             // stops at q: -h is never seen
      {"-L", false, false},                                // letters are case-sensitive
      {"-H", false, false},       {"-z -l", false, true},  // unknown letters are ignored
      {"movie -l", false, false}, {"-l -", false, true},   // a lone '-' ends the line
      {"-", false, false},        {"/", false, false},
      {"-lX-h", false, true},  // only lower-case x is skipped
      {"--l", false, false},   // '-' as a letter, then 'l' is not an option start
  };
  for (const LineCase &c : cases) {
    const CommandLine parsed = ParseCommandLine(c.line);
    EXPECT_EQ(parsed.help, c.help) << '"' << c.line << '"';
    EXPECT_EQ(parsed.loop, c.loop) << '"' << c.line << '"';
  }
  const CommandLine none = ParseCommandLine(nullptr);
  EXPECT_FALSE(none.help || none.loop);
}

TEST(CommandLineTest, ArgumentsJoinedBySpaces) {
  const char *argv[] = {"/usr/bin/MoviePlayer", "-l", "/h", "x"};
  EXPECT_EQ(JoinArguments(4, argv), "-l /h x");
  EXPECT_EQ(JoinArguments(1, argv), "");
  EXPECT_TRUE(ParseCommandLine(JoinArguments(3, argv).c_str()).help);
}

TEST(CommandLineTest, RawWindowsLineLosesOnlyTheProgramName) {
  struct Case {
    const char *raw, *tail;
  };
  const Case cases[] = {
      {"C:\\Movies\\Player.exe -l", "-l"},
      {"\"C:\\My Movies\\Player.exe\" -l -h", "-l -h"},
      {"\"C:\\My Movies\\Player.exe\"-l", "-l"},  // no space after the quote
      {"Player.exe \t  \"-l\"", "\"-l\""},        // quotes stay: no option
      {"Player.exe", ""},
      {"\"C:\\unterminated -l", ""},  // the name runs to the end
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(CommandTail(c.raw), c.tail) << c.raw;
  EXPECT_EQ(CommandTail(nullptr), "");
  // A quoted option is not one: the movie plays once.
  EXPECT_FALSE(ParseCommandLine(CommandTail("Player.exe \"-l\"").c_str()).loop);
}

}  // namespace
}  // namespace jex::player

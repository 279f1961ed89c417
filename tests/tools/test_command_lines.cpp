// Every tool answers --help and --version the way people expect, and says
// who is speaking when it refuses a command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_run.h"
#include "tool_version.h"

namespace jex::testing {
namespace {

std::vector<std::pair<std::string, std::string>> Tools() {
  return {
      {"jexinfo", JEXINFO_PATH},     {"jexdump", JEXDUMP_PATH},
      {"jexbundle", JEXBUNDLE_PATH}, {"jexdemo", JEXDEMO_PATH},
#ifdef JEXPLAY_PATH
      {"jexplay", JEXPLAY_PATH},
#endif
  };
}

TEST(ToolCommandLines, HelpVersionAndUnknownOptions) {
  for (const auto &[name, path] : Tools()) {
    SCOPED_TRACE(name);
    // Usage goes to standard output (the error stream is discarded here).
    const ToolResult help = RunTool("(" + path + " --help 2>/dev/null)");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: " + name, 0), 0u) << help.out;
    EXPECT_NE(help.out.find("Exit status"), std::string::npos) << help.out;

    const ToolResult version = RunTool(path + " --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, name + " " + JEX_VERSION_STRING + "\n");

    const ToolResult unknown = RunTool("(" + path + " --no-such-option 2>&1 >/dev/null)");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.out.rfind(name + ": ", 0), 0u) << unknown.out;
  }
}

}  // namespace
}  // namespace jex::testing

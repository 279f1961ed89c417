// Test support: runs a command-line tool and captures what it prints.
#ifndef JEX_TESTS_TOOL_RUN_H
#define JEX_TESTS_TOOL_RUN_H

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace jex::testing {

struct ToolResult {
  int status = -1;  // exit status, or -1 when the tool did not exit normally
  std::string out;  // standard output and standard error, merged
};

inline ToolResult RunTool(const std::string &command) {
  ToolResult result;
  std::FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    result.out.append(buffer.data(), n);
  const int status = pclose(pipe);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// A file name in the test's temporary folder.
inline std::string TempPath(const std::string &name) {
  const char *dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/jex_test_" + std::to_string(getpid()) +
         "_" + name;
}

}  // namespace jex::testing

#endif  // JEX_TESTS_TOOL_RUN_H

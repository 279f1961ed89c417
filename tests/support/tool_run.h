// Test support: runs a command-line tool and captures what it prints.
#ifndef JEX_TESTS_TOOL_RUN_H
#define JEX_TESTS_TOOL_RUN_H

#ifdef _WIN32
#include <process.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace jex::testing {

struct ToolResult {
  int status = -1;  // exit status, or -1 when the tool did not exit normally
  std::string out;  // standard output and standard error, merged
};

inline ToolResult RunToolOnce(const std::string &command) {
  ToolResult result;
#ifdef _WIN32
  // The command interpreter wants the whole line quoted once more.
  std::FILE *pipe = _popen(("\"" + command + " 2>&1\"").c_str(), "rb");
#else
  std::FILE *pipe = popen((command + " 2>&1").c_str(), "r");
#endif
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    result.out.append(buffer.data(), n);
#ifdef _WIN32
  result.status = _pclose(pipe);
#else
  const int status = pclose(pipe);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
#endif
  return result;
}

inline ToolResult RunTool(const std::string &command) {
  ToolResult result = RunToolOnce(command);
#ifdef _WIN32
  // Under Wine on a loaded machine a child process now and then fails to
  // start and leaves neither output nor an exit status of its own. Every tool
  // prints something on every path, so a silent failure is started again
  // once; a tool that really fails, fails the same way twice.
  if (result.out.empty() && result.status != 0) {
    const int first = result.status;
    result = RunToolOnce(command);
    if (result.out.empty())
      result.out = "(no output; first run exited " + std::to_string(first) + ")";
  }
#endif
  return result;
}

// A file name in the test's temporary folder.
inline std::string TempPath(const std::string &name) {
  const char *dir = std::getenv("TMPDIR");
#ifdef _WIN32
  if (dir == nullptr) dir = std::getenv("TEMP");
  const int pid = _getpid();
#else
  const int pid = static_cast<int>(getpid());
#endif
  return std::string(dir != nullptr ? dir : "/tmp") + "/jex_test_" + std::to_string(pid) + "_" +
         name;
}

}  // namespace jex::testing

#endif  // JEX_TESTS_TOOL_RUN_H

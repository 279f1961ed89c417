// Helpers of the tests that run Windows programs for real (under Wine, on
// an X server): folders with wide names, child processes, their windows,
// screenshots and PNG files.
#ifndef JEX_TESTS_PLAYER_WIN32_SUPPORT_H
#define JEX_TESTS_PLAYER_WIN32_SUPPORT_H

#include <windows.h>
// After windows.h, which it needs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "files/file_names.h"
#include "player_support.h"

namespace jex::player_test {

using Clock = std::chrono::steady_clock;
constexpr DWORD kTimeoutMs = 60000;

inline std::wstring W(const std::string &utf8) { return files::WideOf(utf8); }

// A folder of its own under the temporary folder; its name is not ASCII,
// so every file the tests and the programs open goes through wide names.
class WideTempDir {
 public:
  WideTempDir() {
    wchar_t temp[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, temp);
    path_ = files::Utf8OfWide(temp, n) + "jex_film\xC3\xA9_\xE6\x98\xA0\xE7\x94\xBB_" +
            std::to_string(GetCurrentProcessId()) + "_" + std::to_string(counter_++);
    CreateDirectoryW(W(path_).c_str(), nullptr);
  }
  ~WideTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(files::PathOf(path_), ignored);
  }
  std::string Path(const std::string &name) const { return path_ + "\\" + name; }

 private:
  static inline int counter_ = 0;
  std::string path_;
};

bool WriteFileBytes(const std::string &path, const Bytes &bytes);
Bytes ReadFileBytes(const std::string &path);

// A child process started from a raw command line.
class Child {
 public:
  explicit Child(const std::wstring &command_line) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    std::wstring line = command_line;
    started_ = CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &info_) != 0;
  }
  ~Child() {
    if (!started_) return;
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT)
      TerminateProcess(info_.hProcess, 99);
    CloseHandle(info_.hProcess);
    CloseHandle(info_.hThread);
  }
  bool started() const { return started_; }
  bool running() const {
    return started_ && WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT;
  }
  // The exit code, or -1 after killing it at the deadline.
  int Wait(DWORD timeout_ms) {
    if (!started_) return -1;
    if (WaitForSingleObject(info_.hProcess, timeout_ms) != WAIT_OBJECT_0) {
      TerminateProcess(info_.hProcess, 99);
      WaitForSingleObject(info_.hProcess, INFINITE);
      return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return static_cast<int>(code);
  }
  DWORD id() const { return info_.dwProcessId; }

 private:
  PROCESS_INFORMATION info_ = {};
  bool started_ = false;
};

inline std::wstring Quoted(const std::string &path) { return L"\"" + W(path) + L"\""; }

// A visible top-level window of the process with the class and, unless
// title is null, the title; null when there is none.
HWND WindowOf(DWORD process, const wchar_t *class_name, const wchar_t *title);
// The same, looked for until the deadline or the process's end.
HWND WaitForWindow(const Child &child, const wchar_t *class_name, const wchar_t *title);

// The whole screen as RGB.
bool Screenshot(Image &image);
// A PNG read through the Imaging Component.
bool ReadPngWic(const std::string &path, Image &image);
// Whether two RGB pixels differ by at most 3 in every channel.
bool Near(const uint8_t *a, const uint8_t *b);
// Whether the environment variable is set (a test that must not skip).
bool Required(const char *variable);

// Tests of programs in windows: skipped without an X server for Wine, unless
// JEX_REQUIRE_X_TESTS asks that they run.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
      if (Required("JEX_REQUIRE_X_TESTS")) FAIL() << "needs an X server (DISPLAY) for Wine";
      GTEST_SKIP() << "needs an X server (DISPLAY) for Wine";
    }
  }
};

}  // namespace jex::player_test

#endif  // JEX_TESTS_PLAYER_WIN32_SUPPORT_H

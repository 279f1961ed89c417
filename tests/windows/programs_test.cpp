// The Windows programs as a user meets them: each carries the project's
// icon, a version resource and a manifest, and every tool reads and writes
// files in a folder whose name holds letters outside ASCII and spaces.
#include <windows.h>
// After windows.h, which they need.
#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include "files/file_names.h"
#include "tool_version.h"

namespace {

using jex::files::WideOf;

constexpr DWORD kTimeoutMs = 120000;

struct Program {
  const char *name;
  const char *path;
  const wchar_t *licence;  // a part of the version resource's licence text
};

const Program kPrograms[] = {
    {"MoviePlayer", JEX_TEST_MOVIEPLAYER, L"BSD 2-Clause"},
    {"jexinfo", JEX_TEST_JEXINFO, L"BSD 2-Clause"},
    {"jexdump", JEX_TEST_JEXDUMP, L"BSD 2-Clause"},
    {"jexbundle", JEX_TEST_JEXBUNDLE, L"BSD 2-Clause"},
    {"jexdemo", JEX_TEST_JEXDEMO, L"BSD 2-Clause"},
    {"jexenc", JEX_TEST_JEXENC, L"General Public License version 3"},
    {"jexplay", JEX_TEST_JEXPLAY, L"BSD 2-Clause"},
};

// A field of the version resource's English string table, empty when
// there is none.
std::wstring VersionString(const std::string &exe, const wchar_t *field) {
  const std::wstring path = WideOf(exe);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<char> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return {};
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + field;
  void *value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), key.c_str(), &value, &length) || value == nullptr) return {};
  const auto *text = static_cast<const wchar_t *>(value);
  return std::wstring(text, wcsnlen(text, length));
}

// A resource of the program as bytes, empty when it has none.
std::string Resource(const std::string &exe, const wchar_t *type) {
  HMODULE module = LoadLibraryExW(WideOf(exe).c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return {};
  std::string bytes;
  if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), type)) {
    if (HGLOBAL loaded = LoadResource(module, found)) {
      const char *data = static_cast<const char *>(LockResource(loaded));
      if (data != nullptr) bytes.assign(data, SizeofResource(module, found));
    }
  }
  FreeLibrary(module);
  return bytes;
}

TEST(ProgramResourcesTest, EveryProgramHasIconVersionAndManifest) {
  const std::wstring version = WideOf(JEX_VERSION_STRING);
  for (const Program &p : kPrograms) {
    if (*p.path == '\0') continue;  // not built
    SCOPED_TRACE(p.name);
    // The icon group: one icon in six sizes.
    const std::string icons = Resource(p.path, MAKEINTRESOURCEW(14));
    ASSERT_GE(icons.size(), 6u);
    EXPECT_EQ(static_cast<uint8_t>(icons[4]), 6) << "icon sizes";
    EXPECT_EQ(VersionString(p.path, L"FileVersion"), version);
    EXPECT_EQ(VersionString(p.path, L"ProductVersion"), version);
    EXPECT_EQ(VersionString(p.path, L"OriginalFilename"), WideOf(p.name) + L".exe");
    EXPECT_FALSE(VersionString(p.path, L"FileDescription").empty());
    EXPECT_GT(VersionString(p.path, L"Comments").size(), 40u) << "a fuller description";
    EXPECT_NE(VersionString(p.path, L"LegalCopyright").find(p.licence), std::wstring::npos);
    const std::string manifest = Resource(p.path, MAKEINTRESOURCEW(24));
    for (const char *setting : {"<dpiAwareness", "PerMonitorV2", "<activeCodePage", ">UTF-8<",
                                "Microsoft.Windows.Common-Controls"}) {
      EXPECT_NE(manifest.find(setting), std::string::npos) << setting;
    }
  }
}

// ---- Non-ASCII names ------------------------------------------------------------

// A folder of its own whose name holds spaces and letters outside ASCII.
class WideNameFolder {
 public:
  WideNameFolder() {
    wchar_t temp[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, temp);
    name_ = "jex t\xC3\xA9st \xD1\x84\xD0\xB8\xD0\xBB\xD1\x8C\xD0\xBC " +
            std::to_string(GetCurrentProcessId());
    path_ = jex::files::Utf8OfWide(temp, n) + name_;
    CreateDirectoryW(WideOf(path_).c_str(), nullptr);
  }
  ~WideNameFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(jex::files::PathOf(path_), ignored);
  }
  std::string Path(const std::string &name) const { return path_ + "\\" + name; }
  const std::string &name() const { return name_; }

 private:
  std::string name_, path_;
};

std::string ReadAll(const std::string &path) {
  std::string bytes;
  std::FILE *f = jex::files::Open(path, "rb");
  if (f == nullptr) return bytes;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

std::wstring Quoted(const std::string &path) { return L"\"" + WideOf(path) + L"\""; }

// Runs a program from its command line with standard output and error
// going to the given files; its exit code, or -1.
int RunTool(const std::vector<std::string> &argv, const std::string &out, const std::string &err) {
  std::wstring line;
  for (const std::string &arg : argv) line += (line.empty() ? L"" : L" ") + Quoted(arg);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out_file = CreateFileW(WideOf(out).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE err_file = CreateFileW(WideOf(err).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out_file;
  startup.hStdError = err_file;
  PROCESS_INFORMATION info = {};
  int code = -1;
  if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                     &startup, &info)) {
    if (WaitForSingleObject(info.hProcess, kTimeoutMs) == WAIT_OBJECT_0) {
      DWORD exit_code = 0;
      GetExitCodeProcess(info.hProcess, &exit_code);
      code = static_cast<int>(exit_code);
    } else {
      TerminateProcess(info.hProcess, 99);
    }
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  }
  CloseHandle(out_file);
  CloseHandle(err_file);
  return code;
}

TEST(WideNamesTest, EveryToolWorksOnNamesWithSpacesAndNonAsciiLetters) {
  WideNameFolder dir;
  const std::string out = dir.Path("stdout.txt"), err = dir.Path("stderr.txt");
  const std::string movie = dir.Path("d\xC3\xA9mo film.jex");
  ASSERT_EQ(RunTool({JEX_TEST_JEXDEMO, movie}, out, err), 0) << ReadAll(err);
  const std::string movie_bytes = ReadAll(movie);
  ASSERT_GT(movie_bytes.size(), 1000u);

  EXPECT_EQ(RunTool({JEX_TEST_JEXINFO, movie}, out, err), 0) << ReadAll(err);
  EXPECT_NE(ReadAll(out).find("frames"), std::string::npos);

  // Frames into a new folder, the pictures into a file, both with such
  // names; then the same stream on standard output, byte for byte.
  const std::string frames = dir.Path("images \xE6\x98\xA0\xE7\x94\xBB");
  ASSERT_EQ(RunTool({JEX_TEST_JEXDUMP, movie, frames}, out, err), 0) << ReadAll(err);
  EXPECT_FALSE(ReadAll(frames + "\\frame_00001.png").empty());
  const std::string y4m = dir.Path("vid\xC3\xA9o sortie.y4m");
  ASSERT_EQ(RunTool({JEX_TEST_JEXDUMP, "--y4m", y4m, movie, dir.Path("y4m \xC3\xA9")}, out, err), 0)
      << ReadAll(err);
  const std::string stream = ReadAll(y4m);
  ASSERT_EQ(stream.compare(0, 10, "YUV4MPEG2 "), 0);
  ASSERT_EQ(RunTool({JEX_TEST_JEXDUMP, "--y4m", "-", movie, dir.Path("again")},
                    dir.Path("flux.y4m"), err),
            0)
      << ReadAll(err);
  const std::string piped = ReadAll(dir.Path("flux.y4m"));
  EXPECT_EQ(piped.find("\r\n"), std::string::npos) << "standard output in text mode";
  EXPECT_TRUE(piped == stream) << piped.size() << " bytes on standard output, " << stream.size()
                               << " in the file";

  // A player of that folder, with the movie appended.
  const std::string player = dir.Path("Lecteur \xC3\xA7.exe");
  const std::string player_bytes = ReadAll(JEX_TEST_MOVIEPLAYER);
  {
    std::FILE *f = jex::files::Open(player, "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(player_bytes.data(), 1, player_bytes.size(), f);
    std::fclose(f);
  }
  const std::string bundled = dir.Path("Mon film \xC3\xA0 moi.exe");
  ASSERT_EQ(RunTool({JEX_TEST_JEXBUNDLE, player, movie, bundled}, out, err), 0) << ReadAll(err);
  EXPECT_TRUE(ReadAll(bundled) == player_bytes + movie_bytes);

  // The player itself by other names is refused, and stays as it was.
  const std::string other_names[] = {player, dir.Path("LECTEUR \xC3\xA7.EXE"),
                                     dir.Path("..\\" + dir.name() + "\\Lecteur \xC3\xA7.exe")};
  for (const std::string &same : other_names) {
    SCOPED_TRACE(same);
    EXPECT_EQ(RunTool({JEX_TEST_JEXBUNDLE, player, movie, same}, out, err), 1);
    EXPECT_NE(ReadAll(err).find("will not write over the player"), std::string::npos)
        << ReadAll(err);
  }
  EXPECT_TRUE(ReadAll(player) == player_bytes);

  // jexenc: pictures by a numbered pattern and as a folder, the sound, the
  // statistics and the movie, all under such names.
  if (*JEX_TEST_JEXENC == '\0') return;  // its libraries were not built
  const std::string input = dir.Path(
      "entr\xC3\xA9"
      "e \xE6\x98\xA0\xE7\x94\xBB");
  ASSERT_TRUE(CreateDirectoryW(WideOf(input).c_str(), nullptr));
  for (const char *name : {"\\frame_00001.png", "\\frame_00002.png", "\\frame_00003.png"}) {
    std::FILE *f = jex::files::Open(input + name, "wb");
    ASSERT_NE(f, nullptr);
    const std::string png = ReadAll(frames + name);
    std::fwrite(png.data(), 1, png.size(), f);
    std::fclose(f);
  }
  const std::string sound = dir.Path("son \xC3\xA9t\xC3\xA9.wav");
  ASSERT_TRUE(jex::files::WriteReplacing(sound, {ReadAll(frames + "\\audio.wav")}, false));
  const std::string encoded = dir.Path("sortie film \xC3\xA9.jex");
  const std::string stats = dir.Path("stats \xC3\xA9.tsv");
  ASSERT_EQ(RunTool({JEX_TEST_JEXENC, "--quiet", "--stats", stats, "--audio", sound,
                     input + "\\frame_%05d.png", encoded},
                    out, err),
            0)
      << ReadAll(err);
  EXPECT_EQ(RunTool({JEX_TEST_JEXINFO, encoded}, out, err), 0) << ReadAll(err);
  EXPECT_FALSE(ReadAll(stats).empty());
  const std::string from_folder = dir.Path("dossier \xE6\x98\xA0\xE7\x94\xBB.jex");
  ASSERT_EQ(RunTool({JEX_TEST_JEXENC, "--quiet", "--audio", sound, input, from_folder}, out, err),
            0)
      << ReadAll(err);
  EXPECT_EQ(RunTool({JEX_TEST_JEXINFO, from_folder}, out, err), 0) << ReadAll(err);
  // No temporary file is left behind (jexenc's start with a dot).
  for (const auto &entry : std::filesystem::directory_iterator(jex::files::PathOf(dir.Path("")))) {
    EXPECT_NE(jex::files::Utf8Of(entry.path().filename())[0], '.') << "left behind";
  }
}

}  // namespace

/*
 * Handles what the player needs from Windows around playing: console streams, the .jex association
 * under HKEY_CURRENT_USER, the choice of movies and error boxes. Prepare is the hub: it runs
 * Register or Unregister and passes on their exit status, or tests the arguments with ParseOptions
 * and adds the paths that AskForMovies returns. Register and Unregister share the registry key
 * constants, so that one finds what the other wrote. Their failures go through Error, to stderr
 * and then to ShowError.
 */
#include "windows_shell.h"

#include <windows.h>
// After windows.h, which they need.
#include <commdlg.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>

#include "files/file_names.h"
#include "options.h"

namespace jex::play::shell {

const char kUsage[] =
    "\n"
    "Windows:\n"
    "  --register       open .jex files with this program on a double click\n"
    "                   (for the current user only)\n"
    "  --unregister     undo --register\n"
    "Started without a movie, jexplay asks for one. Errors are shown in a\n"
    "message box too, unless JEXPLAY_NO_MESSAGE_BOX is set.\n";

namespace {

// The file type, and the name under which the association is kept.
constexpr wchar_t kExtension[] = L"Software\\Classes\\.jex";
constexpr wchar_t kProgId[] = L"jexplay.Movie";
// Must stay kProgId under Software\Classes: the .jex key names the type by kProgId, and Windows
// looks it up there.
constexpr wchar_t kProgIdKey[] = L"Software\\Classes\\jexplay.Movie";
constexpr wchar_t kTypeName[] = L"JEX movie";

// The file name of this program.
std::wstring ProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // A result equal to the buffer size means the name was cut, so only a smaller one is taken;
    // otherwise the buffer doubles.
    const DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (n == 0) return std::wstring();
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    // Doubling from 260 first passes this limit at 33280, so the loop ends after at most eight
    // tries.
    if (path.size() >= 32768) return std::wstring();
    path.resize(path.size() * 2);
  }
}

std::string Utf8(const std::wstring &wide) { return files::Utf8OfWide(wide.c_str(), wide.size()); }

// The text of a system error code.
std::string ErrorText(LSTATUS code) {
  wchar_t *text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is the address of a pointer, hence the
  // cast; the system allocates the text and LocalFree must release it. The inserts are ignored
  // because no arguments are passed for them.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
  std::string result = n != 0 ? files::Utf8OfWide(text, n) : "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
  return result;
}

// Sets a string value (the key's default value when name is null),
// creating the key.
LSTATUS SetString(const std::wstring &key, const wchar_t *name, const std::wstring &value) {
  HKEY handle = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                   nullptr, &handle, nullptr);
  if (status != ERROR_SUCCESS) return status;
  // The size is in bytes and counts the closing null, as REG_SZ wants: "ab" gives (2 + 1) * 2 = 6.
  status = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
  return status;
}

// A string value, or empty when there is none.
std::wstring GetString(const std::wstring &key, const wchar_t *name) {
  wchar_t value[512] = {};
  DWORD size = sizeof value;
  // RegGetValueW ends the string with a null even when the stored data lacks one. A value too long
  // for the buffer fails and so reads as empty.
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS) {
    return std::wstring();
  }
  return value;
}

// Deletes the key when it holds neither values nor keys.
void DeleteIfEmpty(const std::wstring &key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) {
    return;
  }
  DWORD keys = 0, values = 0;
  // RegDeleteKeyW refuses a key with subkeys but deletes one that still has values, so both counts
  // are checked here. A failed query counts as not empty.
  const bool empty =
      RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, &keys, nullptr, nullptr, &values, nullptr,
                       nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
      keys == 0 && values == 0;
  RegCloseKey(handle);
  if (empty) RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
}

// A missing key or value is passed over silently, so Unregister can run when nothing was
// registered.
void DeleteValue(const std::wstring &key, const wchar_t *name) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_SET_VALUE, &handle) != ERROR_SUCCESS) {
    return;
  }
  RegDeleteValueW(handle, name);
  RegCloseKey(handle);
}

void Error(const std::string &text) {
  std::fprintf(stderr, "jexplay: %s\n", text.c_str());
  ShowError(text);
}

// .jex files open with this program: the current user's own file type,
// with its name, its icon and its open command.
int Register() {
  const std::wstring program = ProgramPath();
  if (program.empty()) {
    Error("cannot find the program's own file name");
    return 1;
  }
  // Quoted so that a path with spaces stays one argument: for C:\My Apps\jexplay.exe the open
  // command becomes "C:\My Apps\jexplay.exe" "%1", where Windows puts the movie's path for %1.
  const std::wstring quoted = L"\"" + program + L"\"";
  const std::wstring key = kProgIdKey;
  const std::wstring extension = kExtension;
  // The order matters: the type's own keys are written first and .jex is pointed at the type
  // afterwards, so a failure midway does not leave the extension naming a type without an open
  // command.
  const struct {
    std::wstring key;
    const wchar_t *name;
    std::wstring value;
  } values[] = {
      {key, nullptr, kTypeName},
      {key, L"FriendlyTypeName", kTypeName},
      {key + L"\\DefaultIcon", nullptr, quoted + L",0"},
      {key + L"\\shell\\open\\command", nullptr, quoted + L" \"%1\""},
      {extension, nullptr, kProgId},
      {extension + L"\\OpenWithProgids", kProgId, L""},
  };
  for (const auto &v : values) {
    const LSTATUS status = SetString(v.key, v.name, v.value);
    if (status != ERROR_SUCCESS) {
      Error("cannot write HKEY_CURRENT_USER\\" + Utf8(v.key) + ": " + ErrorText(status));
      return 1;
    }
  }
  // Tells Explorer that associations changed, so that it does not go on using what it has cached.
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  std::printf("jexplay: .jex files now open with %s\n", Utf8(program).c_str());
  return 0;
}

// Takes back what Register wrote; .jex files that another program has
// taken over since stay with it.
int Unregister() {
  const LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, kProgIdKey);
  // A key that is already gone is no error, so --unregister can be repeated.
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    Error("cannot delete HKEY_CURRENT_USER\\" + Utf8(kProgIdKey) + ": " + ErrorText(status));
    return 1;
  }
  const std::wstring extension = kExtension;
  if (GetString(extension, nullptr) == kProgId) DeleteValue(extension, nullptr);
  DeleteValue(extension + L"\\OpenWithProgids", kProgId);
  // The subkey goes first, since the .jex key counts as empty only once OpenWithProgids is gone.
  DeleteIfEmpty(extension + L"\\OpenWithProgids");
  DeleteIfEmpty(extension);
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  std::printf("jexplay: .jex files no longer open with jexplay\n");
  return 0;
}

// The movies the user picks in the Open dialog; none when cancelled.
std::vector<std::string> AskForMovies() {
  std::vector<wchar_t> names(65536, L'\0');
  OPENFILENAMEW dialog = {};
  dialog.lStructSize = sizeof dialog;
  dialog.lpstrFilter =
      L"JEX movies and players (*.jex, *.exe)\0*.jex;*.exe\0"
      L"JEX movies (*.jex)\0*.jex\0"
      L"All files\0*.*\0";
  dialog.lpstrFile = names.data();
  dialog.nMaxFile = static_cast<DWORD>(names.size());
  dialog.lpstrTitle = L"Open movies - jexplay";
  dialog.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST |
                 OFN_HIDEREADONLY;
  std::vector<std::string> movies;
  // False covers a cancelled dialog as well as an error; just the overflow of the names buffer is
  // reported, and the list is returned empty either way.
  if (!GetOpenFileNameW(&dialog)) {
    if (CommDlgExtendedError() == FNERR_BUFFERTOOSMALL) {
      Error("too many files chosen at once");
    }
    return movies;
  }
  // One file: its full name. Several: the folder, then each file's name,
  // each ended by a null character, the list by a second one.
  std::vector<std::wstring> parts;
  // For two files the buffer holds "D:\films", "a.jex", "b.jex" and an empty string, which ends
  // the loop; the result is D:\films\a.jex and D:\films\b.jex.
  for (const wchar_t *p = names.data(); *p != L'\0'; p += parts.back().size() + 1) {
    parts.emplace_back(p);
  }
  if (parts.size() == 1) {
    movies.push_back(Utf8(parts[0]));
  } else {
    std::wstring folder = parts[0];
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    for (size_t i = 1; i < parts.size(); ++i) movies.push_back(Utf8(folder + parts[i]));
  }
  return movies;
}

// Whether the command line is good but names no movie.
bool NamesNoMovie(const std::vector<std::string> &args) {
  PlayOptions options;
  std::string error;
  // Arguments that parse as they stand, or that named a file, need no dialog. The rest are parsed
  // again with a made-up movie added: success there means that the movie was all that was lacking.
  if (ParseOptions(args, options, error) || !options.files.empty()) return false;
  std::vector<std::string> with_one = args;
  with_one.insert(with_one.end(), {"--", "movie.jex"});
  PlayOptions probe;
  return ParseOptions(with_one, probe, error) && !probe.help && !probe.version;
}

}  // namespace

void AttachParentConsole() {
  const auto missing = [](DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE;
  };
  // Tested before attaching, so that the answers describe the handles the program was started
  // with.
  const bool out = missing(STD_OUTPUT_HANDLE), err = missing(STD_ERROR_HANDLE);
  if (!(out || err) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
  // CONOUT$ is the attached console's screen; the stream is unbuffered so that text appears at
  // once.
  if (out && std::freopen("CONOUT$", "w", stdout) != nullptr)
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (err && std::freopen("CONOUT$", "w", stderr) != nullptr)
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

bool Prepare(std::vector<std::string> &args, int &status) {
  // Each switch counts only as the sole argument; beside others it is left to ParseOptions.
  if (args.size() == 1 && (args[0] == "--register" || args[0] == "--unregister")) {
    status = args[0] == "--register" ? Register() : Unregister();
    return true;
  }
  if (!NamesNoMovie(args)) return false;
  const std::vector<std::string> movies = AskForMovies();
  if (movies.empty()) {
    status = 0;
    return true;
  }
  // Ends the options, as in NamesNoMovie's second try, so that the paths are taken as files.
  args.push_back("--");
  args.insert(args.end(), movies.begin(), movies.end());
  return false;
}

void ShowError(const std::string &text) {
  const char *quiet = std::getenv("JEXPLAY_NO_MESSAGE_BOX");
  // Set but empty counts as not set, and the box still appears.
  if (quiet != nullptr && *quiet != '\0') return;
  MessageBoxW(nullptr, files::WideOf(text).c_str(), L"jexplay", MB_OK | MB_ICONERROR);
}

}  // namespace jex::play::shell

/*
 * Carries out file work under UTF-8 names with two sets of bodies, chosen at compile time. On
 * Windows a name goes through WideOf into the wide-character calls; elsewhere it goes to the POSIX
 * calls unchanged. WideOf yields an empty string when it cannot convert, so callers there test for
 * that before opening anything. WriteReplacing depends on its order in both versions: write a
 * temporary file, push it to disk, close it, rename it over the target, and delete it if any step
 * failed.
 */
#include "files/file_names.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace jex::files {

#ifdef _WIN32

// Converts in two calls: the first, without an output buffer, returns the number of wide
// characters, the second fills them in. The length is passed explicitly, so no terminator is
// counted. Empty input and failed conversion both give an empty string.
std::wstring WideOf(const std::string &utf8) {
  if (utf8.empty()) return std::wstring();
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
  return wide;
}

std::string Utf8OfWide(const wchar_t *wide, size_t length) {
  // The system call treats a length of 0 as an error, so empty text is answered here.
  if (length == 0) return std::string();
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), &utf8[0], n, nullptr, nullptr);
  return utf8;
}

std::FILE *Open(const std::string &path, const char *mode) {
  const std::wstring wide_mode = WideOf(mode);
  const std::wstring wide_path = WideOf(path);
  if (wide_path.empty()) {
    // The conversion does not set errno, so it is set here for callers that report it.
    errno = ENOENT;
    return nullptr;
  }
  return _wfopen(wide_path.c_str(), wide_mode.c_str());
}

std::filesystem::path PathOf(const std::string &path) {
  return std::filesystem::path(WideOf(path));
}

int MakeUnique(char *name) {
  const size_t length = std::strlen(name);
  // The length is tested first, so that the pointer to the last six characters cannot fall before
  // the start of name.
  if (length < 6 || std::strcmp(name + length - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return -1;
  }
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // The process number fills the upper half, so two processes starting in the same tick get
  // different sequences.
  uint64_t state = GetTickCount64() ^ (uint64_t{GetCurrentProcessId()} << 32);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    for (size_t i = length - 6; i < length; ++i) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      // Takes upper bits of the state because the low bits of such a generator repeat after short
      // periods.
      name[i] = kLetters[(state >> 33) % 36];
    }
    const std::wstring wide = WideOf(name);
    if (wide.empty()) {
      errno = EINVAL;
      return -1;
    }
    const int fd =
        _wopen(wide.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
    // Only a name already taken is worth another try. Other errors go straight back to the caller
    // with errno as _wopen left it.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

int Remove(const char *name) { return _wremove(WideOf(name).c_str()); }

namespace {

// The volume and file number of a file, or false.
bool FileIdentity(const std::string &path, BY_HANDLE_FILE_INFORMATION &info) {
  const std::wstring wide = WideOf(path);
  if (wide.empty()) return false;
  // No access asked: opening for identity works on files others hold open,
  // and FILE_FLAG_BACKUP_SEMANTICS opens folders too.
  HANDLE file = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  return ok;
}

}  // namespace

// The operands run left to right, so neither structure is read before its file has been
// identified. The file number is 64 bits in two halves, and it is unique only within one volume.
bool SameFile(const std::string &a, const std::string &b) {
  BY_HANDLE_FILE_INFORMATION first, second;
  return FileIdentity(a, first) && FileIdentity(b, second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

std::FILE *BinaryStdout() {
  // Text already buffered must leave before the switch, or it would go out without line-end
  // translation.
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
  return stdout;
}

std::FILE *BinaryStdin() {
  _setmode(_fileno(stdin), _O_BINARY);
  return stdin;
}

std::string Utf8Of(const std::filesystem::path &path) {
  const std::wstring &wide = path.native();
  return Utf8OfWide(wide.c_str(), wide.size());
}

Utf8Arguments::Utf8Arguments(int &argc, char **&argv) {
  int count = 0;
  wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return;  // argv stays as the C runtime made it
  for (int i = 0; i < count; ++i) strings_.push_back(Utf8OfWide(wide[i], std::wcslen(wide[i])));
  LocalFree(wide);
  // Pointers are taken only once strings_ is complete: growing the vector can move the strings,
  // and short ones keep their characters inside the object.
  for (std::string &s : strings_) pointers_.push_back(&s[0]);
  // Keeps the C rule that argv[argc] is null.
  pointers_.push_back(nullptr);
  argc = count;
  argv = pointers_.data();
}

bool WriteReplacing(const std::string &path, const std::vector<std::string_view> &parts, bool) {
  const std::wstring target = WideOf(path);
  if (target.empty()) {
    errno = ENOENT;
    return false;
  }
  std::wstring temp;
  std::FILE *file = nullptr;
  for (unsigned attempt = 0; attempt < 100 && file == nullptr; ++attempt) {
    // The temporary file lies in the target's folder. For a.dat in process 12 the first name tried
    // is a.dat.12.0.tmp.
    temp = target + L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
           std::to_wstring(attempt) + L".tmp";
    file = _wfopen(temp.c_str(), L"wbx");  // x: fails when the name is taken
  }
  if (file == nullptr) return false;
  bool ok = true;
  for (std::string_view part : parts) {
    ok = ok && std::fwrite(part.data(), 1, part.size(), file) == part.size();
  }
  // The call stands left of the && so that it runs even after an earlier failure; the same holds
  // for the next two, and the file is closed in every case.
  ok = std::fflush(file) == 0 && ok;
  ok = _commit(_fileno(file)) == 0 && ok;
  ok = std::fclose(file) == 0 && ok;
  if (ok && !MoveFileExW(temp.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // MoveFileExW does not report through errno, so a value is supplied here.
    errno = EACCES;
    ok = false;
  }
  if (!ok) {
    // Deleting the temporary file may change errno, which must still name the first trouble.
    const int saved = errno;
    _wremove(temp.c_str());
    errno = saved;
  }
  return ok;
}

#else

std::FILE *Open(const std::string &path, const char *mode) {
  return std::fopen(path.c_str(), mode);
}

std::filesystem::path PathOf(const std::string &path) { return std::filesystem::path(path); }

int MakeUnique(char *name) { return mkstemp(name); }

int Remove(const char *name) { return unlink(name); }

// stat follows symbolic links, so a link and its target compare equal.
bool SameFile(const std::string &a, const std::string &b) {
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::FILE *BinaryStdout() { return stdout; }

std::FILE *BinaryStdin() { return stdin; }

std::string Utf8Of(const std::filesystem::path &path) { return path.string(); }

Utf8Arguments::Utf8Arguments(int &, char **&) {}

bool WriteReplacing(const std::string &path, const std::vector<std::string_view> &parts,
                    bool executable) {
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(&temp[0]);
  if (fd < 0) return false;
  // mkstemp makes the file readable and writable by its owner alone, so the mode is set before the
  // rename puts it in place.
  bool ok = fchmod(fd, executable ? 0755 : 0644) == 0;
  for (std::string_view part : parts) {
    for (size_t done = 0; ok && done < part.size();) {
      // write may take less than asked: if it takes 4 of 10 bytes, done becomes 4 and the next
      // round asks for 6. An interrupted call is repeated, and a result of 0 counts as failure, so
      // the loop cannot spin.
      const ssize_t n = write(fd, part.data() + done, part.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += static_cast<size_t>(n);
    }
  }
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    const int saved = errno;
    unlink(temp.c_str());
    errno = saved;
  }
  return ok;
}

#endif

}  // namespace jex::files

// File names in UTF-8 on every system.
//
// The tools and the player keep file names as UTF-8 strings. On Windows the
// narrow C runtime calls would read them in the ANSI code page, so every file
// is opened through these helpers, which use the wide-character calls there,
// and a program takes its arguments from the wide command line.
#ifndef JEX_FILE_NAMES_H
#define JEX_FILE_NAMES_H

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace jex::files {

// fopen for a UTF-8 file name.
std::FILE *Open(const std::string &path, const char *mode);

// True when both names lead to one and the same existing file, whatever
// the names (links, letter case, relative and absolute paths): the file's
// identity is compared, its volume and its file number. False when either
// does not exist.
bool SameFile(const std::string &a, const std::string &b);

// Standard output switched to binary, for a program that writes binary
// data there (on Windows it starts in text mode, which turns each line feed
// into two bytes); elsewhere stdout as it is.
std::FILE *BinaryStdout();
// The same for standard input, for a program that reads binary data there.
std::FILE *BinaryStdin();

// mkstemp for a UTF-8 name: replaces the six Xs that end name until a new
// file of that name is made, and returns its descriptor, open for reading
// and writing (binary on Windows); -1 with errno when none can be made.
int MakeUnique(char *name);
// Removes the file of a UTF-8 name; 0 when done, else -1 with errno.
int Remove(const char *name);

// A path object for a UTF-8 file name.
std::filesystem::path PathOf(const std::string &path);
// A path object's name in UTF-8.
std::string Utf8Of(const std::filesystem::path &path);

// Writes the parts, one after the other, to a new file beside path and
// renames it over path, so that path holds either its old contents or all
// of the new ones. executable: mode 0755 instead of 0644 where modes exist.
// On failure errno tells why and nothing is left behind.
bool WriteReplacing(const std::string &path, const std::vector<std::string_view> &parts,
                    bool executable);

// The program's arguments in UTF-8. On Windows they are taken from the wide
// command line and argv is pointed at them; elsewhere argv is left alone.
// Must outlive every use of argv.
class Utf8Arguments {
 public:
  Utf8Arguments(int &argc, char **&argv);
  Utf8Arguments(const Utf8Arguments &) = delete;
  Utf8Arguments &operator=(const Utf8Arguments &) = delete;

 private:
  std::vector<std::string> strings_;
  std::vector<char *> pointers_;
};

#ifdef _WIN32
std::wstring WideOf(const std::string &utf8);
std::string Utf8OfWide(const wchar_t *wide, size_t length);
#endif

}  // namespace jex::files

#endif  // JEX_FILE_NAMES_H

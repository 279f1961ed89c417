/*
 * Keeps volume, muting and the place reached in each file as a small text file of one entry per
 * line. LoadSettings and SaveSettings handle the file, while ParseSettings and FormatSettings
 * convert between text and struct. Parsing is all or nothing: one bad line refuses the whole text
 * and leaves the caller's settings as they were. Places stay in order from newest to oldest, in
 * memory and on disk.
 */
#include "settings.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "files/file_names.h"

namespace jex::play {
namespace {

// ParseSettings compares the whole line, so changing this text makes it refuse files written
// before.
constexpr char kFirstLine[] = "jexplay settings 1";
// 50 places of long paths fit well below this.
constexpr size_t kLargestFile = 256 * 1024;
// 50 such paths take 204800 bytes, within the 262144 of kLargestFile; raise the two together.
constexpr size_t kLongestPath = 4096;

bool ParseNumber(const std::string &text, uint64_t limit, uint64_t &out) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so v cannot overflow. With limit 100, "100" passes its last digit
    // since 10 <= 10, while "101" fails since 10 > 99 / 10 = 9. The limit must be at least 9, or
    // limit - digit would wrap.
    if (v > (limit - digit) / 10) return false;
    v = v * 10 + digit;
  }
  out = v;
  return true;
}

std::string Env(const char *name) {
  const char *v = std::getenv(name);
  return v != nullptr ? v : "";
}

}  // namespace

uint64_t Settings::PositionOf(const std::string &file) const {
  for (const Place &p : places) {
    if (p.file == file) return p.position_us;
  }
  return 0;
}

// Moves the file to the front of the list with its new position; position 0 just forgets it. The
// length 3 in the search string is needed to include the null character, which would otherwise end
// the literal.
void Settings::Remember(const std::string &file, uint64_t position_us) {
  // A name that would break its line is not remembered.
  if (file.empty() || file.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) return;
  for (auto it = places.begin(); it != places.end(); ++it) {
    if (it->file == file) {
      places.erase(it);
      // The erase has made the iterator invalid, so the loop must end here.
      break;
    }
  }
  if (position_us != 0) places.insert(places.begin(), Place{file, position_us});
  // Cuts at the back, where the files left longest ago are.
  if (places.size() > kMaxFiles) places.resize(kMaxFiles);
}

// An empty result means that no folder is known; loading and saving both fail on it.
std::string SettingsPath() {
#ifdef _WIN32
  const std::string base = Env("APPDATA");
  if (base.empty()) return {};
  return base + "\\jexplay\\settings";
#else
  std::string base = Env("XDG_CONFIG_HOME");
  // A relative folder is not a valid value: the default applies.
  if (base.empty() || base[0] != '/') {
    const std::string home = Env("HOME");
    if (home.empty()) return {};
    base = home + "/.config";
  }
  return base + "/jexplay/settings";
#endif
}

std::string FormatSettings(const Settings &s) {
  std::string text = std::string(kFirstLine) + "\n";
  text += "volume " + std::to_string(s.volume) + "\n";
  text += std::string("mute ") + (s.mute ? "1" : "0") + "\n";
  for (const Settings::Place &p : s.places) {
    // The name comes last so that it may contain spaces: parsing splits only at the first two.
    text += "position " + std::to_string(p.position_us) + " " + p.file + "\n";
  }
  return text;
}

bool ParseSettings(const std::string &text, Settings &out) {
  Settings s;
  size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;  // cut short
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (first) {
      if (line != kFirstLine) return false;
      first = false;
      continue;
    }
    const size_t space = line.find(' ');
    if (space == std::string::npos) return false;
    const std::string key = line.substr(0, space), rest = line.substr(space + 1);
    uint64_t v = 0;
    if (key == "volume") {
      if (!ParseNumber(rest, 100, v)) return false;
      s.volume = static_cast<int>(v);
    } else if (key == "mute") {
      if (rest != "0" && rest != "1") return false;
      s.mute = rest == "1";
    } else if (key == "position") {
      const size_t gap = rest.find(' ');
      // "position 75000000 /films/a b.jex" gives 75000000 and "/films/a b.jex".
      if (gap == std::string::npos || !ParseNumber(rest.substr(0, gap), UINT64_MAX / 2, v)) {
        return false;
      }
      const std::string file = rest.substr(gap + 1);
      if (file.empty() || file.size() > kLongestPath || file.find('\r') != std::string::npos ||
          file.find('\0') != std::string::npos || s.places.size() >= Settings::kMaxFiles) {
        return false;
      }
      s.places.push_back(Settings::Place{file, v});
    } else {
      return false;
    }
  }
  // Refuses an empty text, which never reaches the first-line check.
  if (first) return false;
  out = std::move(s);
  return true;
}

bool LoadSettings(const std::string &path, Settings &settings) {
  if (path.empty()) return false;
  std::FILE *file = files::Open(path, "rb");
  if (file == nullptr) return false;
  // One byte more than allowed, so that a file over the limit shows by filling it.
  std::string text(kLargestFile + 1, '\0');
  const size_t got = std::fread(&text[0], 1, text.size(), file);
  std::fclose(file);
  if (got > kLargestFile) return false;
  text.resize(got);
  return ParseSettings(text, settings);
}

bool SaveSettings(const std::string &path, const Settings &settings) {
  if (path.empty()) {
    // No system call has failed here, so errno is set by hand for a caller that reports it.
    errno = ENOENT;
    return false;
  }
  std::error_code ec;
  // ec only keeps this from throwing; the result returned is that of the write alone.
  std::filesystem::create_directories(files::PathOf(path).parent_path(), ec);
  const std::string text = FormatSettings(settings);
  return files::WriteReplacing(path, {text}, false);
}

}  // namespace jex::play

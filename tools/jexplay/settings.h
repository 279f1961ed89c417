// What jexplay remembers from one run to the next: the volume, whether the
// sound was muted, and where each of the last files played was left.
//
// The settings live in jexplay/settings in the user's configuration folder
// ($XDG_CONFIG_HOME, or ~/.config; %APPDATA% on Windows). They are written
// whole to a new file that then replaces the old one; a file that is
// damaged in any way is ignored as a whole.
#ifndef JEX_JEXPLAY_SETTINGS_H
#define JEX_JEXPLAY_SETTINGS_H

#include <cstdint>
#include <string>
#include <vector>

namespace jex::play {

struct Settings {
  static constexpr size_t kMaxFiles = 50;
  int volume = 100;  // percent
  bool mute = false;
  struct Place {
    std::string file;  // absolute path, UTF-8
    uint64_t position_us = 0;
  };
  std::vector<Place> places;  // the latest first, at most kMaxFiles

  // The position remembered for the file; 0 when none.
  uint64_t PositionOf(const std::string &file) const;
  // Remembers the position (0 forgets the file), as the latest file.
  void Remember(const std::string &file, uint64_t position_us);
};

// The settings file's path; empty when no folder for it is known.
std::string SettingsPath();
// Reads the settings; false (settings left as they are) when the file is
// missing, damaged or too large to be one.
bool LoadSettings(const std::string &path, Settings &settings);
// Writes them, creating the folder; false with errno set when it fails.
bool SaveSettings(const std::string &path, const Settings &settings);
// The text form of the settings file, and its reading.
std::string FormatSettings(const Settings &settings);
bool ParseSettings(const std::string &text, Settings &settings);

}  // namespace jex::play

#endif  // JEX_JEXPLAY_SETTINGS_H

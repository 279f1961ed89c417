// jexplay's command line.
#ifndef JEX_JEXPLAY_OPTIONS_H
#define JEX_JEXPLAY_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

namespace jex::play {

struct PlayOptions {
  std::vector<std::string> files;
  bool help = false;
  bool version = false;
  bool loop = false;
  uint64_t start_us = 0;
  uint32_t track = 0;
  int volume = 100;  // percent
  bool volume_given = false;
  bool mute = false;
  bool fullscreen = false;
  uint32_t mode_flags = 0;
  bool smooth = false;
  bool integer = false;    // whole-number scales only
  bool keep_open = false;  // the window stays after the last file
  bool resume = true;      // start where a file was left
  bool no_video = false;   // sound only, no window
};

// Parses the arguments after the program name. Returns false with a
// message in error when they are not understood.
bool ParseOptions(const std::vector<std::string> &args, PlayOptions &options, std::string &error);

// A time as seconds ("75", "12.5"), minutes and seconds ("1:15") or hours,
// minutes and seconds ("1:02:03.5"), in microseconds. False when it is none.
bool ParseTime(const std::string &text, uint64_t &us);

// Volume in percent (0 to 100) as hundredths of a decibel (-10000 to 0).
int32_t VolumeLevel(int percent);

extern const char kUsage[];

}  // namespace jex::play

#endif  // JEX_JEXPLAY_OPTIONS_H

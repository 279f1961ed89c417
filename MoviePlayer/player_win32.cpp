// The player on Windows: DirectSound, the performance counter, the path
// from GetModuleFileName and the raw command line from GetCommandLine.
#include <windows.h>

#include <string>

#include "command_line.h"
#include "files/file_names.h"
#include "player_backend.h"
#include "win32/win32_sound.h"

namespace jex::player {

const MovieSound *OpenSoundDevice(const PlayerDisplay &display) {
  static win32::Win32Sound *const sound = win32::Win32Sound::Open(display.window()).release();
  return sound != nullptr ? sound->table() : nullptr;
}

const MovieClock *PlayerClock() { return win32::PerformanceClock(); }

bool OwnExecutablePath(std::string &path) {
  // Long paths are refused rather than cut short.
  wchar_t buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  if (length < 1 || length >= MAX_PATH) return false;
  path = files::Utf8OfWide(buffer, length);
  return !path.empty();
}

std::string PlayerCommandLine(int, char **) { return CommandTail(GetCommandLineA()); }

}  // namespace jex::player

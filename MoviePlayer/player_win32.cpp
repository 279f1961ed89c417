// The player on Windows: DirectSound, the performance counter, the path
// from GetModuleFileName and the raw command line from GetCommandLine.
#include <windows.h>

#include <string>

#include "command_line.h"
#include "files/file_names.h"
#include "player_backend.h"
#include "win32/win32_sound.h"

namespace jex::player {

namespace {
win32::Win32Sound *g_device = nullptr;
bool g_device_tried = false;
}  // namespace

const MovieSound *OpenSoundDevice(const PlayerDisplay &display) {
  if (!g_device_tried) {
    g_device_tried = true;
    g_device = win32::Win32Sound::Open(display.window()).release();
  }
  return g_device != nullptr ? g_device->table() : nullptr;
}

void CloseSoundDevice() {
  delete g_device;
  g_device = nullptr;
  g_device_tried = false;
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

// The player on SDL: SDL's sound device, the engine's own clock, and the
// arguments joined by spaces (the system has split the command line).
#include <string>

#include "command_line.h"
#include "player_backend.h"
#include "sdl/sdl_sound.h"

#if defined(_WIN32)
#include <windows.h>

#include "files/file_names.h"
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#else
#include <unistd.h>
#endif

namespace jex::player {

namespace {
jex::sdl::SdlSound *g_device = nullptr;
// Tells "not tried yet" from "tried and failed", since g_device is null in both cases.
bool g_device_tried = false;
}  // namespace

const MovieSound *OpenSoundDevice(const PlayerDisplay &) {
  if (!g_device_tried) {
    // Set before opening, so a failed attempt is not repeated on the next call.
    g_device_tried = true;
    g_device = jex::sdl::SdlSound::Open().release();
  }
  return g_device != nullptr ? g_device->table() : nullptr;
}

void CloseSoundDevice() {
  delete g_device;
  g_device = nullptr;
  // Clearing the flag lets a later OpenSoundDevice try again.
  g_device_tried = false;
}

const MovieClock *PlayerClock() { return nullptr; }

bool OwnExecutablePath(std::string &path) {
#if defined(_WIN32)
  wchar_t buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  // A path that does not fit is reported with the buffer's size as its length.
  if (length < 1 || length >= MAX_PATH) return false;
  path = files::Utf8OfWide(buffer, length);
#elif defined(__APPLE__)
  uint32_t size = 0;
  // This first call only asks for the size needed, terminator included.
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (size < 1 || _NSGetExecutablePath(&buffer[0], &size) != 0) return false;
  // Going through c_str drops the terminator and any padding from the string.
  path = buffer.c_str();
#else
  char buffer[4096];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink adds no terminator and cuts silently, so a completely filled buffer counts as too
  // long.
  if (length < 1 || static_cast<size_t>(length) >= sizeof buffer) return false;
  path.assign(buffer, static_cast<size_t>(length));
#endif
  return !path.empty();
}

std::string PlayerCommandLine(int argc, char **argv) { return JoinArguments(argc, argv); }

}  // namespace jex::player

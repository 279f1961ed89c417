// What differs between the player's back ends: the screen (a window of its
// own), the sound device, the clock, the timer resolution, the program's
// own path and its command line. The SDL back end serves every system;
// Windows builds use the native one (JEX_PLAYER_WIN32).
#ifndef JEX_PLAYER_BACKEND_H
#define JEX_PLAYER_BACKEND_H

#include <jex/platform.h>

#include <string>

#if defined(JEX_PLAYER_WIN32)
#include "win32/win32_clock.h"
#include "win32/win32_display.h"
#else
#include "sdl/sdl_display.h"
#endif

namespace jex::player {

#if defined(JEX_PLAYER_WIN32)
namespace screen = jex::win32;
using PlayerDisplay = win32::Win32Display;
using TimerResolution = win32::TimerResolution;
#else
namespace screen = jex::sdl;
using PlayerDisplay = sdl::SdlDisplay;
// The system's own timer steps serve: nothing to raise.
class TimerResolution {
 public:
  TimerResolution() {}
  ~TimerResolution() {}
  TimerResolution(const TimerResolution &) = delete;
  TimerResolution &operator=(const TimerResolution &) = delete;
};
#endif

// The sound device for the display's window, or null when none can be
// opened: the movie then plays silently. It is opened once and stays open
// until CloseSoundDevice.
const MovieSound *OpenSoundDevice(const PlayerDisplay &display);
void CloseSoundDevice();
// The clock the engine runs on; null for the engine's own.
const MovieClock *PlayerClock();
// The full path of the running executable (UTF-8); false when it cannot
// be had.
bool OwnExecutablePath(std::string &path);
// The command line after the program's name, as the player parses it.
std::string PlayerCommandLine(int argc, char **argv);

}  // namespace jex::player

#endif  // JEX_PLAYER_BACKEND_H

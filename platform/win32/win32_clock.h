// The clock of the Windows back end: the performance counter, and waits
// that sleep in the system's timer steps (1 ms while the timer resolution
// is raised, which the player does for as long as it plays).
#ifndef JEX_WIN32_CLOCK_H
#define JEX_WIN32_CLOCK_H

#include <jex/platform.h>

namespace jex::win32 {

// Microseconds from the performance counter; waits never overshoot.
const MovieClock *PerformanceClock();

// Raises the system timer resolution to 1 ms (so that short sleeps last
// about that long rather than a whole scheduler tick) and lowers it again
// when destroyed.
class TimerResolution {
 public:
  TimerResolution();
  ~TimerResolution();
  TimerResolution(const TimerResolution &) = delete;
  TimerResolution &operator=(const TimerResolution &) = delete;

 private:
  bool raised_ = false;
};

}  // namespace jex::win32

#endif  // JEX_WIN32_CLOCK_H

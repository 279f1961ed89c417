#include "win32/win32_clock.h"

#include <windows.h>
// After windows.h, which it needs.
#include <mmsystem.h>

namespace jex::win32 {

namespace {

uint64_t CounterFrequency() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);  // never fails on a supported system
  return static_cast<uint64_t>(frequency.QuadPart);
}

uint32_t Now(void *) {
  static const uint64_t frequency = CounterFrequency();
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  const uint64_t ticks = static_cast<uint64_t>(count.QuadPart);
  // Whole seconds and the rest apart, so that nothing overflows.
  const uint64_t us = ticks / frequency * 1000000u + ticks % frequency * 1000000u / frequency;
  return static_cast<uint32_t>(us);
}

// A sleep may last up to a millisecond longer than asked, so it asks for a
// millisecond less, and at most 4 ms: the caller polls again. Waits shorter
// than 2 ms only give the processor away.
void Wait(void *, uint32_t at_most_us) {
  constexpr uint32_t kLongestSleepMs = 4;
  if (at_most_us < 2000) {
    SwitchToThread();
    return;
  }
  const uint32_t ms = at_most_us / 1000 - 1;
  Sleep(ms < kLongestSleepMs ? ms : kLongestSleepMs);
}

const MovieClock kPerformanceClock = {nullptr, &Now, &Wait};

}  // namespace

const MovieClock *PerformanceClock() { return &kPerformanceClock; }

TimerResolution::TimerResolution() : raised_(timeBeginPeriod(1) == TIMERR_NOERROR) {}

TimerResolution::~TimerResolution() {
  if (raised_) timeEndPeriod(1);
}

}  // namespace jex::win32

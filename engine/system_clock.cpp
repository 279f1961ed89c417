#include "system_clock.h"

#include <chrono>
#if defined(__wasi__)
#include <time.h>
#else
#include <thread>
#endif

namespace jex {
namespace {

uint32_t Now(void *) {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

// Sleeps for most of the time asked, but never long: the caller polls again
// and a deadline is met within the scheduler's granularity. Very short
// waits only yield, since a sleep would overshoot them.
// WebAssembly system interface builds have no threads: they sleep through
// the interface's own call, and a yield is a zero-length sleep.
void Wait(void *, uint32_t at_most_us) {
  constexpr uint32_t kLongestSleep = 4000;
  constexpr uint32_t kShortestSleep = 200;
  uint32_t sleep = 0;
  if (at_most_us >= kShortestSleep) {
    sleep = at_most_us > kLongestSleep ? kLongestSleep : at_most_us - 100;
  }
#if defined(__wasi__)
  const timespec rest = {0, static_cast<long>(sleep) * 1000};
  nanosleep(&rest, nullptr);
#else
  if (sleep == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(sleep));
#endif
}

const MovieClock kSystemClock = {nullptr, &Now, &Wait};

}  // namespace

const MovieClock *SystemClock() { return &kSystemClock; }

}  // namespace jex

#include "system_clock.h"

#include <chrono>
#include <thread>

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
void Wait(void *, uint32_t at_most_us) {
  constexpr uint32_t kLongestSleep = 4000;
  constexpr uint32_t kShortestSleep = 200;
  if (at_most_us < kShortestSleep) {
    std::this_thread::yield();
    return;
  }
  const uint32_t sleep = at_most_us > kLongestSleep ? kLongestSleep : at_most_us - 100;
  std::this_thread::sleep_for(std::chrono::microseconds(sleep));
}

const MovieClock kSystemClock = {nullptr, &Now, &Wait};

}  // namespace

const MovieClock *SystemClock() { return &kSystemClock; }

}  // namespace jex

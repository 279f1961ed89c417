// Internal: the microsecond frame clock that paces playback.
#ifndef JEX_FRAME_CLOCK_H
#define JEX_FRAME_CLOCK_H

#include <jex/platform.h>

#include <cstdint>

namespace jex {

// The frame clock of one movie and the time source it reads.
struct ClockState {
  const MovieClock *source = nullptr;  // null: the engine's own clock
  bool running = false;
  int32_t bias = 0;             // FrameClock = now + bias (modulo 2^32)
  int32_t negative_period = 0;  // minus the frame period
  bool drop_next_frame = false;
  bool last_frame_dropped = false;
  // Late frames may be skipped; a decoder that hands out every frame turns
  // this off.
  bool drops_allowed = true;
};

// Microseconds of the clock's time source, modulo 2^32.
uint32_t ClockNow(const ClockState &c);
// Lets a polling loop rest for at most the given time.
void ClockRest(const ClockState &c, uint32_t at_most_us);

// Sets the frame period from a timer record; always succeeds.
int CreateTimer(ClockState &c, uint32_t tick_length, uint16_t ticks_per_frame);
// Makes the frame clock read v now and marks it running.
void SetFrameClock(ClockState &c, int32_t v);
// The frame clock: negative while the current deadline lies ahead.
int32_t FrameClock(const ClockState &c);
// Waits for the current deadline, then moves it one period on. Returns 1
// when it had to wait.
int WaitFrameTick(ClockState &c);
// Waits for the current deadline without moving it.
void WaitFrameDue(const ClockState &c);
// Waits until FrameClock + offset reaches 0, moves the deadline one period
// on and returns how late that was.
int32_t PaceFrame(ClockState &c, int32_t offset);
// The timing half of a sync record: paces the frame and decides whether the
// next frame is dropped. A movie without a frame period is never late.
void SyncFrameTiming(ClockState &c);
void StopFrameClock(ClockState &c);
// Switches the time source; while the clock runs, the current deadline
// lies as far ahead on the new source as it did on the old one.
void SwitchClockSource(ClockState &c, const MovieClock *source);

// Longest frame period a movie may ask for.
constexpr uint32_t kLongestPeriod = 10'000'000;

}  // namespace jex

#endif  // JEX_FRAME_CLOCK_H

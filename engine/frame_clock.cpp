#include "frame_clock.h"

#include <jex/movie.h>

#include "engine_state.h"
#include "system_clock.h"

namespace jex {
namespace {

// Longest frame period a movie may ask for. The waits for a frame's time
// run inside StepMovie, where the host cannot react to its user, so a
// damaged timer record must not stall playback for minutes.
constexpr uint32_t kLongestPeriod = 10'000'000;

const MovieClock &Clock() {
  const MovieClock *clock = g_engine.host.clock;
  return clock != nullptr ? *clock : *SystemClock();
}

int32_t AsSigned(uint32_t v) { return static_cast<int32_t>(v); }

// v >> 2 on a signed value, rounding towards minus infinity.
int32_t ShiftRightSigned(int32_t v, int bits) { return v >= 0 ? v >> bits : ~(~v >> bits); }

// Rests until a value that is negative by `behind` microseconds may have
// reached zero.
void RestFor(int32_t behind) { ClockRest(static_cast<uint32_t>(-static_cast<int64_t>(behind))); }

void MoveDeadline() {
  ClockState &c = g_engine.clock;
  c.bias = AsSigned(static_cast<uint32_t>(c.bias) + static_cast<uint32_t>(c.negative_period));
}

}  // namespace

uint32_t ClockNow() {
  const MovieClock &clock = Clock();
  return clock.now_us(clock.context);
}

void ClockRest(uint32_t at_most_us) {
  const MovieClock &clock = Clock();
  clock.wait(clock.context, at_most_us);
}

int32_t FrameClock() { return AsSigned(ClockNow() + static_cast<uint32_t>(g_engine.clock.bias)); }

void SetFrameClock(int32_t v) {
  ClockState &c = g_engine.clock;
  c.bias = AsSigned(static_cast<uint32_t>(v) - ClockNow());
  c.running = true;
}

int WaitFrameTick() {
  if (!g_engine.clock.running) return 0;
  int waited = 0;
  for (int32_t now = FrameClock(); now < 0; now = FrameClock()) {
    waited = 1;
    RestFor(now);
  }
  MoveDeadline();
  return waited;
}

void WaitFrameDue() {
  if (!g_engine.clock.running) return;
  for (int32_t now = FrameClock(); now < 0; now = FrameClock()) RestFor(now);
}

int32_t PaceFrame(int32_t offset) {
  if (!g_engine.clock.running) return 0;
  const auto shifted = [offset] {
    return AsSigned(static_cast<uint32_t>(FrameClock()) + static_cast<uint32_t>(offset));
  };
  int32_t late = shifted();
  while (late < 0) {
    RestFor(late);
    late = shifted();
  }
  MoveDeadline();
  return late;
}

int CreateTimer(uint32_t tick_length, uint16_t ticks_per_frame) {
  const uint32_t period = tick_length * ticks_per_frame + ticks_per_frame / 2u;
  const int32_t negative = AsSigned(0u - period);
  ClockState &c = g_engine.clock;
  if (c.running && c.negative_period == negative) return 1;
  WaitFrameTick();
  c.negative_period = negative;
  SetFrameClock(negative);
  return 1;
}

void SyncFrameTiming() {
  ClockState &c = g_engine.clock;
  const int32_t late = PaceFrame(ShiftRightSigned(c.negative_period, 2));
  const int32_t period = AsSigned(0u - static_cast<uint32_t>(c.negative_period));
  c.drop_next_frame = late > ShiftRightSigned(period, 1) && !c.last_frame_dropped;
  c.last_frame_dropped = false;
}

void StopFrameClock() { g_engine.clock.running = false; }

int32_t OpCreateTimer(const Record &record, StepScope &) {
  if (!record.Has(6)) return MOVIE_INVALID_FILE;
  const uint32_t tick_length = record.U32(0);
  const uint16_t ticks = record.U16(4);
  if (uint64_t{tick_length} * ticks + ticks / 2u > kLongestPeriod) return MOVIE_TIMER_ERROR;
  return CreateTimer(tick_length, ticks) ? MOVIE_OK : MOVIE_TIMER_ERROR;
}

}  // namespace jex

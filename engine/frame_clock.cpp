/*
 * Paces playback against a deadline kept as a bias on a wrapping microsecond counter, so the frame
 * clock reads negative before the deadline and zero or more from then on. CreateTimer sets the
 * period and the first deadline. Each pacing wait then moves the deadline on from its old place,
 * not from the moment of waking, so a late frame does not delay those after it. Sums go through
 * uint32_t because they may wrap.
 */
#include "frame_clock.h"

#include "system_clock.h"

namespace jex {
namespace {

const MovieClock &Source(const ClockState &c) {
  return c.source != nullptr ? *c.source : *SystemClock();
}

int32_t AsSigned(uint32_t v) { return static_cast<int32_t>(v); }

// v >> 2 on a signed value, rounding towards minus infinity.
int32_t ShiftRightSigned(int32_t v, int bits) { return v >= 0 ? v >> bits : ~(~v >> bits); }

// Rests until a value that is negative by `behind` microseconds may have
// reached zero.
void RestFor(const ClockState &c, int32_t behind) {
  // Negated in 64 bits, because the most negative int32_t has no positive counterpart in 32.
  ClockRest(c, static_cast<uint32_t>(-static_cast<int64_t>(behind)));
}

void MoveDeadline(ClockState &c) {
  c.bias = AsSigned(static_cast<uint32_t>(c.bias) + static_cast<uint32_t>(c.negative_period));
}

}  // namespace

uint32_t ClockNow(const ClockState &c) {
  const MovieClock &clock = Source(c);
  return clock.now_us(clock.context);
}

void ClockRest(const ClockState &c, uint32_t at_most_us) {
  const MovieClock &clock = Source(c);
  clock.wait(clock.context, at_most_us);
}

int32_t FrameClock(const ClockState &c) {
  return AsSigned(ClockNow(c) + static_cast<uint32_t>(c.bias));
}

void SetFrameClock(ClockState &c, int32_t v) {
  c.bias = AsSigned(static_cast<uint32_t>(v) - ClockNow(c));
  c.running = true;
}

int WaitFrameTick(ClockState &c) {
  if (!c.running) return 0;
  int waited = 0;
  for (int32_t now = FrameClock(c); now < 0; now = FrameClock(c)) {
    waited = 1;
    RestFor(c, now);
  }
  MoveDeadline(c);
  return waited;
}

void WaitFrameDue(const ClockState &c) {
  if (!c.running) return;
  for (int32_t now = FrameClock(c); now < 0; now = FrameClock(c)) RestFor(c, now);
}

int32_t PaceFrame(ClockState &c, int32_t offset) {
  if (!c.running) return 0;
  const auto shifted = [&c, offset] {
    return AsSigned(static_cast<uint32_t>(FrameClock(c)) + static_cast<uint32_t>(offset));
  };
  int32_t late = shifted();
  while (late < 0) {
    RestFor(c, late);
    late = shifted();
  }
  MoveDeadline(c);
  return late;
}

int CreateTimer(ClockState &c, uint32_t tick_length, uint16_t ticks_per_frame) {
  const uint32_t period = tick_length * ticks_per_frame + ticks_per_frame / 2u;
  const int32_t negative = AsSigned(0u - period);
  // The same period again leaves a running deadline alone, so a repeated timer record does not
  // disturb the pace.
  if (c.running && c.negative_period == negative) return 1;
  WaitFrameTick(c);
  c.negative_period = negative;
  SetFrameClock(c, negative);
  return 1;
}

void SyncFrameTiming(ClockState &c) {
  // Aims a quarter period past the deadline. With a period of 40000 the wait ends when the frame
  // clock reads 10000, and a drop needs late above 20000, a reading above 30000.
  const int32_t late = PaceFrame(c, ShiftRightSigned(c.negative_period, 2));
  const int32_t period = AsSigned(0u - static_cast<uint32_t>(c.negative_period));
  // Without a frame period every frame is due at once: no frame can be late,
  // whatever time decoding takes.
  c.drop_next_frame =
      c.drops_allowed && period > 0 && late > ShiftRightSigned(period, 1) && !c.last_frame_dropped;
  c.last_frame_dropped = false;
}

void StopFrameClock(ClockState &c) { c.running = false; }

void SwitchClockSource(ClockState &c, const MovieClock *source) {
  if (!c.running) {
    c.source = source;
    return;
  }
  // Read before the switch, since the bias only fits the old source's count.
  const int32_t reading = FrameClock(c);
  c.source = source;
  SetFrameClock(c, reading);
}

}  // namespace jex

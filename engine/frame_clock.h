// Internal: the microsecond frame clock that paces playback.
#ifndef JEX_FRAME_CLOCK_H
#define JEX_FRAME_CLOCK_H

#include <cstdint>

#include "record.h"

namespace jex {

// Microseconds of the installed time source, modulo 2^32.
uint32_t ClockNow();
// Lets a polling loop rest for at most the given time.
void ClockRest(uint32_t at_most_us);

// Sets the frame period from a timer record; always succeeds.
int CreateTimer(uint32_t tick_length, uint16_t ticks_per_frame);
// Makes the frame clock read v now and marks it running.
void SetFrameClock(int32_t v);
// The frame clock: negative while the current deadline lies ahead.
int32_t FrameClock();
// Waits for the current deadline, then moves it one period on. Returns 1
// when it had to wait.
int WaitFrameTick();
// Waits for the current deadline without moving it.
void WaitFrameDue();
// Waits until FrameClock + offset reaches 0, moves the deadline one period
// on and returns how late that was.
int32_t PaceFrame(int32_t offset);
// The timing half of a sync record: paces the frame and decides whether the
// next frame is dropped.
void SyncFrameTiming();
void StopFrameClock();

int32_t OpCreateTimer(const Record &record, StepScope &scope);

}  // namespace jex

#endif  // JEX_FRAME_CLOCK_H

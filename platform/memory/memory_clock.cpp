/*
 * Serves virtual time to the engine, cut to its low 32 bits, and turns each rest into a jump of
 * the clock.
 */
#include "memory/memory_clock.h"

namespace jex::memory {

VirtualClock::VirtualClock() : table_{this, &VirtualClock::Now, &VirtualClock::Wait} {}

uint32_t VirtualClock::Now(void *context) {
  return static_cast<uint32_t>(static_cast<VirtualClock *>(context)->now_);
}

void VirtualClock::Wait(void *context, uint32_t at_most_us) {
  auto *clock = static_cast<VirtualClock *>(context);
  // A rest of 0 still advances time by 1, so polling loops make progress.
  const uint32_t step = at_most_us == 0 ? 1 : at_most_us;
  clock->now_ += step;
  clock->rested_ += step;
  ++clock->rests_;
}

}  // namespace jex::memory

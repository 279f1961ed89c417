// A virtual microsecond clock for tests and tools. Time moves only when a
// test sets or advances it, or when the engine rests between polls: then it
// jumps forward by the whole rest, so no wait ever sleeps.
#ifndef JEX_MEMORY_CLOCK_H
#define JEX_MEMORY_CLOCK_H

#include <jex/platform.h>

#include <cstdint>

namespace jex::memory {

class VirtualClock {
 public:
  VirtualClock();
  // Microseconds since the clock was made (not wrapped).
  uint64_t now() const { return now_; }
  void set(uint64_t us) { now_ = us; }
  void advance(uint64_t us) { now_ += us; }
  // Total time the engine spent resting, and how many rests it took.
  uint64_t rested() const { return rested_; }
  uint64_t rests() const { return rests_; }
  const MovieClock *table() const { return &table_; }

 private:
  static uint32_t Now(void *context);
  static void Wait(void *context, uint32_t at_most_us);

  uint64_t now_ = 0;
  uint64_t rested_ = 0;
  uint64_t rests_ = 0;
  MovieClock table_;
};

}  // namespace jex::memory

#endif  // JEX_MEMORY_CLOCK_H

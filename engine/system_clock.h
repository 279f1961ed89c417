// Internal: the engine's own time source, used until a host installs one.
#ifndef JEX_SYSTEM_CLOCK_H
#define JEX_SYSTEM_CLOCK_H

#include <jex/platform.h>

namespace jex {

// A monotonic microsecond clock whose wait sleeps briefly.
const MovieClock *SystemClock();

}  // namespace jex

#endif  // JEX_SYSTEM_CLOCK_H

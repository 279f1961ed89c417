// Internal: the engine's own copy of a frame into host screen memory.
#ifndef JEX_SCREEN_COPY_H
#define JEX_SCREEN_COPY_H

#include <cstdint>

#include "video_state.h"

namespace jex {

// Copies the update rectangle of the current buffer (through the pixel
// address of its last lock) to every second line of the host's screen
// memory: the odd lines when bit 0 of presentation is set, else the even
// ones. screen_x is in bytes, screen_y in lines. Linear memory is written
// directly; banked memory is written through the bank window, selecting
// banks as the rows cross its end.
//
// Nothing is written outside screen.memory_bytes of screen memory: parts of
// rows beyond it are clipped, and the source rectangle is clipped to the
// buffer. Banked memory whose granularity is 0 or larger than the window
// cannot be walked and is not written at all; neither is anything when
// there is no screen memory or no locked buffer.
void CopyFrameToScreen(const ScreenState &screen, const FrameUpdate &update, uint32_t screen_x,
                       uint32_t screen_y, uint32_t presentation);
inline void CopyFrameToScreen(const ScreenState &screen, const VideoState &video, uint32_t screen_x,
                              uint32_t screen_y, uint32_t presentation) {
  CopyFrameToScreen(screen, CurrentUpdate(video), screen_x, screen_y, presentation);
}

}  // namespace jex

#endif  // JEX_SCREEN_COPY_H

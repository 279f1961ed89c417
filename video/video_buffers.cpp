#include "video_buffers.h"

#include <jex/movie.h>

#include "engine_state.h"

namespace jex {

// Video records are stepped over until the video buffers are built; the
// show-frame record still counts frames and honours the drop decision.
int InitVideoBuffers(uint32_t, uint32_t, uint32_t, bool) { return 1; }
int LockVideoBuffers() { return 0; }
void UnlockVideoBuffers() {}
void SwapVideoBuffers() {}
void ReleaseVideoBuffers() {}
void ShowFrame(int32_t, int32_t, uint32_t) {}

int32_t OpInitVideoBuffers(const Record &, StepScope &) { return MOVIE_OK; }
int32_t OpVideoDataA(const Record &, StepScope &) { return MOVIE_OK; }
int32_t OpInitVideoMode(const Record &, StepScope &) { return MOVIE_OK; }
int32_t OpVideoDataB(const Record &, StepScope &) { return MOVIE_OK; }
int32_t OpVideoData(const Record &, StepScope &) { return MOVIE_OK; }

int32_t OpShowFrame(const Record &record, StepScope &) {
  if (!record.Has(4)) return MOVIE_INVALID_FILE;
  Engine &e = g_engine;
  ++e.driver.frames_played;
  if (e.clock.drop_next_frame && record.U16(2) == 0) {
    e.clock.last_frame_dropped = true;
    ++e.driver.frames_dropped;
  }
  return MOVIE_OK;
}

}  // namespace jex

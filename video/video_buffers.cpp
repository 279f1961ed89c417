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

extern "C" {

void SetMovieScreen(uint32_t width, uint32_t height, uint32_t pitch, uint32_t bank_window,
                    uint8_t *memory, uint32_t window_size, uint32_t granularity,
                    BankSelectFn bank_select, uint32_t high_colour) {
  jex::ScreenState &s = jex::g_engine.screen;
  s.width = width;
  s.height = height;
  s.pitch = (s.mode_flags & 4) != 0 ? pitch * 2 : pitch;
  s.bank_window = bank_window;
  s.memory = memory;
  s.window_size = window_size;
  s.granularity = granularity;
  s.bank_select = bank_select;
  s.high_colour = high_colour;
  s.modes_enabled = false;
}

void SetMovieModeFlags(uint32_t flags) { jex::g_engine.screen.mode_flags = flags; }

void EnableMovieModes(void) {
  jex::g_engine.screen.modes_enabled = true;
  jex::g_engine.screen.current_mode = 0;
}

void SetMovieShowFrame(MovieShowFrameFn show) { jex::g_engine.host.show_frame = show; }
void SetMoviePalette(MoviePaletteFn palette) { jex::g_engine.host.palette = palette; }

}  // extern "C"

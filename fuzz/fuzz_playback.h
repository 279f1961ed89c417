// The host of the playback harness, shared with the corpus generator so
// that seeds are checked on exactly the host they are replayed on. One
// configuration byte chooses it:
//   bits 0-1  mode flags 0, 1, 2 or 4
//   bit 2     a high-colour screen (else a palette screen), 640 x 480
//   bit 3     screen memory, so frames with presentation flags are copied
//   bit 4     that memory is a bank window (with bit 3)
//   bit 5     video mode records are handled
//   bit 6     the picture is centred (else placed at 0, 0)
//   bit 7     sound track 1 (else 0), volume and pan set; a pause after
//             the second frame; presenting a frame takes time, so late
//             frames are dropped; and the movie is played a second time
//             after its end, by PlayMovieNoStop with an idle callback that
//             asks for pauses
// The host checks what the engine hands it and traps on a fault.
#ifndef JEX_FUZZ_PLAYBACK_H
#define JEX_FUZZ_PLAYBACK_H

#include <jex/movie.h>

#include <cstdint>
#include <memory>

#include "fuzz_input.h"
#include "memory/memory_clock.h"
#include "memory/memory_display.h"
#include "memory/memory_sound.h"

namespace jex::fuzz {

namespace playback {

constexpr uint32_t kWidth = 640, kHeight = 480;
constexpr uint32_t kWindowSize = 0x10000, kGranularity = 0x1000;
constexpr int kMaxFrames = 20000;

inline void SelectBank(uint32_t, uint32_t) {}

// Set while a slow presenter is wanted: each shown frame takes some time.
inline memory::VirtualClock *g_slow_clock = nullptr;
inline uint32_t g_shown = 0;
inline uint32_t g_idle_calls = 0;
inline memory::MemorySound *g_sound = nullptr;

// The palette callback never gets a range past entry 255.
inline void CheckPalette(const uint8_t *table, uint32_t start, uint32_t count) {
  if (table == nullptr || uint64_t{start} + count > 256) __builtin_trap();
}

// A shown rectangle lies inside the buffer handed over with it.
inline int32_t CheckShown(MovieSurface *surface, uint32_t row_width, uint32_t rows, uint32_t x,
                          uint32_t y, uint32_t w, uint32_t h, uint32_t, uint32_t) {
  const auto *s = memory::AsMemorySurface(surface);
  if (s == nullptr || uint64_t{row_width} * rows > s->pixels.size()) __builtin_trap();
  if (uint64_t{x} + w > row_width || uint64_t{y} + h > rows) __builtin_trap();
  if (g_slow_clock != nullptr) g_slow_clock->advance(30000 * (++g_shown % 4));
  return 0;
}

// Asks for a pause now and then, and ends a movie that runs too long.
inline int32_t Idle() {
  ++g_idle_calls;
  g_sound->TakeSoundtrack();
  if (g_idle_calls > static_cast<uint32_t>(kMaxFrames)) return 1;
  return g_idle_calls % 3 == 0 ? MOVIE_END : MOVIE_OK;
}

inline int32_t PlayToEnd() {
  int32_t result = MOVIE_OK;
  for (int frames = 0; result == MOVIE_OK && frames < kMaxFrames; ++frames) {
    result = StepMovie();
    g_sound->TakeSoundtrack();  // nothing is kept: a long movie stays small
  }
  return result;
}

}  // namespace playback

// Plays the movie on the host that config describes. Returns the result
// of the last pass: MOVIE_END when the movie played to its end.
inline int32_t PlayMovieBytes(const uint8_t *movie, size_t size, uint8_t config) {
  using namespace playback;
  static const uint32_t kModeFlags[4] = {0, 1, 2, 4};
  const uint32_t mode_flags = kModeFlags[config & 3];
  const bool high_colour = (config & 4) != 0;
  const bool screen_memory = (config & 8) != 0;
  const bool banked = screen_memory && (config & 16) != 0;
  const bool modes = (config & 32) != 0;
  const int32_t at = (config & 64) != 0 ? -1 : 0;
  const bool second_pass = (config & 128) != 0;

  ExactInput input(movie, size);
  memory::VirtualClock clock;
  memory::MemoryDisplay display;
  memory::MemorySound sound(clock);
  const uint32_t pitch = high_colour ? 2 * kWidth : kWidth;
  std::unique_ptr<uint8_t[]> screen;
  if (screen_memory) screen.reset(new uint8_t[banked ? kWindowSize : size_t{pitch} * kHeight]);

  ResetEngine();
  SetMovieMemory(&Alloc, &Free);
  SetMovieReader(&ExactInput::Read);
  SetMovieClock(clock.table());
  SetMovieDisplay(display.table());
  SetMovieSound(sound.table());
  SetMoviePalette(&CheckPalette);
  SetMovieShowFrame(&CheckShown);
  SetMovieModeFlags(mode_flags);
  SetMovieScreen(kWidth, kHeight, pitch, 0, screen.get(), banked ? kWindowSize : 0,
                 banked ? kGranularity : 0, banked ? &SelectBank : nullptr, high_colour ? 1 : 0);
  if (modes) EnableMovieModes();
  g_slow_clock = nullptr;
  g_shown = g_idle_calls = 0;
  g_sound = &sound;
  if (second_pass) {
    SetMovieVolume(-600);
    SetMoviePan(2500);
    SetMovieIdle(&Idle);
    g_slow_clock = &clock;
  }

  const uint32_t track = second_pass ? 1 : 0;
  int32_t result = PrepMovie(input.handle(), at, at, track);
  for (int frames = 0; result == MOVIE_OK && frames < 2; ++frames) {
    result = StepMovie();
    sound.TakeSoundtrack();
  }
  if (result == MOVIE_OK && second_pass) HoldMovie();
  if (result == MOVIE_OK) result = PlayToEnd();
  if (result == MOVIE_END && second_pass) {
    // A movie still prepared at its end plays again from its first chunk.
    input.Rewind();
    result = PlayMovieNoStop(input.handle(), at, at, track);
    if (result == MOVIE_OK) result = MOVIE_END;
  }
  g_slow_clock = nullptr;
  g_sound = nullptr;
  ResetEngine();
  // Everything the engine made is released again.
  if (display.live_surfaces() != 0 || sound.live_buffers() != 0) __builtin_trap();
  return result;
}

}  // namespace jex::fuzz

#endif  // JEX_FUZZ_PLAYBACK_H

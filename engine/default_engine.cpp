// The functions without a handle: the same operations on one default
// engine instance, whose host table forwards to the callbacks installed
// with the setters (which have no user pointer).
#include <jex/movie.h>

#include <new>

#include "engine_state.h"
#include "stream_input.h"

namespace jex {
namespace {

// The callbacks as the setters gave them, and the stream of PrepMovie.
struct Callbacks {
  MovieAllocFn alloc = nullptr;
  MovieFreeFn release = nullptr;
  MovieReadFn read = nullptr;
  // Handed to the read callback as its first argument at each read, so PrepMovie and the play
  // functions can change it without calling Refresh.
  MovieStream stream = 0;
  MovieIdleFn idle = nullptr;
  MovieShowFrameFn show_frame = nullptr;
  MovieShowFrameFn show_changed_frame = nullptr;
  MoviePaletteFn palette = nullptr;
  BankSelectFn bank_select = nullptr;
};

// The host table keeps a pointer to callbacks as its user pointer, so the two live together in one
// static object that stays at a fixed address.
struct Default {
  JexMovie movie;
  Callbacks callbacks;
};

Default &Instance() {
  static Default instance;
  return instance;
}

Callbacks &Cb(void *user) { return *static_cast<Callbacks *>(user); }

// The installed callback takes a 32-bit size, so a larger request fails here instead of being cut
// down: 0x100000001 would otherwise ask for 1 byte and look like a success.
void *Alloc(void *user, size_t size) {
  return size > 0xFFFFFFFFu ? nullptr : Cb(user).alloc(static_cast<uint32_t>(size));
}
void Release(void *user, void *block) { Cb(user).release(block); }
// The installed callback reports just success or failure, so any nonzero answer becomes the full
// count and zero becomes -1. A partial read cannot be expressed this way.
int32_t Read(void *user, void *dest, uint32_t count) {
  const Callbacks &c = Cb(user);
  return c.read(c.stream, dest, count) != 0 ? static_cast<int32_t>(count) : -1;
}
int32_t Idle(void *user) { return Cb(user).idle(); }
int32_t Show(void *user, MovieSurface *surface, uint32_t row_width, uint32_t buffer_rows,
             uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t sx, uint32_t sy) {
  return Cb(user).show_frame(surface, row_width, buffer_rows, x, y, w, h, sx, sy);
}
int32_t ShowChanged(void *user, MovieSurface *surface, uint32_t row_width, uint32_t buffer_rows,
                    uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t sx, uint32_t sy) {
  return Cb(user).show_changed_frame(surface, row_width, buffer_rows, x, y, w, h, sx, sy);
}
void Palette(void *user, const uint8_t *table, uint32_t start, uint32_t count) {
  Cb(user).palette(table, start, count);
}
void Bank(void *user, uint32_t window, uint32_t bank) { Cb(user).bank_select(window, bank); }

// An absent callback must stay null in the host table, because the engine tests these pointers to
// choose its path: a null idle is skipped, and a null show_changed_frame leaves such frames
// unpresented. Installing the forwarder regardless would make it call through a null pointer.
template <typename T, typename F>
F *Forward(T *installed, F *forwarder) {
  return installed != nullptr ? forwarder : nullptr;
}

// Makes the engine's host table follow the installed callbacks; devices
// and clock stay as they are.
void Refresh() {
  // Works on a copy of the present table, since InstallHost replaces the whole table and would
  // otherwise lose the display, sound and clock.
  Default &d = Instance();
  Callbacks &c = d.callbacks;
  JexMovieHost host = d.movie.host;
  host.user = &c;
  host.alloc = Forward(c.alloc, &Alloc);
  host.release = Forward(c.release, &Release);
  host.read = Forward(c.read, &Read);
  host.idle = Forward(c.idle, &Idle);
  host.show_frame = Forward(c.show_frame, &Show);
  host.show_changed_frame = Forward(c.show_changed_frame, &ShowChanged);
  host.palette = Forward(c.palette, &Palette);
  host.bank_select = Forward(c.bank_select, &Bank);
  InstallHost(d.movie, host);
}

JexMovie *M() { return &Instance().movie; }

}  // namespace

Engine &DefaultEngine() { return Instance().movie; }

// Rebuilds the engine in place, so the address given out by M and DefaultEngine stays the same.
// The new engine has no forwarders until a setter next runs Refresh.
void ResetDefaultEngine() {
  Default &d = Instance();
  d.movie.~JexMovie();
  new (&d.movie) JexMovie;
  d.callbacks = Callbacks{};
}

}  // namespace jex

using jex::M;

extern "C" {

// Both pointers are stored before the single Refresh, so the engine is not given a new allocator
// paired with the old release function.
void SetMovieMemory(MovieAllocFn alloc, MovieFreeFn release) {
  jex::Callbacks &c = jex::Instance().callbacks;
  c.alloc = alloc;
  c.release = release;
  jex::Refresh();
}

void SetMovieReader(MovieReadFn read) {
  jex::Instance().callbacks.read = read;
  jex::Refresh();
}

void SetMovieBuffer(void *block, uint32_t size) { jex_movie_set_buffer(M(), block, size); }

// The host table keeps the pointer, not a copy of the display's functions, so the object must
// outlive its use by the engine.
void SetMovieDisplay(const MovieDisplay *display) {
  JexMovieHost host = M()->host;
  host.display = display;
  jex::InstallHost(*M(), host);
}

// Changes the device in the host table alone. SwitchMovieSound also moves the engine's audio state
// to the new device and reports whether that worked.
void SetMovieSound(const MovieSound *sound) {
  JexMovieHost host = M()->host;
  host.sound = sound;
  jex::InstallHost(*M(), host);
}

void SetMovieClock(const MovieClock *clock) {
  JexMovieHost host = M()->host;
  host.clock = clock;
  jex::InstallHost(*M(), host);
}

void SetMovieIdle(MovieIdleFn idle) {
  jex::Instance().callbacks.idle = idle;
  jex::Refresh();
}

void SetMovieShowFrame(MovieShowFrameFn show) {
  jex::Instance().callbacks.show_frame = show;
  jex::Refresh();
}

void SetMovieShowChangedFrame(MovieShowFrameFn show) {
  jex::Instance().callbacks.show_changed_frame = show;
  jex::Refresh();
}

void SetMoviePalette(MoviePaletteFn palette) {
  jex::Instance().callbacks.palette = palette;
  jex::Refresh();
}

void EnableMovieModes(void) { jex_movie_enable_modes(M()); }

// The bank callback has to reach the host table first, because jex_movie_set_screen builds the
// screen's bank selector from that table.
void SetMovieScreen(uint32_t width, uint32_t height, uint32_t pitch, uint32_t bank_window,
                    uint8_t *memory, uint32_t window_size, uint32_t granularity,
                    BankSelectFn bank_select, uint32_t high_colour) {
  jex::Instance().callbacks.bank_select = bank_select;
  jex::Refresh();
  jex_movie_set_screen(M(), width, height, pitch, bank_window, memory, window_size, granularity,
                       high_colour);
}

void SetMovieModeFlags(uint32_t flags) { jex_movie_set_mode_flags(M(), flags); }
void SetMovieVolume(int32_t volume) { jex_movie_set_volume(M(), volume); }
void SetMoviePan(int32_t pan) { jex_movie_set_pan(M(), pan); }
int32_t SwitchMovieSound(const MovieSound *sound) { return jex_movie_switch_sound(M(), sound); }

// The stream is stored before preparing because preparation already reads the file header and the
// first chunk through Read.
int32_t PrepMovie(MovieStream stream, int32_t x, int32_t y, uint32_t track) {
  jex::Instance().callbacks.stream = stream;
  return jex_movie_prepare(M(), x, y, track);
}

int32_t StepMovie(void) { return jex_movie_step(M()); }
int32_t HoldMovie(void) { return jex_movie_hold(M()); }
void StopMovie(void) { jex_movie_stop(M()); }
void CloseMovie(void) { jex_movie_close(M()); }

int32_t PlayMovie(MovieStream stream, int32_t x, int32_t y, uint32_t track) {
  jex::Instance().callbacks.stream = stream;
  return jex_movie_play(M(), x, y, track);
}

// Leaves the engine prepared when the movie ends without a failure, so the caller still has to
// call StopMovie or CloseMovie.
int32_t PlayMovieNoStop(MovieStream stream, int32_t x, int32_t y, uint32_t track) {
  jex::Instance().callbacks.stream = stream;
  return jex_movie_play_no_stop(M(), x, y, track);
}

void GetMovieStats(uint32_t *played, uint32_t *dropped) { jex_movie_stats(M(), played, dropped); }
int32_t GetMovieSoundLead(int32_t *lead_us) { return jex_movie_sound_lead(M(), lead_us); }
int32_t ReadFrameClock(void) { return jex_movie_read_clock(M()); }

}  // extern "C"

// The browser host's engine side, compiled with the engine for the
// WebAssembly system interface. It gives the engine its devices and
// callbacks and exports a small C interface to the page's script:
//
// - the movie is file descriptor 3, served by the page's fd_read and
//   fd_seek; a bundled player file is searched like the player searches
//   itself;
// - surfaces live in linear memory; a shown frame is turned into RGBA for
//   the canvas after its StepMovie call, once its colours are installed;
// - the sound ring lives here and every write is handed to the page, which
//   mirrors it into its audio worklet; the play cursor comes from the page;
// - the clock never blocks: its wait moves the engine's time on instead of
//   sleeping, and the page calls StepMovie only once jw_due_us says that
//   nothing in it has to wait. A movie that would make the engine wait all
//   the same (a damaged one, say) is paced wrongly for a frame, but the page
//   never stalls.
#include <jex/movie.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine_state.h"
#include "frame_clock.h"
#include "movie_locator.h"

#define JW_EXPORT(name) extern "C" __attribute__((export_name(#name)))
#define JW_IMPORT(name) __attribute__((import_module("jex"), import_name(#name)))

// The page's side.
extern "C" {
JW_IMPORT(now_us) uint32_t js_now_us(void);
JW_IMPORT(sound_create)
int32_t js_sound_create(uint32_t rate, uint32_t channels, uint32_t bits, uint32_t bytes);
JW_IMPORT(sound_write) void js_sound_write(uint32_t offset, const uint8_t *data, uint32_t bytes);
JW_IMPORT(sound_play) void js_sound_play(uint32_t position);
// Stops the sound and returns the position being heard.
JW_IMPORT(sound_stop) uint32_t js_sound_stop(void);
JW_IMPORT(sound_position) uint32_t js_sound_position(void);
JW_IMPORT(sound_release) void js_sound_release(void);
}

struct MovieSurface {
  uint32_t width, height, bits;
  uint8_t *pixels;
};

struct MovieSoundBuffer {
  uint8_t *ring;
  uint32_t bytes;
  uint32_t byte_rate;
};

namespace {

constexpr int kMovieFd = 3;
// Largest surface (the engine makes none larger) and largest RGBA picture.
constexpr uint64_t kMaxSurfaceBytes = uint64_t{64} << 20;
constexpr uint64_t kMaxCanvasBytes = uint64_t{256} << 20;
constexpr int32_t kNoLead = INT32_MIN;
// Waits in one StepMovie call after which the sound is given up until the
// call ends. A frame of a sound movie normally makes none (the page steps
// only when nothing has to wait), a few at most.
constexpr uint32_t kMaxWaitsPerStep = 2000;

struct Host {
  uint32_t skew = 0;  // engine time ahead of the page's clock, microseconds
  int64_t movie_offset = 0;
  uint32_t mode_flags = 0;
  uint32_t track = 0;
  // The last frame handed to the show-frame callback.
  MovieSurface *shown = nullptr;
  uint32_t row_width = 0, buffer_rows = 0;
  bool frame_shown = false;
  // How far the sound being heard was past the start of the shown frame's
  // own sound, in microseconds (negative: behind); kNoLead without sound.
  int32_t sound_lead_us = 0;
  // The next step was kept back for the sound after its time had come.
  bool waited_for_sound = false;
  uint32_t waits_in_step = 0;
  bool gave_up = false;       // the sound is off until the step ends
  uint8_t palette[768] = {};  // the host's copy, 6-bit values
  uint8_t *rgba = nullptr;
  uint32_t rgba_width = 0, rgba_rows = 0, rgba_capacity = 0;
  // Sound device.
  MovieSoundBuffer *sound = nullptr;
  bool playing = false;
  bool silent = false;
  uint32_t stopped_at = 0;
};

Host g_host;

// v / 4 rounded towards minus infinity, as an arithmetic shift by 2 gives.
int32_t QuarterDown(int32_t v) { return v >= 0 ? v >> 2 : ~(~v >> 2); }

// ---- Clock -------------------------------------------------------------------

void StopSound();

uint32_t Now(void *) { return js_now_us() + g_host.skew; }

// A movie that makes the engine wait for the sound over and over within one
// step (thousands of synchronisation records in a frame, say) would keep
// the page busy: past a bound the sound is stopped until the step ends, and
// the engine stops waiting for it.
void Wait(void *, uint32_t at_most_us) {
  g_host.skew += at_most_us != 0 ? at_most_us : 1;
  if (++g_host.waits_in_step > kMaxWaitsPerStep && !g_host.gave_up) {
    StopSound();
    g_host.gave_up = true;
  }
}
const MovieClock kClock = {nullptr, &Now, &Wait};

void *Alloc(uint32_t size) { return std::malloc(size); }
void Free(void *block) { std::free(block); }

// ---- Stream ------------------------------------------------------------------

int32_t Read(MovieStream stream, void *dest, uint32_t count) {
  auto *at = static_cast<uint8_t *>(dest);
  while (count > 0) {
    const ssize_t got = read(static_cast<int>(stream), at, count);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;
    at += got;
    count -= static_cast<uint32_t>(got);
  }
  return 1;
}

// ---- Display -----------------------------------------------------------------

int32_t CreateSurface(void *, uint32_t width, uint32_t height, uint32_t bits,
                      MovieSurface **surface) {
  const uint64_t bytes = uint64_t{width} * height * (bits / 8);
  if (bytes == 0 || bytes > kMaxSurfaceBytes) return 1;
  auto *s = static_cast<MovieSurface *>(std::malloc(sizeof(MovieSurface)));
  if (s == nullptr) return 1;
  s->pixels = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(bytes), 1));
  if (s->pixels == nullptr) {
    std::free(s);
    return 1;
  }
  s->width = width;
  s->height = height;
  s->bits = bits;
  *surface = s;
  return 0;
}

int32_t LockSurface(void *, MovieSurface *surface, uint8_t **pixels) {
  *pixels = surface->pixels;
  return 0;
}

void UnlockSurface(void *, MovieSurface *) {}

void ReleaseSurface(void *, MovieSurface *surface) {
  if (surface == g_host.shown) g_host.shown = nullptr;
  std::free(surface->pixels);
  std::free(surface);
}

const MovieDisplay kDisplay = {nullptr, &CreateSurface, &LockSurface, &UnlockSurface,
                               &ReleaseSurface};

// The sound of a frame begins where the engine queued the audio frame that
// the frame's synchronisation has just passed (the slot before the read
// index).
int32_t SoundLead() {
  const jex::AudioState &a = jex::g_engine.audio;
  if (a.buffer == nullptr || !g_host.playing || a.ring_size == 0 || a.byte_rate == 0 ||
      a.history_read == a.history_write) {
    return kNoLead;
  }
  const uint32_t ring = a.ring_size;
  const uint32_t slot = a.history[a.history_read == 0 ? 59 : a.history_read - 1] % ring;
  uint32_t heard = js_sound_position();
  if (heard >= ring) heard = 0;
  int64_t bytes = static_cast<int64_t>(heard) - slot;
  if (bytes > ring / 2) bytes -= ring;
  if (bytes < -static_cast<int64_t>(ring / 2)) bytes += ring;
  return static_cast<int32_t>(bytes * 1000000 / a.byte_rate);
}

int32_t ShowFrame(MovieSurface *surface, uint32_t row_width, uint32_t buffer_rows, uint32_t,
                  uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  g_host.shown = surface;
  g_host.row_width = row_width;
  g_host.buffer_rows = buffer_rows;
  g_host.frame_shown = true;
  g_host.sound_lead_us = SoundLead();
  return 0;
}

void Palette(const uint8_t *table, uint32_t start, uint32_t count) {
  if (start > 256) start = 256;
  if (count > 256 - start) count = 256 - start;
  std::memcpy(g_host.palette + 3 * start, table + 3 * start, 3 * count);
}

// 6-bit palette values and 5-bit colour fields widened to 8 bits.
uint8_t Widen6(uint8_t v) {
  v &= 63;
  return static_cast<uint8_t>((v << 2) | (v >> 4));
}
uint8_t Widen5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }

// The shown surface as RGBA at its own size. False when there is none.
bool ConvertShown() {
  const MovieSurface *s = g_host.shown;
  if (s == nullptr || g_host.row_width == 0) return false;
  const bool high = s->bits == 16;
  const uint32_t width = high ? g_host.row_width / 2 : g_host.row_width;
  const uint32_t rows = g_host.buffer_rows;
  if (width != s->width || rows > s->height) return false;
  const uint64_t bytes = uint64_t{width} * rows * 4;
  if (bytes > kMaxCanvasBytes) return false;
  if (bytes > g_host.rgba_capacity) {
    std::free(g_host.rgba);
    g_host.rgba = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(bytes)));
    g_host.rgba_capacity = g_host.rgba != nullptr ? static_cast<uint32_t>(bytes) : 0;
    if (g_host.rgba == nullptr) return false;
  }
  g_host.rgba_width = width;
  g_host.rgba_rows = rows;
  uint8_t *out = g_host.rgba;
  const uint8_t *in = s->pixels;
  const size_t n = static_cast<size_t>(width) * rows;
  if (high) {
    for (size_t i = 0; i < n; ++i, out += 4) {
      const uint32_t c = in[2 * i] | (in[2 * i + 1] << 8);
      out[0] = Widen5((c >> 10) & 31);
      out[1] = Widen5((c >> 5) & 31);
      out[2] = Widen5(c & 31);
      out[3] = 255;
    }
  } else {
    uint8_t lut[256][4];
    for (int i = 0; i < 256; ++i) {
      lut[i][0] = Widen6(g_host.palette[3 * i]);
      lut[i][1] = Widen6(g_host.palette[3 * i + 1]);
      lut[i][2] = Widen6(g_host.palette[3 * i + 2]);
      lut[i][3] = 255;
    }
    for (size_t i = 0; i < n; ++i, out += 4) std::memcpy(out, lut[in[i]], 4);
  }
  return true;
}

// ---- Sound ---------------------------------------------------------------------
//
// One buffer at a time (the engine releases the old one before it makes a
// new one). While the host is silent (seeking, stepping), play does not
// start the sound and the buffer reports itself stopped, so every frame's
// synchronisation moves on as if the sound had run out; once sound is
// allowed again, the next frame starts it at that frame's own sound.

int32_t SoundCreate(void *, const MovieWaveFormat *format, uint32_t bytes,
                    MovieSoundBuffer **buffer) {
  if (g_host.sound != nullptr || format->block_align == 0 || format->avg_bytes_per_sec == 0) {
    return 1;
  }
  auto *b = static_cast<MovieSoundBuffer *>(std::malloc(sizeof(MovieSoundBuffer)));
  if (b == nullptr) return 1;
  b->ring = static_cast<uint8_t *>(std::calloc(bytes, 1));
  if (b->ring == nullptr || js_sound_create(format->samples_per_sec, format->channels,
                                            format->bits_per_sample, bytes) != 0) {
    std::free(b->ring);
    std::free(b);
    return 1;
  }
  b->bytes = bytes;
  b->byte_rate = format->avg_bytes_per_sec;
  g_host.sound = b;
  g_host.playing = false;
  g_host.stopped_at = 0;
  *buffer = b;
  return 0;
}

int32_t SoundBytes(void *, MovieSoundBuffer *buffer, uint32_t *bytes) {
  *bytes = buffer->bytes;
  return 0;
}

int32_t SoundLock(void *, MovieSoundBuffer *buffer, uint32_t offset, uint32_t bytes, void **part1,
                  uint32_t *bytes1, void **part2, uint32_t *bytes2) {
  if (offset >= buffer->bytes || bytes > buffer->bytes) return 1;
  const uint32_t first = buffer->bytes - offset < bytes ? buffer->bytes - offset : bytes;
  *part1 = buffer->ring + offset;
  *bytes1 = first;
  *part2 = bytes > first ? buffer->ring : nullptr;
  *bytes2 = bytes - first;
  return 0;
}

int32_t SoundUnlock(void *, MovieSoundBuffer *buffer, void *part1, uint32_t bytes1, void *part2,
                    uint32_t bytes2) {
  const auto hand_over = [buffer](void *part, uint32_t bytes) {
    if (part == nullptr || bytes == 0) return;
    const auto *p = static_cast<const uint8_t *>(part);
    const uint32_t offset = static_cast<uint32_t>(p - buffer->ring);
    if (offset >= buffer->bytes || bytes > buffer->bytes - offset) return;
    js_sound_write(offset, p, bytes);
  };
  hand_over(part1, bytes1);
  hand_over(part2, bytes2);
  return 0;
}

int32_t SoundPlay(void *, MovieSoundBuffer *, uint32_t) {
  if (g_host.silent || g_host.gave_up || g_host.playing) return 0;
  g_host.playing = true;
  js_sound_play(g_host.stopped_at);
  return 0;
}

void StopSound() {
  if (!g_host.playing) return;
  g_host.stopped_at = js_sound_stop();
  g_host.playing = false;
}

int32_t SoundStop(void *, MovieSoundBuffer *) {
  StopSound();
  return 0;
}

int32_t SoundStatus(void *, MovieSoundBuffer *, uint32_t *status) {
  *status = g_host.playing ? MOVIE_SOUND_PLAYING : 0;
  return 0;
}

int32_t SoundPosition(void *, MovieSoundBuffer *buffer, uint32_t *cursor) {
  const uint32_t at = g_host.playing ? js_sound_position() : g_host.stopped_at;
  *cursor = at < buffer->bytes ? at : 0;
  return 0;
}

int32_t SoundSetPosition(void *, MovieSoundBuffer *buffer, uint32_t cursor) {
  if (cursor >= buffer->bytes) return 1;
  const bool was_playing = g_host.playing;
  StopSound();
  g_host.stopped_at = cursor;
  if (was_playing) SoundPlay(nullptr, buffer, 1);
  return 0;
}

// The page has its own volume and mute; the engine's are not used.
int32_t SoundLevel(void *, MovieSoundBuffer *, int32_t) { return 0; }

void SoundRelease(void *, MovieSoundBuffer *buffer) {
  StopSound();
  js_sound_release();
  std::free(buffer->ring);
  std::free(buffer);
  if (g_host.sound == buffer) g_host.sound = nullptr;
}

const MovieSound kSound = {nullptr,        &SoundCreate,      &SoundBytes, &SoundLock,
                           &SoundUnlock,   &SoundPlay,        &SoundStop,  &SoundStatus,
                           &SoundPosition, &SoundSetPosition, &SoundLevel, &SoundLevel,
                           &SoundRelease};

// ---- Opening -------------------------------------------------------------------

constexpr char kSignature[] = "Quorvanta JEX File";

// Where the movie starts in the file: 0 for a movie file, after the
// player for a bundled player file; -1 when there is none, -2 when the file
// cannot be read.
int64_t FindMovie() {
  char head[sizeof kSignature - 1] = {};
  if (lseek(kMovieFd, 0, SEEK_SET) != 0) return -2;
  const ssize_t got = read(kMovieFd, head, sizeof head);
  if (got == static_cast<ssize_t>(sizeof head) && std::memcmp(head, kSignature, sizeof head) == 0) {
    return 0;
  }
  if (lseek(kMovieFd, 0, SEEK_SET) != 0) return -2;
  return jex::player::LocateMovie(kMovieFd);
}

int32_t Prep() {
  std::memset(g_host.palette, 0, sizeof g_host.palette);
  g_host.shown = nullptr;
  g_host.frame_shown = false;
  if (lseek(kMovieFd, g_host.movie_offset, SEEK_SET) != g_host.movie_offset) return MOVIE_IO_ERROR;
  return PrepMovie(static_cast<MovieStream>(kMovieFd), 0, 0, g_host.track);
}

int32_t ScanMovie(uint32_t *frames, uint32_t *period_us, uint32_t *tracks);

}  // namespace

// ---- Exports -------------------------------------------------------------------

// Opens the movie the page serves as descriptor 3 and prepares it. Returns
// an engine result code.
JW_EXPORT(jw_open) int32_t jw_open(uint32_t mode_flags, uint32_t track) {
  CloseMovie();
  g_host.mode_flags = mode_flags;
  g_host.track = track;
  SetMovieMemory(&Alloc, &Free);
  SetMovieReader(&Read);
  SetMovieDisplay(&kDisplay);
  SetMovieSound(&kSound);
  SetMovieClock(&kClock);
  SetMovieShowFrame(&ShowFrame);
  SetMoviePalette(&Palette);
  SetMovieModeFlags(mode_flags);
  // A true-colour screen larger than any movie: 8-bit and 16-bit movies
  // alike, colours installed once before each frame.
  SetMovieScreen(1u << 30, 1u << 30, 0, 0, nullptr, 0, 0, nullptr, 1);
  SetMovieShowChangedFrame(&ShowFrame);  // frames under a change map too
  const int64_t offset = FindMovie();
  if (offset == -2) return MOVIE_IO_ERROR;
  if (offset < 0) return MOVIE_INVALID_FILE;
  g_host.movie_offset = offset;
  return Prep();
}

// The sound track the next preparation selects.
JW_EXPORT(jw_set_track) void jw_set_track(uint32_t track) { g_host.track = track; }

// Back to the first frame: stop (the sound buffer goes) unless the movie
// just ended and loops, then prepare again.
JW_EXPORT(jw_rewind) int32_t jw_rewind(uint32_t keep_running) {
  if (keep_running == 0) StopMovie();
  return Prep();
}

// One StepMovie call. present: turn a shown frame into RGBA. rebase: make
// the frame due now, so that nothing waits and nothing is dropped (paused
// stepping and seeking). Returns the engine's result.
//
// A frame whose step waited for the sound (jw_due_us kept it back after its
// time on the frame clock) is treated as the engine treats a frame that
// waited for the sound inside its synchronisation: the time spent waiting
// does not make it late, and the frame clock is set afterwards as after
// such a wait.
JW_EXPORT(jw_step) int32_t jw_step(uint32_t present, uint32_t rebase) {
  const jex::ClockState &c = jex::g_engine.clock;
  const bool waited = g_host.waited_for_sound;
  g_host.waited_for_sound = false;
  if ((rebase != 0 || waited) && c.running) {
    jex::SetFrameClock(
        static_cast<int32_t>(0u - static_cast<uint32_t>(QuarterDown(c.negative_period))));
  }
  g_host.frame_shown = false;
  g_host.waits_in_step = 0;
  g_host.gave_up = false;
  const int32_t result = StepMovie();
  g_host.gave_up = false;
  if (result == MOVIE_OK && waited && c.running && g_host.playing) {
    jex::SetFrameClock(static_cast<int32_t>(static_cast<uint32_t>(c.negative_period) +
                                            static_cast<uint32_t>(QuarterDown(c.negative_period))));
  }
  // A page's timers may fire late: when the sound has got more than half a
  // frame ahead of the picture just shown, the next frames come that much
  // sooner (and one is dropped if they are late by more than that).
  const int32_t period = static_cast<int32_t>(0u - static_cast<uint32_t>(c.negative_period));
  const int32_t lead = g_host.sound_lead_us;
  if (result == MOVIE_OK && g_host.frame_shown && rebase == 0 && c.running && period > 0 &&
      lead != kNoLead && lead > period / 2) {
    jex::SetFrameClock(static_cast<int32_t>(static_cast<uint32_t>(jex::FrameClock()) +
                                            static_cast<uint32_t>(lead)));
  }
  if (present != 0 && g_host.frame_shown) ConvertShown();
  return result;
}

// For the shown frame: how far the sound being heard was ahead of the
// frame's own sound (negative: behind), in microseconds; INT32_MIN when no
// sound was playing.
JW_EXPORT(jw_sound_lead_us) int32_t jw_sound_lead_us(void) { return g_host.sound_lead_us; }

// Whether the last jw_step showed a frame.
JW_EXPORT(jw_frame_shown) uint32_t jw_frame_shown(void) { return g_host.frame_shown ? 1 : 0; }
// Turns the picture last shown into RGBA again (after a seek, say).
JW_EXPORT(jw_present) uint32_t jw_present(void) { return ConvertShown() ? 1 : 0; }
JW_EXPORT(jw_rgba) const uint8_t *jw_rgba(void) { return g_host.rgba; }
JW_EXPORT(jw_rgba_width) uint32_t jw_rgba_width(void) { return g_host.rgba_width; }
JW_EXPORT(jw_rgba_rows) uint32_t jw_rgba_rows(void) { return g_host.rgba_rows; }

// Microseconds until StepMovie can run without waiting: for the frame's
// time on the frame clock, and for the sound to reach this frame's part.
JW_EXPORT(jw_due_us) uint32_t jw_due_us(void) {
  const jex::Engine &e = jex::g_engine;
  if (!e.driver.prepared) return 0;
  uint32_t due = 0;
  if (e.clock.running && e.clock.negative_period != 0) {
    const int32_t quarter = QuarterDown(e.clock.negative_period);
    const int32_t late = static_cast<int32_t>(static_cast<uint32_t>(jex::FrameClock()) +
                                              static_cast<uint32_t>(quarter));
    if (late < 0) due = static_cast<uint32_t>(-static_cast<int64_t>(late));
  }
  const jex::AudioState &a = e.audio;
  if (a.buffer != nullptr && g_host.playing && a.ring_size != 0 && a.byte_rate != 0) {
    const uint32_t ring = a.ring_size;
    uint32_t play = js_sound_position();
    if (play >= ring) play = 0;
    const uint32_t slot = a.history[a.history_read] % ring;
    const uint32_t target = (slot + ring - a.last_length % ring) % ring;
    const uint32_t write = a.write_pos;
    const bool ahead =
        play <= write ? (play <= target && target < write) : (target >= play || target < write);
    if (ahead) {
      const uint64_t bytes = (uint64_t{target} + ring - play) % ring + 1;
      const uint64_t us = bytes * 1000000 / a.byte_rate + 1;
      if (us > due) {
        due = us > 1000000 ? 1000000 : static_cast<uint32_t>(us);
        g_host.waited_for_sound = true;
      }
    }
  }
  return due;
}

// Silent: the sound is stopped and does not start again until allowed.
JW_EXPORT(jw_set_silent) void jw_set_silent(uint32_t silent) {
  g_host.silent = silent != 0;
  if (g_host.silent) StopSound();
}

// The page's sound went away or came back (the audio context started): the
// next frame starts the sound again at its own part.
JW_EXPORT(jw_sound_restart) void jw_sound_restart(void) { StopSound(); }

JW_EXPORT(jw_hold) void jw_hold(void) { HoldMovie(); }
JW_EXPORT(jw_stop) void jw_stop(void) { StopMovie(); }
JW_EXPORT(jw_close) void jw_close(void) { CloseMovie(); }

JW_EXPORT(jw_frames_played) uint32_t jw_frames_played(void) {
  uint32_t played = 0;
  GetMovieStats(&played, nullptr);
  return played;
}

JW_EXPORT(jw_frames_dropped) uint32_t jw_frames_dropped(void) {
  uint32_t dropped = 0;
  GetMovieStats(nullptr, &dropped);
  return dropped;
}

JW_EXPORT(jw_period_us) uint32_t jw_period_us(void) {
  return 0u - static_cast<uint32_t>(jex::g_engine.clock.negative_period);
}

JW_EXPORT(jw_high_colour) uint32_t jw_high_colour(void) {
  return jex::g_engine.video.high_colour ? 1 : 0;
}

JW_EXPORT(jw_error_text) const char *jw_error_text(int32_t code) { return MovieErrorText(code); }

// Counts the show-frame records of the movie, finds its first timer record
// and the sound tracks that carry sound (a mask of track numbers) without
// decoding anything: *frames, *period_us and *tracks. Returns 0, or
// an engine result code when the walk meets damage before the end.
JW_EXPORT(jw_scan) int32_t jw_scan(uint32_t *frames, uint32_t *period_us, uint32_t *tracks) {
  *frames = 0;
  *period_us = 0;
  *tracks = 0;
  // The engine reads on from where it is: the walk leaves the descriptor
  // where it found it.
  const off_t resume = lseek(kMovieFd, 0, SEEK_CUR);
  const int32_t result = resume < 0 ? MOVIE_IO_ERROR : ScanMovie(frames, period_us, tracks);
  if (resume >= 0 && lseek(kMovieFd, resume, SEEK_SET) != resume) return MOVIE_IO_ERROR;
  return result;
}

namespace {

int32_t ScanMovie(uint32_t *frames, uint32_t *period_us, uint32_t *tracks) {
  static uint8_t chunk[65536 + 4];
  if (lseek(kMovieFd, g_host.movie_offset + 26, SEEK_SET) != g_host.movie_offset + 26) {
    return MOVIE_IO_ERROR;
  }
  if (Read(kMovieFd, chunk, 4) == 0) return MOVIE_IO_ERROR;
  for (;;) {
    const uint32_t length = chunk[0] | (chunk[1] << 8);
    if (Read(kMovieFd, chunk, length + 4) == 0) return MOVIE_IO_ERROR;
    uint32_t at = 0;
    bool chunk_ended = false;
    while (at + 4 <= length) {
      const uint32_t size = chunk[at] | (chunk[at + 1] << 8);
      const uint8_t opcode = chunk[at + 2];
      const uint32_t payload = at + 4;
      if (size > length - payload) return MOVIE_INVALID_FILE;
      if (opcode == 0) return MOVIE_OK;
      if (opcode == 1) {
        chunk_ended = true;
        break;
      }
      if (opcode == 7) ++*frames;
      if (opcode == 8 && size >= 4) *tracks |= chunk[payload + 2] | (chunk[payload + 3] << 8);
      if (opcode == 2 && size >= 6 && *period_us == 0) {
        const uint32_t tick = chunk[payload] | (chunk[payload + 1] << 8) |
                              (chunk[payload + 2] << 16) | (uint32_t{chunk[payload + 3]} << 24);
        const uint32_t ticks = chunk[payload + 4] | (chunk[payload + 5] << 8);
        *period_us = tick * ticks + ticks / 2;
      }
      at = payload + size;
    }
    if (!chunk_ended) return MOVIE_INVALID_FILE;
    // The next chunk's header was read with this one.
    std::memmove(chunk, chunk + length, 4);
  }
}

}  // namespace

JW_EXPORT(jw_malloc) void *jw_malloc(uint32_t size) { return std::malloc(size); }
JW_EXPORT(jw_free) void jw_free(void *block) { std::free(block); }

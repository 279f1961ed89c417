/*
 * Playback engine for JEX movies.
 *
 * Two ways to drive it, with the same behaviour:
 *
 * - The functions named in the manner of PrepMovie and StepMovie play on one
 *   default engine, set up with the setters below. A host installs its
 *   callbacks and devices, calls PrepMovie once per pass over a movie and
 *   then StepMovie until it returns non-zero; each StepMovie call decodes
 *   the records up to the next shown frame and waits for that frame's time.
 *   No call on the default engine may run while another one is in progress.
 * - The jex_movie_ functions at the end do the same on an engine instance
 *   of the host's own, made by jex_movie_create with one table of callbacks
 *   that all receive the host's user pointer. Separate instances may be used
 *   from different threads at once; one instance is used from one thread at
 *   a time. They share nothing with each other or with the default engine.
 *
 * A host that wants decoded pictures and sound without real-time pacing
 * uses the pull decoder of <jex/decoder.h> instead.
 *
 * Results are signed 32-bit codes (MOVIE_* below); MovieErrorText gives the
 * text of each. Nothing in the engine throws, prints or shows a message.
 *
 * Every movie is treated as untrusted: whatever its bytes, playback ends
 * with one of the codes below, never with a read or write outside a buffer,
 * an unbounded allocation or a wait without end. A damaged or hostile movie
 * ends playback with one of these:
 *
 *   MOVIE_INVALID_FILE      the file header is rejected or shorter than a
 *                           header; a record runs past its chunk, or a chunk
 *                           ends without an end record; a record is too
 *                           short for its fields; a palette record names
 *                           entries past 255, is shorter than its masks,
 *                           or holds a ramp of a single row or column; a
 *                           show-frame record sends entries past 255 to an
 *                           8-bit picture; a video data record has no map
 *                           in scope, is of an unknown version, or holds
 *                           block data its decoder refuses (motion from
 *                           outside the buffer, runs past the rectangle,
 *                           data that ends early, a block encoding the
 *                           decoder does not know).
 *   MOVIE_IO_ERROR          a chunk cannot be read: the file ends inside
 *                           it, the read callback fails, or the read buffer
 *                           cannot grow to the chunk's size.
 *   MOVIE_TIMER_ERROR       a timer record asks for a frame period over
 *                           10 seconds.
 *   MOVIE_SOUND_ERROR       with a sound device only: a sound record asks
 *                           for a rate of 0, a buffer over 8 MiB or under
 *                           4 bytes, or a buffer the device refuses.
 *   MOVIE_VIDEO_ERROR       a video buffer record asks for an empty picture,
 *                           buffers over 64 MiB, or buffers the display
 *                           refuses.
 *   MOVIE_SCREEN_TOO_SMALL  the video buffers do not fit the screen at the
 *                           position given to PrepMovie, or are high colour
 *                           for a palette screen.
 *   MOVIE_VIDEO_MODE_ERROR  after EnableMovieModes only: a video mode record
 *                           asks for a mode other than the current one.
 *   MOVIE_SURFACE_LOST      a video data record comes before any video
 *                           buffer record (or the display fails to lock the
 *                           buffers).
 *
 * Anything the engine does not know is skipped: records with opcodes above
 * 17, and video mode records unless EnableMovieModes was called. Host
 * callbacks and devices add their own outcomes: a non-zero code of the idle
 * or opcode callback ends playback with that code.
 */
#ifndef JEX_MOVIE_H
#define JEX_MOVIE_H

#include <jex/platform.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(JEX_STATIC)
#define JEX_API
#elif defined(_WIN32)
#if defined(JEX_BUILDING_LIBRARY)
#define JEX_API __declspec(dllexport)
#else
#define JEX_API __declspec(dllimport)
#endif
#else
#define JEX_API __attribute__((visibility("default")))
#endif

/* Result codes. Positive values come from host callbacks and pass through. */
enum {
  MOVIE_OK = 0,                /* success, or a frame was shown */
  MOVIE_END = -1,              /* the end-of-stream record was reached */
  MOVIE_IO_ERROR = -2,         /* reading a chunk or its buffer failed */
  MOVIE_TIMER_ERROR = -3,      /* the frame period is over 10 seconds */
  MOVIE_SOUND_ERROR = -4,      /* the sound buffer could not be made */
  MOVIE_VIDEO_ERROR = -5,      /* the video buffers could not be made */
  MOVIE_SCREEN_TOO_SMALL = -6, /* the video buffers do not fit the screen */
  MOVIE_VIDEO_MODE_ERROR = -7, /* a video mode could not be set */
  MOVIE_INVALID_FILE = -8,     /* the file is not a movie or is damaged */
  MOVIE_COLOR_MODE_ERROR = -9, /* never produced by this engine */
  MOVIE_NOT_PREPARED = -10,    /* StepMovie without a successful PrepMovie */
  MOVIE_NO_DISPLAY = -11,      /* PrepMovie without a display */
  MOVIE_SURFACE_LOST = -12     /* the video buffers could not be locked */
};

/* A value the host's read callback uses to find its stream (a descriptor,
 * an index, or a pointer). The engine never interprets it. */
typedef uintptr_t MovieStream;

/* Memory for the read buffer and frame readers. */
typedef void *(*MovieAllocFn)(uint32_t size);
typedef void (*MovieFreeFn)(void *block);
/* Reads exactly count bytes into dest; returns non-zero when all were read. */
typedef int32_t (*MovieReadFn)(MovieStream stream, void *dest, uint32_t count);
/* Asked between frames by PlayMovie: 0 go on, -1 hold, anything else stop
 * with that code. */
typedef int32_t (*MovieIdleFn)(void);
/* Shows the update rectangle of a finished frame. The surface is unlocked;
 * rows are row_width bytes apart. x and width are in bytes, y and height in
 * buffer rows, screen_x in bytes (a multiple of 4), screen_y in lines. The
 * result is ignored. */
typedef int32_t (*MovieShowFrameFn)(MovieSurface *surface, uint32_t row_width, uint32_t buffer_rows,
                                    uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                    uint32_t screen_x, uint32_t screen_y);
/* Installs entries start to start + count - 1 of a 768-byte table of 6-bit
 * red, green, blue values. count may be 0; a range with a non-zero count
 * never reaches past entry 255. */
typedef void (*MoviePaletteFn)(const uint8_t *table, uint32_t start, uint32_t count);
/* Makes bank number bank visible in bank window window. */
typedef void (*BankSelectFn)(uint32_t window, uint32_t bank);
/* Receives a record the frame reader does not handle itself: opcode and
 * version from its header, its payload and the payload's length. 0 goes on;
 * any other value ends ReadMovieFrame with that value. */
typedef int32_t (*MovieOpcodeFn)(uint32_t opcode, uint32_t version, const uint8_t *payload,
                                 uint32_t length);

/* ---- Set-up: call before PrepMovie -------------------------------------- */

/* Memory callbacks for the read buffer and frame readers; either may be
 * null (without an allocator the engine only uses a buffer given with
 * SetMovieBuffer). */
JEX_API void SetMovieMemory(MovieAllocFn alloc, MovieFreeFn release);
JEX_API void SetMovieReader(MovieReadFn read);
/* Makes the given block the read buffer; it stays the caller's and is never
 * freed by the engine. A null block changes nothing. */
JEX_API void SetMovieBuffer(void *block, uint32_t size);
/* The display on which the video buffers are made. PrepMovie needs one. */
JEX_API void SetMovieDisplay(const MovieDisplay *display);
/* The sound device; null plays without sound (the movie is still paced). */
JEX_API void SetMovieSound(const MovieSound *sound);
/* The time source; null restores the engine's own monotonic clock. While
 * the frame clock runs, the switch keeps its reading: the current deadline
 * lies as far ahead on the new clock as it did on the old one. */
JEX_API void SetMovieClock(const MovieClock *clock);
/* Null restores the engine's defaults (which do nothing). */
JEX_API void SetMovieShowFrame(MovieShowFrameFn show);
/* Frames shown while an opcode 14 change map is in scope are not presented
 * (the default, null). A host that wants them installs a callback here: it
 * receives such frames with the same arguments the show-frame callback gets
 * for the others. The frames are never dropped for lateness. */
JEX_API void SetMovieShowChangedFrame(MovieShowFrameFn show);
JEX_API void SetMoviePalette(MoviePaletteFn palette);
JEX_API void SetMovieIdle(MovieIdleFn idle);
/* Turns on the handling of video mode records, with current mode 0. */
JEX_API void EnableMovieModes(void);
/* Describes the screen: its size in pixels and lines, the pitch of screen
 * memory, the bank window number, screen memory (null when the host gives
 * none), the bank window size and granularity, the bank-select routine
 * (null for linear memory) and whether the screen is high colour. Turns the
 * handling of video mode records off. */
JEX_API void SetMovieScreen(uint32_t width, uint32_t height, uint32_t pitch, uint32_t bank_window,
                            uint8_t *memory, uint32_t window_size, uint32_t granularity,
                            BankSelectFn bank_select, uint32_t high_colour);
/* Mode flags: 1 or 2 in bits 0-1 select half-height pictures; bit 2 doubles
 * the screen pitch given afterwards to SetMovieScreen. */
JEX_API void SetMovieModeFlags(uint32_t flags);
/* Volume in hundredths of a decibel (-10000 to 0) and pan (-10000 to
 * 10000) of every sound buffer, applied at once to the current one. */
JEX_API void SetMovieVolume(int32_t volume);
JEX_API void SetMoviePan(int32_t pan);
/* Makes sound the sound device, as SetMovieSound, and moves the current
 * sound buffer to it: a buffer of the same format and size is made there,
 * receives the old one's contents and play cursor, volume and pan, and
 * stays stopped; the next sync record starts it at its picture's sound. The
 * old buffer is released. Null releases the buffer and plays on silently.
 * Returns MOVIE_OK, or MOVIE_SOUND_ERROR when the new buffer cannot be made
 * or filled (the movie then plays on silently). */
JEX_API int32_t SwitchMovieSound(const MovieSound *sound);

/* ---- Playback ------------------------------------------------------------ */

/* Checks the file header and reads the first chunk. The stream must be at
 * the first byte of the file header. x and y place the picture on the
 * screen (negative centres it); track selects the sound track (modulo 32).
 * Returns MOVIE_OK, MOVIE_NO_DISPLAY, MOVIE_INVALID_FILE or MOVIE_IO_ERROR.
 * A movie still prepared (after MOVIE_END) keeps its clock, sound and video,
 * so a host can rewind its stream and call PrepMovie again to loop. */
JEX_API int32_t PrepMovie(MovieStream stream, int32_t x, int32_t y, uint32_t track);
/* Plays up to and including the next shown frame. Returns MOVIE_OK after a
 * frame, MOVIE_END at the end of the stream, MOVIE_NOT_PREPARED, or one of
 * the failure codes listed at the top after it has stopped the engine (its
 * clock stopped, its sound buffer released; the video buffers stay until
 * CloseMovie). */
JEX_API int32_t StepMovie(void);
/* Pauses: stops the sound once and waits for the next frame deadline.
 * Returns MOVIE_OK. The next StepMovie resumes. */
JEX_API int32_t HoldMovie(void);
/* Waits for the current frame deadline, stops the clock and releases the
 * sound buffer. Does nothing when no movie is prepared. */
JEX_API void StopMovie(void);
/* StopMovie, then releases the read buffer and the video buffers. */
JEX_API void CloseMovie(void);
/* Plays a whole movie, asking the idle callback between frames. Returns
 * MOVIE_OK when the movie ran to its end, else the code that ended it. */
JEX_API int32_t PlayMovie(MovieStream stream, int32_t x, int32_t y, uint32_t track);
/* As PlayMovie but leaves the movie prepared at its end; end it with
 * StopMovie. */
JEX_API int32_t PlayMovieNoStop(MovieStream stream, int32_t x, int32_t y, uint32_t track);
/* Frames met and frames dropped for lateness since PrepMovie. */
JEX_API void GetMovieStats(uint32_t *played, uint32_t *dropped);
/* How far the sound plays ahead of (positive) or behind (negative) the
 * picture last synchronised with it, in microseconds: the play cursor
 * against the start of that picture's sound. Returns 1 and stores the value
 * while the sound plays, else 0 without storing anything. */
JEX_API int32_t GetMovieSoundLead(int32_t *lead_us);
/* The constant text of a result code. */
JEX_API const char *MovieErrorText(int32_t code);
/* The name of an opcode the engine knows ("OP_SHOW_FRAME"), or null. */
JEX_API const char *jex_opcode_name(int32_t opcode);
/* The step that a byte of compressed sound adds to its channel's
 * predictor, as the engine decodes it (for tools that write such sound). */
JEX_API int16_t jex_sound_step(uint8_t code);
/* Microseconds since the current frame's deadline (negative while it lies
 * ahead), or 0 when the frame clock is stopped. */
JEX_API int32_t ReadFrameClock(void);

/* ---- Frame reader --------------------------------------------------------- */

/* Reads an 8-bit movie one decoded frame at a time, without timing, sound or
 * presentation, beside a playing movie. Needs a display and an allocator. */
typedef struct MovieReader MovieReader;

/* Reads the file header and the first chunk. Returns null when there is no
 * display or allocator, memory runs out, or the header is rejected. */
JEX_API MovieReader *OpenMovieReader(MovieReadFn read, MovieStream stream, MovieOpcodeFn opcode);
/* Decodes up to the next show-frame record and hands out the reader's
 * current video buffer (unlocked, valid until the next call on this reader),
 * its row width and its rows. Returns MOVIE_OK, MOVIE_END, MOVIE_IO_ERROR,
 * MOVIE_VIDEO_ERROR (also for interleaved or high-colour buffers, which a
 * reader does not make), MOVIE_INVALID_FILE, MOVIE_SURFACE_LOST, a non-zero
 * value of the opcode callback, or MOVIE_NOT_PREPARED for a null reader. */
JEX_API int32_t ReadMovieFrame(MovieReader *reader, MovieSurface **surface, uint32_t *row_width,
                               uint32_t *buffer_rows);
/* Releases the reader's buffers and the reader. Null does nothing. */
JEX_API void CloseMovieReader(MovieReader *reader);

/* ---- Engine instances ----------------------------------------------------- */

/* One movie's engine: everything above, on an instance of the host's own. */
typedef struct JexMovie JexMovie;

/* The show-frame callback of an instance: MovieShowFrameFn with the host's
 * user pointer first. */
typedef int32_t (*JexShowFrameFn)(void *user, MovieSurface *surface, uint32_t row_width,
                                  uint32_t buffer_rows, uint32_t x, uint32_t y, uint32_t width,
                                  uint32_t height, uint32_t screen_x, uint32_t screen_y);

/* What an instance is given by its host. Every callback receives user; any
 * may be null, with the meaning the matching setter above gives to null.
 * The tables display, sound and clock are kept by pointer and must outlive
 * every call that may use them. */
typedef struct JexMovieHost {
  uint32_t struct_size; /* sizeof(JexMovieHost) */
  void *user;
  /* Memory for the read buffer. */
  void *(*alloc)(void *user, size_t size);
  void (*release)(void *user, void *block);
  /* Reads count bytes at the stream's position into dest: returns count
   * when all were read, fewer when the movie ends first, a negative value
   * when reading fails. The engine never seeks. */
  int32_t (*read)(void *user, void *dest, uint32_t count);
  /* As MovieIdleFn, asked between frames by jex_movie_play. */
  int32_t (*idle)(void *user);
  JexShowFrameFn show_frame;
  /* Frames shown under a change map; null: such frames are not presented. */
  JexShowFrameFn show_changed_frame;
  /* As MoviePaletteFn. */
  void (*palette)(void *user, const uint8_t *table, uint32_t start, uint32_t count);
  /* As BankSelectFn, for banked screen memory; null: linear memory. */
  void (*bank_select)(void *user, uint32_t window, uint32_t bank);
  const MovieDisplay *display; /* needed by jex_movie_prepare */
  const MovieSound *sound;     /* null: silent, still paced */
  const MovieClock *clock;     /* null: the engine's own monotonic clock */
} JexMovieHost;

/* Makes an instance with a copy of host (null: an empty table), or returns
 * null when memory runs out or host->struct_size is too small. */
JEX_API JexMovie *jex_movie_create(const JexMovieHost *host);
/* jex_movie_close, then frees the instance. Null does nothing. */
JEX_API void jex_movie_destroy(JexMovie *movie);
/* Replaces the host table. A new clock keeps the frame clock's reading, as
 * SetMovieClock; a new sound device applies from the next sound record, as
 * SetMovieSound. Returns MOVIE_OK, or MOVIE_NOT_PREPARED for a table whose
 * struct_size is too small (nothing changes). */
JEX_API int32_t jex_movie_set_host(JexMovie *movie, const JexMovieHost *host);
/* As SetMovieBuffer, SetMovieScreen (the bank-select routine is the host
 * table's), SetMovieModeFlags, EnableMovieModes, SetMovieVolume,
 * SetMoviePan and SwitchMovieSound (which also puts sound in the host
 * table). */
JEX_API void jex_movie_set_buffer(JexMovie *movie, void *block, uint32_t size);
JEX_API void jex_movie_set_screen(JexMovie *movie, uint32_t width, uint32_t height, uint32_t pitch,
                                  uint32_t bank_window, uint8_t *memory, uint32_t window_size,
                                  uint32_t granularity, uint32_t high_colour);
JEX_API void jex_movie_set_mode_flags(JexMovie *movie, uint32_t flags);
JEX_API void jex_movie_enable_modes(JexMovie *movie);
JEX_API void jex_movie_set_volume(JexMovie *movie, int32_t volume);
JEX_API void jex_movie_set_pan(JexMovie *movie, int32_t pan);
JEX_API int32_t jex_movie_switch_sound(JexMovie *movie, const MovieSound *sound);
/* As PrepMovie, StepMovie, HoldMovie, StopMovie, CloseMovie, PlayMovie and
 * PlayMovieNoStop; the stream is the host's read callback. */
JEX_API int32_t jex_movie_prepare(JexMovie *movie, int32_t x, int32_t y, uint32_t track);
JEX_API int32_t jex_movie_step(JexMovie *movie);
JEX_API int32_t jex_movie_hold(JexMovie *movie);
JEX_API void jex_movie_stop(JexMovie *movie);
JEX_API void jex_movie_close(JexMovie *movie);
JEX_API int32_t jex_movie_play(JexMovie *movie, int32_t x, int32_t y, uint32_t track);
JEX_API int32_t jex_movie_play_no_stop(JexMovie *movie, int32_t x, int32_t y, uint32_t track);
/* As GetMovieStats, GetMovieSoundLead and ReadFrameClock. */
JEX_API void jex_movie_stats(const JexMovie *movie, uint32_t *played, uint32_t *dropped);
JEX_API int32_t jex_movie_sound_lead(const JexMovie *movie, int32_t *lead_us);
JEX_API int32_t jex_movie_read_clock(const JexMovie *movie);

#ifdef __cplusplus
}
#endif

#endif /* JEX_MOVIE_H */

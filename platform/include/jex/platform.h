/*
 * The engine's view of the machine: a display that makes off-screen surfaces,
 * a sound device that makes looping streaming buffers, and a microsecond clock.
 *
 * A host fills these tables with its own functions (or takes them from one of
 * the back ends under platform/) and installs them with SetMovieDisplay,
 * SetMovieSound and SetMovieClock. The engine keeps the pointer it is given, so
 * a table must outlive every engine call that may use it.
 *
 * Every function that returns int32_t returns 0 on success and a non-zero code
 * of the back end on failure. The engine only tests for success.
 */
#ifndef JEX_PLATFORM_H
#define JEX_PLATFORM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A surface of pixels; its layout is the back end's business. */
typedef struct MovieSurface MovieSurface;

/*
 * Off-screen surfaces in system memory. A surface of width w and depth d bits
 * has rows of exactly w * d / 8 bytes with no gap between rows. 16-bit pixels
 * are little-endian words with red in bits 14-10, green in 9-5, blue in 4-0.
 */
typedef struct MovieDisplay {
  void *context;
  /* Creates a surface; on success stores it in *surface. bits_per_pixel is 8
   * (palette indices) or 16. */
  int32_t (*create_surface)(void *context, uint32_t width, uint32_t height, uint32_t bits_per_pixel,
                            MovieSurface **surface);
  /* Locks a surface and stores the address of its first pixel in *pixels. */
  int32_t (*lock_surface)(void *context, MovieSurface *surface, uint8_t **pixels);
  void (*unlock_surface)(void *context, MovieSurface *surface);
  /* Frees a surface. Must be harmless after the display itself was shut. */
  void (*release_surface)(void *context, MovieSurface *surface);
} MovieDisplay;

/* PCM format of a sound buffer. */
typedef struct MovieWaveFormat {
  uint16_t format_tag; /* 1: PCM */
  uint16_t channels;
  uint32_t samples_per_sec;
  uint32_t avg_bytes_per_sec;
  uint16_t block_align;
  uint16_t bits_per_sample; /* 8: unsigned samples, 16: signed little-endian */
} MovieWaveFormat;

/* Status bit reported by MovieSound.get_status. */
#define MOVIE_SOUND_PLAYING 0x1u

typedef struct MovieSoundBuffer MovieSoundBuffer;

/*
 * A streaming sound buffer used as a ring. It is created stopped with its play
 * cursor at 0; play starts it at the cursor, looping at the end of the ring.
 * Volume is in hundredths of a decibel (-10000 silent to 0 full), pan from
 * -10000 (left only) to 10000 (right only).
 */
typedef struct MovieSound {
  void *context;
  int32_t (*create_buffer)(void *context, const MovieWaveFormat *format, uint32_t bytes,
                           MovieSoundBuffer **buffer);
  /* The size the device really gave the buffer, in bytes. */
  int32_t (*get_buffer_bytes)(void *context, MovieSoundBuffer *buffer, uint32_t *bytes);
  /* Locks bytes from offset on. When the range wraps past the end of the
   * ring, the second part starts at the ring's start; otherwise *bytes2 is 0.
   * Fails when bytes exceeds the ring size or offset lies outside it. */
  int32_t (*lock)(void *context, MovieSoundBuffer *buffer, uint32_t offset, uint32_t bytes,
                  void **part1, uint32_t *bytes1, void **part2, uint32_t *bytes2);
  int32_t (*unlock)(void *context, MovieSoundBuffer *buffer, void *part1, uint32_t bytes1,
                    void *part2, uint32_t bytes2);
  int32_t (*play)(void *context, MovieSoundBuffer *buffer, uint32_t looping);
  int32_t (*stop)(void *context, MovieSoundBuffer *buffer);
  int32_t (*get_status)(void *context, MovieSoundBuffer *buffer, uint32_t *status);
  int32_t (*get_position)(void *context, MovieSoundBuffer *buffer, uint32_t *play_cursor);
  int32_t (*set_position)(void *context, MovieSoundBuffer *buffer, uint32_t play_cursor);
  int32_t (*set_volume)(void *context, MovieSoundBuffer *buffer, int32_t volume);
  int32_t (*set_pan)(void *context, MovieSoundBuffer *buffer, int32_t pan);
  void (*release_buffer)(void *context, MovieSoundBuffer *buffer);
} MovieSound;

/*
 * The time source. now_us counts microseconds and wraps modulo 2^32; only
 * differences are used. wait lets a polling loop rest: it returns after at
 * most at_most_us microseconds (earlier is allowed), so a loop that polls
 * the clock or a sound position does not keep a core busy.
 */
typedef struct MovieClock {
  void *context;
  uint32_t (*now_us)(void *context);
  void (*wait)(void *context, uint32_t at_most_us);
} MovieClock;

#ifdef __cplusplus
}
#endif

#endif /* JEX_PLATFORM_H */

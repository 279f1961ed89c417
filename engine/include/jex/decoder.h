/*
 * Pull decoder for JEX movies.
 *
 * A decoder hands out every frame a movie shows, in order, with its time
 * and the movie's sound, without waiting, without dropping a frame and
 * without any device: the host paces, draws and mixes. Typical use:
 *
 *   JexDecoder *d;
 *   if (jex_decoder_open(&input, NULL, &d) == MOVIE_OK) {
 *     JexFrame frame;
 *     frame.struct_size = sizeof frame;
 *     while (jex_decoder_next_frame(d, &frame) == MOVIE_OK) {
 *       jex_frame_convert(&frame, JEX_PIXEL_RGBA8888, rgba, 4 * width);
 *       n = jex_decoder_read_audio(d, pcm, sizeof pcm);
 *       ...
 *     }
 *     jex_decoder_close(d);
 *   }
 *
 * Results are the engine's codes (MOVIE_* of <jex/movie.h>): MOVIE_OK,
 * MOVIE_END (-1) at the end of the movie, MOVIE_IO_ERROR (-2) when reading
 * fails, the file is cut short or memory runs out, MOVIE_INVALID_FILE (-8)
 * for a damaged movie, and so on. jex_decoder_error tells more.
 *
 * Threads: separate decoders may be used from different threads at once;
 * one decoder is used from one thread at a time. The library keeps no
 * state of its own outside the objects it hands out (the functions of
 * <jex/movie.h> without a handle use one default engine, which no decoder
 * touches).
 */
#ifndef JEX_DECODER_H
#define JEX_DECODER_H

#include <jex/movie.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct JexDecoder JexDecoder;

/* Where the movie's bytes come from: the whole movie in memory, or a read
 * routine (with an optional seek). The first byte is the movie's file
 * header; data, or the read routine's stream, is used until the decoder is
 * closed. Without seek the decoder cannot go back to earlier frames nor
 * count the frames before decoding them. */
typedef struct JexInput {
  const void *data; /* the whole movie in memory (size bytes); null to use read and seek */
  size_t size;
  void *user;
  int64_t (*read)(void *user, void *dest, size_t count); /* bytes read, 0 at the end, < 0 error */
  int32_t (*seek)(void *user, uint64_t offset);          /* 0 on success; may be null */
} JexInput;

enum { JEX_DECODE_NO_SOUND = 1, JEX_DECODE_SKIP_CHANGED_FRAMES = 2 };

typedef struct JexDecoderConfig {
  uint32_t struct_size; /* sizeof(JexDecoderConfig) */
  uint32_t track;       /* sound track, 0 to 15 */
  uint32_t mode_flags;  /* as for playback: 1 or 2 decodes half-height movies */
  uint32_t flags;
  uint32_t checkpoint_bytes; /* memory for seek checkpoints; 0 = the default */
  void *alloc_user;
  void *(*alloc)(void *user, size_t size); /* null: malloc */
  void (*release)(void *user, void *ptr);
} JexDecoderConfig;
/* Fills config with the defaults: track 0, mode flags 0, no flags, the
 * default checkpoint memory (64 MiB), malloc and free. */
JEX_API void jex_decoder_config_init(JexDecoderConfig *config);

typedef struct JexMovieInfo {
  uint32_t struct_size;
  uint32_t width, height;   /* the picture as shown, in pixels (half-height movies doubled) */
  uint32_t bits_per_pixel;  /* 8 or 16 */
  uint32_t frame_period_us; /* from the timer record; 0 when the movie has none */
  uint32_t frame_count;     /* frames that next_frame will return */
  uint64_t duration_us;
  uint32_t track_mask;                             /* tracks that hold sound */
  uint32_t sample_rate, channels, bits_per_sample; /* of the decoded sound; 0 without sound */
} JexMovieInfo;

enum { JEX_FRAME_PALETTE_CHANGED = 1, JEX_FRAME_CHANGE_MAP = 2 };

typedef struct JexFrame {
  uint32_t struct_size;
  uint32_t index; /* from 0 */
  uint32_t flags;
  int64_t pts_us;        /* when a real-time player shows it */
  uint64_t audio_sample; /* the sample frame of the decoded sound at which it is shown */
  uint32_t width, height, bits_per_pixel, stride;
  const uint8_t *pixels;  /* native: palette indices or 16-bit words; valid until the next call */
  const uint8_t *palette; /* 256 entries of RGBA8888 for 8-bit frames */
  uint32_t dirty_x, dirty_y, dirty_w, dirty_h;
  /* Added fields (present when struct_size covers them): */
  uint32_t display_height; /* rows jex_frame_convert writes: height, doubled for half-height */
  uint32_t palette_start;  /* the entries the frame's record installs (8-bit frames) */
  uint32_t palette_count;
  const uint8_t *movie_palette; /* 768 bytes: the palette as the movie gives it, 6-bit values */
} JexFrame;

enum { JEX_PIXEL_RGBA8888, JEX_PIXEL_BGRA8888, JEX_PIXEL_RGB565, JEX_PIXEL_RGB24 };

typedef struct JexError {
  int32_t code;        /* the result code */
  int64_t file_offset; /* of the failing record or chunk; -1 when none */
  int32_t opcode;      /* of the failing record; -1 when none */
  char text[128];      /* what went wrong, more precisely than the code's text */
} JexError;

/* Opens a decoder on input (copied; the memory or stream it names must
 * stay valid). config may be null for the defaults. Reads the file header
 * and, when the input can seek or is in memory, walks the movie's records
 * once without decoding them to fill JexMovieInfo. On success stores the
 * decoder in *decoder and returns MOVIE_OK; otherwise *decoder is null and
 * the result is MOVIE_INVALID_FILE (not a movie), MOVIE_IO_ERROR (reading
 * failed or memory ran out) or MOVIE_NOT_PREPARED (a null or too small
 * argument). */
JEX_API int32_t jex_decoder_open(const JexInput *input, const JexDecoderConfig *config,
                                 JexDecoder **decoder);
/* The movie's description. Without a seekable input frame_count and
 * duration_us are 0. The first picture's size and depth are given; a
 * movie may change them later (each frame carries its own). */
JEX_API int32_t jex_decoder_info(const JexDecoder *decoder, JexMovieInfo *info);
/* Decodes up to the next frame the movie shows: 0 frame, -1 end, < -1
 * error (the decoder then stays at the end; seek to go on). Frames shown
 * under a change map are returned too, flagged JEX_FRAME_CHANGE_MAP, unless
 * the decoder was opened with JEX_DECODE_SKIP_CHANGED_FRAMES. A frame
 * before the movie's first picture has no pixels (width and height 0). */
JEX_API int32_t jex_decoder_next_frame(JexDecoder *decoder,
                                       JexFrame *frame); /* 0 frame, -1 end, < -1 error */
/* Writes the frame's whole picture to dest in pixel_format, rows
 * dest_stride bytes apart, doubling lines for half-height movies
 * (display_height rows). Returns MOVIE_OK, or MOVIE_NOT_PREPARED for a
 * frame without pixels, an unknown format or a stride too small. */
JEX_API int32_t jex_frame_convert(const JexFrame *frame, int32_t pixel_format, void *dest,
                                  size_t dest_stride);
/* Copies up to max_bytes (whole sample frames) of decoded sound, in the
 * format of JexMovieInfo, as far as the frames returned so far have
 * delivered it; returns the bytes copied. Sound not read is kept, up to
 * 32 MiB; beyond that the oldest is dropped. */
JEX_API size_t jex_decoder_read_audio(JexDecoder *decoder, void *dest, size_t max_bytes);
/* Makes frame_index (from 0) the next frame next_frame returns. Going back
 * restores the nearest checkpoint and decodes forward; the sound continues
 * from that frame's sample. Returns MOVIE_OK, MOVIE_END when the movie has
 * fewer frames (the decoder is then at its end), MOVIE_IO_ERROR when the
 * input cannot seek, or the error that decoding met on the way. */
JEX_API int32_t jex_decoder_seek(JexDecoder *decoder, uint32_t frame_index);
/* The detail of the last failure (code 0 and an empty text when none). */
JEX_API int32_t jex_decoder_error(const JexDecoder *decoder, JexError *error);
JEX_API void jex_decoder_close(JexDecoder *decoder);

/* The detail of the last failure of an engine instance of <jex/movie.h>:
 * offsets count from the movie's first byte. Returns the failure's code. */
JEX_API int32_t jex_movie_error(const JexMovie *movie, JexError *error);

#ifdef __cplusplus
}
#endif

#endif /* JEX_DECODER_H */

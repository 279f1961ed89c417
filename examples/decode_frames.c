/* Decodes a movie with the pull decoder of <jex/decoder.h>, in plain C:
 * every frame the movie shows, converted to RGBA, and its sound written to
 * a WAV file.   decode_frames MOVIE OUT.wav
 * It prints the frame count, the picture size and a checksum of all RGBA
 * frames (FNV-1a), which two_movies prints too. The host paces nothing: it
 * would show frame k at frame.pts_us, or when its mixer reaches
 * frame.audio_sample. Exit status: 0 when the movie was decoded to its end,
 * 1 when the decoder refused it, 2 on a wrong command line or a file that
 * cannot be read or written. */
#include <jex/decoder.h>
#include <stdio.h>
#include <stdlib.h>

/* The decoder reads through these: here from a file, in a game from its
 * archive. Read returns the bytes read, 0 at the end, negative on failure. */
static int64_t Read(void *user, void *dest, size_t count) {
  const size_t n = fread(dest, 1, count, (FILE *)user);
  return n == 0 && ferror((FILE *)user) ? -1 : (int64_t)n;
}
static int32_t Seek(void *user, uint64_t offset) {
  return fseek((FILE *)user, (long)offset, SEEK_SET) == 0 ? 0 : -1;
}

static uint32_t Fnv1a(uint32_t hash, const uint8_t *bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

/* A WAV header for data_bytes of PCM in the decoder's sound format. */
static void PutLe(uint8_t *at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = (uint8_t)(value >> (8 * i));
}
static int WriteWavHeader(FILE *wav, const JexMovieInfo *info, uint32_t data_bytes) {
  const uint32_t align = info->channels * info->bits_per_sample / 8;
  uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0,   0,   'W', 'A', 'V', 'E', 'f', 'm', 't',
                   ' ', 16,  0,   0,   0, 1, 0,   0,   0,   0,   0,   0,   0,   0,   0,
                   0,   0,   0,   0,   0, 0, 'd', 'a', 't', 'a', 0,   0,   0,   0};
  PutLe(h + 4, 36 + data_bytes, 4);
  PutLe(h + 22, info->channels, 2);
  PutLe(h + 24, info->sample_rate, 4);
  PutLe(h + 28, info->sample_rate * align, 4);
  PutLe(h + 32, align, 2);
  PutLe(h + 34, info->bits_per_sample, 2);
  PutLe(h + 40, data_bytes, 4);
  return fseek(wav, 0, SEEK_SET) == 0 && fwrite(h, 1, sizeof h, wav) == sizeof h;
}

/* Moves the sound decoded so far to the WAV file; returns 0 on a write error. */
static int DrainSound(JexDecoder *decoder, FILE *wav, uint32_t *data_bytes) {
  static uint8_t pcm[16384];
  size_t n;
  while ((n = jex_decoder_read_audio(decoder, pcm, sizeof pcm)) > 0) {
    if (fwrite(pcm, 1, n, wav) != n) return 0;
    *data_bytes += (uint32_t)n;
  }
  return 1;
}

int main(int argc, char **argv) {
  if (argc != 3) return fprintf(stderr, "usage: decode_frames MOVIE OUT.wav\n"), 2;
  FILE *movie = fopen(argv[1], "rb");
  if (movie == NULL) return fprintf(stderr, "decode_frames: cannot open %s\n", argv[1]), 2;

  /* No data pointer: the decoder reads and seeks through the callbacks.
   * Null for the configuration: track 0, malloc, the default seek memory. */
  JexInput input = {NULL, 0, movie, Read, Seek};
  JexDecoder *decoder = NULL;
  int32_t result = jex_decoder_open(&input, NULL, &decoder);
  if (result != MOVIE_OK) return fprintf(stderr, "decode_frames: %s\n", MovieErrorText(result)), 1;
  JexMovieInfo info = {.struct_size = sizeof info};
  jex_decoder_info(decoder, &info);
  FILE *wav = fopen(argv[2], "wb");
  if (wav == NULL) return fprintf(stderr, "decode_frames: cannot write %s\n", argv[2]), 2;
  uint32_t data_bytes = 0;
  int written = WriteWavHeader(wav, &info, 0);

  uint8_t *rgba = NULL;
  size_t rgba_size = 0;
  uint32_t frames = 0, checksum = 2166136261u;
  JexFrame frame = {.struct_size = sizeof frame};
  while (written && (result = jex_decoder_next_frame(decoder, &frame)) == MOVIE_OK) {
    ++frames;
    /* Frames before the first picture have no pixels. Each frame carries its
     * size: display_height is height doubled for half-height movies. */
    if (frame.pixels != NULL) {
      const size_t stride = 4 * (size_t)frame.width, size = stride * frame.display_height;
      if (size > rgba_size) {
        free(rgba);
        rgba_size = size;
        rgba = malloc(size);
        if (rgba == NULL) return fprintf(stderr, "decode_frames: out of memory\n"), 2;
      }
      jex_frame_convert(&frame, JEX_PIXEL_RGBA8888, rgba, stride); /* ... upload it here */
      checksum = Fnv1a(checksum, rgba, size);
    }
    written = DrainSound(decoder, wav, &data_bytes);
  }
  /* The sound of the last frame may still be waiting. */
  if (written) written = DrainSound(decoder, wav, &data_bytes);
  if (written) written = WriteWavHeader(wav, &info, data_bytes);
  written = fclose(wav) == 0 && written;

  JexError error = {0};
  jex_decoder_error(decoder, &error);
  jex_decoder_close(decoder);
  free(rgba);
  fclose(movie);
  printf("%u frames of %ux%u, checksum %08x, %u bytes of sound (%u Hz, %u channels, %u bits)\n",
         (unsigned)frames, (unsigned)info.width, (unsigned)info.height, (unsigned)checksum,
         (unsigned)data_bytes, (unsigned)info.sample_rate, (unsigned)info.channels,
         (unsigned)info.bits_per_sample);
  if (!written) return fprintf(stderr, "decode_frames: cannot write %s\n", argv[2]), 2;
  if (result < MOVIE_END) {
    fprintf(stderr, "decode_frames: %s (%s)\n", MovieErrorText(result), error.text);
    return 1;
  }
  return 0;
}

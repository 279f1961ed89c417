/* Two movies decoded at the same time, each by its own decoder on its own
 * thread, in plain C.   two_movies MOVIE_A MOVIE_B
 * Decoders share nothing: separate decoders may be used from different
 * threads at once; one decoder is used from one thread at a time. Each
 * thread converts every frame to RGBA and prints, as decode_frames does,
 * the frame count and a checksum (FNV-1a) of all RGBA frames, which must
 * equal what one movie decoded alone gives. Exit status: 0 when both
 * movies were decoded to their end, 1 otherwise. */
#include <jex/decoder.h>
#include <stdio.h>
#include <stdlib.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

typedef struct Job {
  const char *path;
  int32_t result;
  uint32_t frames, checksum;
} Job;

static int64_t Read(void *user, void *dest, size_t count) {
  const size_t n = fread(dest, 1, count, (FILE *)user);
  return n == 0 && ferror((FILE *)user) ? -1 : (int64_t)n;
}
static int32_t Seek(void *user, uint64_t offset) {
  return fseek((FILE *)user, (long)offset, SEEK_SET) == 0 ? 0 : -1;
}

/* One thread's work: a whole movie, with nothing shared but its Job. */
static void Decode(Job *job) {
  job->result = MOVIE_IO_ERROR;
  job->frames = 0;
  job->checksum = 2166136261u;
  FILE *file = fopen(job->path, "rb");
  if (file == NULL) return;
  JexInput input = {NULL, 0, file, Read, Seek};
  JexDecoder *decoder = NULL;
  job->result = jex_decoder_open(&input, NULL, &decoder);
  uint8_t *rgba = NULL;
  size_t rgba_size = 0;
  JexFrame frame = {.struct_size = sizeof frame};
  while (job->result == MOVIE_OK &&
         (job->result = jex_decoder_next_frame(decoder, &frame)) == MOVIE_OK) {
    ++job->frames;
    if (frame.pixels == NULL) continue; /* before the first picture */
    const size_t stride = 4 * (size_t)frame.width, size = stride * frame.display_height;
    if (size > rgba_size) {
      free(rgba);
      rgba_size = size;
      if ((rgba = malloc(size)) == NULL) {
        job->result = MOVIE_IO_ERROR;
        break;
      }
    }
    jex_frame_convert(&frame, JEX_PIXEL_RGBA8888, rgba, stride);
    for (size_t i = 0; i < size; ++i) job->checksum = (job->checksum ^ rgba[i]) * 16777619u;
  }
  free(rgba);
  jex_decoder_close(decoder);
  fclose(file);
}

#ifdef _WIN32
static DWORD WINAPI Run(LPVOID job) { return Decode(job), 0; }
#else
static void *Run(void *job) { return Decode(job), NULL; }
#endif

int main(int argc, char **argv) {
  if (argc != 3) return fprintf(stderr, "usage: two_movies MOVIE_A MOVIE_B\n"), 1;
  Job jobs[2] = {{argv[1], 0, 0, 0}, {argv[2], 0, 0, 0}};
  /* The first movie on a thread of its own, the second on this one. */
#ifdef _WIN32
  HANDLE thread = CreateThread(NULL, 0, Run, &jobs[0], 0, NULL);
  if (thread == NULL) return fprintf(stderr, "two_movies: cannot start a thread\n"), 1;
  Decode(&jobs[1]);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
#else
  pthread_t thread;
  if (pthread_create(&thread, NULL, Run, &jobs[0]) != 0) {
    return fprintf(stderr, "two_movies: cannot start a thread\n"), 1;
  }
  Decode(&jobs[1]);
  pthread_join(thread, NULL);
#endif
  int status = 0;
  for (int i = 0; i < 2; ++i) {
    printf("%s: %u frames, checksum %08x: %s\n", jobs[i].path, (unsigned)jobs[i].frames,
           (unsigned)jobs[i].checksum, MovieErrorText(jobs[i].result));
    if (jobs[i].result != MOVIE_END) status = 1;
  }
  return status;
}

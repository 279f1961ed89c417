// Fuzz target: plays arbitrary bytes as a movie on the in-memory back end.
// Built with libFuzzer when JEX_BUILD_FUZZ is on (clang); otherwise the same
// file builds a replayer that plays the files named on its command line.
#include <jex/movie.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_replay.h"
#include "memory/memory_clock.h"
#include "memory/memory_display.h"
#include "memory/memory_sound.h"

namespace {

struct Input {
  const uint8_t *data;
  size_t size;
  size_t pos;
};

int32_t ReadInput(MovieStream stream, void *dest, uint32_t count) {
  auto *input = reinterpret_cast<Input *>(stream);
  if (input->size - input->pos < count) return 0;
  std::memcpy(dest, input->data + input->pos, count);
  input->pos += count;
  return 1;
}

void *Alloc(uint32_t size) { return std::malloc(size); }
void Free(void *block) { std::free(block); }

int32_t IgnoreRecord(uint32_t, uint32_t, const uint8_t *, uint32_t) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  jex::memory::VirtualClock clock;
  jex::memory::MemoryDisplay display;
  jex::memory::MemorySound sound(clock);
  // Copy into an exact-size block so a read one byte past the end shows.
  std::vector<uint8_t> copy(data, data + size);
  Input input{copy.data(), copy.size(), 0};
  SetMovieMemory(&Alloc, &Free);
  SetMovieReader(&ReadInput);
  SetMovieClock(clock.table());
  SetMovieDisplay(display.table());
  SetMovieSound(sound.table());
  SetMovieScreen(640, 480, 640, 0, nullptr, 0, 0, nullptr, 0);
  int32_t result = PrepMovie(reinterpret_cast<MovieStream>(&input), 0, 0, 0);
  for (int frames = 0; result == MOVIE_OK && frames < 10000; ++frames) result = StepMovie();
  CloseMovie();

  // The same bytes through a frame reader.
  input.pos = 0;
  MovieReader *reader =
      OpenMovieReader(&ReadInput, reinterpret_cast<MovieStream>(&input), &IgnoreRecord);
  MovieSurface *surface = nullptr;
  uint32_t row_width = 0, rows = 0;
  result = MOVIE_OK;
  for (int frames = 0; reader != nullptr && result == MOVIE_OK && frames < 10000; ++frames) {
    result = ReadMovieFrame(reader, &surface, &row_width, &rows);
  }
  CloseMovieReader(reader);
  SetMovieSound(nullptr);
  return 0;
}

#ifndef JEX_LIBFUZZER
int main(int argc, char **argv) { return jex::fuzz::ReplayFiles(argc, argv); }
#endif

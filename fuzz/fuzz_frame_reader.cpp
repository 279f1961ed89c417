// Fuzz harness for the frame reader: reads arbitrary bytes one decoded frame
// at a time. The last input byte chooses the caller, the rest is the movie:
//   bit 0  the opcode callback ends the read at an opcode 19 record
//   bit 1  a second reader reads the same bytes, call for call beside the
//          first
//   bits 2-3  mode flags 0, 1, 2 or 4 (the reader ignores them)
#include <jex/movie.h>

#include <cstdint>

#include "fuzz_input.h"
#include "fuzz_replay.h"
#include "memory/memory_display.h"

namespace {

constexpr int kMaxFrames = 20000;
bool g_stop_at_19 = false;

int32_t Opcode(uint32_t opcode, uint32_t, const uint8_t *payload, uint32_t length) {
  // Touch every byte handed over: it must lie inside the chunk.
  uint32_t sum = 0;
  for (uint32_t i = 0; i < length; ++i) sum += payload[i];
  if (opcode > 255) __builtin_trap();
  if (g_stop_at_19 && opcode == 19) return 19 + static_cast<int32_t>(sum & 1);
  return 0;
}

// A frame handed out lies inside the reader's surface.
void CheckFrame(int32_t result, MovieSurface *surface, uint32_t row_width, uint32_t rows) {
  if (result != MOVIE_OK) return;
  if (surface == nullptr) return;  // a frame before any buffers
  const auto *s = jex::memory::AsMemorySurface(surface);
  if (uint64_t{row_width} * rows > s->pixels.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t config = data[size - 1];
  static const uint32_t kModeFlags[4] = {0, 1, 2, 4};
  g_stop_at_19 = (config & 1) != 0;
  const bool two = (config & 2) != 0;

  jex::fuzz::ExactInput first(data, size - 1), second(data, size - 1);
  jex::memory::MemoryDisplay display;
  jex::fuzz::ResetEngine();
  SetMovieMemory(&jex::fuzz::Alloc, &jex::fuzz::Free);
  SetMovieDisplay(display.table());
  SetMovieModeFlags(kModeFlags[(config >> 2) & 3]);

  MovieReader *a = OpenMovieReader(&jex::fuzz::ExactInput::Read, first.handle(), &Opcode);
  MovieReader *b =
      two ? OpenMovieReader(&jex::fuzz::ExactInput::Read, second.handle(), &Opcode) : nullptr;
  int32_t ra = a != nullptr ? MOVIE_OK : MOVIE_END;
  int32_t rb = b != nullptr ? MOVIE_OK : MOVIE_END;
  for (int frames = 0; (ra == MOVIE_OK || rb == MOVIE_OK) && frames < kMaxFrames; ++frames) {
    MovieSurface *surface = nullptr;
    uint32_t row_width = 0, rows = 0;
    if (ra == MOVIE_OK) {
      ra = ReadMovieFrame(a, &surface, &row_width, &rows);
      CheckFrame(ra, surface, row_width, rows);
    }
    if (rb == MOVIE_OK) {
      rb = ReadMovieFrame(b, &surface, &row_width, &rows);
      CheckFrame(rb, surface, row_width, rows);
    }
  }
  // Two readers of the same bytes end alike.
  if (b != nullptr && ra != rb) __builtin_trap();
  CloseMovieReader(a);
  CloseMovieReader(b);
  jex::fuzz::ResetEngine();
  if (display.live_surfaces() != 0) __builtin_trap();
  return 0;
}

#ifndef JEX_LIBFUZZER
int main(int argc, char **argv) { return jex::fuzz::ReplayFiles(argc, argv); }
#endif

#include "movie_check.h"

#include <cstdlib>
#include <cstring>

#include "engine_state.h"
#include "memory/memory_clock.h"
#include "memory/memory_display.h"
#include "memory/memory_sound.h"
#include "record.h"

namespace jex::check {
namespace {

// Where the movie's bytes come from, counted so that a failure can be placed
// in the file.
class Input {
 public:
  virtual ~Input() = default;
  virtual bool Rewind() = 0;
  // Reads exactly count bytes, or fails.
  virtual bool Read(void *dest, uint32_t count) = 0;

  // Movie offset at which the latest read started.
  uint64_t last_read_start = 0;
  uint64_t position = 0;
};

class FileInput final : public Input {
 public:
  explicit FileInput(std::FILE *file) : file_(file), start_(std::ftell(file)) {}
  bool Rewind() override {
    position = last_read_start = 0;
    return start_ >= 0 && std::fseek(file_, start_, SEEK_SET) == 0;
  }
  bool Read(void *dest, uint32_t count) override {
    last_read_start = position;
    const size_t got = std::fread(dest, 1, count, file_);
    position += got;
    return got == count;
  }

 private:
  std::FILE *file_;
  long start_;
};

class BytesInput final : public Input {
 public:
  BytesInput(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool Rewind() override {
    position = last_read_start = 0;
    return true;
  }
  bool Read(void *dest, uint32_t count) override {
    last_read_start = position;
    if (count > size_ - position) {
      position = size_;
      return false;
    }
    if (count != 0) std::memcpy(dest, data_ + position, count);
    position += count;
    return true;
  }

 private:
  const uint8_t *data_;
  size_t size_;
};

void *Alloc(uint32_t size) { return std::malloc(size); }
void Free(void *block) { std::free(block); }
int32_t Read(MovieStream stream, void *dest, uint32_t count) {
  return reinterpret_cast<Input *>(stream)->Read(dest, count) ? 1 : 0;
}

// One pass over the movie on a screen of the given kind.
Verdict Play(Input &input, Screen screen, bool high_colour_screen, uint32_t mode_flags) {
  Verdict v;
  if (!input.Rewind()) {
    v.result = MOVIE_IO_ERROR;
    return v;
  }
  memory::VirtualClock clock;
  memory::MemoryDisplay display;
  memory::MemorySound sound(clock);
  SetMovieMemory(&Alloc, &Free);
  SetMovieReader(&Read);
  SetMovieDisplay(display.table());
  SetMovieClock(clock.table());
  SetMovieSound(sound.table());
  SetMovieShowFrame(nullptr);
  SetMoviePalette(nullptr);
  SetMovieIdle(nullptr);
  if (screen == Screen::kPlayer) {
    SetMovieModeFlags(0);
    SetMovieScreen(640, 480, 640, 0, nullptr, 0, 0, nullptr, 0);
  } else {
    SetMovieModeFlags(mode_flags);
    // Larger than any movie, without screen memory.
    SetMovieScreen(1u << 30, 1u << 30, 0, 0, nullptr, 0, 0, nullptr, high_colour_screen ? 1 : 0);
  }

  int32_t result = PrepMovie(reinterpret_cast<MovieStream>(&input), 0, 0, 0);
  if (result == MOVIE_OK) {
    do {
      result = StepMovie();
      sound.TakeSoundtrack();  // nothing is kept: a long movie stays small
    } while (result == MOVIE_OK);
  }
  v.result = result;
  v.high_colour = g_engine.video.high_colour;
  GetMovieStats(&v.frames, nullptr);
  const DriverState &driver = g_engine.driver;
  if (result != MOVIE_END && result != MOVIE_OK && input.last_read_start != 0) {
    if (driver.failed_offset >= 0) {
      // Chunks are read with the header of the next one, from their
      // payload on.
      v.offset = static_cast<int64_t>(input.last_read_start) + driver.failed_offset;
      v.opcode = driver.failed_opcode;
    } else {
      v.offset = static_cast<int64_t>(input.last_read_start) - 4;  // the chunk's header
    }
  }
  CloseMovie();
  SetMovieSound(nullptr);
  SetMovieDisplay(nullptr);
  SetMovieClock(nullptr);
  return v;
}

Verdict Check(Input &input, Screen screen, uint32_t mode_flags) {
  Verdict v = Play(input, screen, false, mode_flags);
  // A palettized screen refuses high-colour buffers, and that is all a
  // screen this large can refuse: such a movie is judged on a high-colour
  // screen.
  if (screen == Screen::kFitting && v.result == MOVIE_SCREEN_TOO_SMALL &&
      v.opcode == OP_INIT_VIDEO_BUFFERS) {
    v = Play(input, screen, true, mode_flags);
    v.high_colour = true;
  }
  // The player's screen refuses high-colour buffers like any that is too
  // small; which of the two it was is worth telling apart.
  if (screen == Screen::kPlayer && v.result == MOVIE_SCREEN_TOO_SMALL &&
      v.opcode == OP_INIT_VIDEO_BUFFERS) {
    v.high_colour = Play(input, Screen::kFitting, true, 0).high_colour;
  }
  return v;
}

}  // namespace

Verdict CheckMovieFile(std::FILE *file, Screen screen, uint32_t mode_flags) {
  FileInput input(file);
  return Check(input, screen, mode_flags);
}

Verdict CheckMovieBytes(const uint8_t *data, size_t size, Screen screen, uint32_t mode_flags) {
  BytesInput input(data, size);
  return Check(input, screen, mode_flags);
}

std::string Describe(const Verdict &verdict) {
  std::string line;
  if (verdict.offset >= 0) {
    line = "offset " + std::to_string(verdict.offset) + ": ";
    if (verdict.opcode >= 0) {
      const char *name = OpcodeName(static_cast<uint32_t>(verdict.opcode));
      line += name != nullptr ? name : "opcode " + std::to_string(verdict.opcode);
      line += ": ";
    } else if (verdict.result == MOVIE_INVALID_FILE) {
      line += "record runs past the end of its chunk: ";
    }
  }
  return line + MovieErrorText(verdict.result);
}

}  // namespace jex::check

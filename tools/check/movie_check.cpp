#include "movie_check.h"

#include <jex/decoder.h>

#include <cstdlib>
#include <cstring>

#include "memory/memory_clock.h"
#include "memory/memory_display.h"
#include "memory/memory_sound.h"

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

void *Alloc(void *, size_t size) { return std::malloc(size); }
void Free(void *, void *block) { std::free(block); }
int32_t Read(void *user, void *dest, uint32_t count) {
  // A short read is a file that ends early: the count is not known here,
  // and anything below count says so.
  return static_cast<Input *>(user)->Read(dest, count) ? static_cast<int32_t>(count) : 0;
}

constexpr int32_t kOpInitVideoBuffers = 5;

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
  JexMovieHost host{};
  host.struct_size = sizeof host;
  host.user = &input;
  host.alloc = &Alloc;
  host.release = &Free;
  host.read = &Read;
  host.display = display.table();
  host.sound = sound.table();
  host.clock = clock.table();
  JexMovie *movie = jex_movie_create(&host);
  if (movie == nullptr) {
    v.result = MOVIE_IO_ERROR;
    return v;
  }
  if (screen == Screen::kPlayer) {
    jex_movie_set_screen(movie, 640, 480, 640, 0, nullptr, 0, 0, 0);
  } else {
    jex_movie_set_mode_flags(movie, mode_flags);
    // Larger than any movie, without screen memory.
    jex_movie_set_screen(movie, 1u << 30, 1u << 30, 0, 0, nullptr, 0, 0,
                         high_colour_screen ? 1 : 0);
  }

  int32_t result = jex_movie_prepare(movie, 0, 0, 0);
  if (result == MOVIE_OK) {
    do {
      result = jex_movie_step(movie);
      sound.TakeSoundtrack();  // nothing is kept: a long movie stays small
    } while (result == MOVIE_OK);
  }
  v.high_colour = display.last_bits() == 16;
  v.result = result;
  jex_movie_stats(movie, &v.frames, nullptr);
  JexError error;
  jex_movie_error(movie, &error);
  // A damaged file header is the file's, not a record's: no offset.
  if (result != MOVIE_END && result != MOVIE_OK && error.file_offset > 0) {
    v.offset = error.file_offset;
    v.opcode = error.opcode;
  }
  jex_movie_destroy(movie);
  return v;
}

Verdict Check(Input &input, Screen screen, uint32_t mode_flags) {
  Verdict v = Play(input, screen, false, mode_flags);
  // A palettized screen refuses high-colour buffers, and that is all a
  // screen this large can refuse: such a movie is judged on a high-colour
  // screen.
  if (screen == Screen::kFitting && v.result == MOVIE_SCREEN_TOO_SMALL &&
      v.opcode == kOpInitVideoBuffers) {
    v = Play(input, screen, true, mode_flags);
    v.high_colour = true;
  }
  // The player's screen refuses high-colour buffers like any that is too
  // small; which of the two it was is worth telling apart.
  if (screen == Screen::kPlayer && v.result == MOVIE_SCREEN_TOO_SMALL &&
      v.opcode == kOpInitVideoBuffers) {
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
      const char *name = jex_opcode_name(verdict.opcode);
      line += name != nullptr ? name : "opcode " + std::to_string(verdict.opcode);
      line += ": ";
    } else if (verdict.result == MOVIE_INVALID_FILE) {
      line += "record runs past the end of its chunk: ";
    }
  }
  return line + MovieErrorText(verdict.result);
}

}  // namespace jex::check

// The engine's verdict on a movie: plays it through the engine on the
// in-memory back end (virtual clock, recording sound device) and reports how
// playback ended and where. Tools that judge a movie use this, so that their
// verdict is the engine's own and the two can never drift apart.
#ifndef JEX_MOVIE_CHECK_H
#define JEX_MOVIE_CHECK_H

#include <jex/movie.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace jex::check {

// The screen described to the engine.
enum class Screen {
  // A screen every movie fits: larger than any movie, palettized for 8-bit
  // movies and high colour for movies that make high-colour buffers.
  kFitting,
  // The integrated player's: 640 x 480 lines, 8-bit palette, the picture at
  // 0, 0, mode flags 0.
  kPlayer,
};

struct Verdict {
  // The engine's last result: MOVIE_END when the movie plays to its end.
  int32_t result = MOVIE_END;
  // File offset (from the movie's first byte) of the record where playback
  // ended, or of the chunk header whose chunk could not be read; -1 when
  // the failure lies in neither (the file header).
  int64_t offset = -1;
  // Opcode of that record; -1 when no whole record was involved.
  int32_t opcode = -1;
  // Frames met by show-frame records before the end.
  uint32_t frames = 0;
  // The movie made high-colour video buffers.
  bool high_colour = false;

  bool Plays() const { return result == MOVIE_END; }
};

// Judges the movie that starts at the current position of file and runs to
// its end-of-stream record. The file position afterwards is unspecified.
// mode_flags are the engine's mode flags (ignored for Screen::kPlayer).
Verdict CheckMovieFile(std::FILE *file, Screen screen, uint32_t mode_flags);

// The same for a movie held in memory.
Verdict CheckMovieBytes(const uint8_t *data, size_t size, Screen screen, uint32_t mode_flags);

// One line for people: "offset 1234: OP_VIDEO_DATA: Invalid movie file",
// or the result text alone when there is no offset.
std::string Describe(const Verdict &verdict);

}  // namespace jex::check

#endif  // JEX_MOVIE_CHECK_H

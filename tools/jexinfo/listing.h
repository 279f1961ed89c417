// jexinfo's inspection of a JEX movie: a listing of the file header, every
// chunk and record with its main fields, and totals, followed by the
// engine's verdict (the movie is played through the engine on the in-memory
// back end).
#ifndef JEX_LISTING_H
#define JEX_LISTING_H

#include <cstdint>
#include <cstdio>

namespace jex::info {

struct InspectOptions {
  bool json = false;        // one JSON document instead of the text listing
  uint32_t mode_flags = 0;  // the engine's mode flags for the verdict
};

// Exit statuses of jexinfo.
enum : int {
  kPlays = 0,     // the engine plays the movie to its end
  kDamaged = 1,   // the engine ends playback with an error
  kUnusable = 2,  // the file cannot be read, or the command line is wrong
};

// Lists the movie that starts at the current position of in to out and
// judges it. Damage is reported on err as "jexinfo: NAME: offset N: ...",
// with the engine's result text. Returns kPlays or kDamaged.
int InspectMovie(std::FILE *in, const char *name, const InspectOptions &options, std::FILE *out,
                 std::FILE *err);

}  // namespace jex::info

#endif  // JEX_LISTING_H

// What jexplay learns about a file before it plays it: whether it can be
// played at all (missing, a folder, not a movie), where its movie starts,
// and the first video set-up, from which half-height movies are told.
#ifndef JEX_JEXPLAY_PROBE_H
#define JEX_JEXPLAY_PROBE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace jex::play {

// The first video set-up of a movie: the buffers' size in blocks of 8
// pixels and the size that the video mode record before it names (0 when
// the movie has none).
struct VideoSetup {
  bool found = false;
  uint32_t width_blocks = 0, height_blocks = 0, interleave = 1;
  bool high_colour = false;
  uint32_t mode_width = 0, mode_height = 0;
};

struct Probe {
  enum Kind { kMovie, kMissing, kFolder, kUnreadable, kNotAMovie } kind = kNotAMovie;
  uint64_t offset = 0;  // of the movie's file header in the file
  VideoSetup setup;
  std::string text;  // for the user, when the file cannot be played
};

// Moves to a byte of the file, also beyond 2 GiB. False when it cannot.
bool SeekFile(std::FILE *file, uint64_t offset);

// Looks at the file: its header, or the movie appended to a player
// executable (a file that starts as an executable and holds one), and
// reads on to the first video set-up (a few chunks at most). Any other file
// is refused from its first bytes, however large it is.
Probe ProbeFile(const std::string &path);

// The movies in a folder (files that start with a movie's header), in the
// order of their names.
std::vector<std::string> MoviesInFolder(const std::string &folder);

// Whether a movie with this set-up holds pictures of half their height:
// its 8-bit buffers are at least twice as wide as tall and, with the
// height doubled, either the video mode record names that doubled size or
// the picture takes a usual proportion (between 5:4 and 16:9).
bool LooksHalfHeight(const VideoSetup &setup);

}  // namespace jex::play

#endif  // JEX_JEXPLAY_PROBE_H

// Finds the movie appended to the player's own executable.
#ifndef JEX_PLAYER_MOVIE_LOCATOR_H
#define JEX_PLAYER_MOVIE_LOCATOR_H

#include <cstdint>

namespace jex::player {

// Length of the search text: the movie signature without its 0x1A 0x00.
constexpr int kSearchTextLength = 18;
// LocateMovie's result when a read of the file failed.
constexpr int32_t kLocateReadError = -2;

// Scans the file behind fd from its current position (offset 0 when just
// opened) in blocks of 512 bytes for the signature text and returns the
// offset of its third occurrence: the first two are the player's own copies
// (this locator's and the engine's), the third starts the appended movie.
// Returns -1 when there is no third occurrence (or it lies beyond 2 GiB)
// and kLocateReadError when a read fails. Leaves fd somewhere after the
// returned offset.
int32_t LocateMovie(int fd);

}  // namespace jex::player

#endif  // JEX_PLAYER_MOVIE_LOCATOR_H

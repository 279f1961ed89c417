// Finds the movie appended to the player's own executable.
#ifndef JEX_PLAYER_MOVIE_LOCATOR_H
#define JEX_PLAYER_MOVIE_LOCATOR_H

#include <cstdint>
#include <cstdio>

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

// For tools that open any file: 0 when the file itself is a movie (it
// starts with the signature), the offset of the movie when it is a player
// with a movie appended, -1 when it is neither, kLocateReadError when
// reading fails. The file is rewound.
int64_t FindMovieInFile(std::FILE *file);

}  // namespace jex::player

#endif  // JEX_PLAYER_MOVIE_LOCATOR_H

// Pictures jexplay saves: the shown frame as a PNG file beside its movie.
#ifndef JEX_JEXPLAY_SNAPSHOT_H
#define JEX_JEXPLAY_SNAPSHOT_H

#include <cstdint>
#include <string>

namespace jex::play {

// The name of frame `number` (from 1) of the movie at movie_path, in the
// movie's folder: "NAME-frame-000042.png" for "NAME.jex".
std::string SnapshotPath(const std::string &movie_path, uint32_t number);

// Writes rows of RGBA pixels as an RGB PNG file.
// False with a reason in error.
bool WritePng(const std::string &path, const uint8_t *rgba, uint32_t width, uint32_t height,
              size_t stride, std::string &error);

}  // namespace jex::play

#endif  // JEX_JEXPLAY_SNAPSHOT_H

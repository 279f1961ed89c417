/*
 * Names the picture file for a movie frame by working on the path text alone, and writes the
 * picture by dropping the alpha byte of each RGBA pixel before the packed rows go to jexdump's PNG
 * writer.
 */
#include "snapshot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "png_output.h"

namespace jex::play {

std::string SnapshotPath(const std::string &movie_path, uint32_t number) {
  const size_t slash = movie_path.find_last_of("/\\");
  const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  std::string stem = movie_path.substr(name_at);
  const size_t dot = stem.find_last_of('.');
  // A dot in first place belongs to the name: ".jex" stays whole, while "a.b.jex" becomes "a.b".
  if (dot != std::string::npos && dot != 0) stem.resize(dot);
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "-frame-%06u.png", number);
  return movie_path.substr(0, name_at) + stem + suffix;
}

bool WritePng(const std::string &path, const uint8_t *rgba, uint32_t width, uint32_t height,
              size_t stride, std::string &error) {
  // jexdump's writer, so that the file is the one jexdump writes.
  std::vector<uint8_t> rgb(size_t{width} * height * 3);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t *src = rgba + y * stride;
    uint8_t *dst = &rgb[size_t{y} * width * 3];
    for (uint32_t x = 0; x < width; ++x) {
      dst[3 * x] = src[4 * x];
      dst[3 * x + 1] = src[4 * x + 1];
      dst[3 * x + 2] = src[4 * x + 2];
    }
  }
  // Cleared so that a stale code is not reported as this call's failure.
  errno = 0;
  if (jexdump::WritePng(path, width, height, rgb.data())) return true;
  error = errno != 0 ? std::strerror(errno) : "cannot write the file";
  return false;
}

}  // namespace jex::play

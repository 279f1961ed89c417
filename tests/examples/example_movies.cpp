// Writes the short movies the examples run on under CTest:
//   example_movies DIR
// DIR/palette.jex: 10 frames of 8-bit pictures at 20 frames per second,
// with a sound track; DIR/high_colour.jex: the same in 16-bit colour;
// DIR/damaged.jex: the palette movie cut inside its third frame.
#include <cstdio>
#include <string>

#include "movie_writer.h"
#include "solid_movie.h"

namespace {

using jex::testing::MakeSolidMovie;
using jex::testing::SolidMovie;
using jex::writer::Bytes;

bool Write(const std::string &path, const Bytes &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: example_movies DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  // 160 x 120 pixels, 8-bit mono sound at 22050 Hz.
  SolidMovie recipe;
  const Bytes palette = MakeSolidMovie(recipe);
  recipe.high_colour = true;
  const Bytes damaged(palette.begin(), palette.begin() + static_cast<long>(palette.size() / 3));
  if (!Write(dir + "/palette.jex", palette) ||
      !Write(dir + "/high_colour.jex", MakeSolidMovie(recipe)) ||
      !Write(dir + "/damaged.jex", damaged)) {
    std::fprintf(stderr, "example_movies: cannot write to %s\n", dir.c_str());
    return 1;
  }
  return 0;
}

// Writes the movies jexdump's own tests play: OUTDIR/good.jex (three
// frames, a palette change on the first) and OUTDIR/cut.jex (the same,
// ending inside its last frame chunk).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "movie_writer.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fputs("usage: jexdump_test_fixture OUTDIR\n", stderr);
    return 2;
  }
  using namespace jex::writer;
  MovieWriter w;
  w.BeginChunk(kVideoSetup);
  w.InitVideoBuffers(2, 4, 2);
  w.PaletteGradient(0, 4, 8, 32, 2, 3);
  w.EndOfChunk();
  for (int i = 0; i < 3; ++i) {
    w.BeginChunk(kFrame);
    w.SyncFrame();
    w.ShowFrame(1, 0, i == 0 ? 38 : 0);
    w.EndOfChunk();
  }
  const Bytes movie = w.FinishStream();
  const Bytes cut(movie.begin(), movie.end() - 30);
  const std::string dir = argv[1];
  for (const auto &[name, bytes] : {std::pair{"/good.jex", &movie}, std::pair{"/cut.jex", &cut}}) {
    errno = 0;
    if (!WriteFile(dir + name, *bytes)) {
      std::fprintf(stderr, "jexdump_test_fixture: cannot write %s%s: %s\n", dir.c_str(), name,
                   std::strerror(errno));
      return 1;
    }
  }
  return 0;
}

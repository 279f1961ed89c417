// Writes the movies jexdump's own tests play: OUTDIR/good.jex (three
// frames, a palette change on the first) and OUTDIR/cut.jex (the same,
// ending inside its last frame chunk).
#include <cstdio>
#include <string>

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
  return WriteFile(dir + "/good.jex", movie) && WriteFile(dir + "/cut.jex", cut) ? 0 : 1;
}

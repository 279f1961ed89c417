// jexbundle PLAYER MOVIE OUT: writes a player with the movie appended, the
// form in which the player finds and plays it.
#include <cstdio>
#include <string>

#include "bundle.h"
#include "files/file_names.h"

int main(int argc, char **argv) {
  const jex::files::Utf8Arguments utf8(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: jexbundle PLAYER MOVIE OUT\n"
                 "Writes OUT: the PLAYER executable with the JEX MOVIE appended.\n");
    return 2;
  }
  const std::string error = jex::bundle::BundleMovie(argv[1], argv[2], argv[3]);
  if (!error.empty()) {
    std::fprintf(stderr, "jexbundle: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

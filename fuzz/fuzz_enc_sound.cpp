// Fuzz target: reads arbitrary bytes as a sound file (WAV, FLAC, Ogg...)
// for the movie authoring tool, converted to the movie's rate.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz_replay.h"
#include "sound_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  try {
    jexenc::SoundReader reader(data, size, 22050, 2);
    std::vector<int16_t> piece(2 * 4096);
    // Six seconds at the movie's rate: past many pieces of the file and the
    // converter's start, bounded for inputs that declare hours.
    for (int i = 0; i < 32 && reader.Read(piece.data(), 4096) == 4096; ++i) {
    }
  } catch (const jexenc::InputError &) {
  }
  return 0;
}

#ifndef JEX_LIBFUZZER
int main(int argc, char **argv) { return jex::fuzz::ReplayFiles(argc, argv); }
#endif

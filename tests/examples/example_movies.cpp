// Writes the short movies the example host plays under CTest:
//   example_movies DIR
// DIR/palette.jex: 10 frames of 8-bit pictures at 20 frames per second,
// with a sound track; DIR/high_colour.jex: the same in 16-bit colour;
// DIR/damaged.jex: the palette movie cut inside its third frame.
#include <cstdio>
#include <string>

#include "movie_writer.h"

namespace {

using jex::writer::Bytes;
using jex::writer::MovieWriter;

constexpr uint16_t kBlocksWide = 20, kBlocksHigh = 15;  // 160 x 120 pixels
constexpr uint16_t kFrames = 10;
constexpr uint16_t kSoundBytes = 1102;  // 8-bit mono at 22050 Hz, per frame

// Every block solid (block encoding 14), its colour moving with the frame.
void Frame(MovieWriter &w, bool high_colour, uint16_t frame) {
  // A map byte per pair of blocks. 16-bit data starts with the offset of
  // the motion stream, which is empty here.
  const Bytes map(kBlocksWide / 2 * kBlocksHigh, 0xEE);
  Bytes data;
  if (high_colour) {
    jex::writer::PutU16(data, static_cast<uint16_t>(2 + 2 * kBlocksWide * kBlocksHigh));
  }
  for (uint32_t by = 0; by < kBlocksHigh; ++by) {
    for (uint32_t bx = 0; bx < kBlocksWide; ++bx) {
      const uint32_t shade = (bx + by + frame) % 32;
      if (high_colour) {
        jex::writer::PutU16(data, static_cast<uint16_t>(shade << 10 | (31 - shade) << 5 | by));
      } else {
        data.push_back(static_cast<uint8_t>(shade));
      }
    }
  }
  w.DecodingMap(map);
  w.VideoData(17, 3, 0, 0, kBlocksWide, kBlocksHigh, 1, data, frame, frame);
}

Bytes Movie(bool high_colour) {
  MovieWriter w;
  w.BeginChunk(jex::writer::kVideoSetup);
  w.InitVideoBuffers(2, kBlocksWide, kBlocksHigh, 1, high_colour ? 1 : 0);
  Bytes rgb;
  for (int i = 0; i < 32; ++i) rgb.insert(rgb.end(), {uint8_t(2 * i), uint8_t(63 - 2 * i), 20});
  w.SetPalette(0, rgb);
  w.EndOfChunk();
  w.BeginChunk(jex::writer::kSoundSetup);
  w.InitAudioBuffers(1, 0, 22050, 4 * kSoundBytes);
  w.EndOfChunk();
  for (uint16_t f = 0; f < kFrames; ++f) {
    w.BeginChunk(jex::writer::kFrame);
    if (f == 0) w.CreateTimer(50000, 1);
    Bytes sound(kSoundBytes);
    for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<uint8_t>(128 + (i % 50) - 25);
    w.AudioFrame(f, 1, kSoundBytes, sound);
    Frame(w, high_colour, f);
    w.SyncFrame();
    w.ShowFrame(1, 0, f == 0 ? 32 : 0);
    w.EndOfChunk();
  }
  return w.FinishStream();
}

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
  const Bytes palette = Movie(false);
  const Bytes damaged(palette.begin(), palette.begin() + static_cast<long>(palette.size() / 3));
  if (!Write(dir + "/palette.jex", palette) || !Write(dir + "/high_colour.jex", Movie(true)) ||
      !Write(dir + "/damaged.jex", damaged)) {
    std::fprintf(stderr, "example_movies: cannot write to %s\n", dir.c_str());
    return 1;
  }
  return 0;
}

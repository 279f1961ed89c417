// Writes the small movies the browser tests play besides the demo movie:
//
//   OUTDIR/hicolour.jex   32 x 24 pixels of 16-bit colour, 12 frames of a
//                         moving gradient in raw blocks, 15 frames a second
//   OUTDIR/damaged.jex    the same, except that its fourth frame carries a
//                         video data record of a version the engine refuses
//   OUTDIR/stalling.jex   the same pictures with 8-bit mono sound, sent in
//                         3000 tiny audio frames per picture, each followed
//                         by a synchronisation record that makes the engine
//                         wait for the sound to reach it
//   OUTDIR/untimed.jex    the same pictures without a timer record, paced by
//                         8-bit mono sound alone: one audio frame of a
//                         fifteenth of a second and a synchronisation record
//                         per picture
//
// With --large MB FILE it writes only FILE instead: a movie of about MB
// megabytes for the browser benchmarks, 160 x 120 pixels of 16-bit colour
// in raw blocks (38 400 bytes a frame) with 8-bit mono sound, 15 frames a
// second.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "movie_writer.h"

namespace {

using jex::writer::Bytes;
using jex::writer::MovieWriter;

struct Shape {
  int width_blocks = 4, height_blocks = 3;
  int frames = 12;
  int refused_frame = -1;    // whose video data record the engine refuses
  int syncs = 1;             // synchronisation records per picture
  uint16_t audio_bytes = 0;  // before each of them; 0: no sound
  bool timer = true;
};

// One 16-bit colour word per pixel (red 14-10, green 9-5, blue 4-0) of
// frame f, as raw blocks in map order (8 rows of 8 words per block), after
// the offset of the motion stream, which is empty here.
Bytes RawFrame(const Shape &shape, int f) {
  const unsigned motion_offset = 2 + unsigned(shape.width_blocks * shape.height_blocks) * 128;
  Bytes data{static_cast<uint8_t>(motion_offset & 0xFF), static_cast<uint8_t>(motion_offset >> 8)};
  for (int by = 0; by < shape.height_blocks; ++by) {
    for (int bx = 0; bx < shape.width_blocks; ++bx) {
      for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
          const int x = bx * 8 + c, y = by * 8 + r;
          const unsigned red = static_cast<unsigned>(x + f * 2) & 31;
          const unsigned green = static_cast<unsigned>(y + f) & 31;
          const unsigned blue = static_cast<unsigned>((x ^ y) + 3 * f) & 31;
          const unsigned word = (red << 10) | (green << 5) | blue;
          data.push_back(static_cast<uint8_t>(word));
          data.push_back(static_cast<uint8_t>(word >> 8));
        }
      }
    }
  }
  return data;
}

Bytes HighColourMovie(const Shape &shape) {
  MovieWriter w;
  if (shape.audio_bytes != 0) {
    w.BeginChunk(jex::writer::kSoundSetup);
    w.InitAudioBuffers(1, 0, 22050, 22050);
    w.EndOfChunk();
  }
  w.BeginChunk(jex::writer::kVideoSetup);
  w.InitVideoBuffers(2, static_cast<uint16_t>(shape.width_blocks),
                     static_cast<uint16_t>(shape.height_blocks), 1, 1);
  w.EndOfChunk();
  // Encoding 11 (raw) for every block: two blocks per map byte.
  const Bytes map(static_cast<size_t>(shape.width_blocks * shape.height_blocks / 2), 0xBB);
  const auto width = static_cast<uint16_t>(shape.width_blocks);
  const auto height = static_cast<uint16_t>(shape.height_blocks);
  for (int f = 0; f < shape.frames; ++f) {
    w.BeginChunk(jex::writer::kFrame);
    if (f == 0 && shape.timer) w.CreateTimer(8333, 8);
    w.DecodingMap(map);
    w.VideoData(17, f == shape.refused_frame ? 2 : 3, 0, 0, width, height, f == 0 ? 0 : 1,
                RawFrame(shape, f));
    for (int k = 0; k < shape.syncs; ++k) {
      if (shape.audio_bytes != 0) {
        w.AudioFrame(static_cast<uint16_t>(k), 1, shape.audio_bytes, Bytes(shape.audio_bytes, 128));
      }
      w.SyncFrame();
    }
    w.ShowFrame(1, 0, 0);
    w.EndOfChunk();
  }
  return w.FinishStream();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && std::string(argv[1]) == "--large") {
    const int megabytes = std::atoi(argv[2]);
    if (megabytes < 1 || megabytes > 4096) {
      std::fputs("make_web_movies: --large takes 1 to 4096 megabytes\n", stderr);
      return 2;
    }
    Shape large;
    large.width_blocks = 20;
    large.height_blocks = 15;
    large.audio_bytes = 1470;
    large.frames = static_cast<int>(int64_t{megabytes} * 1000000 / (20 * 15 * 128 + 1470 + 64));
    return jex::writer::WriteFile(argv[3], HighColourMovie(large)) ? 0 : 1;
  }
  if (argc != 2) {
    std::fputs("usage: make_web_movies OUTDIR | --large MB FILE\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  Shape damaged;
  damaged.refused_frame = 3;
  Shape stalling;
  stalling.syncs = 3000;
  stalling.audio_bytes = 4;
  Shape untimed;
  untimed.audio_bytes = 1470;
  untimed.timer = false;
  const bool ok = jex::writer::WriteFile(dir + "/hicolour.jex", HighColourMovie(Shape{})) &&
                  jex::writer::WriteFile(dir + "/damaged.jex", HighColourMovie(damaged)) &&
                  jex::writer::WriteFile(dir + "/stalling.jex", HighColourMovie(stalling)) &&
                  jex::writer::WriteFile(dir + "/untimed.jex", HighColourMovie(untimed));
  return ok ? 0 : 1;
}

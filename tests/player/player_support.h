// Helpers of the player's tests: fixture movies, temporary files, child
// processes with their own environment, and screenshots.
#ifndef JEX_TESTS_PLAYER_SUPPORT_H
#define JEX_TESTS_PLAYER_SUPPORT_H

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "movie_writer.h"

namespace jex::player_test {

using writer::Bytes;

// The 18-character signature text, taken from the writer's file header.
std::string SignatureText();

// A small 8-bit movie: a set-up chunk (buffers, palette) and one chunk per
// frame, each frame coded with raw blocks.
struct MovieRecipe {
  uint16_t width_blocks = 32;  // 256 x 160 pixels: one record holds a frame
  uint16_t height_blocks = 20;
  int frames = 3;
  uint32_t tick_us = 20000;  // frame period: tick_us * ticks
  uint16_t ticks = 1;
  bool solid = false;        // frame f is one colour, index 1 + f % 2
  bool damaged_end = false;  // a video record of a refused version follows the last frame
  // Frame 0 fills each block with one colour; each later frame updates only
  // a rectangle of 4 x 3 blocks, frame 1 near the top left corner, the
  // others near the bottom right one (so any size fits in one record).
  bool partial = false;
};
Bytes MakeMovie(const MovieRecipe &recipe);
// The movies whose third picture the real-window tests hold (a damaged
// record follows it) and compare with jexdump's: whole pictures, and
// frames updating small rectangles, in a picture of the screen's size and
// in a smaller one (centred on the screen).
struct NamedRecipe {
  const char *what;
  MovieRecipe recipe;
};
std::vector<NamedRecipe> HeldFrameMovies();
// Palette index of pixel x, y of frame f (not solid movies).
uint8_t PixelOf(int frame, uint32_t x, uint32_t y);
// The 6-bit colour of palette entry i in every fixture movie.
void ColourOf(int index, uint8_t rgb[3]);

// A folder of its own under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::string Path(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

bool WriteBytes(const std::string &path, const Bytes &bytes);
Bytes ReadBytes(const std::string &path);

// Child processes. The environment is the test's own with the given
// variables set (an empty value removes the variable).
using Env = std::map<std::string, std::string>;
pid_t Spawn(const std::vector<std::string> &argv, const Env &env, const std::string &out_file,
            const std::string &err_file);
// Waits for the child up to timeout_ms; its exit code, or -1 after killing it
// at the deadline (or when it died from a signal).
int WaitExit(pid_t pid, int timeout_ms);
// Runs to the end: exit code, with stderr captured into *err when given.
int RunProgram(const std::vector<std::string> &argv, const Env &env, int timeout_ms,
               std::string *err = nullptr);

// Starts Xvfb (the program xvfb) on a free display and stores its name
// (":N") in display. Returns the server's process, or -1.
pid_t StartXServer(const std::string &xvfb, std::string &display);
// Ends a server StartXServer started; -1 does nothing.
void StopXServer(pid_t server);

// Writes the movie to the folder and appends it to the player with the
// jexbundle tool, forced past its verdict; the bundled player's path ("" when
// jexbundle failed).
std::string BundleWith(const std::string &jexbundle, const std::string &player, const TempDir &dir,
                       const Bytes &movie);

// Finds a program on PATH; empty when missing.
std::string FindProgram(const std::string &name);

// An RGB picture.
struct Image {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows without gaps
  const uint8_t *At(uint32_t x, uint32_t y) const { return &rgb[(size_t{y} * width + x) * 3]; }
};
// Whether the shot shows the frame scaled to fit with its aspect kept and
// centred, as jexplay draws it: sampled at the centre of every scaled
// pixel, within 3 in every channel.
inline bool ShowsScaled(const Image &shot, const Image &frame) {
  if (frame.width == 0 || shot.width == 0) return false;
  const double scale = std::min(static_cast<double>(shot.width) / frame.width,
                                static_cast<double>(shot.height) / frame.height);
  const int w = static_cast<int>(frame.width * scale), h = static_cast<int>(frame.height * scale);
  const int left = (static_cast<int>(shot.width) - w) / 2;
  const int top = (static_cast<int>(shot.height) - h) / 2;
  for (uint32_t v = 0; v < frame.height; ++v) {
    for (uint32_t u = 0; u < frame.width; ++u) {
      const uint32_t x = static_cast<uint32_t>(left + (u + 0.5) * w / frame.width);
      const uint32_t y = static_cast<uint32_t>(top + (v + 0.5) * h / frame.height);
      const uint8_t *got = shot.At(x, y), *want = frame.At(u, v);
      for (int c = 0; c < 3; ++c) {
        if (std::abs(int{got[c]} - int{want[c]}) > 3) return false;
      }
    }
  }
  return true;
}
// Reads an XWD dump of a 24/32-bit TrueColor screen; false when it cannot.
bool ReadXwd(const std::string &path, Image &image);
// Reads a PNG as RGB; false when it cannot.
bool ReadPng(const std::string &path, Image &image);

}  // namespace jex::player_test

#endif  // JEX_TESTS_PLAYER_SUPPORT_H

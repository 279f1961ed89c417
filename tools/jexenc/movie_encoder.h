// Makes a JEX movie from a sequence of pictures and any number of sound
// tracks: scene palettes, block coding under rate control, sound sent
// ahead of the pictures, and a check of the written file through the
// engine.
#ifndef JEXENC_MOVIE_ENCODER_H
#define JEXENC_MOVIE_ENCODER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "block_encoder.h"
#include "picture_input.h"

namespace jexenc {

struct EncoderOptions {
  double fps = 0;              // 0: the input's own, else 15
  uint64_t rate = 300000;      // bytes per second of the whole movie
  bool rate_floor_ok = false;  // a rate below the movie's lowest: that one, not an error
  double quality = -1;         // 0 to 100 for constant quality; < 0: rate
  std::vector<std::string> audio;
  bool high_colour = false;
  bool dither = false;
  bool full_palette = false;
  int effort = 2;
  uint32_t width = 0, height = 0;  // --size; 0: from the input
  Pad pad = Pad::kBlack;           // what fills the borders up to whole blocks
  uint32_t max_width = 640, max_height = 480;
  uint32_t sound_rate = 22050;
  bool stereo = true;  // with sound: stereo, unless every track is mono
  bool verify = true;
  std::string stats_path;
  bool progress = false;
  bool allow_gaps = false;        // numbered pictures may miss numbers
  uint32_t threads = 1;           // threads searching blocks' choices (the same movie for any)
  bool trim_sound = false;        // sound longer than the pictures is cut, not held
  std::vector<uint64_t> cuts;     // frames (from 1) that start with a fresh palette
  uint32_t palette_interval = 0;  // a fresh palette at least every N frames; 0: none
};

struct FrameReport {
  uint32_t number = 0;
  size_t bytes = 0;        // the frame's chunk, sound included
  size_t video_bytes = 0;  // its map and video data records
  double psnr = 0;
  bool cut = false;
  double lambda = 0;
  uint32_t changed_blocks = 0;  // blocks that show other colours than the frame before
};

struct EncodeReport {
  std::vector<FrameReport> frames;
  uint32_t width = 0, height = 0;
  double fps = 0;
  uint64_t file_bytes = 0;
  double average_psnr = 0;
  double bytes_per_second = 0;
  uint64_t rate = 0;         // the rate aimed at (raised to the lowest with rate_floor_ok)
  double seconds = 0;        // wall time of the encoding
  double cpu_seconds = 0;    // processor time of the encoding (all threads)
  uint32_t worst_frame = 0;  // number (from 1) of the frame of lowest PSNR
  double worst_psnr = 0;
  // Frames far below the average, and other things that went less well.
  std::vector<std::string> warnings;
  uint32_t scenes = 0;
  uint32_t fresh_palettes = 0;     // palettes made anew (scenes included)
  uint32_t followed_palettes = 0;  // frames whose palette entries follow the colours
  jex::encoder::EncodeStats stats;
  bool verified = false;
  size_t largest_chunk = 0;
  // Bytes in the worst and the lightest window of one second of frames.
  uint64_t max_window = 0, min_window = 0;
  // What the user should know about the movie (mixed-down sound, a held
  // last picture...), one sentence each.
  std::vector<std::string> notes;
};

// Encodes `input` into `output`, through a temporary file that is renamed
// at the end. Throws InputError on bad input and std::runtime_error on
// other failures (nothing is left at `output` then).
EncodeReport EncodeMovie(const std::string &input, const std::string &output,
                         const EncoderOptions &options);

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary file of a movie
// being written before the process ends by the signal as it would have
// without the handler (signals ignored at start stay ignored).
void RemoveTemporaryOnSignals();

// Plays a movie through the engine on the in-memory back end and checks
// every shown frame against `expected` (one hash per frame, of the shown
// buffer and the palette the host holds). Returns an empty string when
// all is well, else what went wrong.
std::string VerifyMovie(const std::string &path, const std::vector<uint64_t> &expected,
                        uint32_t track);

// The hash VerifyMovie compares: buffer bytes, then the 768-byte host
// palette (ignored for 16-bit pictures, pass null).
uint64_t FrameHash(const uint8_t *pixels, size_t size, const uint8_t *palette);

}  // namespace jexenc

#endif  // JEXENC_MOVIE_ENCODER_H

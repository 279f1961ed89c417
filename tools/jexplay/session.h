// One movie file played through the engine: opening (a plain movie, or a
// player executable with a movie appended), the quick scan, stepping on the
// host's clock and sound, and seeking.
//
// Each Session plays on an engine instance of its own. The session owns
// the video surfaces (system memory) and keeps its own copy of the picture:
// every shown update rectangle is copied into it, so the host draws from
// the copy and never from the movie's buffers.
//
// Seeking restarts the movie when the target lies behind and decodes
// forward at full speed on a virtual clock into a silent sound device, with
// nothing drawn; it then moves the sound ring to the host's device and the
// frame clock to the host's clock, so playback goes on in step.
#ifndef JEX_JEXPLAY_SESSION_H
#define JEX_JEXPLAY_SESSION_H

#include <jex/movie.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "memory/memory_clock.h"
#include "memory/memory_display.h"
#include "memory/memory_sound.h"
#include "movie_scan.h"

namespace jex::play {

// The picture as the host sees it: the whole video buffer, 8-bit indices
// with the palette, or 16-bit words.
struct Picture {
  uint32_t width = 0;   // pixels
  uint32_t height = 0;  // rows
  bool high_colour = false;
  std::vector<uint8_t> bytes;  // width x height x (1 or 2)
  uint8_t palette[768] = {};   // 6-bit red, green, blue
  // Converts to 0xAARRGGBB pixels, rows without gaps.
  void ToArgb(std::vector<uint32_t> &out) const;
};

struct SessionOptions {
  uint32_t track = 0;
  uint32_t mode_flags = 0;
  const MovieSound *sound = nullptr;  // null: silent
  const MovieClock *clock = nullptr;  // null: the engine's own
};

class Session {
 public:
  Session();
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // Opens the file, finds its movie and scans it. On failure returns a
  // negative engine result (MOVIE_IO_ERROR, MOVIE_INVALID_FILE) and sets
  // error to a text for the user.
  int32_t Open(const std::string &path, const SessionOptions &options, std::string &error);
  // Starts from the first frame. MOVIE_OK or the engine's result.
  int32_t Start();
  // Plays the next frame on the host's clock and sound: MOVIE_OK,
  // MOVIE_END or an error (the engine has stopped itself).
  int32_t Step();
  // Shows frame `frame` (1 for the first), sound stopped; MOVIE_OK, or
  // MOVIE_END when the movie has fewer frames (the last one is shown), or
  // an error.
  int32_t Seek(uint32_t frame);
  // Starts again with another sound track, at the current frame.
  int32_t SetTrack(uint32_t track);
  // Stops the sound until the next Step.
  void Hold();
  void Close();
  // Volume in hundredths of a decibel (-10000 to 0), kept across files.
  void SetVolume(int32_t volume);
  // Frames met and dropped since the start; the sound's lead (1 when known).
  void Stats(uint32_t *played, uint32_t *dropped) const;
  int32_t SoundLead(int32_t *lead_us) const;
  // The engine instance, for tests that look at its sound.
  const JexMovie *movie() const { return movie_; }

  const scan::MovieSummary &summary() const { return summary_; }
  const Picture &picture() const { return picture_; }
  // Frames shown since the start (the number of the picture shown).
  uint32_t frame() const { return frame_; }
  uint32_t track() const { return options_.track; }
  // Sound tracks that hold sound, as a mask of track numbers.
  uint32_t tracks() const { return tracks_; }
  // True once per new picture since the last call.
  bool TakeDirty();
  // The movie's geometry as text, such as "640 x 480, 8-bit palette".
  std::string Geometry() const;

  // Engine callbacks; user is the session.
  static void *AllocCallback(void *user, size_t size);
  static void FreeCallback(void *user, void *block);
  static int32_t ReadCallback(void *user, void *dest, uint32_t count);
  static void PaletteCallback(void *user, const uint8_t *table, uint32_t start, uint32_t count);
  static int32_t ShowCallback(void *user, MovieSurface *surface, uint32_t row_width,
                              uint32_t buffer_rows, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                              uint32_t, uint32_t);
  static int32_t CreateSurface(void *context, uint32_t width, uint32_t height, uint32_t bits,
                               MovieSurface **surface);
  static int32_t LockSurface(void *context, MovieSurface *surface, uint8_t **pixels);
  static void UnlockSurface(void *context, MovieSurface *surface);
  static void ReleaseSurface(void *context, MovieSurface *surface);

 private:
  int32_t Restart();
  // Steps on the virtual clock and the silent device until frame `frame`.
  int32_t FastForward(uint32_t frame);
  void UseHostDevices();
  void UseVirtualDevices();
  // Copies the whole buffer a fast-forward left pending into the picture.
  void Materialise();

  // Installs the host table with the given devices.
  void UseDevices(const MovieSound *sound, const MovieClock *clock);

  JexMovie *movie_ = nullptr;
  int32_t volume_ = 0;
  std::FILE *file_ = nullptr;
  long offset_ = 0;
  SessionOptions options_;
  scan::MovieSummary summary_;
  uint32_t tracks_ = 0;
  memory::MemoryDisplay display_;
  // The memory display as the engine sees it: a surface that still holds
  // the pending picture is copied out before it goes.
  MovieDisplay display_table_{};
  memory::VirtualClock virtual_clock_;
  memory::MemorySound silent_{virtual_clock_};
  Picture picture_;
  uint32_t frame_ = 0;
  bool prepared_ = false;
  bool dirty_ = false;
  // While fast-forwarding, a frame that rewrites the whole buffer is not
  // copied: the buffer is remembered, and copied only when a later frame
  // updates part of the picture, when the buffer goes, or at the end.
  bool lazy_ = false;
  MovieSurface *pending_ = nullptr;
};

}  // namespace jex::play

#endif  // JEX_JEXPLAY_SESSION_H

// One movie file decoded for jexplay: opening (a plain movie, or a player
// executable with a movie appended), the frames in order with their times,
// the sound, seeking and track changes, on the library's pull decoder.
//
// The session keeps no clock and no device: the host decides when to ask
// for the next frame and when to show it, and takes the sound as it comes.
#ifndef JEX_JEXPLAY_SESSION_H
#define JEX_JEXPLAY_SESSION_H

#include <jex/decoder.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "probe.h"

namespace jex::play {

struct SessionOptions {
  uint32_t track = 0;
  // Engine mode flags given by the user; 0 lets the session look at the
  // movie. They are applied to 8-bit movies only: a high-colour movie
  // cannot be decoded with them and plays as it is.
  uint32_t mode_flags = 0;
  bool no_sound = false;
  // A second decoder runs through the movie once in the background, so
  // that the first seeks far into it need not decode everything before
  // their frame (see Session::scouted).
  bool scout = true;
};

class Session {
 public:
  Session() = default;
  ~Session() { Close(); }
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // Opens the file and its movie. On failure returns a negative engine
  // result (MOVIE_IO_ERROR, MOVIE_INVALID_FILE) and sets error to a text
  // for the user ("no such file", "is a folder, not a movie", ...).
  int32_t Open(const std::string &path, const SessionOptions &options, std::string &error);
  void Close();
  bool is_open() const { return decoder_ != nullptr; }

  // Decodes the next frame: MOVIE_OK, MOVIE_END or an error (ErrorText
  // tells more). Frames before the movie's first picture are passed over.
  int32_t Next();
  // Makes `index` (from 0) the current frame: MOVIE_OK, MOVIE_END when the
  // movie has fewer frames (the last one is then current), or an error.
  // The sound read afterwards starts at that frame's sample.
  int32_t Seek(uint32_t index);
  // Opens the movie again on another sound track, at the current frame.
  int32_t SetTrack(uint32_t track, std::string &error);

  // The current frame (valid after a successful Next or Seek).
  const JexFrame &frame() const { return frame_; }
  bool has_frame() const { return has_frame_; }
  // Writes the current picture as RGBA bytes (display_rows() rows of
  // width() pixels, stride bytes apart). False without a picture.
  bool ConvertRgba(uint8_t *dest, size_t stride) const;
  uint32_t width() const { return has_frame_ ? frame_.width : 0; }
  // Rows the picture has once converted (half-height movies doubled by the
  // decoder under mode flags).
  uint32_t rows() const { return has_frame_ ? frame_.display_height : 0; }
  // The height the picture is shown at: rows(), doubled for a movie that
  // holds half-height pictures without mode flags.
  uint32_t display_rows() const { return rows() * (half_height_ ? 2 : 1); }
  bool half_height() const { return half_height_; }

  // Copies decoded sound (format of info()); bytes copied.
  size_t ReadAudio(void *dest, size_t max_bytes) {
    return decoder_ != nullptr ? jex_decoder_read_audio(decoder_, dest, max_bytes) : 0;
  }
  const JexMovieInfo &info() const { return info_; }
  // Whether the background decoder has been through the whole movie: the
  // next seek goes on with it, and finds a checkpoint near any frame.
  bool scouted() const { return scout_ready_.load(); }
  uint32_t track() const { return options_.track; }
  uint32_t tracks() const { return info_.track_mask; }
  uint32_t mode_flags() const { return mode_flags_; }
  // The frame period, or a default for a movie without a timer record.
  uint32_t period_us() const;
  // What went wrong for a result of Next, Seek or SetTrack, in words: the
  // engine's detail with the place in the file, such as "the file ends
  // early (at byte 1234)".
  std::string ErrorText(int32_t result) const;
  // The movie's geometry as text, such as "256 x 160, 8-bit palette".
  std::string Geometry() const;

 private:
  // The file one decoder reads: the movie starts at `offset`; a read fails
  // once `cancel` is set (to stop the background decoder).
  struct Source {
    std::FILE *file = nullptr;
    uint64_t offset = 0;
    std::atomic<bool> cancel{false};
    ~Source();
  };
  static std::unique_ptr<Source> OpenSource(const std::string &path, uint64_t offset);
  int32_t OpenDecoder(Source &source, JexDecoder *&decoder) const;
  static int64_t ReadCallback(void *user, void *dest, size_t count);
  static int32_t SeekCallback(void *user, uint64_t offset);
  void StartScout();
  void StopScout();
  // Takes over the background decoder once it has been through the movie.
  void AdoptScout();

  std::string path_;
  std::unique_ptr<Source> source_;
  uint64_t offset_ = 0;
  SessionOptions options_;
  uint32_t mode_flags_ = 0;
  bool half_height_ = false;
  JexDecoder *decoder_ = nullptr;
  JexMovieInfo info_{};
  JexFrame frame_{};
  bool has_frame_ = false;
  std::unique_ptr<Source> scout_source_;
  JexDecoder *scout_ = nullptr;
  std::thread scout_thread_;
  std::atomic<bool> scout_ready_{false};
};

}  // namespace jex::play

#endif  // JEX_JEXPLAY_SESSION_H

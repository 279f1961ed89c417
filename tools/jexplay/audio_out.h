// jexplay's sound: one SDL audio device for the whole run, fed from the
// decoder's sound through a converter to the device's format. The device is
// opened once, at the rate of the first movie with sound, and never
// reopened: seeking, stepping, looping and the next file pause and flush it.
//
// Sound is queued a little ahead of the device (a fifth of a second), so
// that volume changes and flushes take effect at once; the rest waits in a
// queue of its own. How much of the queued sound the device has played is
// the player's clock.
#ifndef JEX_JEXPLAY_AUDIO_OUT_H
#define JEX_JEXPLAY_AUDIO_OUT_H

#include <SDL.h>
#include <jex/decoder.h>

#include <cstdint>
#include <vector>

namespace jex::play {

class Session;

class AudioOut {
 public:
  AudioOut() = default;
  ~AudioOut();
  AudioOut(const AudioOut &) = delete;
  AudioOut &operator=(const AudioOut &) = delete;

  // Takes on a movie's sound format (none: 0 sample rate), opening the
  // device the first time. False when there is sound but no device.
  bool Begin(const JexMovieInfo &info);
  // Drops all sound queued; the played time starts again from 0.
  void Flush();
  void Pause(bool paused);
  // Moves the decoder's sound on towards the device, at the volume given
  // (percent; 0 is silence).
  void Pump(Session &session, int volume_percent);
  // Microseconds of sound the device has played since the last flush.
  int64_t PlayedUs() const;
  // True when sound is in the device's queue.
  bool Playing() const;
  // True when nothing is left to play.
  bool Drained() const;
  bool active() const { return stream_ != nullptr; }
  // The device's stream as the system knows it; 0 when none is open.
  SDL_AudioDeviceID device() const { return device_; }

 private:
  SDL_AudioDeviceID device_ = 0;
  bool tried_ = false;
  SDL_AudioSpec have_{};
  SDL_AudioStream *stream_ = nullptr;
  std::vector<uint8_t> read_;
  std::vector<int16_t> waiting_;  // converted, not yet queued
  size_t waiting_at_ = 0;
  std::vector<int16_t> scaled_;
  uint64_t queued_bytes_ = 0;  // since the last flush
};

}  // namespace jex::play

#endif  // JEX_JEXPLAY_AUDIO_OUT_H

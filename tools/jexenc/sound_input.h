// Reader of sound files (WAV, FLAC, Ogg and the other formats the sound
// file library knows), converted to 16-bit samples at the movie's sample
// rate, mono or stereo. Reads in pieces, so a long file never has to fit in
// memory. Damaged files give an InputError.
#ifndef JEXENC_SOUND_INPUT_H
#define JEXENC_SOUND_INPUT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "picture_input.h"

namespace jexenc {

// Sample rates accepted on input and for the movie.
constexpr uint32_t kMinSoundRate = 4000;
constexpr uint32_t kMaxInputSoundRate = 384000;
constexpr uint32_t kMaxMovieSoundRate = 48000;

class SoundReader {
 public:
  // Opens a file; `out_channels` 1 or 2 (mono input is doubled for stereo,
  // stereo input mixed down for mono; more channels are mixed down with
  // the centre and the surrounds at -3 dB and the low-frequency effects
  // left out, scaled so that the mix cannot clip).
  SoundReader(const std::string &path, uint32_t out_rate, uint32_t out_channels);
  // The same from bytes in memory (kept by the caller while reading).
  SoundReader(const uint8_t *data, size_t size, uint32_t out_rate, uint32_t out_channels);
  ~SoundReader();
  SoundReader(const SoundReader &) = delete;
  SoundReader &operator=(const SoundReader &) = delete;

  uint32_t input_channels() const { return in_channels_; }
  uint32_t input_rate() const { return in_rate_; }
  // How the channels are mixed down, for the report; empty when nothing
  // is mixed.
  const std::string &mix_note() const { return mix_note_; }
  // Up to `frames` sample frames at the movie's rate, interleaved; returns
  // the number delivered, fewer only at the end of the sound.
  size_t Read(int16_t *out, size_t frames);

  struct Memory;  // the virtual file of the in-memory constructor

 private:
  void Init(const std::string &name, int format, uint32_t out_rate, uint32_t out_channels);
  void PlanMix(int format);
  bool Refill();

  std::unique_ptr<Memory> memory_;
  void *file_ = nullptr;       // SNDFILE
  void *resampler_ = nullptr;  // soxr_t, null when the rates match
  std::string name_;
  uint32_t in_channels_ = 0, in_rate_ = 0, out_rate_ = 0, out_channels_ = 0;
  bool input_done_ = false, flushed_ = false;
  std::vector<int16_t> raw_;      // read from the file, input channels
  std::vector<int16_t> mixed_;    // in the output channel count
  std::vector<int16_t> pending_;  // converted; [pos, end) not yet delivered
  std::vector<int32_t> mix_;      // more than two channels: weights in 1/32768,
                                  // out_channels per input channel
  std::string mix_note_;
  size_t pending_pos_ = 0, pending_end_ = 0;
};

// Reads a whole sound file (for tests and small inputs).
std::vector<int16_t> ReadWholeSound(SoundReader &reader, uint32_t channels);

}  // namespace jexenc

#endif  // JEXENC_SOUND_INPUT_H

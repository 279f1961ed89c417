/*
 * Carries decoded sound from a Session to an SDL device and works out from the queue sizes how
 * much has been heard. Pump pulls bytes from the session through an SDL converter into waiting_,
 * then scales them by the volume and queues them up to kAheadMs ahead. queued_bytes_ less what SDL
 * still holds is the played amount behind PlayedUs, so clearing the device's queue and resetting
 * that count belong together, as in Flush. Begin has to run for each movie before Pump, which does
 * nothing without a converter.
 */
#include "audio_out.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "options.h"
#include "session.h"

namespace jex::play {
namespace {

constexpr int kAheadMs = 200;  // queued in the device beyond what it plays
constexpr size_t kReadBytes = 64 * 1024;

// Volume in percent as a gain in 1/65536ths, on the same decibel scale as
// VolumeLevel.
int32_t Gain(int percent) {
  // Zero is handled apart, as a decibel scale has no true silence. The level is used in hundredths
  // of a decibel: 0 gives 65536, a gain of one, and -600 gives about 32846, roughly half.
  if (percent <= 0) return 0;
  return static_cast<int32_t>(std::lround(65536.0 * std::pow(10.0, VolumeLevel(percent) / 2000.0)));
}

}  // namespace

AudioOut::~AudioOut() {
  if (stream_ != nullptr) SDL_FreeAudioStream(stream_);
  if (device_ != 0) SDL_CloseAudioDevice(device_);
}

bool AudioOut::Begin(const JexMovieInfo &info) {
  Flush();
  if (stream_ != nullptr) SDL_FreeAudioStream(stream_);
  stream_ = nullptr;
  // Without sound stream_ stays null: Pump then does nothing and Drained is true, so a silent
  // movie can end. That counts as success.
  if (info.sample_rate == 0 || info.channels == 0) return true;
  // One attempt for the whole run. After a failure tried_ keeps later movies from trying again,
  // and they leave through the device_ test below.
  if (device_ == 0 && !tried_) {
    tried_ = true;
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      std::fprintf(stderr, "jexplay: no sound: %s\n", SDL_GetError());
      return false;
    }
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(info.sample_rate);
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    // Only the rate may differ from what was asked. SDL converts the rest, so the device takes
    // 16-bit stereo, on which the int16_t buffers rely.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have_, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device_ == 0) {
      std::fprintf(stderr, "jexplay: no sound: %s\n", SDL_GetError());
      return false;
    }
    read_.resize(kReadBytes);
  }
  if (device_ == 0) return false;
  // Made anew for each movie because its input side follows the movie's format, while the output
  // side stays that of the open device.
  stream_ = SDL_NewAudioStream(
      info.bits_per_sample == 8 ? AUDIO_U8 : AUDIO_S16LSB, static_cast<Uint8>(info.channels),
      static_cast<int>(info.sample_rate), have_.format, have_.channels, have_.freq);
  return stream_ != nullptr;
}

void AudioOut::Flush() {
  if (device_ != 0) SDL_ClearQueuedAudio(device_);
  if (stream_ != nullptr) SDL_AudioStreamClear(stream_);
  waiting_.clear();
  waiting_at_ = 0;
  queued_bytes_ = 0;
}

void AudioOut::Pause(bool paused) {
  // SDL opens a device paused, so nothing is heard after Begin until this is called with false.
  if (device_ != 0) SDL_PauseAudioDevice(device_, paused ? 1 : 0);
}

void AudioOut::Pump(Session &session, int volume_percent) {
  if (stream_ == nullptr) return;
  for (;;) {
    const size_t got = session.ReadAudio(read_.data(), read_.size());
    if (got == 0) break;
    if (SDL_AudioStreamPut(stream_, read_.data(), static_cast<int>(got)) != 0) break;
    // A short read means that the session has no more for now; a full buffer may leave more
    // behind, so the loop reads again.
    if (got < read_.size()) break;
  }
  const int available = SDL_AudioStreamAvailable(stream_);
  if (available > 0) {
    if (waiting_at_ != 0 && waiting_at_ == waiting_.size()) waiting_.clear(), waiting_at_ = 0;
    const size_t old = waiting_.size();
    // available counts bytes and the queue holds 16-bit samples. The space is made first and then
    // cut back to what really came, or to the old size if the converter reports an error.
    waiting_.resize(old + static_cast<size_t>(available) / 2);
    const int got = SDL_AudioStreamGet(stream_, waiting_.data() + old, available);
    waiting_.resize(old + static_cast<size_t>(std::max(got, 0)) / 2);
  }
  const uint32_t frame_bytes = 2u * have_.channels;
  // The target in bytes: at 48000 Hz in stereo, 48000 x 4 x 200 / 1000 = 38400.
  const uint32_t ahead = static_cast<uint32_t>(have_.freq) * frame_bytes * kAheadMs / 1000;
  uint32_t queued = SDL_GetQueuedAudioSize(device_);
  const int32_t gain = Gain(volume_percent);
  while (queued < ahead && waiting_at_ < waiting_.size()) {
    size_t samples = std::min<size_t>((ahead - queued) / 2, waiting_.size() - waiting_at_);
    // Whole frames only; an odd sample would swap left and right from there on.
    samples -= samples % have_.channels;
    if (samples == 0) break;
    const int16_t *from = waiting_.data() + waiting_at_;
    scaled_.resize(samples);
    for (size_t i = 0; i < samples; ++i) {
      // A gain of 65536 leaves the sample as it is, and 32846 turns 10000 into 5011. The volume is
      // applied this late so that a change is heard within the queued 200 ms.
      scaled_[i] = static_cast<int16_t>((int32_t{from[i]} * gain) >> 16);
    }
    if (SDL_QueueAudio(device_, scaled_.data(), static_cast<Uint32>(2 * samples)) != 0) break;
    waiting_at_ += samples;
    queued += static_cast<uint32_t>(2 * samples);
    queued_bytes_ += 2 * samples;
  }
  // What was queued is dropped from the front now and then, not at every
  // call.
  if (waiting_at_ > (1u << 20)) {
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(waiting_at_));
    waiting_at_ = 0;
  }
}

int64_t AudioOut::PlayedUs() const {
  if (device_ == 0 || have_.freq == 0) return 0;
  const uint64_t queued = SDL_GetQueuedAudioSize(device_);
  // With 192000 bytes queued since the flush and 38400 still waiting, 153600 were played: 38400
  // frames, or 800000 us at 48000 Hz.
  const uint64_t played = queued_bytes_ > queued ? queued_bytes_ - queued : 0;
  const uint64_t frame_bytes = 2u * have_.channels;
  return static_cast<int64_t>(played / frame_bytes * 1000000 / static_cast<uint64_t>(have_.freq));
}

bool AudioOut::Playing() const { return device_ != 0 && SDL_GetQueuedAudioSize(device_) > 0; }

bool AudioOut::Drained() const {
  // Sound can wait in three places: the device's queue, waiting_ and the converter. All three must
  // be empty, or the end of the movie would be cut off.
  return stream_ == nullptr ||
         (!Playing() && waiting_at_ >= waiting_.size() && SDL_AudioStreamAvailable(stream_) == 0);
}

}  // namespace jex::play

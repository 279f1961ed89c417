#include "sdl/sdl_sound.h"

#include <SDL.h>

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace jex::sdl {
namespace {

constexpr int32_t kUnity = 65536;

// Results of the table's functions.
constexpr int32_t kFailed = 1;       // SDL refused
constexpr int32_t kBadArgument = 2;  // null, out of range, or a bad format
constexpr int32_t kNoMemory = 3;

// A buffer as the engine sees it (MovieSoundBuffer is only its handle).
// Everything below device is guarded by the device's lock.
struct SdlBuffer {
  SDL_AudioDeviceID device = 0;
  MovieWaveFormat format{};
  std::vector<uint8_t> ring;
  RingCursor cursor;
  int32_t volume = 0, pan = 0;
  int32_t gain_left = kUnity, gain_right = kUnity;
  uint32_t locks = 0;  // locks held by the engine
  HeardCursor heard;
  // From a callback's run to the moment its sound starts being heard.
  uint32_t output_delay_us = 0;
};

SdlBuffer *From(MovieSoundBuffer *handle) { return reinterpret_cast<SdlBuffer *>(handle); }
MovieSoundBuffer *Handle(SdlBuffer *buffer) { return reinterpret_cast<MovieSoundBuffer *>(buffer); }

// Holds a buffer's device lock for a scope.
class DeviceLock {
 public:
  explicit DeviceLock(const SdlBuffer *b) : device_(b->device) { SDL_LockAudioDevice(device_); }
  ~DeviceLock() { SDL_UnlockAudioDevice(device_); }
  DeviceLock(const DeviceLock &) = delete;
  DeviceLock &operator=(const DeviceLock &) = delete;

 private:
  SDL_AudioDeviceID device_;
};

bool FormatOk(const MovieWaveFormat &f) {
  return f.format_tag == 1 && (f.channels == 1 || f.channels == 2) &&
         (f.bits_per_sample == 8 || f.bits_per_sample == 16) &&
         f.block_align == f.channels * f.bits_per_sample / 8 && f.samples_per_sec != 0 &&
         f.samples_per_sec <= 384000 && f.avg_bytes_per_sec == f.samples_per_sec * f.block_align;
}

// The drivers without hardware (SDL_AUDIODRIVER=dummy or disk) play what
// was mixed while they sleep until the next callback.
bool DriverWithoutHardware() {
  const char *driver = SDL_GetCurrentAudioDriver();
  return driver != nullptr &&
         (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "disk") == 0);
}

// Sound per callback, as a power of two (SDL rounds a device's buffer up
// to one, and then calls back at the rounded buffer's pace): about 20
// milliseconds for a device, so that little is held between the mixing and
// the hearing. Without hardware nothing is heard, and each callback is
// followed by a sleep that a busy machine lengthens, which makes the sound
// run slow: about an eighth of a second or more keeps those sleeps few.
Uint16 CallbackFrames(uint32_t rate, bool without_hardware) {
  const uint32_t wanted = without_hardware ? rate / 8 : rate / 50;
  Uint16 frames = 256;
  while (frames < 8192 && frames < wanted) frames = static_cast<Uint16>(frames * 2);
  return frames;
}

inline int32_t Sample(const uint8_t *p, bool sixteen_bit) {
  return sixteen_bit ? static_cast<int16_t>(p[0] | (p[1] << 8)) : (p[0] - 128) * 256;
}

inline int16_t Scale(int32_t sample, int32_t gain) {
  return static_cast<int16_t>((int64_t{sample} * gain) >> 16);
}

uint64_t NowUs() {
  const uint64_t ticks = SDL_GetPerformanceCounter();
  const uint64_t hz = SDL_GetPerformanceFrequency();
  return ticks / hz * 1000000 + ticks % hz * 1000000 / hz;
}

// How long after a callback its sound starts being heard. Without
// hardware, at once. A device with hardware behind it still holds sound
// when the callback runs: up to one callback's sound (one period of a
// double-buffered device), or little more than the sound server's own
// latency (a server whose target length SDL sets to one callback). SDL
// does not tell which, so half a callback's sound is taken, which is wrong
// by at most half a callback either way.
uint32_t OutputDelayUs(uint32_t rate, uint32_t callback_frames) {
  if (DriverWithoutHardware()) return 0;
  return static_cast<uint32_t>(uint64_t{callback_frames} * 1000000 / 2 / rate);
}

void SDLCALL Feed(void *userdata, Uint8 *stream, int len) {
  auto *b = static_cast<SdlBuffer *>(userdata);
  const uint32_t frames = static_cast<uint32_t>(len) / 4;
  const uint32_t size = static_cast<uint32_t>(b->ring.size());
  const uint32_t block = b->format.block_align;
  // Where the first frame comes from: past the last whole frame the ring
  // starts again at 0.
  const uint32_t start = b->cursor.position > size - block ? 0 : b->cursor.position;
  // SDL holds the device lock while it runs this callback, and hands a
  // buffer aligned for SIMD, so samples go straight into it.
  const uint32_t mixed = MixRing(b->ring.data(), size, b->format, b->gain_left, b->gain_right,
                                 b->cursor, reinterpret_cast<int16_t *>(stream), frames);
  b->heard.Mixed(NowUs(), start, mixed);
}

void SDLCALL FeedSilence(void *, Uint8 *stream, int len) {
  std::memset(stream, 0, static_cast<size_t>(len));
}

SDL_AudioSpec WantedSpec(uint32_t rate, SDL_AudioCallback callback, void *userdata) {
  SDL_AudioSpec want;
  SDL_zero(want);
  want.freq = static_cast<int>(rate);
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = CallbackFrames(rate, DriverWithoutHardware());
  want.callback = callback;
  want.userdata = userdata;
  return want;
}

}  // namespace

int32_t GainOf(int32_t hundredths_db) {
  if (hundredths_db <= -10000) return 0;
  if (hundredths_db >= 0) return kUnity;
  return static_cast<int32_t>(std::lround(kUnity * std::pow(10.0, hundredths_db / 2000.0)));
}

void SideGains(int32_t volume, int32_t pan, int32_t *left, int32_t *right) {
  // Pan to one side attenuates the other by as many hundredths of a dB.
  *left = GainOf(volume - (pan > 0 ? pan : 0));
  *right = GainOf(volume + (pan < 0 ? pan : 0));
}

uint32_t MixRing(const uint8_t *ring, uint32_t size, const MovieWaveFormat &format,
                 int32_t gain_left, int32_t gain_right, RingCursor &cursor, int16_t *out,
                 uint32_t frames) {
  const uint32_t block = format.block_align;
  const bool stereo = format.channels == 2;
  const bool sixteen_bit = format.bits_per_sample == 16;
  const uint32_t step = sixteen_bit ? 2 : 1;
  uint32_t done = 0;
  while (done < frames) {
    if (!cursor.playing || block == 0 || size < block) break;
    if (cursor.position > size - block) {
      // Past the last whole frame: loop, or a one-shot ring ends.
      cursor.position = 0;
      if (!cursor.looping) {
        cursor.playing = false;
        break;
      }
    }
    const uint32_t left_in_ring = (size - cursor.position) / block;
    const uint32_t n = left_in_ring < frames - done ? left_in_ring : frames - done;
    const uint8_t *in = ring + cursor.position;
    int16_t *o = out + 2 * done;
    for (uint32_t i = 0; i < n; ++i, in += block, o += 2) {
      const int32_t l = Sample(in, sixteen_bit);
      const int32_t r = stereo ? Sample(in + step, sixteen_bit) : l;
      o[0] = Scale(l, gain_left);
      o[1] = Scale(r, gain_right);
    }
    cursor.position += n * block;
    done += n;
  }
  if (done < frames) std::memset(out + 2 * done, 0, (frames - done) * 4);
  return done;
}

void HeardCursor::Restart(uint32_t position) {
  ++run_;
  if (run_ == 0) run_ = 1;  // 0 marks an empty slot
  anchor_ = position;
}

void HeardCursor::Mixed(uint64_t time_us, uint32_t start, uint32_t frames) {
  newest_ = (newest_ + 1) % kKept;
  mixes_[newest_] = Mix{time_us, start, frames, run_};
}

uint32_t HeardCursor::Position(uint64_t now_us, uint32_t delay_us, uint32_t rate, uint32_t block,
                               uint32_t size) const {
  // The newest mix of this run whose sound has begun; when none has, the
  // oldest mix of the run still waits to be heard, or nothing was mixed
  // yet and the run's start is heard.
  const Mix *heard = nullptr;
  const Mix *oldest = nullptr;
  for (uint32_t i = 0; i < kKept; ++i) {
    const Mix &m = mixes_[(newest_ + kKept - i) % kKept];
    if (m.run != run_) break;
    oldest = &m;
    if (m.time_us + delay_us <= now_us) {
      heard = &m;
      break;
    }
  }
  if (heard == nullptr) return oldest != nullptr ? oldest->start : anchor_;
  if (size == 0 || block == 0) return 0;
  const uint64_t elapsed = (now_us - heard->time_us - delay_us) * rate / 1000000;
  const uint64_t frames = elapsed < heard->frames ? elapsed : heard->frames;
  return static_cast<uint32_t>((uint64_t{heard->start} + frames * block) % size);
}

SdlSound::SdlSound()
    : table_{this,
             &SdlSound::Create,
             &SdlSound::BufferBytes,
             &SdlSound::Lock,
             &SdlSound::Unlock,
             &SdlSound::Play,
             &SdlSound::Stop,
             &SdlSound::Status,
             &SdlSound::GetPosition,
             &SdlSound::SetPosition,
             &SdlSound::SetVolume,
             &SdlSound::SetPan,
             &SdlSound::Release} {}

SdlSound::~SdlSound() { SDL_QuitSubSystem(SDL_INIT_AUDIO); }

std::unique_ptr<SdlSound> SdlSound::Open() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
  // Only a device that opens proves there is sound to be had.
  SDL_AudioSpec want = WantedSpec(22050, &FeedSilence, nullptr);
  const SDL_AudioDeviceID probe = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  if (probe == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  SDL_CloseAudioDevice(probe);
  std::unique_ptr<SdlSound> sound(new (std::nothrow) SdlSound);
  if (!sound) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return sound;
}

int32_t SdlSound::Create(void *, const MovieWaveFormat *format, uint32_t bytes,
                         MovieSoundBuffer **handle) {
  if (format == nullptr || handle == nullptr || !FormatOk(*format)) return kBadArgument;
  if (bytes < format->block_align || bytes > kMaxBytes) return kBadArgument;
  std::unique_ptr<SdlBuffer> b(new (std::nothrow) SdlBuffer);
  if (!b) return kNoMemory;
  b->format = *format;
  b->ring.assign(bytes, format->bits_per_sample == 8 ? 0x80 : 0);

  SDL_AudioSpec want = WantedSpec(format->samples_per_sec, &Feed, b.get());
  // The device takes exactly this format; SDL converts for the hardware.
  b->device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  if (b->device == 0) return kFailed;
  b->output_delay_us = OutputDelayUs(format->samples_per_sec, want.samples);
  SDL_PauseAudioDevice(b->device, 0);  // plays silence until the buffer plays
  *handle = Handle(b.release());
  return 0;
}

int32_t SdlSound::BufferBytes(void *, MovieSoundBuffer *handle, uint32_t *bytes) {
  if (handle == nullptr || bytes == nullptr) return kBadArgument;
  *bytes = static_cast<uint32_t>(From(handle)->ring.size());
  return 0;
}

int32_t SdlSound::Lock(void *, MovieSoundBuffer *handle, uint32_t offset, uint32_t bytes,
                       void **part1, uint32_t *bytes1, void **part2, uint32_t *bytes2) {
  if (handle == nullptr) return kBadArgument;
  SdlBuffer *b = From(handle);
  const uint32_t size = static_cast<uint32_t>(b->ring.size());
  if (offset >= size || bytes > size) return kBadArgument;
  // Held until Unlock, so the audio thread waits while the engine writes.
  SDL_LockAudioDevice(b->device);
  ++b->locks;
  const uint32_t first = bytes < size - offset ? bytes : size - offset;
  *part1 = b->ring.data() + offset;
  *bytes1 = first;
  *part2 = first < bytes ? b->ring.data() : nullptr;
  *bytes2 = bytes - first;
  return 0;
}

int32_t SdlSound::Unlock(void *, MovieSoundBuffer *handle, void *, uint32_t, void *, uint32_t) {
  if (handle == nullptr) return kBadArgument;
  SdlBuffer *b = From(handle);
  if (b->locks == 0) return kBadArgument;
  --b->locks;
  SDL_UnlockAudioDevice(b->device);
  return 0;
}

int32_t SdlSound::Play(void *, MovieSoundBuffer *handle, uint32_t looping) {
  if (handle == nullptr) return kBadArgument;
  SdlBuffer *b = From(handle);
  DeviceLock lock(b);
  if (!b->cursor.playing) b->heard.Restart(b->cursor.position);
  b->cursor.playing = true;
  b->cursor.looping = looping != 0;
  return 0;
}

int32_t SdlSound::Stop(void *, MovieSoundBuffer *handle) {
  if (handle == nullptr) return kBadArgument;
  SdlBuffer *b = From(handle);
  DeviceLock lock(b);
  b->cursor.playing = false;
  b->heard.Restart(b->cursor.position);
  return 0;
}

int32_t SdlSound::Status(void *, MovieSoundBuffer *handle, uint32_t *status) {
  if (handle == nullptr || status == nullptr) return kBadArgument;
  SdlBuffer *b = From(handle);
  DeviceLock lock(b);
  *status = b->cursor.playing ? MOVIE_SOUND_PLAYING : 0;
  return 0;
}

int32_t SdlSound::GetPosition(void *, MovieSoundBuffer *handle, uint32_t *cursor) {
  if (handle == nullptr || cursor == nullptr) return kBadArgument;
  SdlBuffer *b = From(handle);
  DeviceLock lock(b);
  // A stopped buffer stands where it will start again; a playing one is
  // where the sound being heard comes from.
  *cursor = b->cursor.playing
                ? b->heard.Position(NowUs(), b->output_delay_us, b->format.samples_per_sec,
                                    b->format.block_align, static_cast<uint32_t>(b->ring.size()))
                : b->cursor.position;
  return 0;
}

int32_t SdlSound::SetPosition(void *, MovieSoundBuffer *handle, uint32_t cursor) {
  if (handle == nullptr) return kBadArgument;
  SdlBuffer *b = From(handle);
  if (cursor >= b->ring.size()) return kBadArgument;
  DeviceLock lock(b);
  b->cursor.position = cursor - cursor % b->format.block_align;
  b->heard.Restart(b->cursor.position);
  return 0;
}

int32_t SdlSound::SetVolume(void *, MovieSoundBuffer *handle, int32_t volume) {
  if (handle == nullptr || volume < -10000 || volume > 0) return kBadArgument;
  SdlBuffer *b = From(handle);
  DeviceLock lock(b);
  b->volume = volume;
  SideGains(b->volume, b->pan, &b->gain_left, &b->gain_right);
  return 0;
}

int32_t SdlSound::SetPan(void *, MovieSoundBuffer *handle, int32_t pan) {
  if (handle == nullptr || pan < -10000 || pan > 10000) return kBadArgument;
  SdlBuffer *b = From(handle);
  DeviceLock lock(b);
  b->pan = pan;
  SideGains(b->volume, b->pan, &b->gain_left, &b->gain_right);
  return 0;
}

void SdlSound::Release(void *, MovieSoundBuffer *handle) {
  if (handle == nullptr) return;
  SdlBuffer *b = From(handle);
  // A lock the engine still holds would keep the audio thread, and so the
  // closing below, waiting for ever.
  for (; b->locks > 0; --b->locks) SDL_UnlockAudioDevice(b->device);
  SDL_CloseAudioDevice(b->device);  // returns after the last callback
  delete b;
}

}  // namespace jex::sdl

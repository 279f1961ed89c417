// SDL2 sound device: each buffer is a looping ring fed to its own SDL audio
// device from SDL's audio thread.
//
// A buffer's device is opened at the buffer's sample rate and plays signed
// 16-bit stereo: 8-bit samples are widened and mono samples are sent to
// both sides, so volume and pan apply to every buffer. The device runs from
// the buffer's creation on and plays silence while the buffer is stopped;
// the play cursor reports the sample frame being heard (see HeardCursor).
// Volume (hundredths of a decibel, -10000 silent to 0) and pan
// (-10000 left only to 10000 right only, attenuating the other side) scale
// the samples on their way out.
//
// Thread safety: every operation takes the buffer's device lock
// (SDL_LockAudioDevice), and lock holds it until unlock, so the audio thread
// never reads bytes the engine is writing. A locked range must therefore be
// unlocked promptly (the engine decodes one audio frame in between).
//
// Works with any SDL audio driver, including the dummy driver
// (SDL_AUDIODRIVER=dummy), which consumes the ring in real time.
#ifndef JEX_SDL_SOUND_H
#define JEX_SDL_SOUND_H

#include <jex/platform.h>

#include <cstdint>
#include <memory>

namespace jex::sdl {

// Where a buffer plays: its play cursor and state, changed by MixRing.
struct RingCursor {
  uint32_t position = 0;
  bool playing = false;
  bool looping = false;
};

// Gain of a level in hundredths of a decibel, 65536 meaning 1; -10000 and
// below give 0.
int32_t GainOf(int32_t hundredths_db);
// Gains of the left and right side for a volume and a pan.
void SideGains(int32_t volume, int32_t pan, int32_t *left, int32_t *right);

// Produces frames of signed 16-bit stereo at out from the ring of the given
// format, starting at the cursor, scaled by the side gains. The cursor moves
// on one sample frame per output frame and wraps when looping; a one-shot
// ring stops at its end (cursor back to 0). Stopped rings give silence.
// Returns the frames taken from the ring; the rest of out is silence.
uint32_t MixRing(const uint8_t *ring, uint32_t size, const MovieWaveFormat &format,
                 int32_t gain_left, int32_t gain_right, RingCursor &cursor, int16_t *out,
                 uint32_t frames);

// The ring offset being heard. The mixing cursor runs ahead of the sound:
// what a callback mixes is heard only after the output device has played
// what it already holds. Each callback is remembered with its time, and the
// position between two callbacks is interpolated at the buffer's rate from
// the latest mix whose sound has begun, so the cursor moves smoothly and
// never ahead of what is heard.
class HeardCursor {
 public:
  // Playing starts, stops or jumps to position: earlier mixes no longer
  // tell where the sound is, and position is heard until new sound starts.
  void Restart(uint32_t position);
  // A callback at time_us mixed frames sample frames from ring offset start.
  void Mixed(uint64_t time_us, uint32_t start, uint32_t frames);
  // The offset heard at now_us when sound mixed at time t starts being
  // heard at t + delay_us; rate in frames per second, block in bytes per
  // frame, size the ring's size in bytes.
  uint32_t Position(uint64_t now_us, uint32_t delay_us, uint32_t rate, uint32_t block,
                    uint32_t size) const;

 private:
  struct Mix {
    uint64_t time_us = 0;
    uint32_t start = 0;
    uint32_t frames = 0;
    uint32_t run = 0;  // 0: empty
  };
  // The output delay is at most one callback's sound, so four mixes always
  // hold the one being heard.
  static constexpr uint32_t kKept = 4;
  Mix mixes_[kKept];
  uint32_t newest_ = 0;
  uint32_t run_ = 1;
  uint32_t anchor_ = 0;
};

class SdlSound {
 public:
  // Starts SDL's audio subsystem and checks that an audio device can be
  // opened. Returns null when it cannot: the host then plays silently.
  static std::unique_ptr<SdlSound> Open();
  ~SdlSound();
  SdlSound(const SdlSound &) = delete;
  SdlSound &operator=(const SdlSound &) = delete;

  // The table to install with SetMovieSound; valid while this object lives.
  // Every buffer must be released before the object is destroyed.
  const MovieSound *table() const { return &table_; }

  // Largest ring it will create, in bytes.
  static constexpr uint32_t kMaxBytes = 64u << 20;

 private:
  SdlSound();

  static int32_t Create(void *context, const MovieWaveFormat *format, uint32_t bytes,
                        MovieSoundBuffer **buffer);
  static int32_t BufferBytes(void *context, MovieSoundBuffer *buffer, uint32_t *bytes);
  static int32_t Lock(void *context, MovieSoundBuffer *buffer, uint32_t offset, uint32_t bytes,
                      void **part1, uint32_t *bytes1, void **part2, uint32_t *bytes2);
  static int32_t Unlock(void *context, MovieSoundBuffer *buffer, void *part1, uint32_t bytes1,
                        void *part2, uint32_t bytes2);
  static int32_t Play(void *context, MovieSoundBuffer *buffer, uint32_t looping);
  static int32_t Stop(void *context, MovieSoundBuffer *buffer);
  static int32_t Status(void *context, MovieSoundBuffer *buffer, uint32_t *status);
  static int32_t GetPosition(void *context, MovieSoundBuffer *buffer, uint32_t *cursor);
  static int32_t SetPosition(void *context, MovieSoundBuffer *buffer, uint32_t cursor);
  static int32_t SetVolume(void *context, MovieSoundBuffer *buffer, int32_t volume);
  static int32_t SetPan(void *context, MovieSoundBuffer *buffer, int32_t pan);
  static void Release(void *context, MovieSoundBuffer *buffer);

  MovieSound table_;
};

}  // namespace jex::sdl

#endif  // JEX_SDL_SOUND_H

// Windows sound device: DirectSound. Each engine buffer is a DirectSound
// secondary buffer, which is the ring the engine was made for: it loops,
// has play and write cursors, locks in up to two parts where the range
// wraps, and takes volume in hundredths of a decibel and pan.
//
// Buffers play on whatever device DirectSound's default is, even while
// another window has the focus.
#ifndef JEX_WIN32_SOUND_H
#define JEX_WIN32_SOUND_H

#include <jex/platform.h>

#include <cstdint>
#include <memory>

struct IDirectSound;

namespace jex::win32 {

class Win32Sound {
 public:
  // Opens the default sound device for the given window (HWND; null takes
  // the desktop window). Returns null when there is none or it refuses: the
  // host then plays silently.
  static std::unique_ptr<Win32Sound> Open(void *window);
  ~Win32Sound();
  Win32Sound(const Win32Sound &) = delete;
  Win32Sound &operator=(const Win32Sound &) = delete;

  // The table to install with SetMovieSound; valid while this object lives.
  // Every buffer must be released before the object is destroyed.
  const MovieSound *table() const { return &table_; }

  // Largest ring it will create, in bytes (DirectSound's own limit).
  static constexpr uint32_t kMaxBytes = 0x0FFFFFFF;

 private:
  explicit Win32Sound(IDirectSound *device);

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
  IDirectSound *device_;
};

}  // namespace jex::win32

#endif  // JEX_WIN32_SOUND_H

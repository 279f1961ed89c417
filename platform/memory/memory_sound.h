// A recording sound device for tests and tools. Its buffers play on a
// VirtualClock: the play cursor of a playing buffer moves on in whole sample
// frames at the buffer's nominal byte rate times a speed factor, looping at
// the end of the ring. Every byte the engine unlocks is recorded, in order,
// so the soundtrack can be recovered. Failures can be injected.
#ifndef JEX_MEMORY_SOUND_H
#define JEX_MEMORY_SOUND_H

#include <jex/platform.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "memory/memory_clock.h"
#include "memory/zeroed_bytes.h"

struct MovieSoundBuffer {
  MovieWaveFormat format{};
  jex::memory::ZeroedBytes ring;
  bool playing = false;
  bool looping = false;
  uint32_t cursor = 0;     // play cursor at anchor_us
  uint64_t anchor_us = 0;  // virtual time at which cursor was taken
  int32_t volume = 0;
  int32_t pan = 0;
  uint32_t locks = 0;  // locks not yet unlocked
};

namespace jex::memory {

// What happened to a buffer, and when (virtual microseconds).
struct SoundEvent {
  enum Kind { kCreate, kPlay, kStop, kSetPosition, kWrite, kRelease };
  Kind kind;
  uint64_t time;
  const MovieSoundBuffer *buffer;
  uint32_t position;  // play cursor, or for kWrite the ring offset written
  uint32_t bytes;     // kWrite: bytes written
};

class MemorySound {
 public:
  explicit MemorySound(VirtualClock &clock);
  ~MemorySound();
  MemorySound(const MemorySound &) = delete;
  MemorySound &operator=(const MemorySound &) = delete;

  const MovieSound *table() const { return &table_; }

  // Playing speed relative to the nominal byte rate (1.0); 0.99 plays 1%
  // slow. Applies to every buffer from now on.
  void set_speed(double factor);
  double speed() const { return speed_; }

  // The newest buffer that still exists, or null.
  MovieSoundBuffer *buffer() const;
  // The play cursor of a buffer now.
  uint32_t position(MovieSoundBuffer *buffer) const;
  bool playing(MovieSoundBuffer *buffer) const;

  uint32_t live_buffers() const { return static_cast<uint32_t>(buffers_.size()); }
  uint32_t created() const { return created_; }
  uint32_t released() const { return released_; }
  // The format asked for by the last successful creation.
  const MovieWaveFormat &last_format() const { return last_format_; }
  uint32_t last_request_bytes() const { return last_request_bytes_; }

  // Every byte unlocked so far, over all buffers, in the order of unlocking.
  const std::vector<uint8_t> &soundtrack() const { return soundtrack_; }
  // Hands over what was recorded since the last call and forgets it, so a
  // long movie can be written out piece by piece.
  std::vector<uint8_t> TakeSoundtrack() { return std::exchange(soundtrack_, {}); }
  const std::vector<SoundEvent> &events() const { return events_; }

  // The next creations fail after this many more succeed (-1: never).
  void fail_create_after(int32_t successes) { create_budget_ = successes; }
  // Every lock, every get_buffer_bytes, every status and position query
  // fails while set.
  void fail_locks(bool fail) { fail_locks_ = fail; }
  void fail_buffer_bytes(bool fail) { fail_buffer_bytes_ = fail; }
  void fail_queries(bool fail) { fail_queries_ = fail; }
  // Largest buffer it will create, in bytes.
  void set_max_bytes(uint32_t bytes) { max_bytes_ = bytes; }

 private:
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

  bool Owns(const MovieSoundBuffer *buffer) const;
  // The play cursor now; the ring size when a one-shot buffer ran out.
  uint32_t Current(MovieSoundBuffer *buffer) const;
  // Takes the cursor up to now and re-anchors the buffer there.
  void Settle(MovieSoundBuffer *buffer);
  void Note(SoundEvent::Kind kind, const MovieSoundBuffer *buffer, uint32_t position,
            uint32_t bytes = 0);
  bool Record(const MovieSoundBuffer *buffer, const void *part, uint32_t bytes);

  VirtualClock &clock_;
  MovieSound table_;
  std::vector<std::unique_ptr<MovieSoundBuffer>> buffers_;
  std::vector<uint8_t> soundtrack_;
  std::vector<SoundEvent> events_;
  MovieWaveFormat last_format_{};
  uint32_t last_request_bytes_ = 0;
  double speed_ = 1.0;
  uint32_t created_ = 0, released_ = 0;
  int32_t create_budget_ = -1;
  bool fail_locks_ = false, fail_buffer_bytes_ = false, fail_queries_ = false;
  uint32_t max_bytes_ = 64u << 20;
};

}  // namespace jex::memory

#endif  // JEX_MEMORY_SOUND_H

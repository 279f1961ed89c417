// Internal: the devices a pull decoder gives its engine instance: memory
// from the caller's allocator, a virtual clock, surfaces in memory, and a
// sound ring whose play cursor moves on the virtual clock and whose every
// write is kept, in order, as the decoded sound.
#ifndef JEX_DECODER_DEVICES_H
#define JEX_DECODER_DEVICES_H

#include <jex/platform.h>

#include <cstddef>
#include <cstdint>

struct MovieSurface {
  uint32_t width = 0, height = 0, bits = 0;
  uint8_t *pixels = nullptr;
  size_t bytes = 0;
};

struct MovieSoundBuffer {
  MovieWaveFormat format{};
  uint8_t *ring = nullptr;
  uint32_t bytes = 0;
};

namespace jex::decoding {

// The caller's allocator.
struct Memory {
  void *user = nullptr;
  void *(*alloc)(void *user, size_t size) = nullptr;
  void (*release)(void *user, void *ptr) = nullptr;

  void *Get(size_t size) const { return alloc(user, size); }
  void Put(void *ptr) const {
    if (ptr != nullptr) release(user, ptr);
  }
};

// Time moves only when the engine waits.
struct VirtualClock {
  uint64_t now = 0;
};
MovieClock ClockTable(VirtualClock &clock);

// A growing byte buffer from the caller's allocator.
struct Bytes {
  uint8_t *data = nullptr;
  size_t size = 0;
  size_t capacity = 0;

  // Makes room for n bytes (contents kept); false when memory runs out.
  bool Reserve(const Memory &memory, size_t n);
  void Free(const Memory &memory);
};

// Sound not yet read by the host, as one queue of bytes counted from the
// start of the decoded sound.
class SoundQueue {
 public:
  // Appends bytes, dropping the oldest beyond the limit.
  void Append(const Memory &memory, const uint8_t *data, size_t n);
  void AppendSilence(const Memory &memory, size_t n, uint8_t value);
  size_t Take(uint8_t *dest, size_t n);
  // Forgets everything before the given position of the sound.
  void DropBefore(uint64_t position);
  // Empties the queue; the next byte appended is at position.
  void Restart(uint64_t position);
  uint64_t end() const { return start_ + size_; }
  // Position of the first byte not yet taken.
  uint64_t start() const { return start_; }
  void set_limit(size_t limit) { limit_ = limit; }
  void Free(const Memory &memory) { bytes_.Free(memory); }

 private:
  void Drop(size_t n);
  Bytes bytes_;         // a ring of bytes_.capacity
  size_t head_ = 0;     // first byte in the ring
  size_t size_ = 0;     // bytes queued
  uint64_t start_ = 0;  // position of the first byte queued
  size_t limit_ = 32u << 20;
};

// The sound ring. The play cursor of a playing ring moves on at the
// format's byte rate, in whole sample frames, on the virtual clock.
struct SoundState {
  bool exists = false;
  MovieWaveFormat format{};
  uint32_t ring_bytes = 0;
  bool playing = false;
  uint32_t cursor = 0;     // play cursor at anchor_us
  uint64_t anchor_us = 0;  // virtual time of cursor
  uint64_t heard = 0;      // position in the decoded sound of cursor
  // Where the writes stand: bytes written into this ring, the offset
  // after the last one, and the position in the decoded sound of the first.
  uint64_t written = 0;
  uint32_t write_end = 0;
  uint64_t base = 0;
};

class SoundDevice {
 public:
  SoundDevice(const Memory &memory, VirtualClock &clock, SoundQueue &queue)
      : memory_(memory), clock_(clock), queue_(queue) {}
  MovieSound Table();

  // Bytes of sound made so far: the position of the next byte written.
  uint64_t produced() const { return produced_; }
  void set_produced(uint64_t produced) { produced_ = produced; }
  // The position in the decoded sound being heard now.
  uint64_t Heard() const;
  // The format whose sound is kept (block_align 0: the first ring's).
  MovieWaveFormat kept{};

  SoundState state;
  MovieSoundBuffer buffer;

  // Makes or drops the ring to match a saved state.
  bool Match(const SoundState &saved);
  void Free();

 private:
  uint32_t Advance() const;  // bytes played since the anchor, whole frames
  void Settle();
  uint64_t PositionOf(uint32_t offset) const;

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
  static int32_t SetLevel(void *context, MovieSoundBuffer *buffer, int32_t level);
  static void Release(void *context, MovieSoundBuffer *buffer);

  Memory memory_;
  VirtualClock &clock_;
  SoundQueue &queue_;
  uint64_t produced_ = 0;
};

}  // namespace jex::decoding

#endif  // JEX_DECODER_DEVICES_H

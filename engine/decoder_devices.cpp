/*
 * Gives movie code a clock and a sound device that live in memory, each passed as a table of
 * functions with a context pointer. Time moves here when Wait adds to the virtual clock, and the
 * play cursor is worked out from that clock, not from real playback. Written sound goes from
 * Lock's pieces of the ring through Unlock into a bounded queue, from which Take draws it. Ring
 * offsets wrap, while the queue and the device also count 64-bit byte positions in the whole
 * decoded sound, and these must advance together.
 */
#include "decoder_devices.h"

#include <cstring>

namespace jex::decoding {
namespace {

uint32_t Now(void *context) {
  // Only the low 32 bits go out, so the reading wraps after about 71 minutes of virtual time;
  // differences need unsigned 32-bit arithmetic.
  return static_cast<uint32_t>(static_cast<VirtualClock *>(context)->now);
}

// Waiting costs nothing: the time asked for passes at once (at least one
// microsecond, so that every polling loop moves on).
void Wait(void *context, uint32_t at_most_us) {
  static_cast<VirtualClock *>(context)->now += at_most_us != 0 ? at_most_us : 1;
}

}  // namespace

// The table keeps a pointer to the clock, so the clock must outlive it.
MovieClock ClockTable(VirtualClock &clock) { return MovieClock{&clock, &Now, &Wait}; }

// Capacity starts at 4096 and doubles until n fits: a request for 10000 gives 16384. On failure
// the old block and its contents stay as they were.
bool Bytes::Reserve(const Memory &memory, size_t n) {
  if (n <= capacity) return true;
  size_t grown = capacity < 4096 ? 4096 : capacity;
  while (grown < n) grown *= 2;
  auto *block = static_cast<uint8_t *>(memory.Get(grown));
  if (block == nullptr) return false;
  if (size != 0) std::memcpy(block, data, size);
  memory.Put(data);
  data = block;
  capacity = grown;
  return true;
}

void Bytes::Free(const Memory &memory) {
  memory.Put(data);
  *this = Bytes{};
}

// ---- The sound queue ----------------------------------------------------------
//
// A ring of bytes: head_ is the oldest, size_ bytes follow it (wrapping).

void SoundQueue::Drop(size_t n) {
  // start_ is the position of the oldest byte, so it moves with every byte dropped. An empty ring
  // has no capacity to take a remainder by, hence the check before head_ moves.
  if (n > size_) n = size_;
  if (bytes_.capacity != 0) head_ = (head_ + n) % bytes_.capacity;
  size_ -= n;
  start_ += n;
}

void SoundQueue::Append(const Memory &memory, const uint8_t *data, size_t n) {
  if (n > limit_) {  // only the newest part can stay
    // Dropping everything first brings start_ to the old end; the skipped bytes are then added.
    // With a limit of 1000 and 1500 new bytes, start_ ends 500 past the old end and the last 1000
    // bytes are stored.
    Drop(size_);
    start_ += n - limit_;
    data += n - limit_;
    n = limit_;
  }
  // The oldest sound makes room: with a limit of 1000, 900 held and 300 new, 200 are dropped.
  if (size_ + n > limit_) Drop(size_ + n - limit_);
  if (size_ + n > bytes_.capacity) {
    // Grow into a new ring, unwrapped.
    Bytes grown;
    if (!grown.Reserve(memory, size_ + n)) {
      // Without memory the queue starts again after the new sound, so that
      // positions stay true.
      Restart(end() + n);
      return;
    }
    // The held bytes may wrap. With capacity 4096, head_ 4000 and size_ 200, 96 bytes come from
    // the tail and 104 from the start.
    const size_t first = size_ < bytes_.capacity - head_ ? size_ : bytes_.capacity - head_;
    if (first != 0) std::memcpy(grown.data, bytes_.data + head_, first);
    if (size_ > first) std::memcpy(grown.data + first, bytes_.data, size_ - first);
    bytes_.Free(memory);
    bytes_ = grown;
    head_ = 0;
  }
  const size_t cap = bytes_.capacity;
  size_t at = (head_ + size_) % cap;
  while (n > 0) {
    // At most two passes: up to the end of the ring, then from its start.
    const size_t piece = n < cap - at ? n : cap - at;
    std::memcpy(bytes_.data + at, data, piece);
    data += piece;
    n -= piece;
    size_ += piece;
    at = 0;
  }
}

void SoundQueue::AppendSilence(const Memory &memory, size_t n, uint8_t value) {
  uint8_t block[256];
  std::memset(block, value, sizeof block);
  while (n > 0) {
    const size_t piece = n < sizeof block ? n : sizeof block;
    Append(memory, block, piece);
    n -= piece;
  }
}

// Copies out the oldest bytes, at most n, and removes them. An empty queue returns 0 without
// entering the loop, which would otherwise divide by a zero capacity.
size_t SoundQueue::Take(uint8_t *dest, size_t n) {
  if (n > size_) n = size_;
  size_t done = 0;
  while (done < n) {
    const size_t at = (head_ + done) % bytes_.capacity;
    const size_t piece = n - done < bytes_.capacity - at ? n - done : bytes_.capacity - at;
    std::memcpy(dest + done, bytes_.data + at, piece);
    done += piece;
  }
  Drop(n);
  return n;
}

void SoundQueue::DropBefore(uint64_t position) {
  // The comparison is made in 64 bits before narrowing to size_t. A position beyond the end
  // empties the queue and leaves start_ at the old end, not at that position.
  if (position > start_)
    Drop(position - start_ < size_ ? static_cast<size_t>(position - start_) : size_);
}

void SoundQueue::Restart(uint64_t position) {
  head_ = 0;
  size_ = 0;
  start_ = position;
}

// ---- The sound device ---------------------------------------------------------

MovieSound SoundDevice::Table() {
  // The device itself is the context of each call, so it must stay at this address while the table
  // is in use.
  return MovieSound{this,    &Create,      &BufferBytes, &Lock,     &Unlock,   &Play,   &Stop,
                    &Status, &GetPosition, &SetPosition, &SetLevel, &SetLevel, &Release};
}

uint32_t SoundDevice::Advance() const {
  const SoundState &s = state;
  if (!s.playing || s.format.avg_bytes_per_sec == 0) return 0;
  const uint64_t elapsed = clock_.now - s.anchor_us;
  uint64_t bytes = elapsed * s.format.avg_bytes_per_sec / 1000000;
  // Rounds down to whole frames: at 176400 bytes a second and 4-byte frames, 100 microseconds give
  // 17 bytes, reported as 16.
  bytes -= bytes % s.format.block_align;
  // A cursor never laps a ring within one look: far more than a ring's
  // worth is reported as what the ring holds, in whole frames.
  const uint64_t cap = uint64_t{s.ring_bytes} * 1024;
  return static_cast<uint32_t>(bytes < cap ? bytes : cap - cap % s.format.block_align);
}

// Folds the elapsed time into cursor and heard, then restarts the count from now. The part of a
// frame not yet counted is lost, so plain queries use Advance without settling.
void SoundDevice::Settle() {
  const uint32_t advance = Advance();
  state.cursor = static_cast<uint32_t>((uint64_t{state.cursor} + advance) % state.ring_bytes);
  state.heard += advance;
  state.anchor_us = clock_.now;
}

uint64_t SoundDevice::Heard() const { return state.exists ? state.heard + Advance() : 0; }

// The position in the decoded sound of the byte last written at offset of
// the ring: writes go round the ring in order, so it lies (write end -
// offset) bytes behind the newest, or a whole ring when that is 0.
uint64_t SoundDevice::PositionOf(uint32_t offset) const {
  const SoundState &s = state;
  // Adding ring_bytes keeps the difference from going below zero. With a ring of 1000, write_end
  // 300, base 0 and 2300 written, offset 100 is 200 behind, at 2100, and offset 500 is 800 behind,
  // at 1500.
  uint64_t behind = (uint64_t{s.write_end} + s.ring_bytes - offset % s.ring_bytes) % s.ring_bytes;
  if (behind == 0) behind = s.ring_bytes;
  const uint64_t newest = s.base + s.written;
  // An offset not yet written since Create would fall before base, so base is the floor.
  return newest >= s.base + behind ? newest - behind : s.base;
}

int32_t SoundDevice::Create(void *context, const MovieWaveFormat *format, uint32_t bytes,
                            MovieSoundBuffer **buffer) {
  auto *self = static_cast<SoundDevice *>(context);
  // One buffer exists at a time. A zero block_align is refused because cursors are rounded by it,
  // and the size check keeps ring_bytes above zero for the remainders taken later.
  if (self->state.exists || format->block_align == 0 || bytes < format->block_align) return 1;
  auto *ring = static_cast<uint8_t *>(self->memory_.Get(bytes));
  if (ring == nullptr) return 1;
  std::memset(ring, 0, bytes);
  self->buffer = MovieSoundBuffer{*format, ring, bytes};
  SoundState &s = self->state;
  s = SoundState{};
  s.exists = true;
  s.format = *format;
  s.ring_bytes = bytes;
  s.anchor_us = self->clock_.now;
  // A new buffer carries on where the decoded sound stopped, so positions keep rising across
  // buffers.
  s.base = self->produced_;
  s.heard = self->produced_;
  if (self->kept.block_align == 0) self->kept = *format;
  *buffer = &self->buffer;
  return 0;
}

int32_t SoundDevice::BufferBytes(void *context, MovieSoundBuffer *, uint32_t *bytes) {
  *bytes = static_cast<SoundDevice *>(context)->state.ring_bytes;
  return 0;
}

int32_t SoundDevice::Lock(void *, MovieSoundBuffer *buffer, uint32_t offset, uint32_t bytes,
                          void **part1, uint32_t *bytes1, void **part2, uint32_t *bytes2) {
  if (offset >= buffer->bytes || bytes > buffer->bytes) return 1;
  // A range past the end of the ring is split: with 1000 bytes, offset 900 and 300 asked for,
  // part1 has 100 bytes and part2 has 200 from the start.
  const uint32_t first = buffer->bytes - offset < bytes ? buffer->bytes - offset : bytes;
  *part1 = buffer->ring + offset;
  *bytes1 = first;
  *part2 = bytes > first ? buffer->ring : nullptr;
  *bytes2 = bytes - first;
  return 0;
}

int32_t SoundDevice::Unlock(void *context, MovieSoundBuffer *buffer, void *part1, uint32_t bytes1,
                            void *part2, uint32_t bytes2) {
  auto *self = static_cast<SoundDevice *>(context);
  SoundState &s = self->state;
  const uint32_t total = bytes1 + bytes2;
  if (total == 0 || part1 == nullptr) return 0;
  // part1 must be the pointer Lock gave out, since the ring offset is recovered from it.
  const uint32_t offset = static_cast<uint32_t>(static_cast<uint8_t *>(part1) - buffer->ring);
  // Sound of another format than the first cannot join the decoded sound:
  // silence of as many bytes takes its place.
  const bool kept = std::memcmp(&s.format, &self->kept, sizeof s.format) == 0;
  if (kept) {
    self->queue_.Append(self->memory_, static_cast<const uint8_t *>(part1), bytes1);
    if (bytes2 != 0 && part2 != nullptr) {
      self->queue_.Append(self->memory_, static_cast<const uint8_t *>(part2), bytes2);
    }
  } else {
    // 8-bit samples are unsigned and rest at 0x80, wider ones at 0. The kept format decides, as
    // the silence joins that sound.
    self->queue_.AppendSilence(self->memory_, total, self->kept.bits_per_sample == 8 ? 0x80 : 0);
  }
  s.written += total;
  s.write_end = static_cast<uint32_t>((uint64_t{offset} + total) % s.ring_bytes);
  self->produced_ += total;
  return 0;
}

int32_t SoundDevice::Play(void *context, MovieSoundBuffer *, uint32_t) {
  auto *self = static_cast<SoundDevice *>(context);
  // A repeated Play must not move the anchor, or the time played since the first would be lost.
  if (!self->state.playing) {
    self->state.playing = true;
    self->state.anchor_us = self->clock_.now;
  }
  return 0;
}

int32_t SoundDevice::Stop(void *context, MovieSoundBuffer *) {
  auto *self = static_cast<SoundDevice *>(context);
  if (self->state.playing) {
    // Must come before playing is cleared, because Advance returns 0 for a stopped buffer.
    self->Settle();
    self->state.playing = false;
  }
  return 0;
}

int32_t SoundDevice::Status(void *context, MovieSoundBuffer *, uint32_t *status) {
  *status = static_cast<SoundDevice *>(context)->state.playing ? MOVIE_SOUND_PLAYING : 0;
  return 0;
}

int32_t SoundDevice::GetPosition(void *context, MovieSoundBuffer *, uint32_t *cursor) {
  const auto *self = static_cast<SoundDevice *>(context);
  const SoundState &s = self->state;
  *cursor = static_cast<uint32_t>((uint64_t{s.cursor} + self->Advance()) % s.ring_bytes);
  return 0;
}

int32_t SoundDevice::SetPosition(void *context, MovieSoundBuffer *, uint32_t cursor) {
  auto *self = static_cast<SoundDevice *>(context);
  SoundState &s = self->state;
  if (cursor >= s.ring_bytes) return 1;
  cursor -= cursor % s.format.block_align;
  // No Settle is needed: cursor and heard are both replaced, so only the anchor has to restart.
  s.anchor_us = self->clock_.now;
  s.cursor = cursor;
  s.heard = self->PositionOf(cursor);
  return 0;
}

// Serves two entries of the table; levels are accepted and have no effect on the sound kept.
int32_t SoundDevice::SetLevel(void *, MovieSoundBuffer *, int32_t) { return 0; }

void SoundDevice::Release(void *context, MovieSoundBuffer *) {
  auto *self = static_cast<SoundDevice *>(context);
  self->Free();
}

// The queue, produced_ and kept survive, so a later Create continues the same decoded sound.
void SoundDevice::Free() {
  memory_.Put(buffer.ring);
  buffer = MovieSoundBuffer{};
  state = SoundState{};
}

// Brings the device to a saved state, reusing a ring of the same size. The ring's bytes are not
// restored: a new ring is zeroed, a reused one keeps its contents. On false the device is left
// without a buffer.
bool SoundDevice::Match(const SoundState &saved) {
  if (!saved.exists) {
    Free();
    return true;
  }
  if (!state.exists || state.ring_bytes != saved.ring_bytes) {
    Free();
    auto *ring = static_cast<uint8_t *>(memory_.Get(saved.ring_bytes));
    if (ring == nullptr) return false;
    std::memset(ring, 0, saved.ring_bytes);
    buffer = MovieSoundBuffer{saved.format, ring, saved.ring_bytes};
  }
  buffer.format = saved.format;
  // The saved anchor_us is a time of the virtual clock, so Advance is right only if the clock
  // agrees with the saved state.
  state = saved;
  return true;
}

}  // namespace jex::decoding

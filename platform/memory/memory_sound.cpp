/*
 * Simulates streaming sound buffers whose play cursor is calculated from the virtual clock instead
 * of being moved by a device. A buffer stores a cursor and the time it was valid, its anchor;
 * Current works out the present position from both, and Settle stores that position with a new
 * anchor before playback changes. Data written between Lock and Unlock is copied to the soundtrack
 * on Unlock, and Note logs events with their time. The table functions check handles with Owns
 * before using the buffer.
 */
#include "memory/memory_sound.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace jex::memory {

MemorySound::MemorySound(VirtualClock &clock)
    : clock_(clock),
      table_{this,
             &MemorySound::Create,
             &MemorySound::BufferBytes,
             &MemorySound::Lock,
             &MemorySound::Unlock,
             &MemorySound::Play,
             &MemorySound::Stop,
             &MemorySound::Status,
             &MemorySound::GetPosition,
             &MemorySound::SetPosition,
             &MemorySound::SetVolume,
             &MemorySound::SetPan,
             &MemorySound::Release} {}

MemorySound::~MemorySound() = default;

// Settles each buffer at the old speed first; otherwise the time since its anchor would be counted
// again at the new one, and a second played at speed 1 would become two on a change to 2. Zero or
// negative factors freeze the cursors.
void MemorySound::set_speed(double factor) {
  for (auto &b : buffers_) Settle(b.get());
  speed_ = factor > 0 ? factor : 0;
}

// The newest buffer that has not been released, or null.
MovieSoundBuffer *MemorySound::buffer() const {
  return buffers_.empty() ? nullptr : buffers_.back().get();
}

// A one-shot buffer that has run out is at the ring size in Current, which is no valid offset, so
// it is reported as 0.
uint32_t MemorySound::position(MovieSoundBuffer *buffer) const {
  const uint32_t cursor = Current(buffer);
  return cursor >= buffer->ring.size() ? 0 : cursor;
}

// The stored flag stays set when a one-shot buffer runs out, until the next Settle, so the
// position is tested as well.
bool MemorySound::playing(MovieSoundBuffer *buffer) const {
  return buffer->playing && Current(buffer) < buffer->ring.size();
}

// Compares addresses without following the pointer, so a released handle can be tested too.
bool MemorySound::Owns(const MovieSoundBuffer *buffer) const {
  for (const auto &b : buffers_) {
    if (b.get() == buffer) return true;
  }
  return false;
}

// Example from cursor 0 at speed 1: half a second at 22050 Hz with 2-byte frames is 11025 frames,
// or 22050 bytes. In a ring of 16000 bytes a looping buffer is then at 6050, a one-shot buffer at
// 16000.
uint32_t MemorySound::Current(MovieSoundBuffer *buffer) const {
  if (!buffer->playing) return buffer->cursor;
  const MovieWaveFormat &f = buffer->format;
  const uint64_t size = buffer->ring.size();
  // Whole sample frames played since the anchor, at the nominal sample rate
  // times the speed factor. The anchor moves only when the buffer starts,
  // stops, is positioned or changes speed, so no fraction is ever lost.
  const double seconds = static_cast<double>(clock_.now() - buffer->anchor_us) / 1e6;
  const uint64_t frames = static_cast<uint64_t>(std::floor(seconds * f.samples_per_sec * speed_));
  const uint64_t end = uint64_t{buffer->cursor} + frames * f.block_align;
  if (end < size) return static_cast<uint32_t>(end);
  if (buffer->looping) return static_cast<uint32_t>(end % size);
  return static_cast<uint32_t>(size);  // a one-shot buffer stopped at its end
}

// Also renews the anchor of a stopped buffer, so that time spent stopped is not counted as played
// once it starts. A one-shot buffer that reached its end becomes stopped at 0.
void MemorySound::Settle(MovieSoundBuffer *buffer) {
  const uint32_t cursor = Current(buffer);
  if (cursor >= buffer->ring.size()) {
    buffer->playing = false;
    buffer->cursor = 0;
  } else {
    buffer->cursor = cursor;
  }
  buffer->anchor_us = clock_.now();
}

void MemorySound::Note(SoundEvent::Kind kind, const MovieSoundBuffer *buffer, uint32_t position,
                       uint32_t bytes) {
  events_.push_back(SoundEvent{kind, clock_.now(), buffer, position, bytes});
}

bool MemorySound::Record(const MovieSoundBuffer *buffer, const void *part, uint32_t bytes) {
  if (bytes == 0) return true;
  const auto *p = static_cast<const uint8_t *>(part);
  const uint8_t *begin = buffer->ring.data();
  // Compares bytes with the room left after p: in a ring of 1000 bytes, a part at 900 may hold 100
  // bytes but not 101.
  if (p < begin || p > begin + buffer->ring.size() ||
      bytes > static_cast<size_t>(begin + buffer->ring.size() - p)) {
    return false;
  }
  soundtrack_.insert(soundtrack_.end(), p, p + bytes);
  Note(SoundEvent::kWrite, buffer, static_cast<uint32_t>(p - begin), bytes);
  return true;
}

int32_t MemorySound::Create(void *context, const MovieWaveFormat *format, uint32_t bytes,
                            MovieSoundBuffer **buffer) {
  auto *self = static_cast<MemorySound *>(context);
  if (self->create_budget_ == 0) return 1;
  if (format == nullptr || buffer == nullptr) return 2;
  const MovieWaveFormat &f = *format;
  // The derived fields must agree with the basic ones: 16-bit stereo at 44100 Hz needs a
  // block_align of 4 and 176400 bytes per second.
  const bool shape_ok = f.format_tag == 1 && (f.channels == 1 || f.channels == 2) &&
                        (f.bits_per_sample == 8 || f.bits_per_sample == 16) &&
                        f.block_align == f.channels * f.bits_per_sample / 8 &&
                        f.samples_per_sec != 0 &&
                        f.avg_bytes_per_sec == f.samples_per_sec * f.block_align;
  if (!shape_ok) return 2;
  if (bytes < f.block_align || bytes > self->max_bytes_) return 3;
  auto made = std::unique_ptr<MovieSoundBuffer>(new (std::nothrow) MovieSoundBuffer);
  if (!made) return 3;
  made->format = f;
  if (!made->ring.Allocate(bytes, f.bits_per_sample == 8 ? 0x80 : 0)) return 3;  // silence
  made->anchor_us = self->clock_.now();
  if (self->create_budget_ > 0) --self->create_budget_;
  ++self->created_;
  self->last_format_ = f;
  self->last_request_bytes_ = bytes;
  *buffer = made.get();
  // Logged before the move below, after which made no longer holds the pointer.
  self->Note(SoundEvent::kCreate, made.get(), 0, bytes);
  self->buffers_.push_back(std::move(made));
  return 0;
}

int32_t MemorySound::BufferBytes(void *context, MovieSoundBuffer *buffer, uint32_t *bytes) {
  auto *self = static_cast<MemorySound *>(context);
  if (self->fail_buffer_bytes_ || !self->Owns(buffer)) return 1;
  *bytes = static_cast<uint32_t>(buffer->ring.size());
  return 0;
}

int32_t MemorySound::Lock(void *context, MovieSoundBuffer *buffer, uint32_t offset, uint32_t bytes,
                          void **part1, uint32_t *bytes1, void **part2, uint32_t *bytes2) {
  auto *self = static_cast<MemorySound *>(context);
  if (self->fail_locks_ || !self->Owns(buffer)) return 1;
  const uint32_t size = static_cast<uint32_t>(buffer->ring.size());
  if (offset >= size || bytes > size) return 2;
  // In a ring of 1000 bytes, locking 300 from offset 900 gives 100 bytes there and 200 at the
  // ring's start. Without a wrap the second part is null with 0 bytes.
  const uint32_t first = std::min(bytes, size - offset);
  *part1 = buffer->ring.data() + offset;
  *bytes1 = first;
  *part2 = first < bytes ? buffer->ring.data() : nullptr;
  *bytes2 = bytes - first;
  ++buffer->locks;
  return 0;
}

// The lock depth drops before the parts are checked, so a refused part still ends the lock. Part 1
// is recorded first, which keeps the soundtrack in stream order across a wrap; it stays recorded
// if part 2 is refused.
int32_t MemorySound::Unlock(void *context, MovieSoundBuffer *buffer, void *part1, uint32_t bytes1,
                            void *part2, uint32_t bytes2) {
  auto *self = static_cast<MemorySound *>(context);
  if (!self->Owns(buffer) || buffer->locks == 0) return 1;
  --buffer->locks;
  if (!self->Record(buffer, part1, bytes1)) return 2;
  if (!self->Record(buffer, part2, bytes2)) return 2;
  return 0;
}

int32_t MemorySound::Play(void *context, MovieSoundBuffer *buffer, uint32_t looping) {
  auto *self = static_cast<MemorySound *>(context);
  if (!self->Owns(buffer)) return 1;
  // A running buffer carries on from its present position, and a one-shot buffer that ran out
  // starts again from 0.
  self->Settle(buffer);
  buffer->playing = true;
  buffer->looping = looping != 0;
  self->Note(SoundEvent::kPlay, buffer, buffer->cursor);
  return 0;
}

int32_t MemorySound::Stop(void *context, MovieSoundBuffer *buffer) {
  auto *self = static_cast<MemorySound *>(context);
  if (!self->Owns(buffer)) return 1;
  self->Settle(buffer);
  // Settle has already cleared the flag of a one-shot buffer that ran out, so only a buffer cut
  // short logs a stop.
  if (buffer->playing) self->Note(SoundEvent::kStop, buffer, buffer->cursor);
  buffer->playing = false;
  return 0;
}

int32_t MemorySound::Status(void *context, MovieSoundBuffer *buffer, uint32_t *status) {
  auto *self = static_cast<MemorySound *>(context);
  if (self->fail_queries_ || !self->Owns(buffer)) return 1;
  *status = self->playing(buffer) ? MOVIE_SOUND_PLAYING : 0;
  return 0;
}

int32_t MemorySound::GetPosition(void *context, MovieSoundBuffer *buffer, uint32_t *cursor) {
  auto *self = static_cast<MemorySound *>(context);
  if (self->fail_queries_ || !self->Owns(buffer)) return 1;
  *cursor = self->position(buffer);
  return 0;
}

int32_t MemorySound::SetPosition(void *context, MovieSoundBuffer *buffer, uint32_t cursor) {
  auto *self = static_cast<MemorySound *>(context);
  if (!self->Owns(buffer) || cursor >= buffer->ring.size()) return 1;
  // Must come before the new cursor is stored, since it writes the old position there.
  self->Settle(buffer);
  // Rounds down to a whole frame: with 4-byte frames, 1003 becomes 1000.
  buffer->cursor = cursor - cursor % buffer->format.block_align;
  self->Note(SoundEvent::kSetPosition, buffer, buffer->cursor);
  return 0;
}

int32_t MemorySound::SetVolume(void *context, MovieSoundBuffer *buffer, int32_t volume) {
  auto *self = static_cast<MemorySound *>(context);
  if (!self->Owns(buffer) || volume < -10000 || volume > 0) return 1;
  // Only stored: the soundtrack keeps the samples as written, whatever the volume or pan.
  buffer->volume = volume;
  return 0;
}

int32_t MemorySound::SetPan(void *context, MovieSoundBuffer *buffer, int32_t pan) {
  auto *self = static_cast<MemorySound *>(context);
  if (!self->Owns(buffer) || pan < -10000 || pan > 10000) return 1;
  buffer->pan = pan;
  return 0;
}

// A handle that is unknown or already released is ignored. The event comes before the erase, which
// frees the buffer, so the pointer kept in the log serves only to identify it afterwards.
void MemorySound::Release(void *context, MovieSoundBuffer *buffer) {
  auto *self = static_cast<MemorySound *>(context);
  for (auto it = self->buffers_.begin(); it != self->buffers_.end(); ++it) {
    if (it->get() == buffer) {
      self->Note(SoundEvent::kRelease, buffer, 0);
      self->buffers_.erase(it);
      ++self->released_;
      return;
    }
  }
}

}  // namespace jex::memory

#include "audio_stream.h"

#include <cstring>

#include "audio_decode.h"

namespace jex {
namespace {

// Longest sound buffer a movie may ask for: 8 MiB gives a ring of 12 MiB,
// over a minute of 48 kHz stereo 16-bit sound. The integrated movie asks
// for 88196 bytes.
constexpr uint32_t kMaxBufferLength = 8u << 20;

// Longest rest between two looks at the play cursor.
constexpr uint32_t kMaxPollRestUs = 1000;
// A device that claims to play but whose cursor stands still, or a movie
// whose sound is too slow to be waited for, is given up on after at most
// this long: as long as the longest frame period the clock accepts.
constexpr uint64_t kMaxSoundWaitUs = 10u * 1000 * 1000;

uint32_t NextSlot(uint32_t slot) { return slot + 1 == kHistorySlots ? 0 : slot + 1; }

// (a - b) and (a + b) modulo the ring size, for any a and b.
uint32_t RingSub(uint32_t a, uint32_t b, uint32_t ring) {
  return static_cast<uint32_t>((uint64_t{a % ring} + ring - b % ring) % ring);
}
uint32_t RingAdd(uint32_t a, uint32_t b, uint32_t ring) {
  return static_cast<uint32_t>((uint64_t{a % ring} + b % ring) % ring);
}

// t lies in the circular interval [a, b); empty when a == b.
bool InRing(uint32_t t, uint32_t a, uint32_t b) {
  return a <= b ? (a <= t && t < b) : (t >= a || t < b);
}

// v / 4 rounded towards minus infinity, as an arithmetic shift by 2 gives.
int32_t QuarterDown(int32_t v) {
  return static_cast<int32_t>(v >= 0 ? v / 4 : -((-int64_t{v} + 3) / 4));
}

// Time for the play cursor to move past target, capped to one poll's rest.
uint32_t RestUntilPast(uint32_t target, uint32_t play, const AudioState &a) {
  const uint64_t bytes = uint64_t{RingSub(target, play, a.ring_size)} + 1;
  const uint64_t us = (bytes * 1000000 + a.byte_rate - 1) / a.byte_rate;
  return us < kMaxPollRestUs ? static_cast<uint32_t>(us) : kMaxPollRestUs;
}

// How long waiting for the sound may last: twice the ring's playing time
// and a second, within kMaxSoundWaitUs.
uint32_t SoundWaitLimit(const AudioState &a) {
  const uint64_t ring_us = uint64_t{a.ring_size} * 1000000 / a.byte_rate;
  const uint64_t limit = 2 * ring_us + 1000000;
  return static_cast<uint32_t>(limit < kMaxSoundWaitUs ? limit : kMaxSoundWaitUs);
}

bool QueryPlayState(const AudioState &a, uint32_t *status, uint32_t *play) {
  const MovieSound &s = *a.device;
  return s.get_status(s.context, a.buffer, status) == 0 &&
         s.get_position(s.context, a.buffer, play) == 0;
}

}  // namespace

uint32_t BlockAlign(const AudioState &a) {
  return (a.stereo ? 2u : 1u) * (a.sixteen_bit ? 2u : 1u);
}

bool CopyRing(const MovieSound &from, MovieSoundBuffer *source, const MovieSound &to,
              MovieSoundBuffer *target, uint32_t bytes) {
  void *in1 = nullptr, *in2 = nullptr, *out1 = nullptr, *out2 = nullptr;
  uint32_t in_bytes1 = 0, in_bytes2 = 0, out_bytes1 = 0, out_bytes2 = 0;
  if (from.lock(from.context, source, 0, bytes, &in1, &in_bytes1, &in2, &in_bytes2) != 0) {
    return false;
  }
  bool copied = false;
  if (to.lock(to.context, target, 0, bytes, &out1, &out_bytes1, &out2, &out_bytes2) == 0) {
    // Locked from offset 0, a whole ring comes in one part.
    copied = in_bytes1 == bytes && out_bytes1 == bytes && in1 != nullptr && out1 != nullptr;
    if (copied) std::memcpy(out1, in1, bytes);
    to.unlock(to.context, target, out1, copied ? bytes : 0, out2, 0);
  }
  // Nothing was written into the old ring.
  from.unlock(from.context, source, in1, 0, in2, 0);
  return copied;
}

int InitAudioBuffers(AudioState &a, const ClockState &clock, const MovieSound *sound,
                     uint32_t buffer_length, bool stereo, uint32_t sample_rate, bool sixteen_bit,
                     bool compressed) {
  if (sound == nullptr) return 1;
  WaitFrameDue(clock);
  ReleaseAudioBuffer(a);

  // Compressed frames always decode to 16-bit samples, so a compressed
  // stream gets a 16-bit buffer even when its record says 8-bit.
  a.stereo = stereo;
  a.sixteen_bit = sixteen_bit || compressed;
  a.compressed = compressed;
  a.history_write = 0;
  a.history_read = 0;
  a.picture_sound_known = false;
  if (sample_rate == 0 || sample_rate > 0xFFFF || buffer_length > kMaxBufferLength) return 0;
  const uint32_t bytes = (buffer_length + buffer_length / 2) & ~3u;
  const uint32_t block_align = BlockAlign(a);
  if (bytes < 4) return 0;

  MovieWaveFormat format{};
  format.format_tag = 1;
  format.channels = stereo ? 2 : 1;
  format.samples_per_sec = sample_rate;
  format.block_align = static_cast<uint16_t>(block_align);
  format.avg_bytes_per_sec = block_align * sample_rate;
  format.bits_per_sample = a.sixteen_bit ? 16 : 8;

  MovieSoundBuffer *buffer = nullptr;
  if (sound->create_buffer(sound->context, &format, bytes, &buffer) != 0 || buffer == nullptr) {
    return 0;
  }
  a.buffer = buffer;
  a.device = sound;
  a.byte_rate = format.avg_bytes_per_sec;
  sound->set_volume(sound->context, buffer, a.volume);
  sound->set_pan(sound->context, buffer, a.pan);

  a.write_pos = 0;
  uint32_t ring = 0;
  if (sound->get_buffer_bytes(sound->context, buffer, &ring) != 0 || ring < block_align) {
    // Nothing may use a buffer whose size is unknown.
    ReleaseAudioBuffer(a);
    return 0;
  }
  a.ring_size = ring;
  return 1;
}

void QueueAudioFrame(AudioState &a, const uint8_t *data, uint32_t data_size, uint32_t length) {
  // Whole sample frames only, so that the ring stays aligned.
  length -= length % BlockAlign(a);
  a.last_length = length;
  if (a.buffer == nullptr) return;
  const uint32_t next = NextSlot(a.history_write);
  if (next == a.history_read) return;  // history full: the frame is lost
  if (length > a.ring_size) return;    // cannot be locked

  const MovieSound &s = *a.device;
  uint32_t play = 0;
  if (s.get_position(s.context, a.buffer, &play) != 0) return;
  void *part1 = nullptr, *part2 = nullptr;
  uint32_t bytes1 = 0, bytes2 = 0;
  if (s.lock(s.context, a.buffer, a.write_pos, length, &part1, &bytes1, &part2, &bytes2) != 0) {
    return;
  }
  if (uint64_t{bytes1} + bytes2 != length || (bytes1 != 0 && part1 == nullptr) ||
      (bytes2 != 0 && part2 == nullptr) || bytes1 > a.ring_size - a.write_pos) {
    s.unlock(s.context, a.buffer, part1, 0, part2, 0);
    return;
  }

  const uint32_t begin = a.write_pos;
  const AudioFormat format{a.stereo, a.sixteen_bit, a.compressed};
  AudioSource source{data, data != nullptr ? data_size : 0};
  uint32_t state = 0;
  bool start = true;
  if (bytes1 != 0) {
    state = DecodeAudio(static_cast<uint8_t *>(part1), source, bytes1, state, true, format);
    start = false;
    a.write_pos += bytes1;
  }
  if (bytes2 != 0) {
    DecodeAudio(static_cast<uint8_t *>(part2), source, bytes2, state, start, format);
    a.write_pos = bytes2;
  }
  if (a.write_pos >= a.ring_size) a.write_pos = 0;
  s.unlock(s.context, a.buffer, part1, bytes1, part2, bytes2);

  a.history[a.history_write] = begin;
  a.history_write = next;
}

void SyncAudio(AudioState &a, ClockState &clock, bool device_installed) {
  SyncFrameTiming(clock);
  if (!device_installed || a.buffer == nullptr) return;
  const MovieSound &s = *a.device;
  const uint32_t ring = a.ring_size;
  const int32_t negative_period = clock.negative_period;

  // Picture k waits until the sound has reached the start of audio frame k
  // less one audio frame.
  uint32_t status = 0, play = 0;
  if (!QueryPlayState(a, &status, &play)) return;
  const uint32_t slot = a.history[a.history_read];
  a.picture_sound = slot;
  a.picture_sound_known = true;
  const uint32_t target = RingSub(slot, a.last_length, ring);
  bool waited = false;
  const uint32_t wait_start = ClockNow(clock);
  const uint32_t wait_limit = SoundWaitLimit(a);
  while ((status & MOVIE_SOUND_PLAYING) != 0 && InRing(target, play, a.write_pos)) {
    if (ClockNow(clock) - wait_start > wait_limit) break;  // the cursor is stuck
    ClockRest(clock, RestUntilPast(target, play, a));
    if (!QueryPlayState(a, &status, &play)) return;
    waited = true;
  }
  if (waited) {
    SetFrameClock(clock, static_cast<int32_t>(static_cast<uint32_t>(negative_period) +
                                              static_cast<uint32_t>(QuarterDown(negative_period))));
  }

  if ((status & MOVIE_SOUND_PLAYING) == 0) {
    // Stopped: start again at this picture's sound, if it is still queued.
    const uint32_t start = slot % ring;
    if (InRing(start, play, a.write_pos)) {
      if (s.set_position(s.context, a.buffer, start) != 0) return;
      if (s.play(s.context, a.buffer, 1) != 0) return;
      SetFrameClock(clock, negative_period);
    }
  } else {
    // Playing: stop when the sound has run out of the written data, far
    // ahead of or behind this picture.
    const uint32_t end = RingAdd(slot, a.last_length, ring);
    const uint32_t queued = RingSub(a.write_pos, play, ring);
    const uint32_t room = ring - queued - 1;
    const uint32_t margin = room < ring / 2 ? room : ring / 2;
    const uint32_t low = RingSub(play, margin, ring);
    if (!InRing(end, low, a.write_pos)) s.stop(s.context, a.buffer);
  }

  if (a.history_read != a.history_write) a.history_read = NextSlot(a.history_read);
}

void StopAudio(AudioState &a) {
  if (a.buffer != nullptr) a.device->stop(a.device->context, a.buffer);
}

void ReleaseAudioBuffer(AudioState &a) {
  if (a.buffer == nullptr) return;
  a.device->stop(a.device->context, a.buffer);
  a.device->release_buffer(a.device->context, a.buffer);
  a.buffer = nullptr;
  a.device = nullptr;
}

void SetAudioVolume(AudioState &a, int32_t volume) {
  a.volume = volume;
  if (a.buffer != nullptr) a.device->set_volume(a.device->context, a.buffer, volume);
}

void SetAudioPan(AudioState &a, int32_t pan) {
  a.pan = pan;
  if (a.buffer != nullptr) a.device->set_pan(a.device->context, a.buffer, pan);
}

bool SwitchAudioDevice(AudioState &a, const MovieSound *sound) {
  if (a.buffer == nullptr || a.device == sound) return true;
  const MovieSound &old = *a.device;
  MovieSoundBuffer *old_buffer = a.buffer;
  old.stop(old.context, old_buffer);
  uint32_t cursor = 0;
  const bool have_cursor = old.get_position(old.context, old_buffer, &cursor) == 0;
  MovieSoundBuffer *buffer = nullptr;
  bool moved = false;
  if (sound != nullptr && have_cursor) {
    const uint32_t block_align = BlockAlign(a);
    MovieWaveFormat format{};
    format.format_tag = 1;
    format.channels = a.stereo ? 2 : 1;
    format.samples_per_sec = a.byte_rate / block_align;
    format.block_align = static_cast<uint16_t>(block_align);
    format.avg_bytes_per_sec = a.byte_rate;
    format.bits_per_sample = a.sixteen_bit ? 16 : 8;
    uint32_t ring = 0;
    if (sound->create_buffer(sound->context, &format, a.ring_size, &buffer) == 0 &&
        buffer != nullptr) {
      // The history holds ring offsets: only a ring of the same size can
      // take them over.
      moved = sound->get_buffer_bytes(sound->context, buffer, &ring) == 0 && ring == a.ring_size &&
              CopyRing(old, old_buffer, *sound, buffer, ring) &&
              sound->set_position(sound->context, buffer, cursor % ring) == 0;
    }
  }
  old.release_buffer(old.context, old_buffer);
  a.buffer = nullptr;
  a.device = nullptr;
  if (!moved) {
    if (buffer != nullptr) sound->release_buffer(sound->context, buffer);
    return sound == nullptr;
  }
  a.buffer = buffer;
  a.device = sound;
  sound->set_volume(sound->context, buffer, a.volume);
  sound->set_pan(sound->context, buffer, a.pan);
  return true;
}

int32_t AudioLead(const AudioState &a, int32_t *lead_us) {
  if (a.buffer == nullptr || !a.picture_sound_known || a.byte_rate == 0 || lead_us == nullptr) {
    return 0;
  }
  uint32_t status = 0, play = 0;
  if (!QueryPlayState(a, &status, &play) || (status & MOVIE_SOUND_PLAYING) == 0) return 0;
  // Within half a ring either way.
  int64_t bytes = RingSub(play, a.picture_sound, a.ring_size);
  if (bytes > a.ring_size / 2) bytes -= a.ring_size;
  *lead_us = static_cast<int32_t>(bytes * 1000000 / a.byte_rate);
  return 1;
}

}  // namespace jex

// Test support for the sound ring: an engine with the recording sound
// device, records handed straight to their handlers, and a soundtrack whose
// every sample pair tells its own place in the track.
#ifndef JEX_TESTS_AUDIO_FIXTURE_H
#define JEX_TESTS_AUDIO_FIXTURE_H

#include <cstdint>
#include <vector>

#include "audio_stream.h"
#include "engine_fixture.h"
#include "memory/memory_sound.h"
#include "movie_writer.h"
#include "record.h"

namespace jex::testing {

using writer::Bytes;

// The integrated movie's sound: version 1, stereo, 16-bit, compressed,
// 22050 samples per second, 88196 bytes; frames of 5880 bytes (the first
// one 5876) at 15 frames per second.
constexpr uint16_t kStereo16Compressed = 7;
constexpr uint32_t kMovieBufferLength = 88196;
constexpr uint32_t kMovieRing = 132292;
constexpr uint32_t kFrameBytes = 5880;
constexpr uint32_t kTick = 8333;
constexpr uint16_t kTicks = 8;
constexpr int32_t kPeriod = 66668;

inline Bytes SoundSetUpPayload(uint8_t version, uint16_t flags, uint16_t rate, uint32_t length) {
  Bytes p;
  writer::PutU16(p, 0);
  writer::PutU16(p, flags);
  writer::PutU16(p, rate);
  if (version == 0) {
    writer::PutU16(p, static_cast<uint16_t>(length));
  } else {
    writer::PutU32(p, length);
  }
  return p;
}

inline Bytes AudioPayload(uint16_t mask, uint16_t length, const Bytes &data = {}) {
  Bytes p;
  writer::PutU16(p, 0);
  writer::PutU16(p, mask);
  writer::PutU16(p, length);
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

// Compressed stereo data for `length` bytes of sound whose sample pair i
// (counted over the whole track from `first`) holds i: left the low 16
// bits, right the high 16 bits.
inline Bytes CountingFrame(uint32_t length, uint32_t first) {
  Bytes d;
  writer::PutU16(d, static_cast<uint16_t>(first));
  writer::PutU16(d, static_cast<uint16_t>(first >> 16));
  for (uint32_t i = first + 1; i < first + length / 4; ++i) {
    d.push_back(0x01);                             // left + 1
    d.push_back((i & 0xFFFF) == 0 ? 0x01 : 0x00);  // right + 1 when left wraps
  }
  return d;
}

// The sample pair index stored at a ring position of a counting track.
inline uint32_t PairIndexAt(const MovieSoundBuffer &buffer, uint32_t position) {
  const uint8_t *p = buffer.ring.data() + (position - position % 4);
  return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

class AudioTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    SetMovieSound(sound.table());
    DefaultEngine().driver.track_mask = 1;
  }

  static int32_t Run(uint8_t opcode, uint8_t version, const Bytes &payload) {
    Record record;
    record.payload = payload.data();
    record.length = static_cast<uint32_t>(payload.size());
    record.opcode = opcode;
    record.version = version;
    StepScope scope;
    switch (opcode) {
      case OP_INIT_AUDIO_BUFFERS:
        return HandleRecord(DefaultEngine(), record, scope);
      case OP_SYNC_FRAME:
        return HandleRecord(DefaultEngine(), record, scope);
      default:
        return HandleRecord(DefaultEngine(), record, scope);
    }
  }

  int32_t SetUpMovieSound() {
    return Run(OP_INIT_AUDIO_BUFFERS, 1,
               SoundSetUpPayload(1, kStereo16Compressed, 22050, kMovieBufferLength));
  }

  // Queues a counting frame; returns the index of its first sample pair.
  uint32_t QueueCounting(uint32_t length) {
    const uint32_t first = next_pair_;
    Run(OP_AUDIO_FRAME, 0,
        AudioPayload(1, static_cast<uint16_t>(length), CountingFrame(length, first)));
    next_pair_ += length / 4;
    return first;
  }

  // The fifteen frames the integrated movie sends before its first picture.
  void QueueLeadIn() {
    QueueCounting(kFrameBytes - 4);
    for (int i = 0; i < 14; ++i) QueueCounting(kFrameBytes);
  }

  int32_t Sync() { return Run(OP_SYNC_FRAME, 0, {}); }

  std::vector<memory::SoundEvent> Events(memory::SoundEvent::Kind kind) const {
    std::vector<memory::SoundEvent> out;
    for (const auto &e : sound.events()) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }

  memory::MemorySound sound{clock};
  uint32_t next_pair_ = 0;
};

}  // namespace jex::testing

#endif  // JEX_TESTS_AUDIO_FIXTURE_H

// Internal: opcode records as the driver hands them to their handlers.
#ifndef JEX_RECORD_H
#define JEX_RECORD_H

#include <cstdint>

namespace jex {

enum Opcode : uint8_t {
  OP_END_OF_STREAM = 0,
  OP_END_OF_CHUNK = 1,
  OP_CREATE_TIMER = 2,
  OP_INIT_AUDIO_BUFFERS = 3,
  OP_SYNC_FRAME = 4,
  OP_INIT_VIDEO_BUFFERS = 5,
  OP_VIDEO_DATA_A = 6,
  OP_SHOW_FRAME = 7,
  OP_AUDIO_FRAME = 8,
  OP_AUDIO_SILENCE = 9,
  OP_INIT_VIDEO_MODE = 10,
  OP_PALETTE_GRADIENT = 11,
  OP_SET_PALETTE = 12,
  OP_SET_PALETTE_PACKED = 13,
  OP_SET_CHANGE_MAP = 14,
  OP_SET_DECODING_MAP = 15,
  OP_VIDEO_DATA_B = 16,
  OP_VIDEO_DATA = 17,
  OP_LAST_KNOWN = 17
};

// Name of an opcode ("OP_SHOW_FRAME"), or null above 17.
const char *OpcodeName(uint32_t opcode);

inline uint16_t LoadU16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadU32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A bounded run of bytes inside the read buffer.
struct Span {
  const uint8_t *data = nullptr;  // null: nothing in scope
  uint32_t size = 0;
};

// One record: its header fields and its payload, which the driver has
// checked to lie wholly inside the fetched chunk. Handlers check Has() for
// every field they read.
struct Record {
  const uint8_t *payload = nullptr;
  uint32_t length = 0;
  uint8_t opcode = 0;
  uint8_t version = 0;

  bool Has(uint32_t bytes) const { return length >= bytes; }
  // The 4-byte record header just before the payload.
  const uint8_t *Header() const { return payload - 4; }
  uint16_t U16(uint32_t offset) const { return LoadU16(payload + offset); }
  uint32_t U32(uint32_t offset) const { return LoadU32(payload + offset); }
  Span Tail(uint32_t offset) const {
    return offset <= length ? Span{payload + offset, length - offset} : Span{payload + length, 0};
  }
};

// Map records in scope during one StepMovie call, reset at every new chunk.
struct StepScope {
  Span change_map;    // payload of the latest opcode 14 record
  Span decoding_map;  // payload of the latest opcode 15 record
};

}  // namespace jex

#endif  // JEX_RECORD_H

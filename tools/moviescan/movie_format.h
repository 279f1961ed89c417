// The JEX file format as the tools read it: sizes, opcode numbers, the file
// header's acceptance rule and a bounded walk over the records of a chunk.
// Tools read movies through this and the public API only.
#ifndef JEX_TOOLS_MOVIE_FORMAT_H
#define JEX_TOOLS_MOVIE_FORMAT_H

#include <cstdint>
#include <cstring>

namespace jex::format {

constexpr uint32_t kFileHeaderSize = 26;
constexpr uint32_t kChunkHeaderSize = 4;
constexpr uint32_t kRecordHeaderSize = 4;
// The file signature: 18 characters, then 0x1A 0x00.
constexpr char kMovieSignature[20] = "Quorvanta JEX File\x1A";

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
};

inline uint16_t LoadU16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadU32(const uint8_t *p) {
  return static_cast<uint32_t>(LoadU16(p)) | (static_cast<uint32_t>(LoadU16(p + 2)) << 16);
}

// The acceptance rule for the 26 bytes of a file header.
inline bool HeaderAccepted(const uint8_t *h) {
  if (std::memcmp(h, kMovieSignature, sizeof kMovieSignature) != 0) return false;
  const uint32_t size = LoadU16(h + 20), version = LoadU16(h + 22), check = LoadU16(h + 24);
  return version == 0x0100 && size == kFileHeaderSize && ~version - check == 0u - 0x1234u;
}

// One record: header fields and a payload that lies wholly inside its chunk.
struct Record {
  const uint8_t *payload = nullptr;
  uint32_t length = 0;
  uint8_t opcode = 0;
  uint8_t version = 0;

  bool Has(uint32_t bytes) const { return length >= bytes; }
  uint16_t U16(uint32_t offset) const { return LoadU16(payload + offset); }
  uint32_t U32(uint32_t offset) const { return LoadU32(payload + offset); }
};

// Where a walk over a chunk stands: the last record's payload and length.
struct RecordCursor {
  const uint8_t *pos = nullptr;
  uint32_t length = 0;
};

// Steps to the next record of the chunk that ends at end; false, with the
// cursor unchanged, when its header or payload would run past the end.
inline bool NextRecord(RecordCursor &cursor, const uint8_t *end, Record &out) {
  const uint8_t *header = cursor.pos + cursor.length;
  if (header > end || static_cast<size_t>(end - header) < kRecordHeaderSize) return false;
  const uint8_t *payload = header + kRecordHeaderSize;
  const uint16_t length = LoadU16(header);
  if (static_cast<size_t>(end - payload) < length) return false;
  out = Record{payload, length, header[2], header[3]};
  cursor = RecordCursor{payload, length};
  return true;
}

}  // namespace jex::format

#endif  // JEX_TOOLS_MOVIE_FORMAT_H

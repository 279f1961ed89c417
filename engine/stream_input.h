// Internal: reading the movie chunk by chunk into the read buffer.
#ifndef JEX_STREAM_INPUT_H
#define JEX_STREAM_INPUT_H

#include <cstddef>
#include <cstdint>

#include "record.h"

namespace jex {

// Size of the file header and of a chunk header.
constexpr uint32_t kFileHeaderSize = 26;
constexpr uint32_t kChunkHeaderSize = 4;
constexpr uint32_t kRecordHeaderSize = 4;
// The file signature: 18 characters, then 0x1A 0x00.
extern const char kMovieSignature[20];

// The host's memory routines and their user pointer.
struct Allocator {
  void *(*alloc)(void *user, size_t size) = nullptr;
  void (*release)(void *user, void *block) = nullptr;
  void *user = nullptr;
};

// The single read buffer in which chunks are decoded in place.
struct ReadBuffer {
  uint8_t *ptr = nullptr;
  uint32_t size = 0;   // usable bytes at ptr; 0 when there is none
  bool owned = false;  // allocated through the allocator
};

// Why the last read of the stream failed.
enum class ReadFailure : uint8_t {
  kNone,
  kEnded,   // the input ended before the bytes asked for
  kError,   // the read routine reported an error
  kMemory,  // the read buffer could not grow
};

// Stream input: everything a reader of chunks needs.
struct StreamState {
  // Reads count bytes into dest: returns count when all were read, fewer
  // when the input ended first, a negative value when reading failed.
  int32_t (*read)(void *user, void *dest, uint32_t count) = nullptr;
  void *read_user = nullptr;
  ReadBuffer buffer;
  uint32_t next_chunk_header = 0;  // the chunk header read ahead
  uint32_t chunk_length = 0;       // payload length of the chunk in buffer
  // Walk position: payload start of the last record handled and its
  // length; the next record starts at chunk_pos + record_length.
  const uint8_t *chunk_pos = nullptr;
  uint32_t record_length = 0;
  // Bytes read since the file header, and where in the movie the payload
  // of the chunk in the buffer begins.
  uint64_t consumed = 0;
  uint64_t chunk_offset = 0;
  ReadFailure failure = ReadFailure::kNone;
  uint64_t failed_at = 0;    // movie offset where the failed read began
  uint32_t failed_size = 0;  // bytes it asked for
};

// Applies the acceptance rule to 26 header bytes.
bool HeaderAccepted(const uint8_t *header);

enum class HeaderCheck { kAccepted, kRejected, kUnreadable };
// Reads the file header and the first chunk header from the stream.
HeaderCheck CheckHeader(StreamState &stream, const Allocator &memory);
// Reads the next chunk and the header of the one after it. Returns the
// chunk's first record, or null; sets the stream's chunk_length.
const uint8_t *FetchChunk(StreamState &stream, const Allocator &memory);
// Frees an owned read buffer; the buffer is unusable afterwards.
void ReleaseReadBuffer(StreamState &stream, const Allocator &memory);

// Where a walk over the records of a chunk stands: the payload of the last
// record handled and its length (the chunk's start and 0 before the first).
struct RecordCursor {
  const uint8_t *pos = nullptr;
  uint32_t length = 0;
};

// Steps the cursor to the next record of the chunk that ends at chunk_end
// and describes it in out. Returns false, leaving the cursor as it was,
// when that record's header or payload would run past the chunk's end.
bool NextRecord(RecordCursor &cursor, const uint8_t *chunk_end, Record &out);

// End of the payload of the chunk last fetched into the stream's buffer.
const uint8_t *ChunkEnd(const StreamState &stream);

}  // namespace jex

#endif  // JEX_STREAM_INPUT_H

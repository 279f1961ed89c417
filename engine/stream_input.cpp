/*
 * Reads a movie front to back through one reusable buffer and walks the records of each chunk in
 * place. CheckHeader has to run first, because it picks up the first chunk header; each FetchChunk
 * then uses the length read ahead and takes the following header along with the payload. A new
 * fetch overwrites the previous chunk, so records must be handled before it.
 */
#include "stream_input.h"

#include <cstring>

namespace jex {

// The one copy of the signature in the engine (the player's locator counts
// on that).
const char kMovieSignature[20] = "Quorvanta JEX File\x1A";

namespace {

constexpr uint32_t kHeaderReadSize = kFileHeaderSize + kChunkHeaderSize;
// Slack allocated on top of what a chunk needs, so that chunks of slightly
// varying sizes rarely make the buffer grow again.
constexpr uint32_t kBufferSlack = 100;

// Makes the read buffer hold at least n bytes. Its contents are not kept.
bool MakeRoom(StreamState &stream, const Allocator &memory, uint32_t n) {
  ReadBuffer &buffer = stream.buffer;
  if (buffer.size >= n) return true;
  if (memory.alloc == nullptr) return false;
  // This sets size to 0, so after a failed allocation the next read tries again instead of using
  // the old block.
  ReleaseReadBuffer(stream, memory);
  auto *block = static_cast<uint8_t *>(memory.alloc(memory.user, size_t{n} + kBufferSlack));
  if (block == nullptr) return false;
  buffer = ReadBuffer{block, n + kBufferSlack, true};
  return true;
}

const uint8_t *ReadStream(StreamState &stream, const Allocator &memory, uint32_t n) {
  stream.failure = ReadFailure::kNone;
  stream.failed_at = stream.consumed;
  stream.failed_size = n;
  if (!MakeRoom(stream, memory, n)) {
    stream.failure = ReadFailure::kMemory;
    return nullptr;
  }
  const int32_t got =
      stream.read != nullptr ? stream.read(stream.read_user, stream.buffer.ptr, n) : -1;
  // A count above n is an error too, so consumed never advances past what was asked.
  if (got < 0 || static_cast<uint32_t>(got) > n) {
    stream.failure = ReadFailure::kError;
    return nullptr;
  }
  stream.consumed += static_cast<uint32_t>(got);
  if (static_cast<uint32_t>(got) != n) {
    stream.failure = ReadFailure::kEnded;
    return nullptr;
  }
  return stream.buffer.ptr;
}

}  // namespace

bool HeaderAccepted(const uint8_t *header) {
  if (std::memcmp(header, kMovieSignature, sizeof kMovieSignature) != 0) return false;
  const uint16_t size = LoadU16(header + 20);
  const uint16_t version = LoadU16(header + 22);
  // Version 0x0100 needs the check value 0x1133: 0xFFFFFEFF - 0x1133 = 0xFFFFEDCC, which is
  // -0x1234 in 32 bits.
  const uint16_t check = LoadU16(header + 24);
  // The complement of the version less the check value must be -0x1234.
  if (~uint32_t{version} - check != 0u - 0x1234u) return false;
  return version == 0x0100 && size == kFileHeaderSize;
}

HeaderCheck CheckHeader(StreamState &stream, const Allocator &memory) {
  stream.consumed = 0;
  stream.chunk_offset = 0;
  const uint8_t *header = ReadStream(stream, memory, kHeaderReadSize);
  if (header == nullptr) return HeaderCheck::kUnreadable;
  if (!HeaderAccepted(header)) return HeaderCheck::kRejected;
  stream.next_chunk_header = LoadU32(header + kFileHeaderSize);
  return HeaderCheck::kAccepted;
}

const uint8_t *FetchChunk(StreamState &stream, const Allocator &memory) {
  const uint32_t length = stream.next_chunk_header & 0xFFFFu;
  // Saved before the read advances consumed; the first chunk's payload begins at 26 + 4 = 30.
  const uint64_t offset = stream.consumed;
  const uint8_t *chunk = ReadStream(stream, memory, length + kChunkHeaderSize);
  if (chunk == nullptr) return nullptr;
  stream.next_chunk_header = LoadU32(chunk + length);
  stream.chunk_length = length;
  stream.chunk_offset = offset;
  return chunk;
}

void ReleaseReadBuffer(StreamState &stream, const Allocator &memory) {
  ReadBuffer &buffer = stream.buffer;
  if (buffer.owned && memory.release != nullptr) {
    memory.release(memory.user, buffer.ptr);
    buffer.owned = false;
  }
  buffer.size = 0;
}

const uint8_t *ChunkEnd(const StreamState &stream) {
  return stream.buffer.ptr + stream.chunk_length;
}

bool NextRecord(RecordCursor &cursor, const uint8_t *chunk_end, Record &out) {
  const uint8_t *header = cursor.pos + cursor.length;
  // The first test guards the second: a negative difference would become huge as size_t and pass.
  if (header > chunk_end || static_cast<size_t>(chunk_end - header) < kRecordHeaderSize) {
    return false;
  }
  const uint8_t *payload = header + kRecordHeaderSize;
  const uint16_t length = LoadU16(header);
  if (static_cast<size_t>(chunk_end - payload) < length) return false;
  out = Record{payload, length, header[2], header[3]};
  // From the chunk's start with length 0, a 6-byte record moves pos to chunk + 4, and the next
  // header is expected at chunk + 10. An empty record still advances by its header.
  cursor = RecordCursor{payload, length};
  return true;
}

}  // namespace jex

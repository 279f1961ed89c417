#include "stream_input.h"

#include <cstring>

#include "engine_state.h"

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
bool MakeRoom(uint32_t n) {
  ReadBuffer &buffer = g_engine.stream.buffer;
  if (buffer.size >= n) return true;
  if (g_engine.host.alloc == nullptr) return false;
  ReleaseReadBuffer();
  auto *block = static_cast<uint8_t *>(g_engine.host.alloc(n + kBufferSlack));
  if (block == nullptr) return false;
  buffer = ReadBuffer{block, n + kBufferSlack, true};
  return true;
}

const uint8_t *ReadStream(uint32_t n) {
  StreamState &stream = g_engine.stream;
  if (!MakeRoom(n) || stream.read == nullptr) return nullptr;
  if (stream.read(stream.handle, stream.buffer.ptr, n) == 0) return nullptr;
  return stream.buffer.ptr;
}

}  // namespace

bool HeaderAccepted(const uint8_t *header) {
  if (std::memcmp(header, kMovieSignature, sizeof kMovieSignature) != 0) return false;
  const uint16_t size = LoadU16(header + 20);
  const uint16_t version = LoadU16(header + 22);
  const uint16_t check = LoadU16(header + 24);
  // The complement of the version less the check value must be -0x1234.
  if (~uint32_t{version} - check != 0u - 0x1234u) return false;
  return version == 0x0100 && size == kFileHeaderSize;
}

int CheckHeader(MovieStream handle) {
  StreamState &stream = g_engine.stream;
  stream.handle = handle;
  const uint8_t *header = ReadStream(kHeaderReadSize);
  if (header == nullptr || !HeaderAccepted(header)) return 0;
  stream.next_chunk_header = LoadU32(header + kFileHeaderSize);
  return 1;
}

const uint8_t *FetchChunk() {
  StreamState &stream = g_engine.stream;
  const uint32_t length = stream.next_chunk_header & 0xFFFFu;
  const uint8_t *chunk = ReadStream(length + kChunkHeaderSize);
  if (chunk == nullptr) return nullptr;
  stream.next_chunk_header = LoadU32(chunk + length);
  stream.chunk_length = length;
  return chunk;
}

void ReleaseReadBuffer() {
  ReadBuffer &buffer = g_engine.stream.buffer;
  if (buffer.owned && g_engine.host.release != nullptr) {
    g_engine.host.release(buffer.ptr);
    buffer.owned = false;
  }
  buffer.size = 0;
}

const uint8_t *ChunkEnd(const StreamState &stream) {
  return stream.buffer.ptr + stream.chunk_length;
}

bool NextRecord(RecordCursor &cursor, const uint8_t *chunk_end, Record &out) {
  const uint8_t *header = cursor.pos + cursor.length;
  if (header > chunk_end || static_cast<size_t>(chunk_end - header) < kRecordHeaderSize) {
    return false;
  }
  const uint8_t *payload = header + kRecordHeaderSize;
  const uint16_t length = LoadU16(header);
  if (static_cast<size_t>(chunk_end - payload) < length) return false;
  out = Record{payload, length, header[2], header[3]};
  cursor = RecordCursor{payload, length};
  return true;
}

}  // namespace jex

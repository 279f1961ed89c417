// Internal: reading the movie chunk by chunk into the read buffer.
#ifndef JEX_STREAM_INPUT_H
#define JEX_STREAM_INPUT_H

#include <jex/movie.h>

#include <cstdint>

#include "engine_state.h"
#include "record.h"

namespace jex {

// Size of the file header and of a chunk header.
constexpr uint32_t kFileHeaderSize = 26;
constexpr uint32_t kChunkHeaderSize = 4;
constexpr uint32_t kRecordHeaderSize = 4;
// The file signature: 18 characters, then 0x1A 0x00.
extern const char kMovieSignature[20];

// Applies the acceptance rule to 26 header bytes.
bool HeaderAccepted(const uint8_t *header);
// Reads the file header and the first chunk header from the stream.
// Returns 1 when accepted, 0 when rejected or unreadable.
int CheckHeader(MovieStream handle);
// Reads the next chunk and the header of the one after it. Returns the
// chunk's first record, or null; sets the stream's chunk_length.
const uint8_t *FetchChunk();
// Frees an owned read buffer; the buffer is unusable afterwards.
void ReleaseReadBuffer();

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

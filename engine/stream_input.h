// Internal: reading the movie chunk by chunk into the read buffer.
#ifndef JEX_STREAM_INPUT_H
#define JEX_STREAM_INPUT_H

#include <cstdint>

#include <jex/movie.h>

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

}  // namespace jex

#endif  // JEX_STREAM_INPUT_H

/*
 * Walks a movie's chunks and records from a stdio stream and tallies them in a MovieSummary.
 * ScanMovie owns the summary and Walk fills it, simply returning at the end or at the first
 * damage, so that the duration can be computed afterwards from whatever was counted.
 */
#include "movie_scan.h"

#include <cstring>
#include <vector>

#include "movie_format.h"

namespace jex::scan {
namespace {

using format::HeaderAccepted;
using format::kChunkHeaderSize;
using format::kFileHeaderSize;
using format::kRecordHeaderSize;
constexpr uint8_t kEndOfStream = 0, kEndOfChunk = 1, kCreateTimer = 2, kShowFrame = 7,
                  kAudioFrame = 8;
// The longest frame period the engine accepts.
constexpr uint64_t kLongestPeriod = 10'000'000;

uint32_t U16(const uint8_t *p) { return format::LoadU16(p); }
uint32_t U32(const uint8_t *p) { return format::LoadU32(p); }

}  // namespace

namespace {

void Walk(std::FILE *file, MovieSummary &s) {
  uint8_t header[kFileHeaderSize + kChunkHeaderSize];
  if (std::fread(header, 1, sizeof header, file) != sizeof header) return;
  if (!HeaderAccepted(header)) return;
  s.header_ok = true;
  // A chunk payload is at most 65535 bytes; the next chunk header follows.
  std::vector<uint8_t> chunk(65535 + kChunkHeaderSize);
  uint32_t next_header = U32(header + kFileHeaderSize);
  for (;;) {
    const uint32_t length = next_header & 0xFFFFu;
    // Each read takes a payload together with the header of the chunk after it, so even the last
    // chunk needs four bytes behind it for its records to be counted.
    if (std::fread(chunk.data(), 1, length + kChunkHeaderSize, file) != length + kChunkHeaderSize) {
      break;
    }
    next_header = U32(chunk.data() + length);
    bool next_chunk = false;
    for (uint32_t pos = 0; !next_chunk;) {
      // pos never passes length, so this unsigned subtraction cannot wrap.
      if (length - pos < kRecordHeaderSize) return;  // the chunk ends without end record
      const uint8_t *r = chunk.data() + pos;
      const uint32_t size = U16(r);
      const uint8_t opcode = r[2];
      pos += kRecordHeaderSize;
      if (length - pos < size) return;
      switch (opcode) {
        case kEndOfStream:
          s.complete = true;
          return;
        case kEndOfChunk:
          next_chunk = true;
          break;
        case kCreateTimer:
          if (s.period_us == 0 && size >= 6) {
            const uint64_t ticks = U16(r + 8);
            // Half a microsecond is added per tick: length 8341 with 8 ticks gives 66728 + 4 =
            // 66732. The sum is made in 64 bits because the product can exceed 32. A period over
            // the limit is dropped, and a later timer record may still set one.
            const uint64_t period = uint64_t{U32(r + 4)} * ticks + ticks / 2;
            if (period <= kLongestPeriod) s.period_us = static_cast<uint32_t>(period);
          }
          break;
        case kShowFrame:
          ++s.frames;
          break;
        case kAudioFrame:
          if (size >= 4) s.sound_tracks |= U16(r + 6);
          break;
        default:
          break;
      }
      pos += size;
    }
  }
}

}  // namespace

MovieSummary ScanMovie(std::FILE *file) {
  MovieSummary s;
  Walk(file, s);
  s.duration_us = uint64_t{s.frames} * s.period_us;
  return s;
}

}  // namespace jex::scan

// jexinfo: prints the structure of a JEX movie and checks it the way the
// engine reads it: header, every chunk and record with its main fields, and
// totals. Exits 0 for a movie the engine can play to its end, 1 for a
// damaged one, 2 when the file cannot be read or the command line is wrong.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/file_names.h"
#include "record.h"
#include "stream_input.h"

namespace {

const char kUsage[] =
    "usage: jexinfo MOVIE\n"
    "Prints the file header, every chunk (offset, length, type) and record\n"
    "(opcode, version, length and main fields) of a JEX movie, then totals.\n"
    "Exit status: 0 valid movie, 1 damaged movie, 2 unreadable file or bad usage.\n";

const char *ChunkTypeName(uint16_t type) {
  static const char *const kNames[] = {"sound set-up", "sound only",    "video set-up",
                                       "frame",        "end of stream", "closing"};
  return type < 6 ? kNames[type] : "other";
}

struct Totals {
  uint64_t records = 0;
  uint64_t frames = 0;
  uint64_t sound_bytes = 0;  // bytes of sound for track 0
  uint32_t period = 0;       // from the last timer record
};

class Inspector {
 public:
  Inspector(std::FILE *file, const char *name) : file_(file), name_(name) {}

  int Run() {
    uint8_t header[jex::kFileHeaderSize + jex::kChunkHeaderSize];
    if (!Read(header, sizeof header))
      return Damaged(0, "file shorter than a header and one chunk header");
    PrintHeader(header);
    if (!jex::HeaderAccepted(header)) return Damaged(0, "file header rejected");
    uint32_t next = jex::LoadU32(header + jex::kFileHeaderSize);
    uint64_t chunk_offset = jex::kFileHeaderSize;
    for (;;) {
      const uint16_t length = static_cast<uint16_t>(next);
      const uint16_t type = static_cast<uint16_t>(next >> 16);
      std::printf("chunk at %" PRIu64 ": length %u, type %u (%s)\n", chunk_offset, length, type,
                  ChunkTypeName(type));
      chunk_.resize(length + jex::kChunkHeaderSize);
      if (!Read(chunk_.data(), static_cast<uint32_t>(chunk_.size()))) {
        return Damaged(chunk_offset, "file ends inside this chunk or before the next chunk header");
      }
      next = jex::LoadU32(chunk_.data() + length);
      const int walked = WalkChunk(chunk_offset + jex::kChunkHeaderSize, length);
      if (walked < 0) return 1;
      chunk_offset += jex::kChunkHeaderSize + length;
      if (walked == 0) break;  // end of stream
    }
    std::printf("closing chunk header at %" PRIu64 ": length %u, type %u\n", chunk_offset,
                next & 0xFFFFu, next >> 16);
    PrintTotals();
    if (std::fgetc(file_) != EOF) {
      std::fprintf(stderr,
                   "jexinfo: %s: warning: bytes after the closing chunk header at %" PRIu64
                   " are never read\n",
                   name_, chunk_offset + jex::kChunkHeaderSize);
    }
    return 0;
  }

 private:
  bool Read(uint8_t *dest, uint32_t count) { return std::fread(dest, 1, count, file_) == count; }

  int Damaged(uint64_t offset, const char *what) {
    std::fprintf(stderr, "jexinfo: %s: offset %" PRIu64 ": %s\n", name_, offset, what);
    return 1;
  }

  void PrintHeader(const uint8_t *h) {
    const bool signature = std::memcmp(h, jex::kMovieSignature, sizeof jex::kMovieSignature) == 0;
    std::printf("file header: signature %s, header size %u, version 0x%04X, check 0x%04X\n",
                signature ? "ok" : "wrong", jex::LoadU16(h + 20), jex::LoadU16(h + 22),
                jex::LoadU16(h + 24));
  }

  // Walks the records of one chunk. Returns 1 at an end-of-chunk record, 0
  // at the end of the stream and -1 for a damaged chunk.
  int WalkChunk(uint64_t base, uint32_t length) {
    const uint8_t *start = chunk_.data();
    jex::RecordCursor cursor{start, 0};
    for (;;) {
      const uint64_t offset = base + static_cast<uint64_t>(cursor.pos + cursor.length - start);
      jex::Record r;
      if (!jex::NextRecord(cursor, start + length, r)) {
        Damaged(offset, offset == base + length
                            ? "chunk ends without an end-of-chunk or end-of-stream record"
                            : "record runs past the end of its chunk");
        return -1;
      }
      ++totals_.records;
      const char *name = jex::OpcodeName(r.opcode);
      std::printf("  record at %" PRIu64 ": %s%s v%u, %u bytes", offset,
                  name != nullptr ? name : "opcode ",
                  name != nullptr ? "" : std::to_string(r.opcode).c_str(), r.version, r.length);
      std::string problem;
      PrintFields(r, problem);
      std::printf("\n");
      if (!problem.empty()) {
        Damaged(offset, problem.c_str());
        return -1;
      }
      if (r.opcode == jex::OP_END_OF_STREAM) return 0;
      if (r.opcode == jex::OP_END_OF_CHUNK) return 1;
    }
  }

  // Prints the main fields of a record; sets problem when the record is too
  // short for them or otherwise unplayable.
  void PrintFields(const jex::Record &r, std::string &problem) {
    const auto need = [&](uint32_t bytes) {
      if (r.Has(bytes)) return true;
      problem = "record too short for its fields (needs " + std::to_string(bytes) + " bytes)";
      return false;
    };
    switch (r.opcode) {
      case jex::OP_CREATE_TIMER:
        if (need(6)) {
          const uint32_t ticks = r.U16(4);
          totals_.period = r.U32(0) * ticks + ticks / 2;
          std::printf(": tick %u us x %u, period %u us", r.U32(0), ticks, totals_.period);
        }
        break;
      case jex::OP_INIT_AUDIO_BUFFERS:
        if (need(r.version == 0 ? 8 : 10)) {
          const uint16_t flags = r.U16(2);
          const bool compressed = r.version >= 1 && (flags & 4) != 0;
          std::printf(": %s, %s, %s, %u Hz, buffer %u bytes", flags & 1 ? "stereo" : "mono",
                      flags & 2 ? "16-bit" : "8-bit", compressed ? "compressed" : "uncompressed",
                      r.U16(4), r.version == 0 ? r.U16(6) : r.U32(6));
        }
        break;
      case jex::OP_INIT_VIDEO_BUFFERS:
        if (need(r.version == 0 ? 4 : r.version == 1 ? 6 : 8)) {
          std::printf(": %u x %u blocks, interleave %u, %s", r.U16(0), r.U16(2),
                      r.version >= 1 ? r.U16(4) : 1,
                      r.version >= 2 && r.U16(6) != 0 ? "high colour" : "8-bit");
        }
        break;
      case jex::OP_VIDEO_DATA_A:
      case jex::OP_VIDEO_DATA_B:
      case jex::OP_VIDEO_DATA:
        if (need(14)) {
          std::printf(": rectangle %u, %u, %u x %u blocks%s, %u data bytes", r.U16(4), r.U16(6),
                      r.U16(8), r.U16(10), r.U16(12) & 1 ? ", swap" : "", r.length - 14);
          if (r.opcode == jex::OP_VIDEO_DATA && r.version < 3) {
            problem = "video data record of version below 3";
          }
        }
        break;
      case jex::OP_SHOW_FRAME:
        if (need(r.version == 0 ? 4 : 6)) {
          ++totals_.frames;
          std::printf(": palette %u + %u", r.U16(0), r.U16(2));
          if (r.version >= 1) std::printf(", presentation flags %u", r.U16(4));
        }
        break;
      case jex::OP_AUDIO_FRAME:
      case jex::OP_AUDIO_SILENCE:
        if (need(6)) {
          std::printf(": mask 0x%04X, %u sound bytes", r.U16(2), r.U16(4));
          if (r.opcode == jex::OP_AUDIO_FRAME) std::printf(" from %u data bytes", r.length - 6);
          if (r.U16(2) & 1) totals_.sound_bytes += r.U16(4);
        }
        break;
      case jex::OP_INIT_VIDEO_MODE:
        if (need(6)) std::printf(": mode %u", r.U16(4));
        break;
      case jex::OP_PALETTE_GRADIENT:
        if (need(6)) {
          std::printf(": ramp A at %u, %u x %u; ramp B at %u, %u x %u", r.payload[0], r.payload[1],
                      r.payload[2], r.payload[3], r.payload[4], r.payload[5]);
        }
        break;
      case jex::OP_SET_PALETTE:
        if (need(4)) {
          std::printf(": entries %u + %u", r.U16(0), r.U16(2));
          if (uint32_t{r.U16(0)} + r.U16(2) > 256)
            problem = "palette range past entry 255";
          else if (!r.Has(4 + 3u * r.U16(2)))
            problem = "palette record shorter than its entries";
        }
        break;
      default:
        break;
    }
  }

  void PrintTotals() {
    std::printf("totals: %" PRIu64 " records, %" PRIu64 " shown frames", totals_.records,
                totals_.frames);
    if (totals_.period != 0) {
      const double seconds = static_cast<double>(totals_.frames) * totals_.period / 1e6;
      std::printf(", %.3f s at %u us per frame", seconds, totals_.period);
    }
    std::printf(", %" PRIu64 " sound bytes\n", totals_.sound_bytes);
  }

  std::FILE *file_;
  const char *name_;
  std::vector<uint8_t> chunk_;
  Totals totals_;
};

}  // namespace

int main(int argc, char **argv) {
  const jex::files::Utf8Arguments utf8(argc, argv);
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::FILE *file = jex::files::Open(argv[1], "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "jexinfo: %s: cannot open: %s\n", argv[1], std::strerror(errno));
    return 2;
  }
  const int status = Inspector(file, argv[1]).Run();
  std::fclose(file);
  return status;
}

/*
 * Walks a movie's chunks and records once to print them, then goes back to the start and has the
 * engine check judge the same stream. Inspector does the reading and passes each piece to Listing,
 * which writes it at once as text or as the next part of one JSON document, while Fields decodes a
 * record and adds to the shared Totals. Because output is written as it comes, Listing's calls
 * have a fixed order: Begin, Header, chunks with their records, then Stopped or Closing with the
 * totals, and the verdict last. The returned status follows from the verdict, not from how far the
 * listing got.
 */
#include "listing.h"

#include <jex/movie.h>

#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "movie_check.h"
#include "movie_format.h"

namespace jex::info {
namespace {

using namespace jex::format;

const char *ChunkTypeName(uint16_t type) {
  static const char *const kNames[] = {"sound set-up", "sound only",    "video set-up",
                                       "frame",        "end of stream", "closing"};
  // The bound must match the number of names in the table; types from 6 up are listed as "other"
  // and the walk goes on.
  return type < 6 ? kNames[type] : "other";
}

// The attribute has the compiler check the arguments against the format: 2 is the position of the
// format, 3 that of the first value.
void Appendf(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void Appendf(std::string &out, const char *format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text would have had, not what was stored. A result of
  // 300 therefore appends the 255 characters that fit, and a negative result (a format error)
  // appends nothing.
  if (n > 0) out.append(text, static_cast<size_t>(n) < sizeof text ? n : sizeof text - 1);
}

// A JSON string literal.
std::string Quoted(const char *text) {
  std::string out = "\"";
  // Read as unsigned bytes, so that the bytes of UTF-8 names from 0x80 up pass through unchanged.
  // As signed characters they would be negative and fall under the test for control characters
  // below.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
    switch (*p) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (*p < 0x20) {
          Appendf(out, "\\u%04x", *p);
        } else {
          out += static_cast<char>(*p);
        }
    }
  }
  return out + "\"";
}

// Sums over the whole walk. WalkChunk counts the records and Fields adds the rest, so Fields must
// run exactly once for each record or the totals go wrong.
struct Totals {
  uint64_t records = 0;
  uint64_t frames = 0;
  uint64_t sound_bytes = 0;  // bytes of sound for track 0
  uint32_t period = 0;       // from the last timer record
};

// The main fields of a record, as text; empty when it has none we show.
// A record too short for its fields says so instead.
std::string Fields(const Record &r, Totals &totals) {
  std::string f;
  // Besides testing the length, this leaves the "too short" text in f when it fails, so a case
  // needs no branch of its own for short records.
  const auto need = [&](uint32_t bytes) {
    if (r.Has(bytes)) return true;
    Appendf(f, "too short for its fields (needs %u bytes)", bytes);
    return false;
  };
  switch (r.opcode) {
    case OP_CREATE_TIMER:
      if (need(6)) {
        const uint32_t ticks = r.U16(4);
        // Half the multiplier is added to the plain product: a tick of 8341 us times 8 gives 66728
        // + 4 = 66732 us. A later timer record replaces the period, and the totals use the last
        // one for the whole movie.
        totals.period = r.U32(0) * ticks + ticks / 2;
        Appendf(f, "tick %u us x %u, period %u us", r.U32(0), ticks, totals.period);
      }
      break;
    case OP_INIT_AUDIO_BUFFERS:
      // Version 0 stores the buffer size in 16 bits and later versions in 32, hence 8 or 10 bytes.
      // Flag 4, compression, counts from version 1 on; in a version 0 record it is ignored.
      if (need(r.version == 0 ? 8 : 10)) {
        const uint16_t flags = r.U16(2);
        const bool compressed = r.version >= 1 && (flags & 4) != 0;
        Appendf(f, "%s, %s, %s, %u Hz, buffer %u bytes", flags & 1 ? "stereo" : "mono",
                flags & 2 ? "16-bit" : "8-bit", compressed ? "compressed" : "uncompressed",
                r.U16(4), r.version == 0 ? r.U16(6) : r.U32(6));
      }
      break;
    case OP_INIT_VIDEO_BUFFERS:
      // Each version up to 2 adds one 16-bit field, so 4, 6 or 8 bytes are needed. Where a field
      // is absent, the interleave is shown as 1 and the colour as 8-bit.
      if (need(r.version == 0 ? 4 : r.version == 1 ? 6 : 8)) {
        Appendf(f, "%u x %u blocks, interleave %u, %s", r.U16(0), r.U16(2),
                r.version >= 1 ? r.U16(4) : 1,
                r.version >= 2 && r.U16(6) != 0 ? "high colour" : "8-bit");
      }
      break;
    case OP_VIDEO_DATA_A:
    case OP_VIDEO_DATA_B:
    case OP_VIDEO_DATA:
      // The 14 bytes come before the picture data, and having them also keeps r.length - 14 from
      // wrapping below zero.
      if (need(14)) {
        Appendf(f, "rectangle %u, %u, %u x %u blocks%s, %u data bytes", r.U16(4), r.U16(6),
                r.U16(8), r.U16(10), r.U16(12) & 1 ? ", swap" : "", r.length - 14);
      }
      break;
    case OP_SHOW_FRAME:
      if (need(r.version == 0 ? 4 : 6)) {
        // Counted inside the length test, so a show record too short for its fields adds neither a
        // frame nor playing time to the totals.
        ++totals.frames;
        Appendf(f, "palette %u + %u", r.U16(0), r.U16(2));
        if (r.version >= 1) Appendf(f, ", presentation flags %u", r.U16(4));
      }
      break;
    case OP_AUDIO_FRAME:
    case OP_AUDIO_SILENCE:
      if (need(6)) {
        Appendf(f, "mask 0x%04X, %u sound bytes", r.U16(2), r.U16(4));
        if (r.opcode == OP_AUDIO_FRAME) Appendf(f, " from %u data bytes", r.length - 6);
        // Bit 0 of the mask stands for track 0. What is added is the size the record states for
        // its sound, not the data bytes it carries, so silence counts as well.
        if (r.U16(2) & 1) totals.sound_bytes += r.U16(4);
      }
      break;
    case OP_INIT_VIDEO_MODE:
      // Tested with Has and not need: a shorter record of this kind is listed without fields and
      // without a complaint.
      if (r.Has(6)) Appendf(f, "mode %u", r.U16(4));
      break;
    case OP_PALETTE_GRADIENT:
      if (need(6)) {
        Appendf(f, "ramp A at %u, %u x %u; ramp B at %u, %u x %u", r.payload[0], r.payload[1],
                r.payload[2], r.payload[3], r.payload[4], r.payload[5]);
      }
      break;
    case OP_SET_PALETTE:
    case OP_SET_PALETTE_PACKED:
      if (need(4)) Appendf(f, "entries %u + %u", r.U16(0), r.U16(2));
      break;
    default:
      break;
  }
  return f;
}

// Writes the listing as text or as one JSON document, as it is walked.
class Listing {
 public:
  Listing(std::FILE *out, bool json) : out_(out), json_(json) {}

  // Opens the JSON object that VerdictLine closes, so each Begin needs its VerdictLine even when
  // the walk fails early. The text listing prints nothing here.
  void Begin(const char *name) {
    if (json_) std::fprintf(out_, "{\n  \"file\": %s,\n", Quoted(name).c_str());
  }

  // Called before the header is judged, so that a rejected header is still shown with its values
  // and the state of its signature.
  void Header(const uint8_t *h) {
    const bool signature = std::memcmp(h, kMovieSignature, sizeof kMovieSignature) == 0;
    if (json_) {
      std::fprintf(out_,
                   "  \"header\": {\"signature_ok\": %s, \"header_size\": %u, \"version\": %u, "
                   "\"check\": %u},\n  \"chunks\": [",
                   signature ? "true" : "false", LoadU16(h + 20), LoadU16(h + 22), LoadU16(h + 24));
    } else {
      std::fprintf(out_,
                   "file header: signature %s, header size %u, version 0x%04X, check 0x%04X\n",
                   signature ? "ok" : "wrong", LoadU16(h + 20), LoadU16(h + 22), LoadU16(h + 24));
    }
    // Marks the "chunks" array as open. In text mode it stays false, which turns the later
    // CloseChunks calls into nothing.
    in_chunks_ = json_;
  }

  void Chunk(uint64_t offset, uint16_t length, uint16_t type) {
    if (json_) {
      // Nobody reports the end of a chunk, so the start of the next one closes the record array of
      // the one before.
      EndChunk();
      std::fprintf(out_,
                   "%s\n    {\"offset\": %" PRIu64
                   ", \"length\": %u, \"type\": %u, \"type_name\": %s, \"records\": [",
                   chunks_++ ? "," : "", offset, length, type, Quoted(ChunkTypeName(type)).c_str());
      in_chunk_ = true;
      records_ = 0;
    } else {
      std::fprintf(out_, "chunk at %" PRIu64 ": length %u, type %u (%s)\n", offset, length, type,
                   ChunkTypeName(type));
    }
  }

  void RecordLine(uint64_t offset, const Record &r, const std::string &fields) {
    // An opcode without a name gives null: JSON then holds null for the name, and the text shows
    // the number, as in "opcode 57".
    const char *name = jex_opcode_name(r.opcode);
    if (json_) {
      std::fprintf(out_,
                   "%s\n      {\"offset\": %" PRIu64
                   ", \"opcode\": %u, \"name\": %s, \"version\": %u, \"length\": %u, "
                   "\"fields\": %s}",
                   records_++ ? "," : "", offset, r.opcode,
                   name != nullptr ? Quoted(name).c_str() : "null", r.version, r.length,
                   Quoted(fields.c_str()).c_str());
    } else {
      std::fprintf(out_, "  record at %" PRIu64 ": %s%s v%u, %u bytes%s%s\n", offset,
                   name != nullptr ? name : "opcode ",
                   name != nullptr ? "" : std::to_string(r.opcode).c_str(), r.version, r.length,
                   fields.empty() ? "" : ": ", fields.c_str());
    }
  }

  // The walk cannot go on past offset.
  void Stopped(uint64_t offset, const char *what) {
    if (json_) {
      // When the file was too short for a header, no array was opened and this does nothing, so
      // the document stays well formed.
      CloseChunks();
      std::fprintf(out_, "  \"listing_stopped\": {\"offset\": %" PRIu64 ", \"reason\": %s},\n",
                   offset, Quoted(what).c_str());
    } else {
      std::fprintf(out_, "listing stops at offset %" PRIu64 ": %s\n", offset, what);
    }
  }

  // header is the raw 32-bit chunk header, length in the low half and type in the high half:
  // 0x00050000 is length 0, type 5.
  void Closing(uint64_t offset, uint32_t header, bool trailing) {
    if (json_) {
      CloseChunks();
      std::fprintf(out_,
                   "  \"closing_chunk_header\": {\"offset\": %" PRIu64
                   ", \"length\": %u, \"type\": %u},\n  \"bytes_after_closing_header\": %s,\n",
                   offset, header & 0xFFFFu, header >> 16, trailing ? "true" : "false");
    } else {
      std::fprintf(out_, "closing chunk header at %" PRIu64 ": length %u, type %u%s\n", offset,
                   header & 0xFFFFu, header >> 16,
                   trailing ? " (the bytes after it are never read)" : "");
    }
  }

  void TotalsLine(const Totals &t) {
    // 150 frames of 66732 us make 10.010 s. Without a timer record the period is 0: the JSON then
    // says 0.000 seconds and the text leaves the time out.
    const double seconds = static_cast<double>(t.frames) * t.period / 1e6;
    if (json_) {
      CloseChunks();
      std::fprintf(out_,
                   "  \"totals\": {\"records\": %" PRIu64 ", \"frames\": %" PRIu64
                   ", \"period_us\": %u, \"seconds\": %.3f, \"sound_bytes\": %" PRIu64 "},\n",
                   t.records, t.frames, t.period, seconds, t.sound_bytes);
      return;
    }
    std::fprintf(out_, "totals: %" PRIu64 " records, %" PRIu64 " shown frames", t.records,
                 t.frames);
    if (t.period != 0) std::fprintf(out_, ", %.3f s at %u us per frame", seconds, t.period);
    std::fprintf(out_, ", %" PRIu64 " sound bytes\n", t.sound_bytes);
  }

  // The last call of a listing; in JSON it ends the document. A negative offset or opcode means
  // that the verdict names none, which becomes null.
  void VerdictLine(const check::Verdict &v) {
    if (json_) {
      CloseChunks();
      const char *name = v.opcode >= 0 ? jex_opcode_name(v.opcode) : nullptr;
      std::fprintf(out_,
                   "  \"verdict\": {\"plays\": %s, \"result\": %d, \"text\": %s, \"offset\": %s, "
                   "\"opcode\": %s, \"opcode_name\": %s, \"frames\": %u, \"high_colour\": %s}\n}\n",
                   v.Plays() ? "true" : "false", v.result, Quoted(MovieErrorText(v.result)).c_str(),
                   v.offset >= 0 ? std::to_string(v.offset).c_str() : "null",
                   v.opcode >= 0 ? std::to_string(v.opcode).c_str() : "null",
                   name != nullptr ? Quoted(name).c_str() : "null", v.frames,
                   v.high_colour ? "true" : "false");
    } else if (v.Plays()) {
      std::fprintf(out_, "verdict: the engine plays the movie to its end (%u frames%s)\n", v.frames,
                   v.high_colour ? ", high colour" : "");
    } else {
      std::fprintf(out_, "verdict: %s\n", check::Describe(v).c_str());
    }
  }

 private:
  void EndChunk() {
    if (in_chunk_) std::fputs("\n    ]}", out_);
    in_chunk_ = false;
  }
  // May be called several times: the first call closes the array and clears in_chunks_, and the
  // others return at once. Stopped, Closing, TotalsLine and VerdictLine can thus each call it
  // without knowing which came first.
  void CloseChunks() {
    if (!in_chunks_) return;
    EndChunk();
    std::fputs("\n  ],\n", out_);
    in_chunks_ = false;
  }

  std::FILE *out_;
  bool json_;
  bool in_chunks_ = false, in_chunk_ = false;
  // Used to place commas: chunks_ runs through the movie, while records_ starts again at 0 with
  // each chunk.
  uint32_t chunks_ = 0, records_ = 0;
};

class Inspector {
 public:
  Inspector(std::FILE *file, Listing &listing) : file_(file), listing_(listing) {}

  // Walks the movie to its closing chunk header, or to the first damage
  // that stops the walk.
  void Walk() {
    // Holds the file header and the first chunk's header. From then on each read takes a chunk's
    // body together with the header that follows it, so next is known before the body's records
    // are walked.
    uint8_t header[kFileHeaderSize + kChunkHeaderSize];
    if (!Read(header, sizeof header)) {
      listing_.Stopped(0, "file shorter than a header and one chunk header");
      return;
    }
    listing_.Header(header);
    if (!HeaderAccepted(header)) {
      listing_.Stopped(0, "file header rejected");
      return;
    }
    uint32_t next = LoadU32(header + kFileHeaderSize);
    uint64_t chunk_offset = kFileHeaderSize;
    for (;;) {
      // The low 16 bits are the length and the high 16 the type: 0x0002001A is a chunk of 26
      // bytes, type 2.
      const uint16_t length = static_cast<uint16_t>(next);
      listing_.Chunk(chunk_offset, length, static_cast<uint16_t>(next >> 16));
      chunk_.resize(length + kChunkHeaderSize);
      // The last chunk too must have a header behind it, the closing one. A file cut right after
      // its last body therefore stops here, and that chunk's records are not listed.
      if (!Read(chunk_.data(), static_cast<uint32_t>(chunk_.size()))) {
        listing_.Stopped(chunk_offset,
                         "file ends inside this chunk or before the next chunk header");
        return;
      }
      next = LoadU32(chunk_.data() + length);
      const int walked = WalkChunk(chunk_offset + kChunkHeaderSize, length);
      // WalkChunk has already printed the reason, and a walk that broke off gives no closing
      // header and no totals.
      if (walked < 0) return;
      chunk_offset += kChunkHeaderSize + length;
      if (walked == 0) break;  // end of stream
    }
    // Tries to read one more byte, which is enough to tell whether anything follows the closing
    // header.
    listing_.Closing(chunk_offset, next, std::fgetc(file_) != EOF);
    listing_.TotalsLine(totals_);
  }

 private:
  // All or nothing: a partial read counts as a failure, and the bytes that did arrive are not
  // used.
  bool Read(uint8_t *dest, uint32_t count) { return std::fread(dest, 1, count, file_) == count; }

  // Walks the records of one chunk. Returns 1 at an end-of-chunk record, 0
  // at the end of the stream and -1 where the walk cannot go on.
  int WalkChunk(uint64_t base, uint32_t length) {
    const uint8_t *start = chunk_.data();
    RecordCursor cursor{start, 0};
    for (;;) {
      // NextRecord moves the cursor, so the offset is worked out first. The current position plus
      // the current length is where the next record begins; with the starting length of 0 this
      // gives base for the first one.
      const uint64_t offset = base + static_cast<uint64_t>(cursor.pos + cursor.length - start);
      Record r;
      if (!NextRecord(cursor, start + length, r)) {
        // If the offset is exactly the chunk's end, the records filled the chunk but no ending
        // record came; otherwise a record was begun that does not fit.
        listing_.Stopped(offset, offset == base + length
                                     ? "chunk ends without an end-of-chunk or end-of-stream record"
                                     : "record runs past the end of its chunk");
        return -1;
      }
      ++totals_.records;
      // Fields is called for its text and also updates the totals, whether or not the text turns
      // out empty.
      listing_.RecordLine(offset, r, Fields(r, totals_));
      if (r.opcode == OP_END_OF_STREAM) return 0;
      if (r.opcode == OP_END_OF_CHUNK) return 1;
    }
  }

  std::FILE *file_;
  Listing &listing_;
  std::vector<uint8_t> chunk_;
  Totals totals_;
};

}  // namespace

int InspectMovie(std::FILE *in, const char *name, const InspectOptions &options, std::FILE *out,
                 std::FILE *err) {
  // The movie may lie inside a larger file, so the verdict has to go back to this position and not
  // to byte 0.
  const long start = std::ftell(in);
  Listing listing(out, options.json);
  listing.Begin(name);
  Inspector(in, listing).Walk();

  check::Verdict verdict;
  // A stream that cannot be positioned still gets its listing, but the second reading is
  // impossible, so the verdict is an I/O error and the status kDamaged.
  if (start < 0 || std::fseek(in, start, SEEK_SET) != 0) {
    verdict.result = MOVIE_IO_ERROR;
  } else {
    verdict = check::CheckMovieFile(in, check::Screen::kFitting, options.mode_flags);
  }
  listing.VerdictLine(verdict);
  if (verdict.Plays()) return kPlays;
  std::fflush(out);  // the listing comes first where both streams meet
  std::fprintf(err, "jexinfo: %s: %s\n", name, check::Describe(verdict).c_str());
  return kDamaged;
}

}  // namespace jex::info

/*
 * Builds a movie as one growing byte vector. The constructor puts down the file header, BeginChunk
 * adds a chunk header with a zero length, and the named record methods pack their fields and hand
 * them to Record, which appends them. EndChunk writes the true length back once it is known.
 * Records are accepted only while a chunk is open; FinishStream or Finish comes last and returns
 * the bytes, which WriteFile can store.
 */
#include "movie_writer.h"

#include <cstdio>
#include <stdexcept>

namespace jex::writer {

void PutU16(Bytes &out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(Bytes &out, uint32_t v) {
  PutU16(out, static_cast<uint16_t>(v));
  PutU16(out, static_cast<uint16_t>(v >> 16));
}

// The default check is ~version + 0x1234 in 16 bits: for 0x0100 that is 0xFEFF + 0x1234 = 0x11133,
// cut to 0x1133. A different version needs its own check from the caller, as none is computed
// here.
Bytes FileHeader(uint16_t header_size, uint16_t version, uint16_t check) {
  static const char kSignature[] = "Quorvanta JEX File\x1A";
  Bytes out(kSignature, kSignature + 20);  // includes the final 0x00
  PutU16(out, header_size);
  PutU16(out, version);
  PutU16(out, check);
  return out;
}

MovieWriter::MovieWriter() : out_(FileHeader()) {}

void MovieWriter::BeginChunk(uint16_t type) {
  if (chunk_open_) EndChunk();
  // Kept as an offset, since a pointer into out_ would go stale when the vector grows.
  chunk_start_ = out_.size();
  PutU16(out_, 0);
  PutU16(out_, type);
  chunk_open_ = true;
}

void MovieWriter::EndChunk() {
  if (!chunk_open_) return;
  // The chunk's own 4 header bytes are not counted: one record without payload gives length 4. The
  // limit is tested here too because bytes() lets a caller grow the stream without Record.
  const size_t length = out_.size() - chunk_start_ - 4;
  if (length > 0xFFFF) throw std::length_error("chunk payload over 65535 bytes");
  out_[chunk_start_] = static_cast<uint8_t>(length);
  out_[chunk_start_ + 1] = static_cast<uint8_t>(length >> 8);
  chunk_open_ = false;
}

void MovieWriter::Record(uint8_t opcode, uint8_t version, const Bytes &payload) {
  if (payload.size() > 0xFFFF) throw std::length_error("record payload over 65535 bytes");
  if (!chunk_open_) throw std::logic_error("record outside a chunk");
  PutU16(out_, static_cast<uint16_t>(payload.size()));
  out_.push_back(opcode);
  out_.push_back(version);
  out_.insert(out_.end(), payload.begin(), payload.end());
  // Record headers count towards the limit: a payload of 65531 bytes fills a chunk by itself.
  if (out_.size() - chunk_start_ - 4 > 0xFFFF)
    throw std::length_error("chunk payload over 65535 bytes");
}

void MovieWriter::CreateTimer(uint32_t tick_length, uint16_t ticks_per_frame) {
  Bytes p;
  PutU32(p, tick_length);
  PutU16(p, ticks_per_frame);
  Record(2, 0, p);
}

void MovieWriter::InitAudioBuffers(uint8_t version, uint16_t flags, uint16_t sample_rate,
                                   uint32_t buffer_length) {
  Bytes p;
  PutU16(p, 0);
  PutU16(p, flags);
  PutU16(p, sample_rate);
  // Version 0 keeps only the low 16 bits of the length, so 70000 would be stored as 4464.
  if (version == 0) {
    PutU16(p, static_cast<uint16_t>(buffer_length));
  } else {
    PutU32(p, buffer_length);
  }
  Record(3, version, p);
}

void MovieWriter::InitVideoBuffers(uint8_t version, uint16_t width_blocks, uint16_t height_blocks,
                                   uint16_t interleave, uint16_t high_colour) {
  Bytes p;
  PutU16(p, width_blocks);
  PutU16(p, height_blocks);
  // Later versions lengthen the payload: 4 bytes in version 0, 6 in version 1, 8 from version 2
  // on.
  if (version >= 1) PutU16(p, interleave);
  if (version >= 2) PutU16(p, high_colour);
  Record(5, version, p);
}

void MovieWriter::VideoData(uint8_t opcode, uint8_t version, uint16_t x, uint16_t y, uint16_t w,
                            uint16_t h, uint16_t flags, const Bytes &data, uint16_t frame,
                            uint16_t previous) {
  Bytes p;
  // The two frame numbers lead the record although they are the last parameters; 14 bytes of
  // fields precede the coded data.
  PutU16(p, frame);
  PutU16(p, previous);
  PutU16(p, x);
  PutU16(p, y);
  PutU16(p, w);
  PutU16(p, h);
  PutU16(p, flags);
  p.insert(p.end(), data.begin(), data.end());
  Record(opcode, version, p);
}

void MovieWriter::ShowFrame(uint8_t version, uint16_t palette_start, uint16_t palette_count,
                            uint16_t presentation) {
  Bytes p;
  PutU16(p, palette_start);
  PutU16(p, palette_count);
  if (version >= 1) PutU16(p, presentation);
  Record(7, version, p);
}

void MovieWriter::AudioFrame(uint16_t number, uint16_t mask, uint16_t length, const Bytes &data) {
  Bytes p;
  PutU16(p, number);
  // Must stay at payload offset 2, where ScanMovie reads the track bits.
  PutU16(p, mask);
  PutU16(p, length);
  p.insert(p.end(), data.begin(), data.end());
  Record(8, 0, p);
}

void MovieWriter::AudioSilence(uint16_t number, uint16_t mask, uint16_t length) {
  Bytes p;
  PutU16(p, number);
  PutU16(p, mask);
  PutU16(p, length);
  Record(9, 0, p);
}

void MovieWriter::InitVideoMode(uint16_t mode, uint16_t width, uint16_t height) {
  Bytes p;
  // The size precedes the mode in the record, unlike in the parameter list.
  PutU16(p, width);
  PutU16(p, height);
  PutU16(p, mode);
  Record(10, 0, p);
}

void MovieWriter::PaletteGradient(uint8_t base_a, uint8_t rows_a, uint8_t cols_a, uint8_t base_b,
                                  uint8_t rows_b, uint8_t cols_b) {
  Record(11, 0, {base_a, rows_a, cols_a, base_b, rows_b, cols_b});
}

void MovieWriter::SetPalette(uint16_t first, const Bytes &rgb) {
  // Counts whole triplets: 7 bytes give a count of 2, yet all 7 are written.
  SetPaletteCounted(first, static_cast<uint16_t>(rgb.size() / 3), rgb);
}

void MovieWriter::SetPaletteCounted(uint16_t first, uint16_t count, const Bytes &rgb) {
  Bytes p;
  PutU16(p, first);
  PutU16(p, count);
  p.insert(p.end(), rgb.begin(), rgb.end());
  Record(12, 0, p);
}

Bytes MovieWriter::FinishStream() {
  BeginChunk(kEndOfStream);
  EndOfStream();
  EndOfChunk();
  return Finish();
}

Bytes MovieWriter::Finish() {
  EndChunk();
  // The closing header goes into a copy, so out_ remains the bare stream that bytes() gives.
  Bytes result = out_;
  PutU16(result, 0);
  PutU16(result, kClosing);
  return result;
}

bool WriteFile(const std::string &path, const Bytes &bytes) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose stands first so that the file is closed even after a short write. It also flushes, so
  // its failure can mean lost data.
  return std::fclose(file) == 0 && written;
}

}  // namespace jex::writer

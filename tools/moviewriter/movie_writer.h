// Composes JEX movie streams in memory: the file header, chunks of opcode
// records, and the closing chunk header. Tests build their fixtures with it;
// the demo generator and the tools write real movies with it.
#ifndef JEX_MOVIE_WRITER_H
#define JEX_MOVIE_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace jex::writer {

using Bytes = std::vector<uint8_t>;

// Chunk types as movies use them; the engine ignores them.
enum ChunkType : uint16_t {
  kSoundSetup = 0,
  kSoundOnly = 1,
  kVideoSetup = 2,
  kFrame = 3,
  kEndOfStream = 4,
  kClosing = 5
};

// Little-endian appenders.
void PutU16(Bytes &out, uint16_t v);
void PutU32(Bytes &out, uint32_t v);

// The 26-byte file header with the given fields (defaults make it valid).
Bytes FileHeader(uint16_t header_size = 26, uint16_t version = 0x0100, uint16_t check = 0x1133);

class MovieWriter {
 public:
  // Starts the stream with a valid file header.
  MovieWriter();

  // Opens a chunk; a chunk still open is closed first.
  void BeginChunk(uint16_t type);
  // Closes the open chunk (its records must end with opcode 0 or 1 for the
  // engine to accept it; the writer does not add one).
  void EndChunk();

  // Any record, raw. Throws std::length_error when the payload or the chunk
  // would exceed 65535 bytes.
  void Record(uint8_t opcode, uint8_t version, const Bytes &payload);

  void EndOfStream() { Record(0, 0, {}); }
  void EndOfChunk() { Record(1, 0, {}); }
  void CreateTimer(uint32_t tick_length, uint16_t ticks_per_frame);
  // flags: bit 0 stereo, bit 1 16-bit, bit 2 compressed (version 1+).
  void InitAudioBuffers(uint8_t version, uint16_t flags, uint16_t sample_rate,
                        uint32_t buffer_length);
  void SyncFrame() { Record(4, 0, {}); }
  void InitVideoBuffers(uint8_t version, uint16_t width_blocks, uint16_t height_blocks,
                        uint16_t interleave = 1, uint16_t high_colour = 0);
  // Opcode 6, 16 or 17 with its rectangle, flags and coded data.
  void VideoData(uint8_t opcode, uint8_t version, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                 uint16_t flags, const Bytes &data, uint16_t frame = 0, uint16_t previous = 0);
  void ShowFrame(uint8_t version, uint16_t palette_start, uint16_t palette_count,
                 uint16_t presentation = 0);
  void AudioFrame(uint16_t number, uint16_t mask, uint16_t length, const Bytes &data);
  void AudioSilence(uint16_t number, uint16_t mask, uint16_t length);
  void InitVideoMode(uint16_t mode, uint16_t width = 640, uint16_t height = 480);
  void PaletteGradient(uint8_t base_a, uint8_t rows_a, uint8_t cols_a, uint8_t base_b,
                       uint8_t rows_b, uint8_t cols_b);
  // Entries first.. of 6-bit red, green, blue triplets.
  void SetPalette(uint16_t first, const Bytes &rgb);
  // Same as SetPalette, but with a count field that need not match rgb.
  void SetPaletteCounted(uint16_t first, uint16_t count, const Bytes &rgb);
  void SetPalettePacked(const Bytes &payload) { Record(13, 0, payload); }
  void ChangeMap(const Bytes &bits) { Record(14, 0, bits); }
  void DecodingMap(const Bytes &map) { Record(15, 0, map); }

  // Ends the movie as players expect it: a chunk of type 4 holding the
  // end-of-stream and end-of-chunk records, then Finish().
  Bytes FinishStream();

  // Closes the open chunk and appends the closing chunk header (length 0,
  // type 5), then returns the whole stream. The writer can go on after it
  // only through bytes().
  Bytes Finish();
  // The stream so far (no closing header), for tests that damage it.
  Bytes &bytes() { return out_; }

 private:
  Bytes out_;
  size_t chunk_start_ = 0;  // offset of the open chunk's header
  bool chunk_open_ = false;
};

// Writes bytes to a file, replacing it. Returns false on failure.
bool WriteFile(const std::string &path, const Bytes &bytes);

}  // namespace jex::writer

#endif  // JEX_MOVIE_WRITER_H

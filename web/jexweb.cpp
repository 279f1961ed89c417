// The browser host's engine side, compiled with the engine for the
// WebAssembly system interface. It opens a pull decoder (<jex/decoder.h>)
// on a movie and exports a small C interface to the page's script; it
// uses the engine's public headers only and keeps no state outside the
// WebMovie objects it hands out:
//
// - the movie is a file descriptor the page serves through fd_read and
//   fd_seek, from the bytes downloaded so far: a read past them fails (the
//   page then waits for more and seeks the decoder back to the frame); a
//   bundled player file is searched like the player searches itself;
// - jw_next_frame hands out the next frame with its time and sound
//   position, its picture turned into RGBA for the canvas;
// - jw_read_audio hands out the decoded sound, which the page feeds to its
//   audio worklet;
// - jw_seek goes to any frame through the decoder's checkpoints.
//
// The page paces the pictures itself: nothing here waits.
#include <jex/decoder.h>
#include <jex/movie.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "movie_locator.h"

#define JW_EXPORT(name) extern "C" __attribute__((export_name(#name)))

namespace {

// Largest RGBA picture: four bytes for each byte of the largest surface
// the engine makes.
constexpr uint64_t kMaxCanvasBytes = uint64_t{256} << 20;

// What the page reads after a call, as doubles (times and sample positions
// exceed 32 bits). The page's script names the same slots.
enum Field {
  // jw_next_frame
  kFrameIndex,
  kFrameFlags,
  kFramePts,
  kFrameSample,
  kFrameWidth,  // 0: no picture yet
  kFrameHeight,
  kFrameDisplayHeight,
  kFrameBits,
  kFrameRgba,  // address of the picture as RGBA at its size as decoded; 0: none
  kFrameRgbaWidth,
  kFrameRgbaRows,
  // jw_open
  kInfoFrames,
  kInfoPeriod,
  kInfoWidth,
  kInfoHeight,
  kInfoBits,
  kInfoTracks,
  kInfoRate,
  kInfoChannels,
  kInfoSampleBits,
  // jw_error
  kErrorCode,
  kErrorOffset,
  kErrorOpcode,
  kFieldCount
};

struct WebMovie {
  int fd = -1;
  int64_t start = 0;  // of the movie in the file
  JexDecoder *decoder = nullptr;
  // Two RGBA pictures: the newest frame's and the one before, which the
  // page may still be showing.
  uint8_t *rgba[2] = {nullptr, nullptr};
  size_t rgba_capacity[2] = {0, 0};
  int newest = 0;
  JexError error{};
  double fields[kFieldCount] = {};
};

constexpr char kSignature[] = "Quorvanta JEX File";

// ---- Input ------------------------------------------------------------------

int64_t Read(void *user, void *dest, size_t count) {
  const auto &m = *static_cast<WebMovie *>(user);
  auto *at = static_cast<uint8_t *>(dest);
  size_t got = 0;
  while (got < count) {
    const ssize_t n = read(m.fd, at + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(got);
}

int32_t Seek(void *user, uint64_t offset) {
  const auto &m = *static_cast<WebMovie *>(user);
  if (offset > static_cast<uint64_t>(INT64_MAX - m.start)) return -1;
  const off_t at = static_cast<off_t>(m.start + static_cast<int64_t>(offset));
  return lseek(m.fd, at, SEEK_SET) == at ? 0 : -1;
}

// Where the movie starts in the file: 0 for a movie file, after the
// player for a bundled player file; -1 when there is none, -2 when the file
// cannot be read.
int64_t FindMovie(int fd) {
  char head[sizeof kSignature - 1] = {};
  if (lseek(fd, 0, SEEK_SET) != 0) return -2;
  const ssize_t got = read(fd, head, sizeof head);
  if (got == static_cast<ssize_t>(sizeof head) && std::memcmp(head, kSignature, sizeof head) == 0) {
    return 0;
  }
  if (lseek(fd, 0, SEEK_SET) != 0) return -2;
  return jex::player::LocateMovie(fd);
}

// ---- Results ------------------------------------------------------------------

void CloseDecoder(WebMovie &m) {
  jex_decoder_close(m.decoder);
  m.decoder = nullptr;
}

// Keeps the detail of a failure for jw_error.
int32_t Failed(WebMovie &m, int32_t code) {
  if (m.decoder != nullptr) jex_decoder_error(m.decoder, &m.error);
  if (m.decoder == nullptr || m.error.code != code) {
    m.error = JexError{};
    m.error.code = code;
    m.error.file_offset = -1;
    m.error.opcode = -1;
    std::strncpy(m.error.text, MovieErrorText(code), sizeof m.error.text - 1);
  }
  return code;
}

void NoteInfo(WebMovie &m) {
  JexMovieInfo info{};
  info.struct_size = sizeof info;
  jex_decoder_info(m.decoder, &info);
  double *f = m.fields;
  f[kInfoFrames] = info.frame_count;
  f[kInfoPeriod] = info.frame_period_us;
  f[kInfoWidth] = info.width;
  f[kInfoHeight] = info.height;
  f[kInfoBits] = info.bits_per_pixel;
  f[kInfoTracks] = info.track_mask;
  f[kInfoRate] = info.sample_rate;
  f[kInfoChannels] = info.channels;
  f[kInfoSampleBits] = info.bits_per_sample;
}

// The frame's picture as RGBA at its size as decoded (the page doubles
// half-height pictures when it scales them), in the buffer the page is not
// showing: its address, or null when there is none.
const uint8_t *Convert(WebMovie &m, const JexFrame &frame) {
  if (frame.pixels == nullptr) return nullptr;
  JexFrame native = frame;
  native.display_height = native.height;
  const uint64_t bytes = uint64_t{native.width} * native.height * 4;
  if (bytes == 0 || bytes > kMaxCanvasBytes) return nullptr;
  const int slot = m.newest ^ 1;
  if (bytes > m.rgba_capacity[slot]) {
    std::free(m.rgba[slot]);
    m.rgba[slot] = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(bytes)));
    m.rgba_capacity[slot] = m.rgba[slot] != nullptr ? static_cast<size_t>(bytes) : 0;
    if (m.rgba[slot] == nullptr) return nullptr;
  }
  if (jex_frame_convert(&native, JEX_PIXEL_RGBA8888, m.rgba[slot], size_t{native.width} * 4) !=
      MOVIE_OK) {
    return nullptr;
  }
  m.newest = slot;
  return m.rgba[slot];
}

void NoteFrame(WebMovie &m, const JexFrame &frame, bool convert) {
  const bool picture = frame.pixels != nullptr;
  double *f = m.fields;
  f[kFrameIndex] = frame.index;
  f[kFrameFlags] = frame.flags;
  f[kFramePts] = static_cast<double>(frame.pts_us);
  f[kFrameSample] = static_cast<double>(frame.audio_sample);
  f[kFrameWidth] = picture ? frame.width : 0;
  f[kFrameHeight] = picture ? frame.height : 0;
  f[kFrameDisplayHeight] = picture ? frame.display_height : 0;
  f[kFrameBits] = picture ? frame.bits_per_pixel : 0;
  const uint8_t *rgba = convert ? Convert(m, frame) : nullptr;
  f[kFrameRgba] = static_cast<double>(reinterpret_cast<uintptr_t>(rgba));
  f[kFrameRgbaWidth] = rgba != nullptr ? frame.width : 0;
  f[kFrameRgbaRows] = rgba != nullptr ? frame.height : 0;
}

}  // namespace

// ---- Exports -------------------------------------------------------------------

// A movie object of its own for each player; null when memory runs out.
JW_EXPORT(jw_create) WebMovie *jw_create(void) {
  void *block = std::malloc(sizeof(WebMovie));
  return block != nullptr ? new (block) WebMovie : nullptr;
}

JW_EXPORT(jw_destroy) void jw_destroy(WebMovie *m) {
  if (m == nullptr) return;
  CloseDecoder(*m);
  for (uint8_t *picture : m->rgba) std::free(picture);
  m->~WebMovie();
  std::free(m);
}

// The slots the other calls fill (Field above).
JW_EXPORT(jw_fields) const double *jw_fields(const WebMovie *m) { return m->fields; }

// Opens the movie the page serves as descriptor fd with the mode flags and
// sound track given, keeping seek checkpoints within checkpoint_bytes (0:
// the decoder's default), and describes it in the info slots. A movie
// still downloading is described as far as it has arrived. Returns an
// engine result code.
JW_EXPORT(jw_open)
int32_t jw_open(WebMovie *m, int32_t fd, uint32_t mode_flags, uint32_t track,
                uint32_t checkpoint_bytes) {
  CloseDecoder(*m);
  m->error = JexError{};
  m->fd = fd;
  const int64_t start = FindMovie(fd);
  if (start == -2) return Failed(*m, MOVIE_IO_ERROR);
  if (start < 0) return Failed(*m, MOVIE_INVALID_FILE);
  m->start = start;
  // The decoder reads on from the movie's first byte.
  if (Seek(m, 0) != 0) return Failed(*m, MOVIE_IO_ERROR);
  JexInput input{};
  input.user = m;
  input.read = &Read;
  input.seek = &Seek;
  JexDecoderConfig config;
  jex_decoder_config_init(&config);
  config.track = track;
  config.mode_flags = mode_flags;
  config.checkpoint_bytes = checkpoint_bytes;
  const int32_t result = jex_decoder_open(&input, &config, &m->decoder);
  if (result != MOVIE_OK) return Failed(*m, result);
  NoteInfo(*m);
  return MOVIE_OK;
}

// Decodes the next frame and describes it in the frame slots, with its
// picture as RGBA when asked (valid until the second jw_next_frame after
// this one that makes one): MOVIE_OK, MOVIE_END, or an error.
JW_EXPORT(jw_next_frame) int32_t jw_next_frame(WebMovie *m, uint32_t picture) {
  if (m->decoder == nullptr) return MOVIE_NOT_PREPARED;
  JexFrame frame{};
  frame.struct_size = sizeof frame;
  const int32_t result = jex_decoder_next_frame(m->decoder, &frame);
  if (result == MOVIE_END) return result;
  if (result != MOVIE_OK) return Failed(*m, result);
  NoteFrame(*m, frame, picture != 0);
  return MOVIE_OK;
}

// Copies up to max_bytes of the decoded sound the frames so far have
// delivered; returns the bytes copied.
JW_EXPORT(jw_read_audio) uint32_t jw_read_audio(WebMovie *m, uint8_t *dest, uint32_t max_bytes) {
  if (m->decoder == nullptr) return 0;
  return static_cast<uint32_t>(jex_decoder_read_audio(m->decoder, dest, max_bytes));
}

// Makes frame index (from 0) the next one jw_next_frame hands out; the
// sound read next starts at that frame's sound. Returns an engine result.
JW_EXPORT(jw_seek) int32_t jw_seek(WebMovie *m, uint32_t index) {
  if (m->decoder == nullptr) return MOVIE_NOT_PREPARED;
  const int32_t result = jex_decoder_seek(m->decoder, index);
  return result == MOVIE_OK || result == MOVIE_END ? result : Failed(*m, result);
}

// The last failure: code, file offset and opcode (-1: none) in the error
// slots; returns its text.
JW_EXPORT(jw_error) const char *jw_error(WebMovie *m) {
  m->fields[kErrorCode] = m->error.code;
  m->fields[kErrorOffset] = static_cast<double>(m->error.file_offset);
  m->fields[kErrorOpcode] = m->error.opcode;
  m->error.text[sizeof m->error.text - 1] = '\0';
  return m->error.text;
}

JW_EXPORT(jw_close) void jw_close(WebMovie *m) { CloseDecoder(*m); }

JW_EXPORT(jw_error_text) const char *jw_error_text(int32_t code) { return MovieErrorText(code); }

JW_EXPORT(jw_malloc) void *jw_malloc(uint32_t size) { return std::malloc(size); }
JW_EXPORT(jw_free) void jw_free(void *block) { std::free(block); }

// The frame reader: decodes an 8-bit movie one frame per call, without
// timing, sound, palette or presentation, beside a movie that is playing.
// Each reader owns a stream and a video state of its own; every operation
// swaps them into the engine, works, and swaps the caller's back.
#include <jex/movie.h>

#include <new>

#include "blocks8.h"
#include "engine_state.h"
#include "record.h"
#include "stream_input.h"
#include "video_buffers.h"

struct MovieReader {
  MovieOpcodeFn opcode = nullptr;
  jex::StreamState stream;  // its walk position included
  jex::VideoState video;
};

namespace jex {

namespace {

// The engine state a reader replaces while it works.
struct Snapshot {
  StreamState stream;
  VideoState video;
};

// Puts the reader's state into the engine and keeps the caller's.
Snapshot SwapIn(MovieReader &reader) {
  Snapshot caller{g_engine.stream, g_engine.video};
  g_engine.stream = reader.stream;
  g_engine.video = reader.video;
  return caller;
}

// Takes the reader's state back out and restores the caller's.
void SwapOut(MovieReader &reader, const Snapshot &caller) {
  reader.stream = g_engine.stream;
  reader.video = g_engine.video;
  g_engine.stream = caller.stream;
  g_engine.video = caller.video;
}

// Opcode 5 as a reader takes it: 8-bit pictures without interleave only,
// made whatever the mode flags say, and no screen checks.
int32_t ReaderInitVideo(const Record &record) {
  const uint32_t needed = record.version >= 2 ? 8 : record.version == 1 ? 6 : 4;
  if (!record.Has(needed)) return MOVIE_INVALID_FILE;
  if (record.version >= 2 && record.U16(6) != 0) return MOVIE_VIDEO_ERROR;
  if (record.version >= 1 && record.U16(4) != 1) return MOVIE_VIDEO_ERROR;
  ScreenState &screen = g_engine.screen;
  const uint32_t mode_flags = screen.mode_flags;
  screen.mode_flags = 0;
  const int made = InitVideoBuffers(record.U16(0), record.U16(2), 1, false);
  screen.mode_flags = mode_flags;
  return made ? MOVIE_OK : MOVIE_VIDEO_ERROR;
}

// Opcode 7 as a reader takes it: hands out the current buffer.
int32_t ReaderShowFrame(const Record &record, MovieSurface **surface, uint32_t *row_width,
                        uint32_t *buffer_rows) {
  if (!record.Has(record.version >= 1 ? 6 : 4)) return MOVIE_INVALID_FILE;
  if (record.version >= 1 && record.U16(4) != 0) return MOVIE_INVALID_FILE;
  const VideoState &video = g_engine.video;
  if (surface != nullptr) *surface = video.current;
  if (row_width != nullptr) *row_width = video.row_width;
  if (buffer_rows != nullptr) *buffer_rows = video.buffer_rows;
  return MOVIE_OK;
}

int32_t ReaderVideoData(const Record &record, Span map) {
  if (record.version < 3) return MOVIE_INVALID_FILE;
  BuildRowOffsetTable(g_engine.video.row_width);
  return DecodeVideoData8(record, map);
}

// Walks the reader's records up to the first result. The position is
// stored after every record handled, so the next call goes on after the
// record that ended this one; a record that runs past its chunk is not
// passed and fails again.
int32_t WalkFrame(MovieOpcodeFn opcode, MovieSurface **surface, uint32_t *row_width,
                  uint32_t *buffer_rows) {
  StreamState &stream = g_engine.stream;
  if (stream.chunk_pos == nullptr) return MOVIE_IO_ERROR;
  Span map;
  for (;;) {
    RecordCursor cursor{stream.chunk_pos, stream.record_length};
    Record record;
    if (!NextRecord(cursor, ChunkEnd(stream), record)) return MOVIE_INVALID_FILE;
    stream.chunk_pos = cursor.pos;
    stream.record_length = cursor.length;

    int32_t result = MOVIE_OK;
    switch (record.opcode) {
      case OP_END_OF_STREAM:
        return MOVIE_END;
      case OP_END_OF_CHUNK:
        stream.chunk_pos = FetchChunk();
        stream.record_length = 0;
        map = Span{};
        if (stream.chunk_pos == nullptr) return MOVIE_IO_ERROR;
        break;
      case OP_INIT_VIDEO_BUFFERS:
        result = ReaderInitVideo(record);
        break;
      case OP_SHOW_FRAME:
        result = ReaderShowFrame(record, surface, row_width, buffer_rows);
        if (result == MOVIE_OK) return MOVIE_OK;
        break;
      case OP_SET_DECODING_MAP:
        map = Span{record.payload, record.length};
        break;
      case OP_VIDEO_DATA:
        result = ReaderVideoData(record, map);
        break;
      default:
        if (opcode != nullptr) {
          result = opcode(record.opcode, record.version, record.payload, record.length);
        }
        break;
    }
    if (result != MOVIE_OK) return result;
  }
}

}  // namespace

}  // namespace jex

using jex::g_engine;

extern "C" {

JEX_API MovieReader *OpenMovieReader(MovieReadFn read, MovieStream stream, MovieOpcodeFn opcode) {
  if (g_engine.host.display == nullptr || g_engine.host.alloc == nullptr) return nullptr;
  void *block = g_engine.host.alloc(static_cast<uint32_t>(sizeof(MovieReader)));
  if (block == nullptr) return nullptr;
  auto *reader = new (block) MovieReader;
  reader->opcode = opcode;
  reader->stream.read = read;

  const jex::Snapshot caller = jex::SwapIn(*reader);
  const bool accepted = jex::CheckHeader(stream) != 0;
  if (accepted) {
    g_engine.stream.chunk_pos = jex::FetchChunk();
    g_engine.stream.record_length = 0;
  }
  jex::SwapOut(*reader, caller);

  if (!accepted) {
    CloseMovieReader(reader);
    return nullptr;
  }
  return reader;
}

JEX_API int32_t ReadMovieFrame(MovieReader *reader, MovieSurface **surface, uint32_t *row_width,
                               uint32_t *buffer_rows) {
  if (reader == nullptr) return MOVIE_NOT_PREPARED;
  const jex::Snapshot caller = jex::SwapIn(*reader);
  const int32_t result = jex::WalkFrame(reader->opcode, surface, row_width, buffer_rows);
  jex::SwapOut(*reader, caller);
  jex::BuildRowOffsetTable(g_engine.video.row_width);
  return result;
}

JEX_API void CloseMovieReader(MovieReader *reader) {
  if (reader == nullptr) return;
  const jex::Snapshot caller = jex::SwapIn(*reader);
  jex::ReleaseReadBuffer();
  jex::ReleaseVideoBuffers();
  jex::SwapOut(*reader, caller);
  reader->~MovieReader();
  if (g_engine.host.release != nullptr) g_engine.host.release(reader);
}

}  // extern "C"

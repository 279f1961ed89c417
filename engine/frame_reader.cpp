// The frame reader: decodes an 8-bit movie one frame per call, without
// timing, sound, palette or presentation, beside a movie that is playing.
// Each reader owns a stream and a video state of its own and uses the
// default engine's display and memory callbacks; it never touches the
// engine's own state.
#include <jex/movie.h>

#include <new>

#include "blocks8.h"
#include "engine_state.h"
#include "record.h"
#include "stream_input.h"
#include "video_buffers.h"

struct MovieReader {
  MovieReadFn read = nullptr;
  MovieStream handle = 0;
  MovieOpcodeFn opcode = nullptr;
  jex::StreamState stream;  // its walk position included
  jex::VideoState video;
};

namespace jex {

namespace {

int32_t ReadThrough(void *user, void *dest, uint32_t count) {
  const MovieReader &reader = *static_cast<MovieReader *>(user);
  return reader.read(reader.handle, dest, count) != 0 ? static_cast<int32_t>(count) : -1;
}

// Opcode 5 as a reader takes it: 8-bit pictures without interleave only,
// made whatever the mode flags say, and no screen checks.
int32_t ReaderInitVideo(VideoState &video, const MovieDisplay *display, const Record &record) {
  const uint32_t needed = record.version >= 2 ? 8 : record.version == 1 ? 6 : 4;
  if (!record.Has(needed)) return MOVIE_INVALID_FILE;
  if (record.version >= 2 && record.U16(6) != 0) return MOVIE_VIDEO_ERROR;
  if (record.version >= 1 && record.U16(4) != 1) return MOVIE_VIDEO_ERROR;
  const int made = InitVideoBuffers(video, display, 0, record.U16(0), record.U16(2), 1, false);
  return made ? MOVIE_OK : MOVIE_VIDEO_ERROR;
}

// Opcode 7 as a reader takes it: hands out the current buffer.
int32_t ReaderShowFrame(const VideoState &video, const Record &record, MovieSurface **surface,
                        uint32_t *row_width, uint32_t *buffer_rows) {
  if (!record.Has(record.version >= 1 ? 6 : 4)) return MOVIE_INVALID_FILE;
  if (record.version >= 1 && record.U16(4) != 0) return MOVIE_INVALID_FILE;
  if (surface != nullptr) *surface = video.current;
  if (row_width != nullptr) *row_width = video.row_width;
  if (buffer_rows != nullptr) *buffer_rows = video.buffer_rows;
  return MOVIE_OK;
}

// Walks the reader's records up to the first result. The position is
// stored after every record handled, so the next call goes on after the
// record that ended this one; a record that runs past its chunk is not
// passed and fails again.
int32_t WalkFrame(MovieReader &reader, const Engine &e, MovieSurface **surface, uint32_t *row_width,
                  uint32_t *buffer_rows) {
  StreamState &stream = reader.stream;
  const MovieDisplay *display = e.host.display;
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
        stream.chunk_pos = FetchChunk(stream, e.memory());
        stream.record_length = 0;
        map = Span{};
        if (stream.chunk_pos == nullptr) return MOVIE_IO_ERROR;
        break;
      case OP_INIT_VIDEO_BUFFERS:
        result = ReaderInitVideo(reader.video, display, record);
        break;
      case OP_SHOW_FRAME:
        result = ReaderShowFrame(reader.video, record, surface, row_width, buffer_rows);
        if (result == MOVIE_OK) return MOVIE_OK;
        break;
      case OP_SET_DECODING_MAP:
        map = Span{record.payload, record.length};
        break;
      case OP_VIDEO_DATA:
        result = record.version < 3 ? MOVIE_INVALID_FILE
                                    : DecodeVideoData8(reader.video, display, record, map);
        break;
      default:
        if (reader.opcode != nullptr) {
          result = reader.opcode(record.opcode, record.version, record.payload, record.length);
        }
        break;
    }
    if (result != MOVIE_OK) return result;
  }
}

}  // namespace

}  // namespace jex

extern "C" {

JEX_API MovieReader *OpenMovieReader(MovieReadFn read, MovieStream stream, MovieOpcodeFn opcode) {
  const jex::Engine &e = jex::DefaultEngine();
  if (e.host.display == nullptr || e.host.alloc == nullptr) return nullptr;
  void *block = e.host.alloc(e.host.user, sizeof(MovieReader));
  if (block == nullptr) return nullptr;
  auto *reader = new (block) MovieReader;
  reader->read = read;
  reader->handle = stream;
  reader->opcode = opcode;
  reader->stream.read = read != nullptr ? &jex::ReadThrough : nullptr;
  reader->stream.read_user = reader;

  const bool accepted = jex::CheckHeader(reader->stream, e.memory()) == jex::HeaderCheck::kAccepted;
  if (!accepted) {
    CloseMovieReader(reader);
    return nullptr;
  }
  reader->stream.chunk_pos = jex::FetchChunk(reader->stream, e.memory());
  reader->stream.record_length = 0;
  return reader;
}

JEX_API int32_t ReadMovieFrame(MovieReader *reader, MovieSurface **surface, uint32_t *row_width,
                               uint32_t *buffer_rows) {
  if (reader == nullptr) return MOVIE_NOT_PREPARED;
  return jex::WalkFrame(*reader, jex::DefaultEngine(), surface, row_width, buffer_rows);
}

JEX_API void CloseMovieReader(MovieReader *reader) {
  if (reader == nullptr) return;
  const jex::Engine &e = jex::DefaultEngine();
  jex::ReleaseReadBuffer(reader->stream, e.memory());
  jex::ReleaseVideoBuffers(reader->video, e.host.display);
  reader->~MovieReader();
  if (e.host.release != nullptr) e.host.release(e.host.user, reader);
}

}  // extern "C"

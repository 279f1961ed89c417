// The playback driver: the engine's public operations and the walk over the
// records of a movie, one shown frame per StepMovie call.
#include <jex/movie.h>

#include "audio_stream.h"
#include "engine_state.h"
#include "frame_clock.h"
#include "palette.h"
#include "record.h"
#include "stream_input.h"
#include "video_buffers.h"

namespace jex {

Engine g_engine;

namespace {

int32_t OpChangeMap(const Record &record, StepScope &scope) {
  scope.change_map = Span{record.payload, record.length};
  return MOVIE_OK;
}

int32_t OpDecodingMap(const Record &record, StepScope &scope) {
  scope.decoding_map = Span{record.payload, record.length};
  return MOVIE_OK;
}

// Handlers indexed by opcode. Opcodes 0 and 1 steer the walk itself and
// opcode 7 ends the call, so the driver handles those around the table.
const OpcodeHandler kHandlers[OP_LAST_KNOWN + 1] = {
    nullptr,             // 0 end of stream
    nullptr,             // 1 end of chunk
    OpCreateTimer,       // 2
    OpInitAudioBuffers,  // 3
    OpSyncFrame,         // 4
    OpInitVideoBuffers,  // 5
    OpVideoDataA,        // 6
    OpShowFrame,         // 7
    OpAudioFrame,        // 8
    OpAudioFrame,        // 9
    OpInitVideoMode,     // 10
    OpPaletteGradient,   // 11
    OpSetPalette,        // 12
    OpSetPalettePacked,  // 13
    OpChangeMap,         // 14
    OpDecodingMap,       // 15
    OpVideoDataB,        // 16
    OpVideoData,         // 17
};

const char *const kOpcodeNames[OP_LAST_KNOWN + 1] = {
    "OP_END_OF_STREAM", "OP_END_OF_CHUNK",       "OP_CREATE_TIMER",    "OP_INIT_AUDIO_BUFFERS",
    "OP_SYNC_FRAME",    "OP_INIT_VIDEO_BUFFERS", "OP_VIDEO_DATA_A",    "OP_SHOW_FRAME",
    "OP_AUDIO_FRAME",   "OP_AUDIO_SILENCE",      "OP_INIT_VIDEO_MODE", "OP_PALETTE_GRADIENT",
    "OP_SET_PALETTE",   "OP_SET_PALETTE_PACKED", "OP_SET_CHANGE_MAP",  "OP_SET_DECODING_MAP",
    "OP_VIDEO_DATA_B",  "OP_VIDEO_DATA",
};

// Ends playback with a failure: the engine stops itself first.
int32_t Fail(int32_t code) {
  StopMovie();
  return code;
}

// Ends playback with a failure that lies in the record whose header is at
// header (opcode -1 when the record itself is incomplete).
int32_t FailAt(const uint8_t *header, int32_t opcode, int32_t code) {
  g_engine.driver.failed_offset = static_cast<int32_t>(header - g_engine.stream.buffer.ptr);
  g_engine.driver.failed_opcode = opcode;
  return Fail(code);
}

int32_t PlayWithIdle(MovieStream stream, int32_t x, int32_t y, uint32_t track, bool stop_at_end) {
  int32_t result = PrepMovie(stream, x, y, track);
  while (result == MOVIE_OK) {
    result = StepMovie();
    if (result != MOVIE_OK) break;
    MovieIdleFn idle = g_engine.host.idle;
    result = idle != nullptr ? idle() : MOVIE_OK;
    while (result == MOVIE_END) {  // the idle callback asks for a hold
      HoldMovie();
      result = g_engine.host.idle();
    }
  }
  if (stop_at_end) StopMovie();
  return result == MOVIE_END ? MOVIE_OK : result;
}

}  // namespace

const char *OpcodeName(uint32_t opcode) {
  return opcode <= OP_LAST_KNOWN ? kOpcodeNames[opcode] : nullptr;
}

}  // namespace jex

using jex::g_engine;

extern "C" {

void SetMovieMemory(MovieAllocFn alloc, MovieFreeFn release) {
  g_engine.host.alloc = alloc;
  g_engine.host.release = release;
}

void SetMovieReader(MovieReadFn read) { g_engine.stream.read = read; }

void SetMovieBuffer(void *block, uint32_t size) {
  if (block == nullptr) return;
  jex::ReleaseReadBuffer();
  g_engine.stream.buffer = jex::ReadBuffer{static_cast<uint8_t *>(block), size, false};
}

void SetMovieDisplay(const MovieDisplay *display) { g_engine.host.display = display; }
void SetMovieSound(const MovieSound *sound) { g_engine.host.sound = sound; }
void SetMovieClock(const MovieClock *clock) {
  if (!g_engine.clock.running) {
    g_engine.host.clock = clock;
    return;
  }
  const int32_t reading = jex::FrameClock();
  g_engine.host.clock = clock;
  jex::SetFrameClock(reading);
}
void SetMovieIdle(MovieIdleFn idle) { g_engine.host.idle = idle; }

int32_t PrepMovie(MovieStream stream, int32_t x, int32_t y, uint32_t track) {
  jex::DriverState &driver = g_engine.driver;
  if (g_engine.host.display == nullptr) return MOVIE_NO_DISPLAY;
  driver.screen_x = x;
  driver.screen_y = y;
  driver.track_mask = 1u << (track % 32u);
  driver.failed_offset = -1;
  driver.failed_opcode = -1;
  if (!jex::CheckHeader(stream)) return jex::Fail(MOVIE_INVALID_FILE);
  const uint8_t *chunk = jex::FetchChunk();
  if (chunk == nullptr) return jex::Fail(MOVIE_IO_ERROR);
  g_engine.stream.chunk_pos = chunk;
  g_engine.stream.record_length = 0;
  driver.prepared = true;
  driver.held = false;
  driver.frames_played = 0;
  driver.frames_dropped = 0;
  return MOVIE_OK;
}

int32_t StepMovie(void) {
  jex::DriverState &driver = g_engine.driver;
  jex::StreamState &stream = g_engine.stream;
  if (!driver.prepared) return MOVIE_NOT_PREPARED;
  driver.held = false;
  driver.failed_offset = -1;
  driver.failed_opcode = -1;
  if (stream.chunk_pos == nullptr) return jex::Fail(MOVIE_IO_ERROR);

  // The walk runs on a copy of the position; it is stored back only where a
  // chunk is fetched and where a frame is shown.
  jex::StepScope scope;
  jex::RecordCursor cursor{stream.chunk_pos, stream.record_length};
  const uint8_t *chunk_end = jex::ChunkEnd(stream);
  for (;;) {
    jex::Record record;
    if (!jex::NextRecord(cursor, chunk_end, record)) {
      return jex::FailAt(cursor.pos + cursor.length, -1, MOVIE_INVALID_FILE);
    }
    if (record.opcode > jex::OP_LAST_KNOWN) continue;
    switch (record.opcode) {
      case jex::OP_END_OF_STREAM:
        return MOVIE_END;
      case jex::OP_END_OF_CHUNK: {
        const uint8_t *chunk = jex::FetchChunk();
        stream.chunk_pos = chunk;
        stream.record_length = 0;
        if (chunk == nullptr) return jex::Fail(MOVIE_IO_ERROR);
        cursor = jex::RecordCursor{chunk, 0};
        chunk_end = jex::ChunkEnd(stream);
        scope = jex::StepScope{};
        break;
      }
      case jex::OP_SHOW_FRAME: {
        const int32_t result = jex::OpShowFrame(record, scope);
        if (result != MOVIE_OK) return jex::FailAt(record.Header(), record.opcode, result);
        stream.chunk_pos = cursor.pos;
        stream.record_length = cursor.length;
        return MOVIE_OK;
      }
      default: {
        const int32_t result = jex::kHandlers[record.opcode](record, scope);
        if (result != MOVIE_OK) return jex::FailAt(record.Header(), record.opcode, result);
        break;
      }
    }
  }
}

int32_t HoldMovie(void) {
  if (!g_engine.driver.held) {
    jex::StopAudio();
    g_engine.driver.held = true;
  }
  jex::WaitFrameTick();
  return MOVIE_OK;
}

void StopMovie(void) {
  if (!g_engine.driver.prepared) return;
  jex::WaitFrameTick();
  jex::StopFrameClock();
  jex::ReleaseAudioBuffer();
  g_engine.driver.prepared = false;
}

void CloseMovie(void) {
  StopMovie();
  jex::ReleaseReadBuffer();
  jex::ReleaseVideoBuffers();
}

int32_t PlayMovie(MovieStream stream, int32_t x, int32_t y, uint32_t track) {
  return jex::PlayWithIdle(stream, x, y, track, true);
}

int32_t PlayMovieNoStop(MovieStream stream, int32_t x, int32_t y, uint32_t track) {
  return jex::PlayWithIdle(stream, x, y, track, false);
}

void GetMovieStats(uint32_t *played, uint32_t *dropped) {
  if (played != nullptr) *played = g_engine.driver.frames_played;
  if (dropped != nullptr) *dropped = g_engine.driver.frames_dropped;
}

const char *MovieErrorText(int32_t code) {
  static const char *const kTexts[] = {
      "Movie aborted with special code",                   // 2 and above
      "Movie aborted",                                     // 1
      "Movie completed normally",                          // 0
      "Movie completed normally",                          // -1
      "File I/O error or Unable to allocate I/O buffers",  // -2
      "Unable to create timer",                            // -3
      "Unable to allocate sound buffers",                  // -4
      "Unable to allocate video buffers",                  // -5
      "Insufficient screen resolution for movie",          // -6
      "Unable to setup graphics mode used by movie",       // -7
      "Invalid movie file",                                // -8
      "Incorrect screen color mode",                       // -9
      "StepMovie() without PrepMovie()",                   // -10
      "Unable to initialize DirectDraw",                   // -11
      "DirectDraw Surface Lost",                           // -12
      "Unknown movie error code",                          // -13 and below
  };
  const int32_t clamped = code > 2 ? 2 : code < -13 ? -13 : code;
  return kTexts[2 - clamped];
}

int32_t ReadFrameClock(void) { return g_engine.clock.running ? jex::FrameClock() : 0; }

}  // extern "C"

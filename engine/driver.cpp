// The playback driver: the walk over the records of a movie, one shown
// frame per step, and the operations on an engine instance.
#include <jex/decoder.h>
#include <jex/movie.h>

#include <cstdio>
#include <new>

#include "audio_decode.h"
#include "audio_stream.h"
#include "engine_state.h"
#include "frame_clock.h"
#include "palette.h"
#include "record.h"
#include "stream_input.h"
#include "video_buffers.h"

namespace jex {

namespace {

using OpcodeHandler = int32_t (*)(Engine &, const Record &, StepScope &);

// The period is tick_length times ticks plus half of ticks, so 50000 and 2 give 100001. It is
// computed in 64 bits because the product of a 32-bit and a 16-bit field can exceed 32 bits and
// slip under the limit. A period over the limit and a timer that cannot be made give the same
// error code.
int32_t OpCreateTimer(Engine &e, const Record &record, StepScope &) {
  if (!record.Has(6)) return MOVIE_INVALID_FILE;
  const uint32_t tick_length = record.U32(0);
  const uint16_t ticks = record.U16(4);
  if (uint64_t{tick_length} * ticks + ticks / 2u > kLongestPeriod) return MOVIE_TIMER_ERROR;
  return CreateTimer(e.clock, tick_length, ticks) ? MOVIE_OK : MOVIE_TIMER_ERROR;
}

// Version 0 records hold a 16-bit length at offset 6 and need 8 bytes; later ones hold a 32-bit
// length there and need 10. Bit 2 of the flags selects compressed sound, but is ignored in version
// 0.
int32_t OpInitAudioBuffers(Engine &e, const Record &record, StepScope &) {
  const bool v0 = record.version == 0;
  if (!record.Has(v0 ? 8 : 10)) return MOVIE_INVALID_FILE;
  const uint16_t flags = record.U16(2);
  const uint32_t length = v0 ? record.U16(6) : record.U32(6);
  const bool compressed = !v0 && (flags & 4) != 0;
  if (!InitAudioBuffers(e.audio, e.clock, e.host.sound, length, (flags & 1) != 0, record.U16(4),
                        (flags & 2) != 0, compressed)) {
    return MOVIE_SOUND_ERROR;
  }
  return MOVIE_OK;
}

int32_t OpSyncFrame(Engine &e, const Record &, StepScope &) {
  SyncAudio(e.audio, e.clock, e.host.sound != nullptr);
  return MOVIE_OK;
}

int32_t OpInitVideoBuffers(Engine &e, const Record &record, StepScope &) {
  return HandleVideoBuffers(e.video, e.screen, e.host.display, e.driver.screen_x, e.driver.screen_y,
                            record);
}

// The scope brings the maps that earlier records of the same step and chunk have set.
int32_t OpVideoData(Engine &e, const Record &record, StepScope &scope) {
  return HandleVideoData(e.video, e.host.display, e.screen.mode_flags, record, scope);
}

// The show-frame sequence: count, palette, present or drop, palette.
int32_t OpShowFrame(Engine &e, const Record &record, StepScope &scope) {
  if (!record.Has(record.version >= 1 ? 6 : 4)) return MOVIE_INVALID_FILE;
  // Widened to 32 bits so that the sum in the range check cannot wrap: the largest is 65535 +
  // 65535 = 131070. Start 200 with count 56 ends at 256 and passes; count 57 is refused.
  const uint32_t start = record.U16(0);
  const uint32_t count = record.U16(2);
  const uint32_t presentation = record.version >= 1 ? record.U16(4) : 0;
  // The palette callback never gets a range past entry 255. A range that
  // sends nothing (no entries, or high-colour buffers, which have no
  // palette) is harmless wherever it lies.
  if (count != 0 && !e.video.high_colour && start + count > 256) return MOVIE_INVALID_FILE;

  // Counted before the choice below, so dropped frames and frames with a change map are included
  // in frames_played.
  ++e.driver.frames_played;
  const bool change_map = scope.change_map.data != nullptr;
  const bool high = e.video.high_colour;
  // On a palette screen the named entries go black while the new picture
  // is put up, and get their colours after it.
  const bool blackout = count != 0 && !change_map && e.screen.high_colour == 0;
  if (blackout) {
    SendBlackPalette(e.palette_sink(), high, start, count);
  } else {
    // Without a blackout the colours go out before the picture, and the call after presentation is
    // skipped.
    SendPalette(e.palette_sink(), high, e.palette, start, count);
  }

  const int32_t x = e.driver.screen_x, y = e.driver.screen_y;
  if (change_map) {
    // Not presented unless the host asked for such frames.
    if (e.host.show_changed_frame != nullptr) {
      // Uses the callback for changed frames in place of the usual sink. A frame with a change map
      // is not counted as dropped, whether or not that callback is installed.
      ShowFrame(e.video, e.screen, x, y, presentation,
                FrameSink{e.host.show_changed_frame, e.host.user});
    }
  } else if (e.clock.drop_next_frame && count == 0) {
    // A frame that names palette entries does not get here even when a drop is due, because the
    // test above also asks for a count of 0. Its colours and its picture therefore reach the host
    // together.
    e.clock.last_frame_dropped = true;
    ++e.driver.frames_dropped;
    // Only the presentation is saved: the update reaches the host with the
    // next frame presented.
    DeferFrame(e.video, e.screen, x, y, presentation, e.sink());
  } else {
    ShowFrame(e.video, e.screen, x, y, presentation, e.sink());
  }

  if (blackout) SendPalette(e.palette_sink(), high, e.palette, start, count);
  return MOVIE_OK;
}

// Serves both audio opcodes. The record carries a bit mask of the tracks it belongs to: with track
// 1 chosen the driver's mask is 2, so a record mask of 3 is queued and a mask of 1 is passed over
// as a success. Silence is queued as a null pointer with the length the record states.
int32_t OpAudioFrame(Engine &e, const Record &record, StepScope &) {
  if (!record.Has(6)) return MOVIE_INVALID_FILE;
  if ((record.U16(2) & e.driver.track_mask) == 0) return MOVIE_OK;
  const uint32_t length = record.U16(4);
  if (record.opcode == OP_AUDIO_FRAME) {
    const Span data = record.Tail(6);
    QueueAudioFrame(e.audio, data.data, data.size, length);
  } else {
    QueueAudioFrame(e.audio, nullptr, 0, length);
  }
  return MOVIE_OK;
}

int32_t OpInitVideoMode(Engine &e, const Record &record, StepScope &) {
  return HandleVideoMode(e.screen, record);
}

int32_t OpPalette(Engine &e, const Record &record, StepScope &) {
  return HandlePaletteRecord(e.palette, record);
}

// Keeps a view into the chunk, not a copy, so the map is good just as long as that chunk.
// StepEngine clears the scope when it moves to another chunk.
int32_t OpChangeMap(Engine &, const Record &record, StepScope &scope) {
  scope.change_map = Span{record.payload, record.length};
  return MOVIE_OK;
}

int32_t OpDecodingMap(Engine &, const Record &record, StepScope &scope) {
  scope.decoding_map = Span{record.payload, record.length};
  return MOVIE_OK;
}

// Handlers indexed by opcode. Opcodes 0 and 1 steer the walk itself and
// opcode 7 ends the step, so the driver handles those around the table.
const OpcodeHandler kHandlers[OP_LAST_KNOWN + 1] = {
    nullptr,             // 0 end of stream
    nullptr,             // 1 end of chunk
    OpCreateTimer,       // 2
    OpInitAudioBuffers,  // 3
    OpSyncFrame,         // 4
    OpInitVideoBuffers,  // 5
    OpVideoData,         // 6
    OpShowFrame,         // 7
    OpAudioFrame,        // 8
    OpAudioFrame,        // 9
    OpInitVideoMode,     // 10
    OpPalette,           // 11
    OpPalette,           // 12
    OpPalette,           // 13
    OpChangeMap,         // 14
    OpDecodingMap,       // 15
    OpVideoData,         // 16
    OpVideoData,         // 17
};

const char *const kOpcodeNames[OP_LAST_KNOWN + 1] = {
    "OP_END_OF_STREAM", "OP_END_OF_CHUNK",       "OP_CREATE_TIMER",    "OP_INIT_AUDIO_BUFFERS",
    "OP_SYNC_FRAME",    "OP_INIT_VIDEO_BUFFERS", "OP_VIDEO_DATA_A",    "OP_SHOW_FRAME",
    "OP_AUDIO_FRAME",   "OP_AUDIO_SILENCE",      "OP_INIT_VIDEO_MODE", "OP_PALETTE_GRADIENT",
    "OP_SET_PALETTE",   "OP_SET_PALETTE_PACKED", "OP_SET_CHANGE_MAP",  "OP_SET_DECODING_MAP",
    "OP_VIDEO_DATA_B",  "OP_VIDEO_DATA",
};

// Resets the whole record, so offsets and opcode of an earlier failure cannot show up beside a
// later code.
void ClearFailure(Engine &e) { e.failure = FailureState{}; }

// Ends playback with a failure: the engine stops itself first.
int32_t Fail(Engine &e, int32_t code, const char *detail = nullptr) {
  // Sets just the code and the text; a caller that knows the place fills in the offsets and opcode
  // before calling. The text is kept as a pointer, so it must be a string that lives on, such as a
  // literal.
  e.failure.code = code;
  e.failure.detail = detail;
  StopEngine(e);
  return code;
}

// What a failed read of the stream was.
const char *ReadFailureText(const StreamState &stream) {
  switch (stream.failure) {
    case ReadFailure::kEnded:
      return "the file ends early";
    case ReadFailure::kMemory:
      return "out of memory for the read buffer";
    default:
      return "reading the file failed";
  }
}

// A chunk could not be read: the failure lies at its header.
int32_t FailChunk(Engine &e) {
  e.failure.file_offset = static_cast<int64_t>(e.stream.failed_at) - kChunkHeaderSize;
  return Fail(e, MOVIE_IO_ERROR, ReadFailureText(e.stream));
}

// Ends playback with a failure that lies in the record whose header is at
// header (opcode -1 when the record itself is incomplete).
int32_t FailAt(Engine &e, const uint8_t *header, int32_t opcode, int32_t code,
               const char *detail = nullptr) {
  // The distance from the start of the read buffer serves as the offset in the chunk, and adding
  // the chunk's own place gives the file offset: a header 120 bytes into the buffer of a chunk at
  // 5000 lies at 5120.
  const int32_t offset = static_cast<int32_t>(header - e.stream.buffer.ptr);
  e.failure.offset = offset;
  e.failure.opcode = opcode;
  e.failure.file_offset = static_cast<int64_t>(e.stream.chunk_offset) + offset;
  return Fail(e, code, detail);
}

// What a handler's failure means, when it set no detail of its own.
const char *HandlerDetail(int32_t opcode, int32_t code) {
  // Most codes explain themselves. MOVIE_INVALID_FILE can come from many handlers, so it leaves
  // this switch and the opcode picks the text in the next one. A code not listed gives null, and
  // jex_movie_error then falls back to MovieErrorText.
  switch (code) {
    case MOVIE_TIMER_ERROR:
      return "the timer record asks for a frame period over 10 seconds";
    case MOVIE_SOUND_ERROR:
      return "the sound record asks for a rate of 0 or a buffer size out of range, or the sound "
             "device refuses the buffer";
    case MOVIE_VIDEO_ERROR:
      return "the video buffer record asks for an empty picture or buffers over 64 MiB, or the "
             "display refuses them";
    case MOVIE_SCREEN_TOO_SMALL:
      return "the picture does not fit the screen, or is high colour for a palette screen";
    case MOVIE_VIDEO_MODE_ERROR:
      return "the movie asks for another video mode";
    case MOVIE_SURFACE_LOST:
      return "video data comes before any video buffers";
    case MOVIE_INVALID_FILE:
      break;
    default:
      return nullptr;
  }
  switch (opcode) {
    case OP_VIDEO_DATA_A:
    case OP_VIDEO_DATA_B:
    case OP_VIDEO_DATA:
      return "video data the decoder refuses, or without its maps";
    case OP_SHOW_FRAME:
      return "the show-frame record is too short or names palette entries past 255";
    case OP_PALETTE_GRADIENT:
    case OP_SET_PALETTE:
    case OP_SET_PALETTE_PACKED:
      return "the palette record is too short or names entries past 255";
    default:
      return "the record is too short for its fields";
  }
}

// Alternates one step with one idle call until either returns something other than MOVIE_OK. The
// end of the movie is turned into MOVIE_OK, while failures and the idle callback's own codes are
// passed on. If preparation fails, the loop does not run.
int32_t PlayWithIdle(Engine &e, int32_t x, int32_t y, uint32_t track, bool stop_at_end) {
  int32_t result = PrepareEngine(e, x, y, track);
  while (result == MOVIE_OK) {
    result = StepEngine(e);
    if (result != MOVIE_OK) break;
    result = e.host.idle != nullptr ? e.host.idle(e.host.user) : MOVIE_OK;
    // The callback is known to be installed here, since a missing one gives MOVIE_OK. Each round
    // waits one frame tick in HoldEngine before asking again, so a held movie does not spin.
    // MOVIE_OK from the callback resumes stepping.
    while (result == MOVIE_END) {  // the idle callback asks for a hold
      HoldEngine(e);
      result = e.host.idle(e.host.user);
    }
  }
  if (stop_at_end) StopEngine(e);
  return result == MOVIE_END ? MOVIE_OK : result;
}

}  // namespace

const char *OpcodeName(uint32_t opcode) {
  return opcode <= OP_LAST_KNOWN ? kOpcodeNames[opcode] : nullptr;
}

// Runs one record outside the walk of StepEngine. Unknown opcodes and the two that steer the walk
// count as successes that do nothing, so the caller has to handle the end of a chunk or stream
// itself.
int32_t HandleRecord(Engine &e, const Record &record, StepScope &scope) {
  if (record.opcode > OP_LAST_KNOWN || kHandlers[record.opcode] == nullptr) return MOVIE_OK;
  return kHandlers[record.opcode](e, record, scope);
}

// Replaces the whole table, so a caller changing one entry must start from a copy of the present
// one. The reader and the bank selector are stored a second time in the stream and screen state,
// and have to be renewed here or those parts would go on calling the old host.
void InstallHost(Engine &e, const JexMovieHost &host) {
  // Compared with the source in use so that reinstalling a table with the same clock, as the
  // default engine's setters do, leaves the timing of a running movie alone.
  if (host.clock != e.clock.source) SwitchClockSource(e.clock, host.clock);
  e.host = host;
  e.host.struct_size = sizeof(JexMovieHost);
  e.stream.read = host.read;
  e.stream.read_user = host.user;
  e.screen.bank = BankSelect{host.bank_select, host.user};
}

// Checks the header, fetches the first chunk and sets the position that StepEngine starts from; no
// record is handled yet. A missing display is refused before anything is changed, so the earlier
// failure record stays too.
int32_t PrepareEngine(Engine &e, int32_t x, int32_t y, uint32_t track) {
  DriverState &driver = e.driver;
  if (e.host.display == nullptr) return MOVIE_NO_DISPLAY;
  driver.screen_x = x;
  driver.screen_y = y;
  // The modulo keeps the shift in range: track 33 selects the same bit as track 1. Audio records
  // carry a 16-bit mask, so tracks 16 to 31 match none of them and play without sound.
  driver.track_mask = 1u << (track % 32u);
  ClearFailure(e);
  switch (CheckHeader(e.stream, e.memory())) {
    case HeaderCheck::kAccepted:
      break;
    case HeaderCheck::kRejected:
      e.failure.file_offset = 0;
      return Fail(e, MOVIE_INVALID_FILE, "not a JEX movie: the file header is not accepted");
    case HeaderCheck::kUnreadable:
      e.failure.file_offset = 0;
      return Fail(e, MOVIE_INVALID_FILE,
                  e.stream.failure == ReadFailure::kEnded
                      ? "the file is shorter than a movie header"
                      : ReadFailureText(e.stream));
  }
  const uint8_t *chunk = FetchChunk(e.stream, e.memory());
  if (chunk == nullptr) return FailChunk(e);
  e.stream.chunk_pos = chunk;
  // The next record is looked for at the position plus this length, so 0 makes the first step
  // begin at the chunk's first record.
  e.stream.record_length = 0;
  // Set after the header and first chunk have been read, as StepEngine relies on both. The
  // counters are cleared here and not on stopping, so the figures of a finished movie can still be
  // read.
  driver.prepared = true;
  driver.held = false;
  driver.frames_played = 0;
  driver.frames_dropped = 0;
  return MOVIE_OK;
}

// Handles records until one shows a frame, the stream ends or something fails. Chunks are fetched
// on the way, so one step may cross several of them.
int32_t StepEngine(Engine &e) {
  DriverState &driver = e.driver;
  StreamState &stream = e.stream;
  // Returns before the failure record is cleared. After a failure has stopped the engine, further
  // steps give MOVIE_NOT_PREPARED while jex_movie_error still tells what went wrong first.
  if (!driver.prepared) return MOVIE_NOT_PREPARED;
  driver.held = false;
  ClearFailure(e);
  if (stream.chunk_pos == nullptr) return Fail(e, MOVIE_IO_ERROR, ReadFailureText(stream));

  // The walk runs on a copy of the position; it is stored back only where a
  // chunk is fetched and where a frame is shown.
  StepScope scope;
  RecordCursor cursor{stream.chunk_pos, stream.record_length};
  const uint8_t *chunk_end = ChunkEnd(stream);
  for (;;) {
    Record record;
    if (!NextRecord(cursor, chunk_end, record)) {
      return FailAt(e, cursor.pos + cursor.length, -1, MOVIE_INVALID_FILE,
                    "a record runs past the end of its chunk, or the chunk has no end record");
    }
    // Records with unknown opcodes are skipped, which also keeps the index into the handler table
    // in range.
    if (record.opcode > OP_LAST_KNOWN) continue;
    switch (record.opcode) {
      case OP_END_OF_STREAM:
        // The engine stays prepared and the position is not stored, so its clock and sound last
        // until StopEngine is called. Another step would walk again from the last stored position,
        // running the records after it once more.
        return MOVIE_END;
      case OP_END_OF_CHUNK: {
        const uint8_t *chunk = FetchChunk(stream, e.memory());
        // Stored before the check, so that after a failed fetch the stream holds null and not a
        // position in the chunk it has left.
        stream.chunk_pos = chunk;
        stream.record_length = 0;
        if (chunk == nullptr) return FailChunk(e);
        cursor = RecordCursor{chunk, 0};
        // Must follow the fetch, because the end is worked out from the stream's present chunk.
        chunk_end = ChunkEnd(stream);
        // The maps point into the chunk just left, so they must not be used with records of the
        // new one.
        scope = StepScope{};
        break;
      }
      case OP_SHOW_FRAME: {
        const int32_t result = OpShowFrame(e, record, scope);
        if (result != MOVIE_OK) return FailAt(e, record.Header(), record.opcode, result);
        // Stores the show-frame record itself with its length, so the next step begins with the
        // record after it.
        stream.chunk_pos = cursor.pos;
        stream.record_length = cursor.length;
        return MOVIE_OK;
      }
      default: {
        // The entry cannot be null here: opcodes 0 and 1, the two without a handler, have their
        // own cases above.
        const int32_t result = kHandlers[record.opcode](e, record, scope);
        if (result != MOVIE_OK) return FailAt(e, record.Header(), record.opcode, result);
        break;
      }
    }
  }
}

// Meant to be called again and again while the movie is paused. The first call stops the sound,
// and each call waits one frame tick. StepEngine clears the held mark, so a later hold stops the
// sound again.
int32_t HoldEngine(Engine &e) {
  if (!e.driver.held) {
    StopAudio(e.audio);
    e.driver.held = true;
  }
  WaitFrameTick(e.clock);
  return MOVIE_OK;
}

// Does nothing unless the engine is prepared, so repeated calls and calls after a failure are
// harmless. The wait comes first because it needs the frame clock still running, and it gives the
// last frame its time on screen. The read and video buffers are kept for the next movie;
// CloseEngine releases them.
void StopEngine(Engine &e) {
  if (!e.driver.prepared) return;
  WaitFrameTick(e.clock);
  StopFrameClock(e.clock);
  ReleaseAudioBuffer(e.audio);
  e.driver.prepared = false;
}

// The buffers are released even when the engine is already stopped. They go back through the
// allocator and display installed at this moment, so a host that wants to replace either should
// close first.
void CloseEngine(Engine &e) {
  StopEngine(e);
  ReleaseReadBuffer(e.stream, e.memory());
  ReleaseVideoBuffers(e.video, e.host.display);
}

int32_t PlayEngine(Engine &e, int32_t x, int32_t y, uint32_t track, bool stop_at_end) {
  return PlayWithIdle(e, x, y, track, stop_at_end);
}

}  // namespace jex

extern "C" {

// A null host is accepted and leaves the table to be installed later. A table whose struct_size is
// too small is refused, since copying it would read past its end; a larger one passes and its
// extra part is ignored. Running out of memory gives null, not an exception that would cross the C
// interface.
JexMovie *jex_movie_create(const JexMovieHost *host) {
  if (host != nullptr && host->struct_size < sizeof(JexMovieHost)) return nullptr;
  auto *movie = new (std::nothrow) JexMovie;
  if (movie == nullptr) return nullptr;
  if (host != nullptr) jex::InstallHost(*movie, *host);
  return movie;
}

void jex_movie_destroy(JexMovie *movie) {
  if (movie == nullptr) return;
  jex::CloseEngine(*movie);
  delete movie;
}

// Bad arguments are also reported as MOVIE_NOT_PREPARED, and leave the present table in place.
int32_t jex_movie_set_host(JexMovie *movie, const JexMovieHost *host) {
  if (movie == nullptr || host == nullptr || host->struct_size < sizeof(JexMovieHost)) {
    return MOVIE_NOT_PREPARED;
  }
  jex::InstallHost(*movie, *host);
  return MOVIE_OK;
}

// The old buffer is released before the new block takes its place. The walk's position points into
// the read buffer, so this belongs before a movie is prepared, not between steps. A null block
// changes nothing.
void jex_movie_set_buffer(JexMovie *movie, void *block, uint32_t size) {
  if (movie == nullptr || block == nullptr) return;
  jex::ReleaseReadBuffer(movie->stream, movie->memory());
  movie->stream.buffer = jex::ReadBuffer{static_cast<uint8_t *>(block), size, false};
}

void jex_movie_set_screen(JexMovie *movie, uint32_t width, uint32_t height, uint32_t pitch,
                          uint32_t bank_window, uint8_t *memory, uint32_t window_size,
                          uint32_t granularity, uint32_t high_colour) {
  if (movie == nullptr) return;
  jex::SetScreen(movie->screen, width, height, pitch, bank_window, memory, window_size, granularity,
                 jex::BankSelect{movie->host.bank_select, movie->host.user}, high_colour);
}

void jex_movie_set_mode_flags(JexMovie *movie, uint32_t flags) {
  if (movie != nullptr) movie->screen.mode_flags = flags;
}

// Also puts the remembered mode back to 0, so a mode noted earlier does not carry over.
void jex_movie_enable_modes(JexMovie *movie) {
  if (movie == nullptr) return;
  movie->screen.modes_enabled = true;
  movie->screen.current_mode = 0;
}

void jex_movie_set_volume(JexMovie *movie, int32_t volume) {
  if (movie != nullptr) jex::SetAudioVolume(movie->audio, volume);
}

void jex_movie_set_pan(JexMovie *movie, int32_t pan) {
  if (movie != nullptr) jex::SetAudioPan(movie->audio, pan);
}

// The host table takes the new device even when the switch fails, so later sound records of the
// movie use it as well.
int32_t jex_movie_switch_sound(JexMovie *movie, const MovieSound *sound) {
  if (movie == nullptr) return MOVIE_NOT_PREPARED;
  movie->host.sound = sound;
  return jex::SwitchAudioDevice(movie->audio, sound) ? MOVIE_OK : MOVIE_SOUND_ERROR;
}

int32_t jex_movie_prepare(JexMovie *movie, int32_t x, int32_t y, uint32_t track) {
  return movie != nullptr ? jex::PrepareEngine(*movie, x, y, track) : MOVIE_NO_DISPLAY;
}

int32_t jex_movie_step(JexMovie *movie) {
  return movie != nullptr ? jex::StepEngine(*movie) : MOVIE_NOT_PREPARED;
}

int32_t jex_movie_hold(JexMovie *movie) {
  return movie != nullptr ? jex::HoldEngine(*movie) : MOVIE_OK;
}

void jex_movie_stop(JexMovie *movie) {
  if (movie != nullptr) jex::StopEngine(*movie);
}

void jex_movie_close(JexMovie *movie) {
  if (movie != nullptr) jex::CloseEngine(*movie);
}

int32_t jex_movie_play(JexMovie *movie, int32_t x, int32_t y, uint32_t track) {
  return movie != nullptr ? jex::PlayEngine(*movie, x, y, track, true) : MOVIE_NO_DISPLAY;
}

int32_t jex_movie_play_no_stop(JexMovie *movie, int32_t x, int32_t y, uint32_t track) {
  return movie != nullptr ? jex::PlayEngine(*movie, x, y, track, false) : MOVIE_NO_DISPLAY;
}

// Either pointer may be null when that figure is not wanted. Dropped frames are part of the played
// figure: 100 played with 5 dropped means 95 were not dropped.
void jex_movie_stats(const JexMovie *movie, uint32_t *played, uint32_t *dropped) {
  if (movie == nullptr) return;
  if (played != nullptr) *played = movie->driver.frames_played;
  if (dropped != nullptr) *dropped = movie->driver.frames_dropped;
}

int32_t jex_movie_sound_lead(const JexMovie *movie, int32_t *lead_us) {
  return movie != nullptr ? jex::AudioLead(movie->audio, lead_us) : 0;
}

// With a null error it simply returns the code. Otherwise the struct is filled from the failure
// record, with -1 for a file offset or opcode that does not apply. The text is the detail stored
// at the failure, else one worked out from the opcode and code, else the general text for the
// code.
int32_t jex_movie_error(const JexMovie *movie, JexError *error) {
  if (error == nullptr) return movie != nullptr ? movie->failure.code : MOVIE_NOT_PREPARED;
  *error = JexError{};
  error->file_offset = -1;
  error->opcode = -1;
  if (movie == nullptr) return MOVIE_NOT_PREPARED;
  const jex::FailureState &f = movie->failure;
  error->code = f.code;
  if (f.code == MOVIE_OK) return MOVIE_OK;
  error->file_offset = f.file_offset;
  error->opcode = f.opcode;
  const char *detail = f.detail != nullptr ? f.detail : jex::HandlerDetail(f.opcode, f.code);
  // Cuts a text too long for the field and still ends it with a zero byte.
  std::snprintf(error->text, sizeof error->text, "%s",
                detail != nullptr ? detail : MovieErrorText(f.code));
  return f.code;
}

// A clock that is not running reads as 0, as does a null movie.
int32_t jex_movie_read_clock(const JexMovie *movie) {
  if (movie == nullptr || !movie->clock.running) return 0;
  return jex::FrameClock(movie->clock);
}

// Negative values are turned away before the cast to unsigned, so the -1 that jex_movie_error
// gives for no opcode yields null.
const char *jex_opcode_name(int32_t opcode) {
  return opcode >= 0 ? jex::OpcodeName(static_cast<uint32_t>(opcode)) : nullptr;
}

int16_t jex_sound_step(uint8_t code) { return jex::AudioDelta(code); }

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
  // The table runs downward from 2 to -13, so the index is 2 minus the code: code 2 gives entry 0,
  // code -8 gives entry 10 and code -13 gives entry 15, the last. Clamping first keeps codes
  // outside that range on the two end entries.
  const int32_t clamped = code > 2 ? 2 : code < -13 ? -13 : code;
  return kTexts[2 - clamped];
}

}  // extern "C"

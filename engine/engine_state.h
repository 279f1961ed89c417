// Internal: the state of one engine instance, grouped by room. Every
// operation of the driver takes the instance it works on; nothing is
// shared between instances.
#ifndef JEX_ENGINE_STATE_H
#define JEX_ENGINE_STATE_H

#include <jex/movie.h>

#include <cstdint>

#include "audio_stream.h"
#include "frame_clock.h"
#include "palette.h"
#include "stream_input.h"
#include "video_state.h"

namespace jex {

// The playback driver.
struct DriverState {
  bool prepared = false;
  bool held = false;
  int32_t screen_x = 0, screen_y = 0;
  uint32_t track_mask = 0;
  uint32_t frames_played = 0;
  uint32_t frames_dropped = 0;
};

// Where and why the last failure of a step happened, for the error detail.
struct FailureState {
  int32_t code = 0;
  // The record header's offset from the start of its chunk's payload, or
  // -1 when the failure lay in no record (a chunk that could not be read,
  // the file header); the opcode is -1 too for a record that runs past the
  // end of its chunk.
  int32_t offset = -1;
  int32_t opcode = -1;
  // Movie offset of the failing record or chunk header; -1 when none.
  int64_t file_offset = -1;
  const char *detail = nullptr;  // a constant text, or null
};

struct Engine {
  JexMovieHost host{};
  StreamState stream;
  VideoState video;
  ScreenState screen;
  ClockState clock;
  AudioState audio;
  DriverState driver;
  FailureState failure;
  uint8_t palette[kPaletteBytes] = {};  // the movie palette, 6-bit values

  Allocator memory() const { return Allocator{host.alloc, host.release, host.user}; }
  FrameSink sink() const { return FrameSink{host.show_frame, host.user}; }
  PaletteSink palette_sink() const { return PaletteSink{host.palette, host.user}; }
};

// Makes the instance use host (the caller checked its size).
void InstallHost(Engine &e, const JexMovieHost &host);

// The operations of the driver, on one instance.
int32_t PrepareEngine(Engine &e, int32_t x, int32_t y, uint32_t track);
int32_t StepEngine(Engine &e);
int32_t HoldEngine(Engine &e);
void StopEngine(Engine &e);
void CloseEngine(Engine &e);
int32_t PlayEngine(Engine &e, int32_t x, int32_t y, uint32_t track, bool stop_at_end);
// Handles one record of a known opcode other than 0 and 1, as a step does.
int32_t HandleRecord(Engine &e, const Record &record, StepScope &scope);

// The engine behind the functions without a handle; for the project's own
// tests, which look inside it, and reset it between cases.
Engine &DefaultEngine();
void ResetDefaultEngine();

}  // namespace jex

// The public handle is the engine itself.
struct JexMovie : jex::Engine {};

#endif  // JEX_ENGINE_STATE_H

// Internal: the engine's state for the one movie it plays, grouped by room.
// The frame reader swaps StreamState and VideoState in and out as wholes.
#ifndef JEX_ENGINE_STATE_H
#define JEX_ENGINE_STATE_H

#include <jex/movie.h>

#include <cstdint>

namespace jex {

// The single read buffer in which chunks are decoded in place.
struct ReadBuffer {
  uint8_t *ptr = nullptr;
  uint32_t size = 0;   // usable bytes at ptr; 0 when there is none
  bool owned = false;  // allocated through the alloc callback
};

// Stream input: everything a reader of chunks needs.
struct StreamState {
  MovieReadFn read = nullptr;
  ReadBuffer buffer;
  MovieStream handle = 0;
  uint32_t next_chunk_header = 0;  // the chunk header read ahead
  uint32_t chunk_length = 0;       // payload length of the chunk in buffer
  // Walk position: payload start of the last record handled and its
  // length; the next record starts at chunk_pos + record_length.
  const uint8_t *chunk_pos = nullptr;
  uint32_t record_length = 0;
};

// The video buffers and the geometry derived from them.
struct VideoState {
  MovieSurface *current = nullptr;
  MovieSurface *other = nullptr;
  uint8_t *current_pixels = nullptr;  // recorded at the last lock
  uint8_t *other_pixels = nullptr;
  uint8_t width_blocks = 0;
  uint8_t height_blocks = 0;
  uint8_t interleave = 0;
  bool high_colour = false;
  uint32_t row_width = 0;    // bytes per buffer row, also the row stride
  uint32_t buffer_rows = 0;  // rows per buffer
  uint32_t line_step[3] = {0, 0, 0};
  // Part of the current buffer written by the last video data record:
  // x and width in bytes, y and height in buffer rows.
  uint32_t rect_x = 0, rect_y = 0, rect_w = 0, rect_h = 0;
};

// The host's screen and the mode flags.
struct ScreenState {
  uint32_t width = 0, height = 0, pitch = 0;
  uint32_t bank_window = 0;
  uint8_t *memory = nullptr;
  uint32_t window_size = 0, granularity = 0;
  BankSelectFn bank_select = nullptr;
  uint32_t high_colour = 0;
  // Bytes of screen memory the description covers: height lines of the
  // pitch as the host gave it (before any doubling). The copy into screen
  // memory writes nothing outside them.
  uint64_t memory_bytes = 0;
  uint32_t mode_flags = 0;
  bool modes_enabled = true;
  int32_t current_mode = 0;
};

// The frame clock.
struct ClockState {
  bool running = false;
  int32_t bias = 0;             // FrameClock = now + bias (modulo 2^32)
  int32_t negative_period = 0;  // minus the frame period
  bool drop_next_frame = false;
  bool last_frame_dropped = false;
};

// The streaming sound ring.
struct AudioState {
  MovieSoundBuffer *buffer = nullptr;
  const MovieSound *device = nullptr;  // the table that made buffer
  uint32_t byte_rate = 0;              // nominal bytes per second of buffer
  bool stereo = false, sixteen_bit = false, compressed = false;
  uint32_t ring_size = 0;
  uint32_t write_pos = 0;
  uint32_t history[60] = {};
  uint32_t history_write = 0;
  uint32_t history_read = 0;
  uint32_t last_length = 0;
  // Where the sound of the picture last synchronised begins in the ring.
  uint32_t picture_sound = 0;
  bool picture_sound_known = false;
  int32_t volume = 0, pan = 0;
};

// The playback driver.
struct DriverState {
  bool prepared = false;
  bool held = false;
  int32_t screen_x = 0, screen_y = 0;
  uint32_t track_mask = 0;
  uint32_t frames_played = 0;
  uint32_t frames_dropped = 0;
  // Where the last failed StepMovie stopped, for tools that report damage:
  // the record header's offset from the start of its chunk's payload and
  // the record's opcode. -1 when the failure lay in no record (a chunk that
  // could not be read); the opcode is -1 too for a record that runs past
  // the end of its chunk.
  int32_t failed_offset = -1;
  int32_t failed_opcode = -1;
};

// Devices and callbacks the host installed.
struct HostState {
  MovieAllocFn alloc = nullptr;
  MovieFreeFn release = nullptr;
  const MovieDisplay *display = nullptr;
  const MovieSound *sound = nullptr;
  const MovieClock *clock = nullptr;  // never null: the default when unset
  MovieShowFrameFn show_frame = nullptr;
  MovieShowFrameFn show_changed_frame = nullptr;  // null: such frames are not presented
  MoviePaletteFn palette = nullptr;
  MovieIdleFn idle = nullptr;
};

struct Engine {
  HostState host;
  StreamState stream;
  VideoState video;
  ScreenState screen;
  ClockState clock;
  AudioState audio;
  DriverState driver;
  uint8_t palette[768] = {};  // the movie palette, 6-bit values
};

extern Engine g_engine;

}  // namespace jex

#endif  // JEX_ENGINE_STATE_H

// The pull decoder: an engine instance on devices of its own (a virtual
// clock, surfaces in memory, a sound ring that keeps everything written to
// it), stepped one shown frame at a time. The picture handed out is the
// video buffer the engine presents, whole, with its update rectangle; the
// sound is every audio frame as decoded, in order. Checkpoints of the
// whole state make going back cheap.
#include <jex/decoder.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "decoder_devices.h"
#include "engine_state.h"
#include "stream_input.h"

namespace jex::decoding {
namespace {

// 64 MiB. It stands in for a checkpoint_bytes of 0 as well as being the default that
// jex_decoder_config_init fills in.
constexpr uint32_t kDefaultCheckpointBytes = 64u << 20;
constexpr uint32_t kMinInterval = 32;  // frames between checkpoints, at least

void *DefaultAlloc(void *, size_t size) { return std::malloc(size); }
void DefaultRelease(void *, void *ptr) { std::free(ptr); }

// One saved state: the engine, the devices and the picture, right after
// the frame before `index` was shown.
struct Checkpoint {
  // The frame the engine produces next when it goes on from this state, not the last one shown.
  uint32_t index = 0;
  // A plain copy, so its pointers to the read buffer, the surfaces and the sound buffer go stale
  // as decoding continues. Restore replaces them and uses the old ones only for null tests and for
  // the offset inside the chunk.
  Engine engine;
  uint64_t clock_now = 0;
  SoundState sound;
  uint64_t produced = 0;
  uint64_t last_heard = 0;
  uint8_t movie_palette[kPaletteBytes] = {};
  uint8_t rgba[1024] = {};
  MovieSurface buffers[2];  // geometry of current and other (pixels unused)
  // Current pixels, other pixels, sound ring, in that order.
  uint8_t *blob = nullptr;
  // Without the size of the struct itself. The decoder's checkpoint_bytes counts both, so
  // SaveCheckpoint and FreeCheckpoint add sizeof(Checkpoint) to this.
  size_t blob_bytes = 0;
};

}  // namespace
}  // namespace jex::decoding

// All state behind one open decoder. The engine's host table carries this object's address as its
// user pointer and points at the device tables inside it, so the object must stay where it was
// built.
struct JexDecoder {
  using Memory = jex::decoding::Memory;
  // The sound device is built from clock and queue. Members are constructed in the order of
  // declaration, so both must stay declared above sound.
  JexDecoder(const Memory &m, const JexDecoderConfig &c, const JexInput &in)
      : memory(m), config(c), input(in), sound(m, clock, queue) {}

  Memory memory;
  JexDecoderConfig config;
  JexInput input;
  uint64_t position = 0;  // of the input
  JexMovieInfo info{};

  JexMovie engine;
  jex::decoding::VirtualClock clock;
  MovieClock clock_table{};
  MovieDisplay display_table{};
  // The surfaces that exist now, two at most. CreateSurface fills a null slot and FreeSurface
  // clears it again.
  MovieSurface *live[2] = {nullptr, nullptr};
  jex::decoding::SoundQueue queue;
  jex::decoding::SoundDevice sound;
  MovieSound sound_table{};

  // What the step being taken showed.
  struct Shown {
    bool any = false;
    bool changed = false;
    MovieSurface *surface = nullptr;
    uint32_t row_width = 0, rows = 0, x = 0, y = 0, w = 0, h = 0;
  } shown;
  uint32_t palette_start = 0, palette_count = 0;
  // Set when an entry of rgba really changed. It outlives frames that Produce skips, so the next
  // frame handed out still reports the change.
  bool palette_changed = false;

  uint8_t movie_palette[jex::kPaletteBytes] = {};
  uint8_t rgba[1024] = {};
  uint64_t last_heard = 0;

  uint32_t next_index = 0;  // of the frame next_frame returns next
  // A frame is decoded but not yet handed out. The engine already stands behind it while
  // next_index still names it.
  bool has_pending = false;
  JexFrame pending{};
  int32_t ended = MOVIE_OK;  // MOVIE_END or the error that stopped decoding
  // Neither Restart nor Restore clears this. The first frame produced after opening is frame 0, so
  // time stamps stay relative to it after any seek.
  bool first_known = false;
  uint64_t first_time = 0;  // virtual time of the first frame
  JexError error{};

  jex::decoding::Checkpoint *checkpoints = nullptr;
  uint32_t checkpoint_count = 0, checkpoint_capacity = 0;
  size_t checkpoint_bytes = 0;
  // Frames between checkpoints. SaveCheckpoint does nothing while it is 0, which holds until
  // jex_decoder_open has worked out a spacing.
  uint32_t interval = 0;
};

namespace jex::decoding {
namespace {

// ---- Input ----------------------------------------------------------------------

int32_t ReadInput(void *user, void *dest, uint32_t count) {
  auto &d = *static_cast<JexDecoder *>(user);
  const JexInput &in = d.input;
  if (in.data != nullptr) {
    // A position at or past the end leaves 0 bytes instead of wrapping the unsigned subtraction.
    const uint64_t left = d.position < in.size ? in.size - d.position : 0;
    const uint32_t n = left < count ? static_cast<uint32_t>(left) : count;
    if (n != 0) std::memcpy(dest, static_cast<const uint8_t *>(in.data) + d.position, n);
    d.position += n;
    return static_cast<int32_t>(n);
  }
  auto *at = static_cast<uint8_t *>(dest);
  uint32_t got = 0;
  // The callback may deliver less than asked, so it is called until the request is full or it
  // returns 0 for the end of the input.
  while (got < count) {
    const int64_t r = in.read(in.user, at + got, count - got);
    // A count larger than the request counts as a failure too, since adding it would carry got
    // past count.
    if (r < 0 || static_cast<uint64_t>(r) > count - got) return -1;
    if (r == 0) break;
    got += static_cast<uint32_t>(r);
  }
  d.position += got;
  return static_cast<int32_t>(got);
}

// Moves the input and the recorded position together. In memory an offset equal to the size is
// accepted and the next read returns 0 bytes; a seek callback must return 0 for success.
bool SeekInput(JexDecoder &d, uint64_t offset) {
  if (d.input.data != nullptr) {
    if (offset > d.input.size) return false;
  } else if (d.input.seek == nullptr || d.input.seek(d.input.user, offset) != 0) {
    return false;
  }
  d.position = offset;
  return true;
}

bool CanSeek(const JexDecoder &d) { return d.input.data != nullptr || d.input.seek != nullptr; }

// ---- Display --------------------------------------------------------------------

int32_t CreateSurface(void *context, uint32_t width, uint32_t height, uint32_t bits,
                      MovieSurface **surface) {
  auto &d = *static_cast<JexDecoder *>(context);
  // Worked out in 64 bits and limited to 64 MiB: 640 x 480 at 8 bits is 307200 bytes. A depth
  // below 8 bits gives 0 bytes and is refused with the empty sizes.
  const uint64_t bytes = uint64_t{width} * height * (bits / 8);
  if (bytes == 0 || bytes > (uint64_t{64} << 20) || (bits != 8 && bits != 16)) return 1;
  int slot = d.live[0] == nullptr ? 0 : d.live[1] == nullptr ? 1 : -1;
  if (slot < 0) return 1;
  auto *s = static_cast<MovieSurface *>(d.memory.Get(sizeof(MovieSurface)));
  if (s == nullptr) return 1;
  new (s) MovieSurface;
  s->pixels = static_cast<uint8_t *>(d.memory.Get(static_cast<size_t>(bytes)));
  if (s->pixels == nullptr) {
    d.memory.Put(s);
    return 1;
  }
  // The allocator may return used memory, and a movie may show parts of a buffer it has not drawn
  // yet, so every surface starts as zeros.
  std::memset(s->pixels, 0, static_cast<size_t>(bytes));
  s->width = width;
  s->height = height;
  s->bits = bits;
  s->bytes = static_cast<size_t>(bytes);
  d.live[slot] = s;
  *surface = s;
  return 0;
}

// The pixels are ordinary memory at a fixed address, so locking only hands out the pointer and
// unlocking has nothing to do.
int32_t LockSurface(void *, MovieSurface *surface, uint8_t **pixels) {
  *pixels = surface->pixels;
  return 0;
}

void UnlockSurface(void *, MovieSurface *) {}

void FreeSurface(JexDecoder &d, MovieSurface *surface) {
  for (MovieSurface *&slot : d.live) {
    // Without this the slot would keep a dangling pointer, and CreateSurface would find no room
    // for the surface that follows.
    if (slot == surface) slot = nullptr;
  }
  d.memory.Put(surface->pixels);
  d.memory.Put(surface);
}

void ReleaseSurface(void *context, MovieSurface *surface) {
  FreeSurface(*static_cast<JexDecoder *>(context), surface);
}

// ---- The picture ----------------------------------------------------------------

int32_t Capture(JexDecoder &d, MovieSurface *surface, uint32_t row_width, uint32_t rows, uint32_t x,
                uint32_t y, uint32_t w, uint32_t h, bool changed) {
  // Only the description is kept and no pixels are copied. FillFrame reads it after the step, and
  // a second show within one step would replace the first.
  d.shown = JexDecoder::Shown{true, changed, surface, row_width, rows, x, y, w, h};
  return 0;
}

int32_t Show(void *user, MovieSurface *surface, uint32_t row_width, uint32_t rows, uint32_t x,
             uint32_t y, uint32_t w, uint32_t h, uint32_t, uint32_t) {
  return Capture(*static_cast<JexDecoder *>(user), surface, row_width, rows, x, y, w, h, false);
}

int32_t ShowChanged(void *user, MovieSurface *surface, uint32_t row_width, uint32_t rows,
                    uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t, uint32_t) {
  return Capture(*static_cast<JexDecoder *>(user), surface, row_width, rows, x, y, w, h, true);
}

// Spreads 6 bits over 8 by repeating the top two bits at the bottom, so that the ends of the range
// meet: 0 stays 0, 32 becomes 130 and 63 becomes 255.
uint8_t Widen6(uint8_t v) {
  v &= 63;
  return static_cast<uint8_t>((v << 2) | (v >> 4));
}

void Palette(void *user, const uint8_t *table, uint32_t start, uint32_t count) {
  auto &d = *static_cast<JexDecoder *>(user);
  if (start > 256) start = 256;
  // The range is cut to the 256 entries: start 250 with count 10 leaves 6. Clamping start first
  // keeps 256 - start from wrapping.
  if (count > 256 - start) count = 256 - start;
  d.palette_start = start;
  d.palette_count = count;
  for (uint32_t i = start; i < start + count; ++i) {
    // The table is indexed by the absolute entry number, so entry start lies at table + 3 * start
    // and not at its beginning. The movie's own values are kept beside the widened ones.
    std::memcpy(d.movie_palette + 3 * i, table + 3 * i, 3);
    const uint8_t entry[4] = {Widen6(table[3 * i]), Widen6(table[3 * i + 1]),
                              Widen6(table[3 * i + 2]), 255};
    // Installing the same colours again does not count as a change, so a host that watches the
    // flag need not rebuild anything.
    if (std::memcmp(d.rgba + 4 * i, entry, 4) != 0) {
      std::memcpy(d.rgba + 4 * i, entry, 4);
      d.palette_changed = true;
    }
  }
}

bool HalfHeight(const JexDecoder &d) {
  const uint32_t half = d.config.mode_flags & 3u;
  return half == 1 || half == 2;
}

uint32_t BlockAlignOfSound(const JexDecoder &d) {
  // The block size is 0 while no sound format is known. Using 1 then keeps the divisions and
  // remainders of the callers valid.
  return d.sound.kept.block_align != 0 ? d.sound.kept.block_align : 1;
}

// Turns what the last step left in shown, the clock and the sound device into the caller's frame.
// The pixel and palette pointers lead to live decoder memory, not to copies.
void FillFrame(JexDecoder &d, JexFrame &f) {
  const JexDecoder::Shown &s = d.shown;
  f = JexFrame{};
  f.struct_size = sizeof f;
  f.index = d.next_index;
  if (!d.first_known) {
    d.first_known = true;
    d.first_time = d.clock.now;
  }
  f.pts_us = static_cast<int64_t>(d.clock.now - d.first_time);
  // Once the sound device is gone the last heard position stands, so audio_sample does not fall
  // back to 0.
  if (d.sound.state.exists) d.last_heard = d.sound.Heard();
  // Bytes to sample frames: 88200 bytes of 16-bit stereo, 4 bytes each, are sample 22050.
  f.audio_sample = d.last_heard / BlockAlignOfSound(d);
  if (s.changed) f.flags |= JEX_FRAME_CHANGE_MAP;
  const MovieSurface *surface = s.any ? s.surface : nullptr;
  // The buffer is handed over as the engine describes it: rows of exactly
  // the row width.
  if (surface != nullptr &&
      (surface->width * (surface->bits / 8) != s.row_width || surface->height != s.rows)) {
    surface = nullptr;
  }
  if (surface != nullptr) {
    const uint32_t bits = surface->bits;
    const uint32_t row_width = s.row_width, rows = s.rows;
    const uint32_t bytes_per_pixel = bits / 8;
    f.pixels = surface->pixels;
    f.bits_per_pixel = bits;
    f.stride = row_width;
    f.width = row_width / bytes_per_pixel;
    f.height = rows;
    // An 8-bit picture stored at half height is meant to be shown at twice its rows: 240 rows give
    // a display height of 480.
    f.display_height = HalfHeight(d) && bits == 8 ? 2 * rows : rows;
    // The engine gives x and w in bytes, the frame in pixels: at 16 bits byte 64 is pixel 32. The
    // rows need no conversion.
    f.dirty_x = s.x / bytes_per_pixel;
    f.dirty_w = s.w / bytes_per_pixel;
    f.dirty_y = s.y;
    f.dirty_h = s.h;
    if (bits == 8) {
      f.palette = d.rgba;
      if (d.palette_changed) f.flags |= JEX_FRAME_PALETTE_CHANGED;
    }
  }
  f.palette_start = d.palette_start;
  f.palette_count = d.palette_count;
  f.movie_palette = d.movie_palette;
}

// Steps the engine to its next frame: MOVIE_OK with the frame in f, or the
// result that ended decoding.
int32_t Produce(JexDecoder &d, JexFrame &f) {
  const bool skip = (d.config.flags & JEX_DECODE_SKIP_CHANGED_FRAMES) != 0;
  for (;;) {
    d.shown = JexDecoder::Shown{};
    d.palette_start = d.palette_count = 0;
    const int32_t result = StepEngine(d.engine);
    if (result != MOVIE_OK) return result;
    // A skipped frame is still decoded, because later frames may build on its picture, but it
    // takes no index. Scan subtracts the same frames from frame_count, so indices and count agree.
    if (skip && d.shown.changed) continue;
    FillFrame(d, f);
    d.palette_changed = false;
    return MOVIE_OK;
  }
}

// ---- Checkpoints ----------------------------------------------------------------

size_t SoundBytesToKeep(const SoundState &s) {
  if (!s.exists) return 0;
  // Until the ring has been filled once, only the bytes written so far mean anything.
  return static_cast<size_t>(s.written < s.ring_bytes ? s.written : s.ring_bytes);
}

// Must add up exactly what SaveCheckpoint writes: the struct, both pictures and the sound tail.
// The size of the blob is derived from it, so a part added in one place only would overrun the
// blob.
size_t CheckpointSize(const JexDecoder &d) {
  const VideoState &v = d.engine.video;
  size_t bytes = sizeof(Checkpoint);
  for (const MovieSurface *s : {v.current, v.other}) bytes += s != nullptr ? s->bytes : 0;
  return bytes + SoundBytesToKeep(d.sound.state);
}

// Gives back the blob and its share of the budget. The entry stays in the array, and the caller
// has to drop it.
void FreeCheckpoint(JexDecoder &d, Checkpoint &c) {
  d.memory.Put(c.blob);
  d.checkpoint_bytes -= sizeof(Checkpoint) + c.blob_bytes;
  c.blob = nullptr;
}

// Keeps every second checkpoint (the first stays) and doubles the spacing.
void Thin(JexDecoder &d) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < d.checkpoint_count; ++i) {
    if (i % 2 == 0) {
      // The copy takes over the blob, so the old slot must not be freed. Of checkpoints 32, 64, 96
      // and 128 at a spacing of 32, this keeps 32 and 96 and goes on at 64.
      if (kept != i) d.checkpoints[kept] = d.checkpoints[i];
      ++kept;
    } else {
      FreeCheckpoint(d, d.checkpoints[i]);
    }
  }
  d.checkpoint_count = kept;
  d.interval *= 2;
}

// Decoding after a seek back passes the same indices again. Without this test they would be stored
// twice.
bool HasCheckpoint(const JexDecoder &d, uint32_t index) {
  for (uint32_t i = 0; i < d.checkpoint_count; ++i) {
    if (d.checkpoints[i].index == index) return true;
  }
  return false;
}

// The sound ring's last bytes, oldest first.
void CopyRingTail(const SoundDevice &sound, uint8_t *out, size_t n) {
  // Also covers a ring of size 0, which would otherwise be a division by zero below.
  if (n == 0) return;
  const SoundState &s = sound.state;
  const uint32_t ring = s.ring_bytes;
  // Steps back n bytes from the write position, around the end if need be. With a ring of 1000,
  // write_end 200 and n 500 it starts at 700, copies 300 bytes, then 200 from the beginning. n
  // must not exceed the ring.
  uint32_t at = static_cast<uint32_t>((uint64_t{s.write_end} + ring - n % ring) % ring);
  for (size_t done = 0; done < n;) {
    const size_t piece = n - done < ring - at ? n - done : ring - at;
    std::memcpy(out + done, sound.buffer.ring + at, piece);
    done += piece;
    at = 0;
  }
}

// Call it only between frames, with index naming the next one to produce. Every way out without
// saving is silent, since a missing checkpoint makes a later seek slower but not wrong.
void SaveCheckpoint(JexDecoder &d, uint32_t index) {
  if (!CanSeek(d) || d.interval == 0 || index % d.interval != 0 || HasCheckpoint(d, index)) {
    return;
  }
  const size_t size = CheckpointSize(d);
  if (size > d.config.checkpoint_bytes) return;
  // Thins the stored ones until the new one fits. Thin never removes the first, so with a single
  // checkpoint left another round would free nothing.
  while (d.checkpoint_bytes + size > d.config.checkpoint_bytes && d.checkpoint_count > 1) {
    Thin(d);
    // Thinning has doubled the spacing, and the index may no longer fall on it.
    if (index % d.interval != 0) return;
  }
  if (d.checkpoint_bytes + size > d.config.checkpoint_bytes) return;
  if (d.checkpoint_count == d.checkpoint_capacity) {
    const uint32_t capacity = d.checkpoint_capacity == 0 ? 16 : 2 * d.checkpoint_capacity;
    // The new array is obtained before the old one is given up, so a failed allocation loses no
    // checkpoint. The copied entries take their blobs along.
    auto *grown = static_cast<Checkpoint *>(d.memory.Get(sizeof(Checkpoint) * capacity));
    if (grown == nullptr) return;
    for (uint32_t i = 0; i < d.checkpoint_count; ++i) new (&grown[i]) Checkpoint(d.checkpoints[i]);
    d.memory.Put(d.checkpoints);
    d.checkpoints = grown;
    d.checkpoint_capacity = capacity;
  }
  Checkpoint c;
  c.blob_bytes = size - sizeof(Checkpoint);
  // An allocator may answer a request for 0 bytes with null, which would look like a failure here,
  // so at least 1 byte is asked for.
  c.blob = static_cast<uint8_t *>(d.memory.Get(c.blob_bytes != 0 ? c.blob_bytes : 1));
  if (c.blob == nullptr) return;
  c.index = index;
  c.engine = d.engine;
  c.clock_now = d.clock.now;
  c.sound = d.sound.state;
  c.produced = d.sound.produced();
  c.last_heard = d.last_heard;
  std::memcpy(c.movie_palette, d.movie_palette, sizeof c.movie_palette);
  std::memcpy(c.rgba, d.rgba, sizeof c.rgba);
  uint8_t *at = c.blob;
  const VideoState &v = d.engine.video;
  // Current before other, then the sound: RestoreBuffers and Restore read the blob back in this
  // order.
  const MovieSurface *buffers[2] = {v.current, v.other};
  for (int i = 0; i < 2; ++i) {
    if (buffers[i] == nullptr) continue;
    c.buffers[i] = *buffers[i];
    std::memcpy(at, buffers[i]->pixels, buffers[i]->bytes);
    at += buffers[i]->bytes;
  }
  CopyRingTail(d.sound, at, SoundBytesToKeep(d.sound.state));
  // Sorted by index.
  uint32_t slot = d.checkpoint_count;
  while (slot > 0 && d.checkpoints[slot - 1].index > index) --slot;
  // Makes room in the middle. Checkpoints can arrive out of order after a seek back, and
  // jex_decoder_seek relies on ascending indices.
  for (uint32_t i = d.checkpoint_count; i > slot; --i) d.checkpoints[i] = d.checkpoints[i - 1];
  new (&d.checkpoints[slot]) Checkpoint(c);
  ++d.checkpoint_count;
  d.checkpoint_bytes += size;
}

// Makes the live buffers match a checkpoint's and fills them.
bool RestoreBuffers(JexDecoder &d, const Checkpoint &c, const uint8_t *&at,
                    MovieSurface *(&made)[2]) {
  // Both slots must be empty before the new surfaces are made, as CreateSurface refuses a third.
  for (MovieSurface *s : d.live) {
    if (s != nullptr) FreeSurface(d, s);
  }
  const VideoState &v = c.engine.video;
  // The saved engine's pointers are only tested for null here, to tell which buffers existed.
  // Sizes and pixels come from the checkpoint.
  const MovieSurface *saved[2] = {v.current != nullptr ? &c.buffers[0] : nullptr,
                                  v.other != nullptr ? &c.buffers[1] : nullptr};
  for (int i = 0; i < 2; ++i) {
    made[i] = nullptr;
    if (saved[i] == nullptr) continue;
    if (CreateSurface(&d, saved[i]->width, saved[i]->height, saved[i]->bits, &made[i]) != 0) {
      return false;
    }
    std::memcpy(made[i]->pixels, at, made[i]->bytes);
    // The caller's pointer moves along and ends at the sound tail.
    at += made[i]->bytes;
  }
  return true;
}

// Puts the decoder back to a saved state. The chunk is read and the surfaces are made before the
// engine is overwritten, because both steps can fail and the current read buffer must be kept for
// the new state.
int32_t Restore(JexDecoder &d, const Checkpoint &c) {
  Engine &e = d.engine;
  // The chunk the walk stands in is read again.
  const StreamState &saved = c.engine.stream;
  // The chunk's own bytes and the header of the chunk after it, which are read together just as
  // Walk does.
  const uint32_t chunk_bytes = saved.chunk_length + kChunkHeaderSize;
  if (!SeekInput(d, saved.chunk_offset)) return MOVIE_IO_ERROR;
  ReadBuffer buffer = e.stream.buffer;
  if (buffer.size < chunk_bytes) {
    ReleaseReadBuffer(e.stream, e.memory());
    auto *block = static_cast<uint8_t *>(d.memory.Get(chunk_bytes));
    if (block == nullptr) return MOVIE_IO_ERROR;
    buffer = ReadBuffer{block, chunk_bytes, true};
  }
  if (ReadInput(&d, buffer.ptr, chunk_bytes) != static_cast<int32_t>(chunk_bytes)) {
    // The buffer may be a new block by now. Handing it back to the engine lets CloseEngine release
    // it later.
    e.stream.buffer = buffer;
    return MOVIE_IO_ERROR;
  }

  const uint8_t *at = c.blob;
  MovieSurface *made[2] = {nullptr, nullptr};
  if (!RestoreBuffers(d, c, at, made)) {
    e.stream.buffer = buffer;
    return MOVIE_IO_ERROR;
  }
  // The saved pointers may refer to a block released since, so only their distance is used, and it
  // is applied to the new buffer below.
  const ptrdiff_t walk = saved.chunk_pos - saved.buffer.ptr;
  // The host table belongs to the live decoder and is set aside, because the assignment below
  // replaces the whole engine.
  const JexMovieHost host = e.host;
  static_cast<Engine &>(e) = c.engine;
  e.host = host;
  e.stream.buffer = buffer;
  e.stream.chunk_pos = buffer.ptr + walk;
  e.video.current = made[0];
  e.video.other = made[1];
  e.video.current_pixels = made[0] != nullptr ? made[0]->pixels : nullptr;
  e.video.other_pixels = made[1] != nullptr ? made[1]->pixels : nullptr;

  if (!d.sound.Match(c.sound)) return MOVIE_IO_ERROR;
  e.audio.buffer = c.sound.exists ? &d.sound.buffer : nullptr;
  e.audio.device = c.sound.exists ? &d.sound_table : nullptr;
  d.sound.set_produced(c.produced);
  const size_t tail = SoundBytesToKeep(c.sound);
  // The queue starts where the saved tail begins: with 100000 bytes produced and a tail of 65536
  // that is byte 34464. Appending the tail brings it back to the produced count.
  d.queue.Restart(c.produced - tail);
  if (tail != 0) {
    // The ring's bytes are needed only as the queue's recent sound.
    const bool kept = std::memcmp(&c.sound.format, &d.sound.kept, sizeof c.sound.format) == 0;
    if (kept) {
      d.queue.Append(d.memory, at, tail);
    } else {
      // Sound of another format cannot be joined to the queue, but its length still counts, so
      // silence takes its place. For unsigned 8-bit samples silence is 0x80, otherwise 0.
      d.queue.AppendSilence(d.memory, tail, d.sound.kept.bits_per_sample == 8 ? 0x80 : 0);
    }
  }
  d.clock.now = c.clock_now;
  d.last_heard = c.last_heard;
  std::memcpy(d.movie_palette, c.movie_palette, sizeof d.movie_palette);
  std::memcpy(d.rgba, c.rgba, sizeof d.rgba);
  d.palette_changed = false;
  d.next_index = c.index;
  d.has_pending = false;
  // Clears an earlier end or error, so decoding can go on after a seek back from the end of the
  // movie.
  d.ended = MOVIE_OK;
  return MOVIE_OK;
}

// ---- Starting ---------------------------------------------------------------

// The engine's read buffer comes from the caller's allocator.
void *EngineAlloc(void *user, size_t size) {
  return static_cast<JexDecoder *>(user)->memory.Get(size);
}
void EngineRelease(void *user, void *block) { static_cast<JexDecoder *>(user)->memory.Put(block); }

void InstallDevices(JexDecoder &d) {
  d.clock_table = ClockTable(d.clock);
  d.display_table = MovieDisplay{&d, &CreateSurface, &LockSurface, &UnlockSurface, &ReleaseSurface};
  d.sound_table = d.sound.Table();
  JexMovieHost host{};
  host.struct_size = sizeof host;
  host.user = &d;
  host.alloc = &EngineAlloc;
  host.release = &EngineRelease;
  host.read = &ReadInput;
  host.show_frame = &Show;
  // Frames under a change map are always taken, so that the decoder knows
  // them; next_frame leaves them out when asked to.
  host.show_changed_frame = &ShowChanged;
  host.palette = &Palette;
  host.display = &d.display_table;
  host.sound = (d.config.flags & JEX_DECODE_NO_SOUND) != 0 ? nullptr : &d.sound_table;
  host.clock = &d.clock_table;
  InstallHost(d.engine, host);
  // A frame dropped for being late would shift the index of all that follow, and checkpoints and
  // seeks depend on fixed numbering.
  d.engine.clock.drops_allowed = false;
}

// Back to the state before the first frame.
int32_t Restart(JexDecoder &d) {
  CloseEngine(d.engine);
  for (MovieSurface *s : d.live) {
    if (s != nullptr) FreeSurface(d, s);
  }
  d.sound.Free();
  // The engine is destroyed and built anew so that nothing of the old run is left. It must be
  // closed first, while its host table and devices still work.
  d.engine.~JexMovie();
  new (&d.engine) JexMovie;
  d.clock.now = 0;
  d.sound.set_produced(0);
  d.queue.Restart(0);
  std::memset(d.movie_palette, 0, sizeof d.movie_palette);
  std::memset(d.rgba, 0, sizeof d.rgba);
  // The opaque alpha that Palette writes as well, so a first palette entry of black compares equal
  // and is not reported as a change.
  for (uint32_t i = 0; i < 256; ++i) d.rgba[4 * i + 3] = 255;
  d.palette_changed = false;
  d.last_heard = 0;
  d.next_index = 0;
  d.has_pending = false;
  d.ended = MOVIE_OK;
  InstallDevices(d);
  jex_movie_set_mode_flags(&d.engine, d.config.mode_flags);
  // A high-colour screen larger than any movie: every movie fits it, and
  // colours are installed once, before each frame.
  jex_movie_set_screen(&d.engine, 1u << 30, 1u << 30, 0, 0, nullptr, 0, 0, 1);
  // An input still at its start needs no seek, which is what lets a source without a seek callback
  // be opened.
  if (d.position != 0 && !SeekInput(d, 0)) return MOVIE_IO_ERROR;
  return PrepareEngine(d.engine, 0, 0, d.config.track);
}

void NoteFailure(JexDecoder &d, int32_t code) {
  jex_movie_error(&d.engine, &d.error);
  // The result returned to the caller takes precedence over the engine's own code, and the general
  // text for it is used when the engine left none.
  d.error.code = code;
  if (d.error.text[0] == '\0') {
    std::strncpy(d.error.text, MovieErrorText(code), sizeof d.error.text - 1);
  }
}

// Decodes forward until frame index is pending.
int32_t DecodeTo(JexDecoder &d, uint32_t index) {
  while (d.ended == MOVIE_OK) {
    JexFrame f;
    const int32_t result = Produce(d, f);
    if (result != MOVIE_OK) {
      d.ended = result;
      if (result != MOVIE_END) NoteFailure(d, result);
      return result;
    }
    if (f.index == index) {
      d.pending = f;
      // next_index is not advanced here: the frame still has to be handed out, and
      // jex_decoder_next_frame counts it then.
      d.has_pending = true;
      return MOVIE_OK;
    }
    // The sound of frames passed over is not wanted: what follows the
    // target starts at a later sample.
    d.queue.DropBefore(f.audio_sample * BlockAlignOfSound(d));
    // Counted before saving, because a checkpoint carries the index of the frame that comes next.
    ++d.next_index;
    SaveCheckpoint(d, d.next_index);
  }
  return d.ended;
}

// What a walk over the records tells without decoding anything.
struct Summary {
  uint32_t frames = 0, changed_frames = 0;
  uint32_t period_us = 0;
  // One bit for each track that has at least one sound record.
  uint32_t sound_tracks = 0;
  bool has_video = false, high_colour = false;
  uint32_t width_blocks = 0, height_blocks = 0, interleave = 1;
  bool has_sound = false, stereo = false, sixteen_bit = false;
  uint32_t sample_rate = 0;
};

// Walks the chunks and records from the input's start up to the end of the
// stream or the first damage.
void Walk(JexDecoder &d, uint8_t *chunk, Summary &s) {
  if (ReadInput(&d, chunk, kFileHeaderSize + kChunkHeaderSize) !=
          static_cast<int32_t>(kFileHeaderSize + kChunkHeaderSize) ||
      !HeaderAccepted(chunk)) {
    return;
  }
  uint32_t header = LoadU32(chunk + kFileHeaderSize);
  for (;;) {
    const uint32_t length = header & 0xFFFFu;
    // Reads a chunk together with the header of the next, which then lies right behind the chunk's
    // bytes. The length is the header's low 16 bits.
    if (ReadInput(&d, chunk, length + kChunkHeaderSize) !=
        static_cast<int32_t>(length + kChunkHeaderSize)) {
      return;
    }
    header = LoadU32(chunk + length);
    bool change_map = false;
    RecordCursor cursor{chunk, 0};
    Record r;
    for (;;) {
      if (!NextRecord(cursor, chunk + length, r)) return;
      if (r.opcode == OP_END_OF_STREAM) return;
      if (r.opcode == OP_END_OF_CHUNK) break;
      switch (r.opcode) {
        case OP_SHOW_FRAME:
          ++s.frames;
          if (change_map) ++s.changed_frames;
          change_map = false;  // a map's scope ends with its step
          break;
        case OP_SET_CHANGE_MAP:
          change_map = true;
          break;
        case OP_CREATE_TIMER:
          if (s.period_us == 0 && r.Has(6)) {
            // The first timer sets the period: the product of both fields plus half the second.
            // 8341 and 8 give 66732 microseconds, about 15 frames per second.
            s.period_us = r.U32(0) * r.U16(4) + r.U16(4) / 2u;
          }
          break;
        case OP_INIT_AUDIO_BUFFERS:
          if (!s.has_sound && r.Has(r.version == 0 ? 8 : 10)) {
            const uint16_t flags = r.U16(2);
            s.has_sound = true;
            s.stereo = (flags & 1) != 0;
            s.sixteen_bit = (flags & 2) != 0 || (r.version != 0 && (flags & 4) != 0);
            s.sample_rate = r.U16(4);
          }
          break;
        case OP_INIT_VIDEO_BUFFERS: {
          // Later versions of the record are longer, and a field is read only if the version has
          // it and the record is long enough.
          const uint32_t needed = r.version >= 2 ? 8 : r.version == 1 ? 6 : 4;
          if (!s.has_video && r.Has(needed)) {
            s.has_video = true;
            s.width_blocks = r.U16(0) & 0xFFu;
            s.height_blocks = r.U16(2) & 0xFFu;
            s.interleave = r.version >= 1 ? (r.U16(4) & 0xFFu) : 1;
            s.high_colour = r.version >= 2 && r.U16(6) != 0;
          }
          break;
        }
        case OP_AUDIO_FRAME:
          if (r.Has(4)) s.sound_tracks |= r.U16(2);
          break;
        default:
          break;
      }
    }
  }
}

void Scan(JexDecoder &d) {
  // The most that a 16-bit length can ask for, so Walk can read any chunk without checking its
  // size.
  constexpr size_t kLargestRead = 0xFFFF + kChunkHeaderSize;
  auto *chunk = static_cast<uint8_t *>(d.memory.Get(kLargestRead));
  // The summary is a convenience: without memory for it the info stays empty and opening goes on.
  if (chunk == nullptr) return;
  Summary s;
  Walk(d, chunk, s);
  d.memory.Put(chunk);
  const bool skip = (d.config.flags & JEX_DECODE_SKIP_CHANGED_FRAMES) != 0;
  JexMovieInfo &i = d.info;
  i.frame_count = skip ? s.frames - s.changed_frames : s.frames;
  i.frame_period_us = s.period_us;
  // Widened first, since 100000 frames of 66732 microseconds no longer fit in 32 bits.
  i.duration_us = uint64_t{i.frame_count} * s.period_us;
  i.track_mask = s.sound_tracks & 0xFFFFu;
  if (s.has_video) {
    const bool half = HalfHeight(d) && !s.high_colour;
    uint32_t rows = s.height_blocks * 8u * s.interleave;
    if (d.config.mode_flags != 0) rows >>= 1;
    i.width = s.width_blocks * 8u;
    // The height as displayed: 60 blocks are 480 rows, halved to 240 by the mode flags, and
    // reported as 480 again for an 8-bit picture at half height.
    i.height = half ? 2 * rows : rows;
    i.bits_per_pixel = s.high_colour ? 16 : 8;
  }
  if (s.has_sound && (d.config.flags & JEX_DECODE_NO_SOUND) == 0) {
    i.sample_rate = s.sample_rate;
    i.channels = s.stereo ? 2 : 1;
    i.bits_per_sample = s.sixteen_bit ? 16 : 8;
  }
}

// The engine is closed first, while the devices it may call still exist. The decoder's own block
// is left to the caller.
void FreeAll(JexDecoder &d) {
  CloseEngine(d.engine);
  for (MovieSurface *s : d.live) {
    if (s != nullptr) FreeSurface(d, s);
  }
  d.sound.Free();
  d.queue.Free(d.memory);
  for (uint32_t i = 0; i < d.checkpoint_count; ++i) FreeCheckpoint(d, d.checkpoints[i]);
  d.memory.Put(d.checkpoints);
}

// The frame as the caller's struct can take it.
void CopyFrame(const JexFrame &from, JexFrame *to) {
  const uint32_t size = to->struct_size < sizeof(JexFrame) ? to->struct_size : sizeof(JexFrame);
  std::memcpy(to, &from, size);
  // The copy has overwritten the caller's struct_size with the decoder's, so it is set to the
  // number of bytes really filled in.
  to->struct_size = size;
}

// The smallest frame struct accepted: everything before display_height. CopyFrame leaves out the
// fields that do not fit.
constexpr uint32_t kFrameBaseSize = offsetof(JexFrame, display_height);

}  // namespace
}  // namespace jex::decoding

using namespace jex::decoding;

extern "C" {

void jex_decoder_config_init(JexDecoderConfig *config) {
  if (config == nullptr) return;
  *config = JexDecoderConfig{};
  config->struct_size = sizeof *config;
  config->checkpoint_bytes = kDefaultCheckpointBytes;
}

int32_t jex_decoder_open(const JexInput *input, const JexDecoderConfig *config,
                         JexDecoder **decoder) {
  if (decoder == nullptr) return MOVIE_NOT_PREPARED;
  *decoder = nullptr;
  if (input == nullptr || (input->data == nullptr && input->read == nullptr)) {
    return MOVIE_NOT_PREPARED;
  }
  JexDecoderConfig c;
  jex_decoder_config_init(&c);
  if (config != nullptr) {
    if (config->struct_size < sizeof(JexDecoderConfig)) return MOVIE_NOT_PREPARED;
    c = *config;
  }
  if (c.checkpoint_bytes == 0) c.checkpoint_bytes = kDefaultCheckpointBytes;
  // One missing callback replaces both, since a block from one allocator must not go to the
  // release of another.
  if (c.alloc == nullptr || c.release == nullptr) {
    c.alloc = &DefaultAlloc;
    c.release = &DefaultRelease;
    c.alloc_user = nullptr;
  }
  const Memory memory{c.alloc_user, c.alloc, c.release};
  void *block = memory.Get(sizeof(JexDecoder));
  if (block == nullptr) return MOVIE_IO_ERROR;
  auto *d = new (block) JexDecoder(memory, c, *input);
  d->info.struct_size = sizeof d->info;
  d->error.file_offset = -1;
  d->error.opcode = -1;

  // The scan reads through the input, so it is made only where Restart can go back to the start
  // afterwards.
  if (CanSeek(*d)) {
    Scan(*d);
  }
  int32_t result = Restart(*d);
  if (result == MOVIE_OK) {
    // Checkpoints about every 64th of the movie, each about the size of
    // the buffers, the picture and the sound ring.
    const uint64_t video = uint64_t{d->info.width} * d->info.height * (d->info.bits_per_pixel / 8);
    // For 640 x 480 at 8 bits this is 1183744 bytes, so 56 checkpoints fit in 64 MiB, and a movie
    // of 9000 frames gets one every 161 frames.
    const uint64_t each = 3 * video + (256u << 10);
    const uint64_t fit = d->config.checkpoint_bytes / (each != 0 ? each : 1);
    const uint64_t frames = d->info.frame_count != 0 ? d->info.frame_count : 4096;
    d->interval = static_cast<uint32_t>(fit != 0 ? (frames + fit - 1) / fit : frames);
    // Decoding a few dozen frames costs a few milliseconds: closer
    // checkpoints would cost more to take than they save.
    if (d->interval < kMinInterval) d->interval = kMinInterval;
    *decoder = d;
    return MOVIE_OK;
  }
  if (result == MOVIE_INVALID_FILE || result == MOVIE_IO_ERROR) {
    // As the engine said.
  } else {
    // Callers see only an invalid file or an input error from a failed start; any other result,
    // including an early end, becomes the latter.
    result = MOVIE_IO_ERROR;
  }
  FreeAll(*d);
  d->~JexDecoder();
  memory.Put(d);
  return result;
}

int32_t jex_decoder_info(const JexDecoder *decoder, JexMovieInfo *info) {
  if (decoder == nullptr || info == nullptr || info->struct_size < sizeof(JexMovieInfo)) {
    return MOVIE_NOT_PREPARED;
  }
  *info = decoder->info;
  return MOVIE_OK;
}

int32_t jex_decoder_next_frame(JexDecoder *decoder, JexFrame *frame) {
  if (decoder == nullptr || frame == nullptr || frame->struct_size < kFrameBaseSize) {
    return MOVIE_NOT_PREPARED;
  }
  JexDecoder &d = *decoder;
  // After a seek the frame is already waiting and is handed out without decoding.
  if (!d.has_pending) {
    const int32_t result = DecodeTo(d, d.next_index);
    if (result != MOVIE_OK) return result;
  }
  d.has_pending = false;
  CopyFrame(d.pending, frame);
  ++d.next_index;
  SaveCheckpoint(d, d.next_index);
  return MOVIE_OK;
}

size_t jex_decoder_read_audio(JexDecoder *decoder, void *dest, size_t max_bytes) {
  if (decoder == nullptr || dest == nullptr) return 0;
  const uint32_t align = BlockAlignOfSound(*decoder);
  // The request is rounded down to whole sample frames, so that no sample is split between two
  // calls: 1023 bytes at 4 per frame become 1020.
  return decoder->queue.Take(static_cast<uint8_t *>(dest), max_bytes - max_bytes % align);
}

namespace jex::decoding {
namespace {

// Back to a checkpoint, or to the start without one.
int32_t Rewind(JexDecoder &d, const Checkpoint *checkpoint) {
  int32_t result = MOVIE_IO_ERROR;
  if (checkpoint != nullptr) {
    result = Restore(d, *checkpoint);
  } else if (CanSeek(d)) {
    result = Restart(d);
  }
  if (result != MOVIE_OK) {
    d.ended = result;
    NoteFailure(d, result);
  }
  return result;
}

}  // namespace
}  // namespace jex::decoding

int32_t jex_decoder_seek(JexDecoder *decoder, uint32_t frame_index) {
  if (decoder == nullptr) return MOVIE_NOT_PREPARED;
  JexDecoder &d = *decoder;
  if (d.has_pending && d.pending.index == frame_index) return MOVIE_OK;
  // Where decoding can start: the current position when the target lies
  // ahead of it, or the nearest checkpoint at or before the target when
  // that is further on.
  const bool ahead = d.ended == MOVIE_OK && !d.has_pending && frame_index >= d.next_index;
  const Checkpoint *best = nullptr;
  for (uint32_t i = 0; i < d.checkpoint_count; ++i) {
    // The array is sorted, so the last match is the nearest one at or before the target.
    if (d.checkpoints[i].index <= frame_index) best = &d.checkpoints[i];
  }
  // A checkpoint helps only if it lies beyond the current position. At frame 100 with target 900,
  // one at 805 is used and one at 64 is not.
  const bool from_here = ahead && (best == nullptr || best->index <= d.next_index);
  int32_t result = from_here ? MOVIE_OK : Rewind(d, best);
  if (result == MOVIE_OK) result = DecodeTo(d, frame_index);
  // The sound goes on from the frame's own sample. Decoding on from where
  // the decoder stood keeps it only while the host has not read past it.
  const uint32_t align = BlockAlignOfSound(d);
  // The host has already taken sound that belongs to the target frame. Going back and decoding
  // again fills the queue from an earlier position.
  if (result == MOVIE_OK && from_here && d.queue.start() > d.pending.audio_sample * align) {
    result = Rewind(d, best);
    if (result == MOVIE_OK) result = DecodeTo(d, frame_index);
  }
  if (result != MOVIE_OK) return result;
  d.queue.DropBefore(d.pending.audio_sample * align);
  return MOVIE_OK;
}

int32_t jex_decoder_error(const JexDecoder *decoder, JexError *error) {
  if (decoder == nullptr || error == nullptr) return MOVIE_NOT_PREPARED;
  *error = decoder->error;
  if (decoder->error.code == 0) {
    error->file_offset = -1;
    error->opcode = -1;
  }
  return error->code;
}

void jex_decoder_close(JexDecoder *decoder) {
  if (decoder == nullptr) return;
  // Copied out because the decoder that holds the allocator is destroyed before its own block is
  // released.
  const Memory memory = decoder->memory;
  FreeAll(*decoder);
  decoder->~JexDecoder();
  memory.Put(decoder);
}

}  // extern "C"

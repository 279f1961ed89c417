// The pull decoder against the engine's own playback: the same frames, the
// same sound, timing from the movie's pacing, exact seeking, the one pixel
// conversion, and failures with their detail.
#include <gtest/gtest.h>
#include <jex/decoder.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine_fixture.h"
#include "memory/memory_sound.h"
#include "sample_movie.h"

namespace jex::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// What a host sees of one shown frame.
struct Seen {
  // Whole rows as they lie in memory. Comparing a decoded frame with a recorded one therefore also
  // requires its stride to equal the engine's row width.
  Bytes pixels;
  Bytes palette;  // 768 bytes, 6-bit
  bool changed = false;
  bool operator==(const Seen &o) const {
    return pixels == o.pixels && palette == o.palette && changed == o.changed;
  }
};

// ---- The engine's own playback, as jexdump used to play -------------------------

struct Recorder {
  // The engine's hooks are plain functions without a user argument, so the recorder keeps its
  // state in static members. PlayWithEngine points this at its own vector before playing.
  static inline std::vector<Seen> *frames = nullptr;
  static inline uint8_t palette[768] = {};
  static void Palette(const uint8_t *table, uint32_t start, uint32_t count) {
    // The table is indexed from entry 0 whatever the range: start 20 and count 13 copy bytes 60 to
    // 98. Entries outside the range keep their earlier colours.
    std::memcpy(palette + 3 * start, table + 3 * start, 3 * count);
  }
  static int32_t Keep(bool changed, MovieSurface *surface, uint32_t row_width, uint32_t rows) {
    // Pixels and palette are copied at the moment of showing, since later frames change both.
    const auto &px = memory::AsMemorySurface(surface)->pixels;
    frames->push_back(Seen{Bytes(px.begin(), px.begin() + size_t{row_width} * rows),
                           Bytes(palette, palette + 768), changed});
    return 0;
  }
  static int32_t Show(MovieSurface *s, uint32_t rw, uint32_t rows, uint32_t, uint32_t, uint32_t,
                      uint32_t, uint32_t, uint32_t) {
    return Keep(false, s, rw, rows);
  }
  static int32_t ShowChanged(MovieSurface *s, uint32_t rw, uint32_t rows, uint32_t, uint32_t,
                             uint32_t, uint32_t, uint32_t, uint32_t) {
    return Keep(true, s, rw, rows);
  }
};

class DecoderTest : public EngineTest {
 protected:
  // Plays the movie through the default engine on a high-colour screen
  // with a recording sound device; returns the frames and the sound.
  std::vector<Seen> PlayWithEngine(const Bytes &movie, Bytes &sound) {
    std::vector<Seen> frames;
    Recorder::frames = &frames;
    // The palette is static and would otherwise still hold the colours of a movie played earlier.
    std::memset(Recorder::palette, 0, sizeof Recorder::palette);
    memory::MemorySound device(clock);
    SetMovieSound(device.table());
    SetMovieShowFrame(&Recorder::Show);
    SetMovieShowChangedFrame(&Recorder::ShowChanged);
    SetMoviePalette(&Recorder::Palette);
    // The screen is given as 2^30 in both directions, so no sample movie is refused for its size.
    SetMovieScreen(1u << 30, 1u << 30, 0, 0, nullptr, 0, 0, nullptr, 1);
    MemoryStream stream(movie);
    EXPECT_EQ(Prep(stream), MOVIE_OK);
    // The hooks do the recording. A failure ends the loop just as the end of the movie does, and
    // shows only as too few frames, which is why the caller checks the count.
    while (StepMovie() == MOVIE_OK) {
    }
    // The movie is closed while its sound device is still installed, and the device is detached
    // before it goes out of scope. The soundtrack is read last, when nothing more can be added.
    CloseMovie();
    SetMovieSound(nullptr);
    sound = device.soundtrack();
    return frames;
  }
};

// The input only points at the bytes, so the movie must stay alive and unchanged while a decoder
// uses it; never pass a temporary.
JexInput MemoryInput(const Bytes &movie) {
  JexInput in{};
  in.data = movie.data();
  in.size = movie.size();
  return in;
}

// A movie read through callbacks, which may fail or refuse to seek.
struct Source {
  Bytes bytes;
  size_t pos = 0;
  bool seekable = true;
  // -1 switches the failure off.
  int64_t fail_at = -1;  // a read that reaches this offset fails
  static int64_t Read(void *user, void *dest, size_t count) {
    auto &s = *static_cast<Source *>(user);
    // The test uses the count asked for, not the bytes left: with fail_at 1000 and pos 900, a read
    // of 100 succeeds and one of 101 fails.
    if (s.fail_at >= 0 && s.pos + count > static_cast<size_t>(s.fail_at)) return -1;
    // Near the end the read is short, and at the end it returns 0. The subtraction relies on pos
    // never passing the size, which Seek ensures.
    const size_t n = std::min(count, s.bytes.size() - s.pos);
    std::memcpy(dest, s.bytes.data() + s.pos, n);
    s.pos += n;
    return static_cast<int64_t>(n);
  }
  static int32_t Seek(void *user, uint64_t offset) {
    auto &s = *static_cast<Source *>(user);
    // Seeking to the very end is allowed; anything beyond is refused and leaves pos as it was.
    if (offset > s.bytes.size()) return -1;
    s.pos = static_cast<size_t>(offset);
    return 0;
  }
  JexInput Input() {
    // The input holds the address of this Source, which must therefore stay in place until the
    // decoder is closed. Set seekable before calling, as it is looked at only here; fail_at is
    // read at each call and can change later.
    JexInput in{};
    in.user = this;
    in.read = &Read;
    in.seek = seekable ? &Seek : nullptr;
    return in;
  }
};

struct Decoded {
  Seen seen;
  // A plain copy whose pointers still lead into the decoder's memory. Use only its numbers later;
  // the pixels and colours to compare are in seen.
  JexFrame frame;
};

Seen SeenOf(const JexFrame &f) {
  // Takes movie_palette, with three 6-bit components per entry, because the recorder keeps that
  // form too; the palette field has four bytes per entry.
  return Seen{Bytes(f.pixels, f.pixels + size_t{f.stride} * f.height),
              Bytes(f.movie_palette, f.movie_palette + 768), (f.flags & JEX_FRAME_CHANGE_MAP) != 0};
}

// Decodes to the end; the sound read after each frame goes to sound.
std::vector<Decoded> DecodeAll(JexDecoder *d, Bytes *sound = nullptr, int32_t *end = nullptr) {
  std::vector<Decoded> out;
  JexFrame f;
  f.struct_size = sizeof f;
  int32_t result;
  uint8_t buffer[4096];
  // Stops at the first result other than MOVIE_OK, be it the end or a failure, and hands it out
  // through end so that the caller can tell which.
  while ((result = jex_decoder_next_frame(d, &f)) == MOVIE_OK) {
    out.push_back(Decoded{SeenOf(f), f});
    // Empties the decoder's sound after each frame in pieces of up to 4096 bytes. Without a sound
    // vector the condition fails before any read, leaving the sound untouched.
    for (size_t n;
         sound != nullptr && (n = jex_decoder_read_audio(d, buffer, sizeof buffer)) != 0;) {
      sound->insert(sound->end(), buffer, buffer + n);
    }
  }
  if (end != nullptr) *end = result;
  return out;
}

JexDecoder *Open(const JexInput &in, uint32_t flags = 0, uint32_t checkpoint_bytes = 0) {
  JexDecoderConfig c;
  // The defaults come first and are then overridden. A checkpoint_bytes of 0 means to keep the
  // default, not to have no room.
  jex_decoder_config_init(&c);
  c.flags = flags;
  if (checkpoint_bytes != 0) c.checkpoint_bytes = checkpoint_bytes;
  JexDecoder *d = nullptr;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
  // return void.
  EXPECT_EQ(jex_decoder_open(&in, &c, &d), MOVIE_OK);
  return d;
}

TEST_F(DecoderTest, FramesAndSoundAreTheEnginesOwn) {
  const Bytes movie = SampleMovie();
  Bytes engine_sound;
  const std::vector<Seen> expected = PlayWithEngine(movie, engine_sound);
  // Checked before any comparison, since PlayWithEngine does not report a failed step.
  ASSERT_EQ(expected.size(), 24u);

  JexDecoder *d = Open(MemoryInput(movie));
  JexMovieInfo info;
  // The caller fills in struct_size before each first use of a structure that has one.
  info.struct_size = sizeof info;
  ASSERT_EQ(jex_decoder_info(d, &info), MOVIE_OK);
  EXPECT_EQ(info.width, kSampleWidth);
  EXPECT_EQ(info.height, kSampleHeight);
  EXPECT_EQ(info.bits_per_pixel, 8u);
  EXPECT_EQ(info.frame_period_us, 66668u);
  EXPECT_EQ(info.frame_count, 24u);
  EXPECT_EQ(info.duration_us, 24u * 66668u);
  EXPECT_EQ(info.track_mask, 1u) << "track 0 holds sound, the others silence";
  EXPECT_EQ(info.sample_rate, 22050u);
  EXPECT_EQ(info.channels, 2u);
  EXPECT_EQ(info.bits_per_sample, 16u);

  Bytes sound;
  int32_t end = 0;
  const std::vector<Decoded> frames = DecodeAll(d, &sound, &end);
  EXPECT_EQ(end, MOVIE_END);
  // A null frame gets its own code even though the decoder already stands at the end of the movie.
  EXPECT_EQ(jex_decoder_next_frame(d, nullptr), MOVIE_NOT_PREPARED);
  ASSERT_EQ(frames.size(), expected.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_TRUE(frames[i].seen == expected[i]) << "frame " << i;
    EXPECT_EQ(frames[i].frame.index, i);
  }
  EXPECT_TRUE(frames[5].frame.flags & JEX_FRAME_CHANGE_MAP);
  EXPECT_TRUE(frames[0].frame.flags & JEX_FRAME_PALETTE_CHANGED);
  EXPECT_FALSE(frames[1].frame.flags & JEX_FRAME_PALETTE_CHANGED);
  EXPECT_TRUE(frames[10].frame.flags & JEX_FRAME_PALETTE_CHANGED);
  EXPECT_EQ(frames[10].frame.palette_start, 20u);
  EXPECT_EQ(frames[10].frame.palette_count, 13u);
  EXPECT_EQ(frames[2].frame.dirty_x, 16u);
  EXPECT_EQ(frames[2].frame.dirty_w, 64u);
  EXPECT_EQ(sound, engine_sound) << "every audio frame as the engine decoded it";
  // Audio frames of the lead-in come before the first picture, then one comes with each of the 24
  // pictures; a stereo 16-bit sample pair takes 4 bytes.
  EXPECT_EQ(sound.size(), (kSampleLeadIn + 24) * kSampleSoundPerFrame * 4);
  jex_decoder_close(d);
}

// Pictures follow the sound: after the start-up, one period apart and
// tied to the sound being heard; without a timer or sound, all at once.
TEST_F(DecoderTest, TimestampsFollowTheMoviesPacing) {
  // The options are, in order, the number of pictures, whether there is a timer and whether there
  // is sound.
  struct Case {
    const char *name;
    SampleOptions options;
  } cases[] = {{"timer and sound", {}},
               {"timer only", {24, true, false}},
               {"no timer, no sound", {24, false, false}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes movie = SampleMovie(c.options);
    JexDecoder *d = Open(MemoryInput(movie));
    const std::vector<Decoded> frames = DecodeAll(d);
    ASSERT_EQ(frames.size(), 24u);
    EXPECT_EQ(frames[0].frame.pts_us, 0);
    // Begins at 2 because the step from picture 0 to picture 1 belongs to the start-up and may
    // differ from a period.
    for (size_t i = 2; i < frames.size(); ++i) {
      const int64_t step = frames[i].frame.pts_us - frames[i - 1].frame.pts_us;
      EXPECT_EQ(step, c.options.timer ? 66668 : 0) << "frame " << i;
    }
    if (c.options.sound) {
      // The sound starts with the first picture and runs at 22050 Hz.
      EXPECT_EQ(frames[0].frame.audio_sample, 0u);
      // A sample pair lasts about 45 us at 22050 Hz, so the tolerance of 100 us is about two
      // pairs. It does not grow with i, so a steady drift would be caught.
      for (size_t i = 1; i < frames.size(); ++i) {
        const int64_t heard = static_cast<int64_t>(frames[i].frame.audio_sample) * 1000000 / 22050;
        EXPECT_NEAR(heard, frames[i].frame.pts_us, 100) << "frame " << i;
      }
    }
    jex_decoder_close(d);
  }
}

// Any frame can be reached in any order, and then shows what sequential
// decoding shows there, with the sound going on from its own sample.
TEST_F(DecoderTest, SeekingLandsExactlyWhereSequentialDecodingDoes) {
  const Bytes movie = SampleMovie({60});
  JexDecoder *reference = Open(MemoryInput(movie));
  Bytes sound;
  // One pass from start to end supplies the frames, times and sound that every seek below is
  // measured against.
  const std::vector<Decoded> all = DecodeAll(reference, &sound);
  jex_decoder_close(reference);
  ASSERT_EQ(all.size(), 60u);

  Source callbacks{movie};
  Source unseekable{movie};
  unseekable.seekable = false;
  struct Case {
    const char *name;
    JexInput input;
    uint32_t checkpoint_bytes;
  } cases[] = {{"memory, default checkpoints", MemoryInput(movie), 0},
               {"callbacks, room for few checkpoints", callbacks.Input(), 200000},
               {"memory, no room for any checkpoint", MemoryInput(movie), 100}};
  // The order matters: 3 twice asks again for a frame just handed out, 18 after 17 is the frame
  // due next anyway, and 59 and 0 are the two ends with a long jump back between them.
  const uint32_t targets[] = {40, 3, 3, 59, 0, 17, 18, 10, 55, 1};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    JexDecoder *d = Open(c.input, 0, c.checkpoint_bytes);
    for (uint32_t t : targets) {
      SCOPED_TRACE(t);
      ASSERT_EQ(jex_decoder_seek(d, t), MOVIE_OK);
      JexFrame f;
      f.struct_size = sizeof f;
      ASSERT_EQ(jex_decoder_next_frame(d, &f), MOVIE_OK);
      EXPECT_EQ(f.index, t);
      EXPECT_TRUE(SeenOf(f) == all[t].seen);
      EXPECT_EQ(f.pts_us, all[t].frame.pts_us);
      EXPECT_EQ(f.audio_sample, all[t].frame.audio_sample);
      uint8_t heard[256];
      const size_t n = jex_decoder_read_audio(d, heard, sizeof heard);
      ASSERT_EQ(n, sizeof heard);
      // audio_sample counts pairs of 4 bytes, so sample 1470 is at byte 5880 of the whole
      // soundtrack. The sound read after a seek must begin exactly there, although the decoder may
      // have had to start decoding earlier.
      const size_t at = static_cast<size_t>(f.audio_sample) * 4;
      EXPECT_TRUE(std::equal(heard, heard + n, sound.begin() + static_cast<ptrdiff_t>(at)));
    }
    // A host that has read the sound ahead of a frame a little further on
    // still gets that frame's sound after seeking to it.
    ASSERT_EQ(jex_decoder_seek(d, 20), MOVIE_OK);
    JexFrame f;
    f.struct_size = sizeof f;
    ASSERT_EQ(jex_decoder_next_frame(d, &f), MOVIE_OK);
    uint8_t heard[4096];
    // Takes all the sound decoded so far, which can include what belongs to frame 22. The seek
    // that follows goes forward, yet must offer that sound again.
    while (jex_decoder_read_audio(d, heard, sizeof heard) != 0) {
    }
    ASSERT_EQ(jex_decoder_seek(d, 22), MOVIE_OK);
    ASSERT_EQ(jex_decoder_next_frame(d, &f), MOVIE_OK);
    ASSERT_EQ(jex_decoder_read_audio(d, heard, 256), 256u);
    EXPECT_TRUE(
        std::equal(heard, heard + 256, sound.begin() + static_cast<ptrdiff_t>(f.audio_sample * 4)));
    // Running past the end is not final: the seek after it must work on the same decoder.
    EXPECT_EQ(jex_decoder_seek(d, 60), MOVIE_END) << "past the last frame";
    EXPECT_EQ(jex_decoder_seek(d, 7), MOVIE_OK) << "and back again";
    jex_decoder_close(d);
  }

  // Without seek the decoder only goes forward.
  JexDecoder *d = Open(unseekable.Input());
  JexMovieInfo info;
  info.struct_size = sizeof info;
  jex_decoder_info(d, &info);
  EXPECT_EQ(info.frame_count, 0u) << "not known before decoding";
  // Frame 20 can be reached by decoding up to it; frame 5 then lies behind and cannot be read
  // again.
  EXPECT_EQ(jex_decoder_seek(d, 20), MOVIE_OK);
  EXPECT_EQ(jex_decoder_seek(d, 5), MOVIE_IO_ERROR);
  jex_decoder_close(d);
}

TEST_F(DecoderTest, FlagsLeaveOutSoundOrFramesUnderAChangeMap) {
  const Bytes movie = SampleMovie();
  JexDecoder *d = Open(MemoryInput(movie), JEX_DECODE_NO_SOUND | JEX_DECODE_SKIP_CHANGED_FRAMES);
  JexMovieInfo info;
  info.struct_size = sizeof info;
  jex_decoder_info(d, &info);
  // One less than the 24 pictures, as the single one under a change map is left out. The count
  // given on opening already allows for the flag.
  EXPECT_EQ(info.frame_count, 23u);
  EXPECT_EQ(info.sample_rate, 0u);
  Bytes sound;
  // The sound is asked for in earnest, so that an empty result shows the decoder offers none.
  const std::vector<Decoded> frames = DecodeAll(d, &sound);
  EXPECT_EQ(frames.size(), 23u);
  EXPECT_TRUE(sound.empty());
  for (const Decoded &f : frames) EXPECT_FALSE(f.frame.flags & JEX_FRAME_CHANGE_MAP);
  jex_decoder_close(d);
}

TEST_F(DecoderTest, FailuresSayWhatWentWrong) {
  const Bytes movie = SampleMovie();
  JexDecoder *d = nullptr;

  // 40 bytes reach beyond the 26-byte header, so it is the altered first byte, not the length,
  // that gets the data refused.
  Bytes not_a_movie(movie.begin(), movie.begin() + 40);
  not_a_movie[0] ^= 1;
  JexInput in = MemoryInput(not_a_movie);
  // The config may be null, but a null input is refused with a different code below.
  EXPECT_EQ(jex_decoder_open(&in, nullptr, &d), MOVIE_INVALID_FILE);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(jex_decoder_open(nullptr, nullptr, &d), MOVIE_NOT_PREPARED);

  // The first case lacks the second half of the file; the second has all of it, but its reads fail
  // from the middle on. Both give MOVIE_IO_ERROR, so only the text tells them apart.
  struct Case {
    const char *name;
    size_t cut;
    int64_t fail_at;
    const char *text;
  } cases[] = {{"cut short", movie.size() / 2, -1, "the file ends early"},
               {"read error", movie.size(), static_cast<int64_t>(movie.size() / 2),
                "reading the file failed"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Source s{Bytes(movie.begin(), movie.begin() + static_cast<ptrdiff_t>(c.cut))};
    s.fail_at = c.fail_at;
    d = Open(s.Input());
    s.fail_at = c.fail_at;
    int32_t end = 0;
    const std::vector<Decoded> frames = DecodeAll(d, nullptr, &end);
    EXPECT_EQ(end, MOVIE_IO_ERROR);
    // The frames before the break must still come out, and opening must succeed on the damaged
    // source.
    EXPECT_GT(frames.size(), 0u);
    EXPECT_LT(frames.size(), 24u);
    JexFrame f;
    f.struct_size = sizeof f;
    EXPECT_EQ(jex_decoder_next_frame(d, &f), MOVIE_IO_ERROR) << "it stays at the failure";
    JexError e;
    EXPECT_EQ(jex_decoder_error(d, &e), MOVIE_IO_ERROR);
    EXPECT_STREQ(e.text, c.text);
    // The failure lies behind the header and no further than the bytes the source holds.
    EXPECT_GT(e.file_offset, 26);
    EXPECT_LE(e.file_offset, static_cast<int64_t>(c.cut));
    EXPECT_EQ(e.opcode, -1);
    jex_decoder_close(d);
  }

  // A record that runs past its chunk is placed exactly: the tenth chunk's
  // first record claims the longest payload.
  Bytes damaged = movie;
  // The first chunk follows the 26-byte header. Each chunk has a 4-byte head whose first two bytes
  // are the length of its content, low byte first, so every turn of the loop steps over one whole
  // chunk.
  size_t chunk = 26;
  for (int i = 0; i < 10; ++i) chunk += 4 + (damaged[chunk] | damaged[chunk + 1] << 8);
  // The first record starts right after the chunk's head, with its own length in its first two
  // bytes: now 65535.
  damaged[chunk + 4] = damaged[chunk + 5] = 0xFF;
  d = Open(MemoryInput(damaged));
  int32_t end = 0;
  const size_t shown = DecodeAll(d, nullptr, &end).size();
  EXPECT_EQ(end, MOVIE_INVALID_FILE);
  EXPECT_GT(shown, 0u);
  JexError e;
  EXPECT_EQ(jex_decoder_error(d, &e), MOVIE_INVALID_FILE);
  // The offset names the record itself, not the start of the chunk around it.
  EXPECT_EQ(e.file_offset, static_cast<int64_t>(chunk + 4));
  EXPECT_EQ(e.opcode, -1);
  EXPECT_NE(std::strstr(e.text, "runs past the end of its chunk"), nullptr) << e.text;
  jex_decoder_close(d);

  // Memory that runs out is a failure, not a crash.
  struct Budget {
    size_t left;
    static void *Alloc(void *user, size_t size) {
      auto &b = *static_cast<Budget *>(user);
      // A refused request leaves the budget as it was, so a smaller one may still succeed
      // afterwards.
      if (size > b.left) return nullptr;
      b.left -= size;
      return std::malloc(size);
    }
    // Freed memory is not credited back: the budget limits the sum of all requests, not what is in
    // use at one time.
    static void Release(void *, void *p) { std::free(p); }
  };
  // Growing budgets let the memory run out at different stages. Opening may fail or succeed, and
  // only a decoder that was opened is closed.
  for (size_t budget : {size_t{100}, size_t{20000}, size_t{60000}}) {
    Budget b{budget};
    JexDecoderConfig c;
    jex_decoder_config_init(&c);
    c.alloc_user = &b;
    c.alloc = &Budget::Alloc;
    c.release = &Budget::Release;
    in = MemoryInput(movie);
    const int32_t result = jex_decoder_open(&in, &c, &d);
    if (result == MOVIE_OK) {
      DecodeAll(d, nullptr, &end);
      EXPECT_NE(end, MOVIE_OK);
      jex_decoder_close(d);
    } else {
      EXPECT_EQ(result, MOVIE_IO_ERROR);
    }
  }
}

// One conversion for every host: white stays white in every format, and
// half-height pictures are doubled.
TEST(FrameConvert, FormatsAndHalfHeight) {
  // Two 15-bit pixels, low byte first: 0x7FFF and 0x7C00, five bits per colour with red on top.
  // Full red, 31, must become 255 in eight bits and 0xF800 in 5-6-5, stored as 0x00, 0xF8.
  const uint8_t words[4] = {0xFF, 0x7F, 0x00, 0x7C};  // white, then pure red
  JexFrame f{};
  f.struct_size = sizeof f;
  f.width = 2;
  f.height = 1;
  f.display_height = 1;
  f.bits_per_pixel = 16;
  f.stride = 4;
  f.pixels = words;
  struct Case {
    int32_t format;
    size_t bytes;
    Bytes expected;
  } cases[] = {
      {JEX_PIXEL_RGBA8888, 4, {255, 255, 255, 255, 255, 0, 0, 255}},
      {JEX_PIXEL_BGRA8888, 4, {255, 255, 255, 255, 0, 0, 255, 255}},
      {JEX_PIXEL_RGB24, 3, {255, 255, 255, 255, 0, 0}},
      {JEX_PIXEL_RGB565, 2, {0xFF, 0xFF, 0x00, 0xF8}},
  };
  for (const Case &c : cases) {
    Bytes out(2 * c.bytes, 0xAA);
    ASSERT_EQ(jex_frame_convert(&f, c.format, out.data(), 2 * c.bytes), MOVIE_OK);
    EXPECT_EQ(out, c.expected) << c.format;
    // A row needs 2 * c.bytes, so a stride one byte shorter is refused.
    EXPECT_EQ(jex_frame_convert(&f, c.format, out.data(), 2 * c.bytes - 1), MOVIE_NOT_PREPARED);
  }
  uint8_t scratch[16];
  // The scratch buffer has room for two pixels in any of the formats above, so only the unknown
  // format can be the cause.
  EXPECT_EQ(jex_frame_convert(&f, 99, scratch, 16), MOVIE_NOT_PREPARED);

  // 8-bit through the palette, every row twice for a half-height picture.
  const uint8_t indices[2] = {0, 1};
  uint8_t palette[1024] = {};
  // Entries are red, green, blue, alpha. The 252 must arrive as 252, which shows that the
  // conversion does not scale these colours again.
  const uint8_t white[4] = {255, 255, 255, 255}, blue[4] = {0, 0, 252, 255};
  std::memcpy(palette, white, 4);
  std::memcpy(palette + 4, blue, 4);
  // The same frame is used again with only the differing fields set; width 2 and height 1 still
  // hold.
  f.bits_per_pixel = 8;
  f.stride = 2;
  f.pixels = indices;
  f.palette = palette;
  f.display_height = 2;
  // One stored row shown at height 2 gives two equal rows of two 3-byte pixels, 12 bytes in all,
  // with a stride of 6.
  Bytes out(2 * 2 * 3, 0);
  ASSERT_EQ(jex_frame_convert(&f, JEX_PIXEL_RGB24, out.data(), 6), MOVIE_OK);
  EXPECT_EQ(out, (Bytes{255, 255, 255, 0, 0, 252, 255, 255, 255, 0, 0, 252}));
  f.pixels = nullptr;
  EXPECT_EQ(jex_frame_convert(&f, JEX_PIXEL_RGB24, out.data(), 6), MOVIE_NOT_PREPARED);
}

}  // namespace
}  // namespace jex::testing

// jexinfo on valid and damaged movies.
#include <gtest/gtest.h>
#include <jex/movie.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "memory/memory_clock.h"
#include "memory/memory_display.h"
#include "memory/memory_sound.h"
#include "movie_writer.h"
#include "tool_run.h"

namespace jex::testing {
namespace {

using writer::Bytes;
using writer::MovieWriter;

Bytes SampleMovie() {
  MovieWriter w;
  w.BeginChunk(writer::kSoundSetup);
  // Flags 7 are what jexinfo lists as stereo, 16-bit and compressed.
  w.InitAudioBuffers(1, 7, 22050, 88196);
  w.EndOfChunk();
  for (int i = 0; i < 15; ++i) {
    w.BeginChunk(writer::kFrame);
    if (i == 0) w.CreateTimer(8333, 8);
    // 5880 bytes are 1470 stereo sample frames of 16 bits, or 66.7 ms at 22050 Hz, about one
    // picture period.
    w.AudioSilence(static_cast<uint16_t>(i), 1, 5880);
    w.SyncFrame();
    w.ShowFrame(1, 0, 0);
    w.EndOfChunk();
  }
  return w.FinishStream();
}

// The file is removed before the result is returned, so a test can call this in a loop under the
// one name. The result also holds what the tool wrote to standard error.
ToolResult Info(const Bytes &movie) {
  const std::string path = TempPath("info.jex");
  EXPECT_TRUE(writer::WriteFile(path, movie));
  ToolResult result = RunTool(std::string(JEXINFO_PATH) + " " + path);
  std::remove(path.c_str());
  return result;
}

TEST(JexInfo, DescribesAValidMovie) {
  const ToolResult r = Info(SampleMovie());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("OP_CREATE_TIMER v0, 6 bytes: tick 8333 us x 8, period 66668 us"),
            std::string::npos);
  EXPECT_NE(r.out.find("stereo, 16-bit, compressed, 22050 Hz, buffer 88196 bytes"),
            std::string::npos);
  // The totals follow from SampleMovie: 15 x 66668 us = 1000020 us, printed as 1.000 s, and 15 x
  // 5880 = 88200 bytes. The records are 2 for sound set-up, 4 for each of 15 frames, the timer,
  // and the one that ends the stream: 2 + 60 + 1 + 1 = 64. A change to the movie must be carried
  // over here.
  EXPECT_NE(
      r.out.find(
          "totals: 64 records, 15 shown frames, 1.000 s at 66668 us per frame, 88200 sound bytes"),
      std::string::npos)
      << r.out;
}

// A player executable with a movie appended is inspected as its movie,
// and jexinfo says where the movie starts.
TEST(JexInfo, FindsTheMovieInAPlayer) {
  const std::string text = "Quorvanta JEX File";
  // 500 filler bytes and two copies of the 18-byte text put the movie at 536.
  Bytes player(500, 0x90);
  player.insert(player.begin() + 50, text.begin(), text.end());
  player.insert(player.begin() + 300, text.begin(), text.end());
  const Bytes movie = SampleMovie();
  player.insert(player.end(), movie.begin(), movie.end());
  const ToolResult r = Info(player);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("a player with a movie appended; the movie starts at byte 536"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("15 shown frames"), std::string::npos) << r.out;
}

TEST(JexInfo, ReportsDamageWithItsOffset) {
  Bytes cut = SampleMovie();
  cut.resize(cut.size() - 6);
  Bytes overrun = SampleMovie();
  // The file header takes 26 bytes and the chunk header 4, so offset 30 is the low byte of the
  // first record's length. 255 is far more than this small chunk holds.
  overrun[26 + 4] = 0xFF;  // first record's length runs past its chunk
  Bytes header = SampleMovie();
  header[24] = 0;
  const std::pair<Bytes, const char *> cases[] = {
      {cut, "file ends inside this chunk"},
      {overrun, "offset 30: record runs past the end of its chunk"},
      {header, "offset 0: file header rejected"},
      {Bytes(10, 0), "file shorter than a header"},
  };
  for (const auto &[movie, message] : cases) {
    const ToolResult r = Info(movie);
    EXPECT_EQ(r.status, 1) << message;
    EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
  }
}

TEST(JexInfo, SurvivesEveryTruncationAndByteFlip) {
  const Bytes movie = SampleMovie();
  // Flips are tried at every seventh byte and cuts at every 21st, as each one starts the tool
  // anew.
  for (size_t i = 0; i < movie.size(); i += 7) {
    Bytes damaged = movie;
    damaged[i] ^= 0xA5;
    const ToolResult r = Info(damaged);
    // A flipped byte may still leave a playable movie, so both verdicts are accepted. What the
    // check rules out is another status, such as that of a crash.
    EXPECT_TRUE(r.status == 0 || r.status == 1) << "flip at " << i << ": " << r.out;
    if (i % 21 == 0) {
      // Byte i is the first one dropped, so the flip goes with it and what is left is an unchanged
      // beginning of the movie. At i = 0 the file is empty.
      damaged.resize(i);
      EXPECT_EQ(Info(damaged).status, 1) << "cut at " << i;
    }
  }
}

// A small movie with sound, 16 x 8 pixels of 8-bit or high-colour video and
// three frames; edit changes one thing in it.
struct MovieEdit {
  // The functions are optional: EditedMovie skips an empty one, so a default MovieEdit gives the
  // valid 8-bit movie.
  bool high_colour = false;
  std::function<void(MovieWriter &)> setup;  // after the buffers are made
  std::function<void(MovieWriter &)> frame;  // in place of the second frame's video
  std::function<void(Bytes &)> damage;       // applied to the finished bytes
};

using WriterEdit = std::function<void(MovieWriter &)>;
MovieEdit Valid(bool high_colour = false) {
  MovieEdit e;
  e.high_colour = high_colour;
  return e;
}
MovieEdit InSetup(WriterEdit setup, bool high_colour = false) {
  MovieEdit e = Valid(high_colour);
  e.setup = std::move(setup);
  return e;
}
MovieEdit InFrame(WriterEdit frame) {
  MovieEdit e;
  e.frame = std::move(frame);
  return e;
}
MovieEdit Damage(std::function<void(Bytes &)> damage) {
  MovieEdit e;
  e.damage = std::move(damage);
  return e;
}

// Builds the common movie and applies the edit at its three places. The set-up edit runs straight
// after the video buffers record, so its first record always lies at offset 64. The damage runs
// last, on finished bytes, so fixed offsets into the file can be used. Records added or resized
// before those points would shift the offsets in the test table.
Bytes EditedMovie(const MovieEdit &edit) {
  MovieWriter w;
  w.BeginChunk(writer::kSoundSetup);
  w.InitAudioBuffers(1, 7, 22050, 88196);
  w.EndOfChunk();
  w.BeginChunk(writer::kVideoSetup);
  w.InitVideoBuffers(2, 2, 1, 1, edit.high_colour ? 1 : 0);
  if (edit.setup) edit.setup(w);
  w.EndOfChunk();
  for (int i = 0; i < 3; ++i) {
    w.BeginChunk(writer::kFrame);
    if (i == 0) w.CreateTimer(8333, 8);
    w.AudioSilence(static_cast<uint16_t>(i), 1, 5880);
    // The edit takes over both the decoding map and the video data, so it can also leave one of
    // them out.
    if (i == 1 && edit.frame) {
      edit.frame(w);
    } else if (edit.high_colour) {
      // Two unchanged blocks; the data is only the motion stream's offset.
      w.DecodingMap({0x11});
      // The two bytes are the word 2, an offset just past itself, where the data ends.
      w.VideoData(17, 3, 0, 0, 2, 1, 1, {2, 0});
    } else {
      w.DecodingMap({0xEE});  // two solid blocks
      w.VideoData(17, 3, 0, 0, 2, 1, 1, {static_cast<uint8_t>(i + 1), 9});
    }
    w.SyncFrame();
    w.ShowFrame(1, 0, 0);
    w.EndOfChunk();
  }
  Bytes movie = w.FinishStream();
  if (edit.damage) edit.damage(movie);
  return movie;
}

// The engine's own result for a movie, played directly on the in-memory
// back end on a screen larger than any movie.
int32_t EngineResult(const Bytes &movie, bool high_colour_screen) {
  struct Source {
    const Bytes *bytes;
    size_t pos = 0;
    static int32_t Read(MovieStream stream, void *dest, uint32_t count) {
      Source &s = *reinterpret_cast<Source *>(stream);
      // A read gives all the bytes asked for or fails without moving on; a movie cut short thus
      // reaches the engine as a failed read.
      if (count > s.bytes->size() - s.pos) return 0;
      std::memcpy(dest, s.bytes->data() + s.pos, count);
      s.pos += count;
      return 1;
    }
  } source{&movie};
  memory::VirtualClock clock;
  memory::MemoryDisplay display;
  memory::MemorySound sound(clock);
  SetMovieMemory([](uint32_t n) { return std::malloc(n); }, [](void *p) { std::free(p); });
  SetMovieReader(&Source::Read);
  SetMovieDisplay(display.table());
  SetMovieSound(sound.table());
  SetMovieClock(clock.table());
  SetMovieModeFlags(0);
  // The last argument gives the screen the movie's own colour depth, so that the verdict depends
  // on the movie and not on a mismatch with the screen.
  SetMovieScreen(1u << 30, 1u << 30, 0, 0, nullptr, 0, 0, nullptr, high_colour_screen ? 1 : 0);
  // Steps until something other than MOVIE_OK comes back. That is MOVIE_END for a movie played
  // through and an error code otherwise, including one from PrepMovie, in which case no step is
  // made.
  int32_t result = PrepMovie(reinterpret_cast<MovieStream>(&source), 0, 0, 0);
  while (result == MOVIE_OK) result = StepMovie();
  // The source, clock, display and sound are locals. The movie is closed while they still exist,
  // and the engine's tables are then cleared so that the next case does not start with pointers to
  // dead objects.
  CloseMovie();
  SetMovieSound(nullptr);
  SetMovieDisplay(nullptr);
  SetMovieClock(nullptr);
  return result;
}

TEST(JexInfo, ExitStatusIsTheEnginesVerdict) {
  const auto video = [](std::initializer_list<uint8_t> map_bytes, Bytes data) {
    // The list's array lives only as long as the call, so the edit keeps a copy.
    return [map = Bytes(map_bytes), data](MovieWriter &w) {
      w.DecodingMap(map);
      w.VideoData(17, 3, 0, 0, 2, 1, 0, data);
    };
  };
  struct Case {
    const char *name;
    MovieEdit edit;
    int32_t expected;
    int64_t offset;  // where jexinfo places the damage; -1 to leave unchecked
  };
  // Offsets: the file header is 26 bytes, the sound set-up chunk 4 + 14 + 4
  // bytes, so the video set-up chunk's first record lies at 52 and its
  // second (after a 12-byte opcode 5 record) at 64.
  const Case cases[] = {
      {"valid 8-bit", Valid(), MOVIE_END, -1},
      {"valid high colour", Valid(true), MOVIE_END, -1},
      // Structural damage.
      {"cut inside the last chunk", Damage([](Bytes &b) { b.resize(b.size() - 6); }),
       MOVIE_IO_ERROR, -1},
      {"record past its chunk", Damage([](Bytes &b) { b[30] = 0xFF; }), MOVIE_INVALID_FILE, 30},
      {"chunk without an end record", Damage([](Bytes &b) { b[46] = 0x55; }), MOVIE_INVALID_FILE,
       48},
      {"file header rejected", Damage([](Bytes &b) { b[24] = 0; }), MOVIE_INVALID_FILE, -1},
      // Records the engine refuses.
      {"video data without a decoding map", InFrame([](MovieWriter &w) {
         w.VideoData(17, 3, 0, 0, 2, 1, 0, {1, 2});
       }),
       MOVIE_INVALID_FILE, -1},
      {"palette range past entry 255", InSetup([](MovieWriter &w) {
         // Start 250 and count 10, each a word with its low byte first, reach entry 259.
         w.Record(7, 1, {250, 0, 10, 0, 0, 0});
       }),
       MOVIE_INVALID_FILE, 64},
      {"20 s frame period", InSetup([](MovieWriter &w) { w.CreateTimer(1000000, 20); }),
       MOVIE_TIMER_ERROR, 64},
      {"palette ramp with one row",
       InSetup([](MovieWriter &w) { w.PaletteGradient(0, 1, 4, 0, 0, 0); }), MOVIE_INVALID_FILE,
       64},
      {"packed palette shorter than its masks", InSetup([](MovieWriter &w) {
         w.SetPalettePacked({0xFF, 1, 2, 3});
       }),
       MOVIE_INVALID_FILE, 64},
      {"sound rate 0", Damage([](Bytes &b) { b[26 + 4 + 4 + 4] = b[26 + 4 + 4 + 5] = 0; }),
       MOVIE_SOUND_ERROR, 30},
      {"video data shorter than its blocks", InFrame(video({0xEE}, {1})), MOVIE_INVALID_FILE, -1},
      {"motion source outside the buffer", InFrame(video({0x55}, {0x80, 0x80, 0x80, 0x80})),
       MOVIE_INVALID_FILE, -1},
      {"skip run past the rectangle", InFrame(video({0x66, 0x66}, {9})), MOVIE_INVALID_FILE, -1},
      {"encoding 6 in a high nibble", InFrame(video({0x6E}, {1})), MOVIE_INVALID_FILE, -1},
      // Records the engine lets pass.
      {"4-byte video mode record", InSetup([](MovieWriter &w) {
         w.Record(10, 0, {0x80, 0x02, 0xE0, 0x01});
       }),
       MOVIE_END, -1},
      {"unknown opcode", InSetup([](MovieWriter &w) {
         // An opcode the engine does not know is passed over, and the movie still plays to its
         // end.
         w.Record(200, 0, {1, 2, 3});
       }),
       MOVIE_END, -1},
      {"empty palette range past entry 255", InSetup([](MovieWriter &w) {
         // Start 0x012C is 300, beyond the palette, but with a count of 0 no entry is touched and
         // the record passes.
         w.Record(7, 1, {0x2C, 0x01, 0, 0, 0, 0});
       }),
       MOVIE_END, -1},
      {"palette range past entry 255 on high-colour buffers",
       InSetup(
           [](MovieWriter &w) {
             // The same record as in the refused case above; only the high-colour buffers differ,
             // and with them it is let through.
             w.Record(7, 1, {250, 0, 10, 0, 0, 0});
           },
           true),
       MOVIE_END, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes movie = EditedMovie(c.edit);
    const int32_t engine = EngineResult(movie, c.edit.high_colour);
    // The table first pins the engine's result, then jexinfo is held to that result and not to the
    // table. A change in the engine's verdict therefore fails here before it can look like a fault
    // of the tool.
    EXPECT_EQ(engine, c.expected) << MovieErrorText(engine);
    const ToolResult r = Info(movie);
    EXPECT_EQ(r.status, engine == MOVIE_END ? 0 : 1) << r.out;
    if (engine != MOVIE_END) {
      EXPECT_NE(r.out.find(MovieErrorText(engine)), std::string::npos) << r.out;
    }
    if (c.offset >= 0) {
      // The colon after the number keeps offset 64 from matching a longer number that begins the
      // same way.
      EXPECT_NE(r.out.find("offset " + std::to_string(c.offset) + ": "), std::string::npos)
          << r.out;
    }
  }
}

TEST(JexInfo, JsonCarriesTheListingAndTheVerdict) {
  const std::string path = TempPath("json.jex");
  // The timer record is the first one added in set-up, which is why the verdict below names offset
  // 64.
  Bytes damaged = EditedMovie(InSetup([](MovieWriter &w) { w.CreateTimer(1000000, 20); }));
  ASSERT_TRUE(writer::WriteFile(path, damaged));
  // Standard error (the damage report) is merged into r.out here.
  ToolResult r = RunTool(std::string(JEXINFO_PATH) + " --json " + path);
  // Text output on Windows ends its lines with CR LF.
  const auto unix_lines = [](std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
  };
  r.out = unix_lines(r.out);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("{\n  \"file\": "), std::string::npos) << r.out;
  // The period is 1000000 x 20 plus half the count, 10, which makes 20000010 us.
  EXPECT_NE(r.out.find("\"name\": \"OP_CREATE_TIMER\", \"version\": 0, \"length\": 6, "
                       "\"fields\": \"tick 1000000 us x 20, period 20000010 us\""),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"verdict\": {\"plays\": false, \"result\": -3, \"text\": \"Unable to "
                       "create timer\", \"offset\": 64, \"opcode\": 2, \"opcode_name\": "
                       "\"OP_CREATE_TIMER\""),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"high_colour\": false}\n}\n"), std::string::npos) << r.out;

  ASSERT_TRUE(writer::WriteFile(path, EditedMovie(Valid())));
  r = RunTool(std::string(JEXINFO_PATH) + " --json " + path);
  r.out = unix_lines(r.out);
  std::remove(path.c_str());
  EXPECT_EQ(r.status, 0);
  // A movie that plays through still carries a result other than 0, namely -1 for its end, so
  // "plays" is the field that tells success from failure.
  EXPECT_NE(r.out.find("\"verdict\": {\"plays\": true, \"result\": -1"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"totals\": {\"records\": "), std::string::npos) << r.out;
}

// Status 2 covers a command line without a movie and a file that cannot be opened, apart from
// status 1, which is kept for movies that do not play.
TEST(JexInfo, UsageAndMissingFiles) {
  EXPECT_EQ(RunTool(std::string(JEXINFO_PATH) + " --help").status, 0);
  EXPECT_EQ(RunTool(std::string(JEXINFO_PATH)).status, 2);
  const ToolResult missing = RunTool(std::string(JEXINFO_PATH) + " /nonexistent/movie.jex");
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.out.find("cannot open"), std::string::npos);
}

}  // namespace
}  // namespace jex::testing

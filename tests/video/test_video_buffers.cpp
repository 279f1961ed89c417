// Video buffers: the opcode 5 checks, frame presentation, the show-frame
// sequence with its palette steps and drop rule, opcodes 10 and 17.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "movie_writer.h"
#include "palette.h"
#include "video_buffers.h"

namespace jex::testing {
namespace {

using writer::Bytes;
using writer::MovieWriter;

// The record borrows the payload's bytes, so the payload must live until the handler returns.
Record MakeRecord(uint8_t opcode, uint8_t version, const Bytes &payload) {
  return Record{payload.data(), static_cast<uint32_t>(payload.size()), opcode, version};
}

// Payload sizes follow from the number of values: three values make a 6-byte record.
Bytes U16s(std::initializer_list<uint16_t> values) {
  Bytes out;
  for (uint16_t v : values) writer::PutU16(out, v);
  return out;
}

// What the host saw, in order: "black 1 254", "movie 0 0", "show x y".
struct HostLog {
  // Both callbacks append to one list, so a test can check the order of palette calls and shows
  // and not just their number.
  static inline std::vector<std::string> events;
  static inline std::vector<uint32_t> last_show;  // the nine arguments
  static void Palette(const uint8_t *table, uint32_t start, uint32_t count) {
    // A table counts as black when it is not the engine's own palette. The address decides; the
    // colours are not looked at.
    const bool black = table != DefaultEngine().palette;
    events.push_back((black ? "black " : "movie ") + std::to_string(start) + " " +
                     std::to_string(count));
  }
  static int32_t Show(MovieSurface *, uint32_t row_width, uint32_t rows, uint32_t x, uint32_t y,
                      uint32_t w, uint32_t h, uint32_t sx, uint32_t sy) {
    // The surface is left out, so eight values are stored and the screen position sits at indexes
    // 6 and 7.
    last_show = {row_width, rows, x, y, w, h, sx, sy};
    events.push_back("show " + std::to_string(sx) + " " + std::to_string(sy));
    return 0;
  }
};

class VideoBuffersTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    HostLog::events.clear();
    HostLog::last_show.clear();
    // Installed after the base set-up, and again whenever a test calls SetUp itself.
    SetMovieShowFrame(&HostLog::Show);
    SetMoviePalette(&HostLog::Palette);
  }

  int32_t InitVideo(uint8_t version, const Bytes &payload) {
    StepScope scope;
    return HandleRecord(DefaultEngine(), MakeRecord(OP_INIT_VIDEO_BUFFERS, version, payload),
                        scope);
  }
  // The presentation word belongs to version 1, which this helper writes. The scope is taken by
  // value, and its default holds no maps.
  int32_t ShowFrameRecord(uint16_t start, uint16_t count, uint16_t presentation = 0,
                          StepScope scope = {}) {
    const Bytes payload = U16s({start, count, presentation});
    return HandleRecord(DefaultEngine(), MakeRecord(OP_SHOW_FRAME, 1, payload), scope);
  }
};

struct ScreenCheckCase {
  const char *name;
  uint16_t width, height, interleave, high_colour;
  int32_t screen_x, screen_y;
  uint32_t screen_high_colour;
  int32_t expected;
};

TEST_F(VideoBuffersTest, ChecksTheBuffersAgainstTheScreenBeforeMakingThem) {
  // Blocks are 8 wide and 8 high, so 80 x 60 fills a 640 x 480 screen. Width 81 makes 648 but
  // shows 8 less and still fits, while 82 makes 656 and does not. Interleave multiplies the rows:
  // 30 * 8 * 2 = 480 fits, 31 gives 496. The high-colour case at 40 x 30 would fit by size, so
  // there the kind of screen decides. Width and interleave are kept in 8 bits, which turns 256
  // into the refused value 0.
  const ScreenCheckCase cases[] = {
      {"exact fit", 80, 60, 1, 0, 0, 0, 0, MOVIE_OK},
      {"odd width shows 8 pixels less", 81, 60, 1, 0, 0, 0, 0, MOVIE_OK},
      {"one block column more", 82, 60, 1, 0, 0, 0, 0, MOVIE_SCREEN_TOO_SMALL},
      {"one block row more", 80, 61, 1, 0, 0, 0, 0, MOVIE_SCREEN_TOO_SMALL},
      {"screen x 1", 80, 60, 1, 0, 1, 0, 0, MOVIE_SCREEN_TOO_SMALL},
      {"screen y 1", 80, 60, 1, 0, 0, 1, 0, MOVIE_SCREEN_TOO_SMALL},
      {"negative position counts as 0", 80, 60, 1, 0, -7, -7, 0, MOVIE_OK},
      {"interleave doubles the rows", 80, 30, 2, 0, 0, 0, 0, MOVIE_OK},
      {"interleave 2 too high", 80, 31, 2, 0, 0, 0, 0, MOVIE_SCREEN_TOO_SMALL},
      {"high colour on a palette screen", 40, 30, 1, 1, 0, 0, 0, MOVIE_SCREEN_TOO_SMALL},
      {"high colour on a high-colour screen", 80, 60, 1, 1, 0, 0, 1, MOVIE_OK},
      {"zero width", 0, 60, 1, 0, 0, 0, 0, MOVIE_VIDEO_ERROR},
      {"width 256 is stored as 0", 256, 60, 1, 0, 0, 0, 0, MOVIE_VIDEO_ERROR},
      {"zero height", 80, 0, 1, 0, 0, 0, 0, MOVIE_VIDEO_ERROR},
      {"zero interleave", 80, 60, 0, 0, 0, 0, 0, MOVIE_VIDEO_ERROR},
      {"interleave 256 is stored as 0", 80, 60, 256, 0, 0, 0, 0, MOVIE_VIDEO_ERROR},
  };
  for (const ScreenCheckCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Starts every case from a fresh engine, since buffers or a screen position left by one case
    // would affect the next.
    ResetEngine();
    SetUp();
    DefaultEngine().driver.screen_x = c.screen_x;
    DefaultEngine().driver.screen_y = c.screen_y;
    DefaultEngine().screen.high_colour = c.screen_high_colour;
    // The count is taken as a difference, so the result does not depend on what the display made
    // before this case.
    const uint32_t created = display.created();
    EXPECT_EQ(InitVideo(2, U16s({c.width, c.height, c.interleave, c.high_colour})), c.expected);
    EXPECT_EQ(display.created() - created, c.expected == MOVIE_OK ? 2u : 0u)
        << "nothing is made for a record that fails its checks";
  }
}

TEST_F(VideoBuffersTest, AbsurdGeometryFailsWithoutAllocating) {
  // A screen this large passes the fit check, so the limit on buffer size is what has to refuse
  // the record.
  DefaultEngine().screen.width = DefaultEngine().screen.height = 0xFFFFFFF0u;
  DefaultEngine().screen.high_colour = 1;
  // A row is 255 * 8 * 2 = 4080 bytes and there are 255 * 8 * 255 = 520200 rows, about 2.1 GB for
  // each buffer.
  EXPECT_EQ(InitVideo(2, U16s({255, 255, 255, 1})), MOVIE_VIDEO_ERROR);
  EXPECT_EQ(display.created(), 0u);
  // Interleave 4 leaves 8160 rows, and 4080 * 8160 is 33292800 bytes.
  EXPECT_EQ(InitVideo(2, U16s({255, 255, 4, 1})), MOVIE_OK) << "33 MB per buffer is allowed";
}

TEST_F(VideoBuffersTest, DerivesGeometryAndLineStepsFromTheRecordVersion) {
  // Version 0 carries width and height alone, so the interleave count is taken as 1 and high
  // colour as off.
  ASSERT_EQ(InitVideo(0, U16s({80, 60})), MOVIE_OK);
  // A reference to the engine's state, so the checks after each later record read the new values
  // through it.
  const VideoState &v = DefaultEngine().video;
  EXPECT_EQ(v.row_width, 640u);
  EXPECT_EQ(v.buffer_rows, 480u);
  EXPECT_EQ(v.interleave, 1);
  EXPECT_FALSE(v.high_colour);
  // With rows of 640 bytes the steps are one row less an 8-byte block (632), eight rows (5120) and
  // seven rows (4480).
  EXPECT_EQ(v.line_step[0], 632u);
  EXPECT_EQ(v.line_step[1], 5120u);
  EXPECT_EQ(v.line_step[2], 4480u);
  EXPECT_EQ(display.live_surfaces(), 2u);

  // Version 1 reads the interleave count, and a new record replaces both
  // buffers; version 1 never reads a high-colour flag.
  ASSERT_EQ(InitVideo(1, U16s({40, 15, 2, 1})), MOVIE_OK);
  EXPECT_EQ(v.row_width, 320u);
  EXPECT_EQ(v.buffer_rows, 240u);
  EXPECT_FALSE(v.high_colour);
  // Interleave 2 steps over two rows of 320 bytes, again less 8: 640 - 8 = 632.
  EXPECT_EQ(v.line_step[0], 632u);
  // Still two, so the first pair was released when the second was made.
  EXPECT_EQ(display.live_surfaces(), 2u);

  // The screen has to be high colour as well, or the next record would be refused.
  DefaultEngine().screen.high_colour = 1;
  ASSERT_EQ(InitVideo(2, U16s({40, 30, 1, 1})), MOVIE_OK);
  EXPECT_EQ(v.row_width, 640u) << "high colour doubles the bytes per row";
  // A block is 16 bytes wide in high colour, so the step is 640 - 16.
  EXPECT_EQ(v.line_step[0], 624u);
  EXPECT_TRUE(v.high_colour);

  // Any mode flag halves the rows.
  DefaultEngine().screen.high_colour = 0;
  // Set before the record, because the rows are halved when the buffers are made: 60 * 8 = 480
  // becomes 240.
  SetMovieModeFlags(4);
  ASSERT_EQ(InitVideo(2, U16s({80, 60, 1, 0})), MOVIE_OK);
  EXPECT_EQ(v.buffer_rows, 240u);
}

TEST_F(VideoBuffersTest, ShortRecordsAndFailedSurfacesEndPlayback) {
  // Each version needs one word more than the record given here: versions 0, 1 and 2 read 4, 6 and
  // 8 bytes.
  EXPECT_EQ(InitVideo(0, U16s({80})), MOVIE_INVALID_FILE);
  EXPECT_EQ(InitVideo(1, U16s({80, 60})), MOVIE_INVALID_FILE);
  EXPECT_EQ(InitVideo(2, U16s({80, 60, 1})), MOVIE_INVALID_FILE);
  EXPECT_EQ(display.created(), 0u);

  // Lets one surface through and fails the second, which leaves the pair half made.
  display.fail_create_after(1);
  EXPECT_EQ(InitVideo(2, U16s({80, 60, 1, 0})), MOVIE_VIDEO_ERROR);
  EXPECT_EQ(display.live_surfaces(), 1u) << "the first buffer stays until it is released";
  // Releasing has to cope with a pair in which one buffer was never made.
  ReleaseVideoBuffers(DefaultEngine().video, DefaultEngine().host.display);
  EXPECT_EQ(display.live_surfaces(), 0u);
}

struct PlacementCase {
  const char *name;
  uint32_t row_width, rows;
  bool high_colour;
  uint32_t mode_flags;
  int32_t x, y;
  uint32_t expected_x, expected_y;
};

TEST_F(VideoBuffersTest, ShowFramePlacesThePictureOnTheScreen) {
  ASSERT_EQ(InitVideo(0, U16s({80, 60})), MOVIE_OK);
  // The screen is 640 x 480 and a negative coordinate asks for centring. Columns are byte offsets
  // aligned down to 4: with 316, (640 - 316) / 2 = 162 becomes 160, where the full 328 would give
  // 156. High colour counts two bytes per pixel, so the screen is 1280 bytes wide and (1280 - 640)
  // / 2 = 320, while a given x of 3 becomes 6 and then 4. With line pairs, 120 rows cover 240
  // lines: (480 - 240) / 2 = 120 lines, or pair 60.
  const PlacementCase cases[] = {
      {"given position", 640, 480, false, 0, 0, 0, 0, 0},
      {"x aligned down to 4 bytes", 320, 240, false, 0, 7, 3, 4, 3},
      {"centred 640 on 640", 640, 480, false, 0, -1, -1, 0, 0},
      {"centred 320 on 640", 320, 240, false, 0, -1, -1, 160, 120},
      {"centred 328 uses 316", 328, 240, false, 0, -1, 0, 160, 0},
      {"high colour centred", 640, 240, true, 0, -1, 0, 320, 0},
      {"high colour given x is doubled", 640, 240, true, 0, 3, 0, 4, 0},
      {"line pairs centre twice the rows", 320, 120, false, 4, 0, -1, 0, 60},
      {"line pairs halve a given y", 320, 120, false, 4, 0, 11, 0, 5},
  };
  for (const PlacementCase &c : cases) {
    SCOPED_TRACE(c.name);
    // The geometry is written straight into the state. The surfaces keep their first size, which
    // does no harm because the logging callback never touches pixels.
    VideoState &v = DefaultEngine().video;
    v.row_width = c.row_width;
    v.buffer_rows = c.rows;
    v.high_colour = c.high_colour;
    DefaultEngine().screen.mode_flags = c.mode_flags;
    // Cleared so that the size check below proves this case reached the callback, rather than
    // finding the previous case's values.
    HostLog::last_show.clear();
    // Called directly, so neither the palette steps nor the drop rule of a show-frame record takes
    // part.
    ShowFrame(DefaultEngine().video, DefaultEngine().screen, c.x, c.y, 0, DefaultEngine().sink());
    ASSERT_EQ(HostLog::last_show.size(), 8u);
    EXPECT_EQ(HostLog::last_show[6], c.expected_x);
    EXPECT_EQ(HostLog::last_show[7], c.expected_y);
  }
}

TEST_F(VideoBuffersTest, PresentationFlagsWithoutScreenMemoryUseTheCallback) {
  ASSERT_EQ(InitVideo(0, U16s({80, 60})), MOVIE_OK);
  // Presentation 1 asks for the copy into screen memory. None is described here, so the frame
  // still reaches the host through the callback instead of being lost.
  ShowFrame(DefaultEngine().video, DefaultEngine().screen, 0, 0, 1, DefaultEngine().sink());
  EXPECT_EQ(HostLog::events, (std::vector<std::string>{"show 0 0"}));
}

TEST_F(VideoBuffersTest, NothingIsPresentedBeforeTheBuffersExist) {
  ASSERT_EQ(ShowFrameRecord(0, 0), MOVIE_OK);
  // The palette step does not depend on the buffers, and the frame counts as played although
  // nothing could be shown.
  EXPECT_EQ(HostLog::events, (std::vector<std::string>{"movie 0 0"}));
  EXPECT_EQ(DefaultEngine().driver.frames_played, 1u);
}

TEST_F(VideoBuffersTest, ShowFrameSequenceOnAPaletteScreen) {
  ASSERT_EQ(InitVideo(0, U16s({80, 60})), MOVIE_OK);
  ASSERT_EQ(ShowFrameRecord(1, 254), MOVIE_OK);
  // When the palette changes, the range is blacked out first and the new colours arrive after the
  // frame, so the old picture is not seen in new colours nor the new one in old colours.
  EXPECT_EQ(HostLog::events, (std::vector<std::string>{"black 1 254", "show 0 0", "movie 1 254"}));
  HostLog::events.clear();
  ASSERT_EQ(ShowFrameRecord(0, 0), MOVIE_OK);
  // With a count of 0 there is nothing to black out. The palette callback still runs, once and
  // before the frame, with an empty range.
  EXPECT_EQ(HostLog::events, (std::vector<std::string>{"movie 0 0", "show 0 0"}));
  EXPECT_EQ(DefaultEngine().driver.frames_played, 2u);
}

TEST_F(VideoBuffersTest, HighColourScreenOrChangeMapInstallColoursOnceBefore) {
  ASSERT_EQ(InitVideo(0, U16s({80, 60})), MOVIE_OK);
  DefaultEngine().screen.high_colour = 1;
  ASSERT_EQ(ShowFrameRecord(1, 10), MOVIE_OK);
  // The blackout is skipped on a high-colour screen, so the colours have to be in place before the
  // frame is shown.
  EXPECT_EQ(HostLog::events, (std::vector<std::string>{"movie 1 10", "show 0 0"}));

  // A change map in scope: colours once, and the frame is not presented,
  // yet counted.
  DefaultEngine().screen.high_colour = 0;
  HostLog::events.clear();
  // The bits are all ones here and all zeros in the playback test below, and both suppress the
  // frame: what counts is that a map is in scope, not what it says.
  const Bytes bits(4, 0xFF);
  StepScope scope;
  // The span points into bits, which must outlive the call.
  scope.change_map = Span{bits.data(), 4};
  ASSERT_EQ(ShowFrameRecord(1, 10, 0, scope), MOVIE_OK);
  EXPECT_EQ(HostLog::events, (std::vector<std::string>{"movie 1 10"}));
  EXPECT_EQ(DefaultEngine().driver.frames_played, 2u);
  // A suppressed frame is not a dropped one; dropping belongs to the clock.
  EXPECT_EQ(DefaultEngine().driver.frames_dropped, 0u);
}

// A host that asks for frames under a change map gets them through its own
// callback, never dropped; the ordinary callback and the palette steps are
// as without it.
struct Changed {
  static inline std::vector<uint32_t> args;
  static int32_t Show(MovieSurface *, uint32_t row_width, uint32_t rows, uint32_t x, uint32_t y,
                      uint32_t w, uint32_t h, uint32_t sx, uint32_t sy) {
    args = {row_width, rows, x, y, w, h, sx, sy};
    return 0;
  }
};

TEST_F(VideoBuffersTest, ChangedFrameCallbackReceivesFramesUnderAChangeMap) {
  Changed::args.clear();
  ASSERT_EQ(InitVideo(0, U16s({80, 60})), MOVIE_OK);
  SetMovieShowChangedFrame(&Changed::Show);
  // Asks for a drop, which a frame under a change map has to ignore.
  DefaultEngine().clock.drop_next_frame = true;
  const Bytes bits(4, 0xFF);
  StepScope scope;
  scope.change_map = Span{bits.data(), 4};
  ASSERT_EQ(ShowFrameRecord(0, 0, 0, scope), MOVIE_OK);
  // The same arguments as the ordinary callback gets: 640 x 480 buffers, and zeros for the
  // rectangle because no video data was decoded.
  EXPECT_EQ(Changed::args, (std::vector<uint32_t>{640, 480, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(HostLog::events, (std::vector<std::string>{"movie 0 0"})) << "no ordinary show";
  EXPECT_EQ(DefaultEngine().driver.frames_dropped, 0u);

  // Without a change map the ordinary callback and the drop rule apply.
  Changed::args.clear();
  HostLog::events.clear();
  // Clears the request, or the drop rule could withhold the ordinary show expected next.
  DefaultEngine().clock.drop_next_frame = false;
  ASSERT_EQ(ShowFrameRecord(0, 0), MOVIE_OK);
  EXPECT_TRUE(Changed::args.empty());
  EXPECT_EQ(HostLog::events, (std::vector<std::string>{"movie 0 0", "show 0 0"}));
  // Takes the callback out again, since it was installed through a global setter.
  SetMovieShowChangedFrame(nullptr);
}

TEST_F(VideoBuffersTest, HighColourBuffersNeverCallThePalette) {
  ASSERT_EQ(InitVideo(0, U16s({80, 60})), MOVIE_OK);
  // Turns the existing 8-bit buffers into high-colour ones by the flag alone, since the palette
  // steps look at that flag.
  DefaultEngine().video.high_colour = true;
  ASSERT_EQ(ShowFrameRecord(1, 10), MOVIE_OK);
  // A count of 0 is tried as well, because on 8-bit buffers it still calls the palette.
  ASSERT_EQ(ShowFrameRecord(0, 0), MOVIE_OK);
  EXPECT_EQ(HostLog::events, (std::vector<std::string>{"show 0 0", "show 0 0"}));
}

TEST_F(VideoBuffersTest, DropRuleSparesFramesThatChangeThePalette) {
  ASSERT_EQ(InitVideo(0, U16s({80, 60})), MOVIE_OK);
  DefaultEngine().clock.drop_next_frame = true;
  // The request stays set after a spared frame: the next record is dropped without it being set
  // again.
  ASSERT_EQ(ShowFrameRecord(3, 2), MOVIE_OK);
  EXPECT_EQ(HostLog::events, (std::vector<std::string>{"black 3 2", "show 0 0", "movie 3 2"}));
  EXPECT_FALSE(DefaultEngine().clock.last_frame_dropped);

  HostLog::events.clear();
  ASSERT_EQ(ShowFrameRecord(0, 0), MOVIE_OK);
  // A dropped frame loses its show but not its palette call.
  EXPECT_EQ(HostLog::events, (std::vector<std::string>{"movie 0 0"}));
  EXPECT_TRUE(DefaultEngine().clock.last_frame_dropped);
  // Dropped frames are included in the played count, so the two counters overlap.
  EXPECT_EQ(DefaultEngine().driver.frames_played, 2u);
  EXPECT_EQ(DefaultEngine().driver.frames_dropped, 1u);
}

TEST_F(VideoBuffersTest, OnlyPaletteRangesThatSendEntriesPastTheEndAreInvalid) {
  struct Case {
    bool high_colour;
    uint16_t start, count;
    int32_t expected;
  };
  // A range is valid up to start + count = 256, so 255 + 1 passes and 255 + 2 = 257 does not. A
  // count of 0 sends no entries, which makes even start 65535 acceptable. High-colour buffers
  // never call the palette, so their ranges are not checked, not even 65535 + 65535.
  const Case cases[] = {
      {false, 255, 1, MOVIE_OK},           {false, 255, 2, MOVIE_INVALID_FILE},
      {false, 0, 257, MOVIE_INVALID_FILE}, {false, 257, 0, MOVIE_OK},
      {false, 65535, 0, MOVIE_OK},         {true, 255, 2, MOVIE_OK},
      {true, 65535, 65535, MOVIE_OK},      {true, 0, 256, MOVIE_OK},
  };
  DefaultEngine().screen.high_colour = 1;  // takes buffers of either kind
  for (const Case &c : cases) {
    ASSERT_EQ(InitVideo(2, U16s({4, 4, 1, c.high_colour ? uint16_t{1} : uint16_t{0}})), MOVIE_OK);
    // Drops the events of the previous case, so the loop below judges this record's calls.
    HostLog::events.clear();
    EXPECT_EQ(ShowFrameRecord(c.start, c.count), c.expected)
        << (c.high_colour ? "high colour " : "8-bit ") << c.start << " + " << c.count;
    for (const std::string &event : HostLog::events) {
      // Whatever the record says, the callback never gets entries past 255.
      unsigned start = 0, count = 0;
      // The first word is skipped and not counted, so two numbers make a match. Show events match
      // as well, but their position is 0 0 here and passes.
      if (std::sscanf(event.c_str(), "%*s %u %u", &start, &count) == 2) {
        EXPECT_LE(start + count, 256u) << event;
      }
    }
  }
}

TEST_F(VideoBuffersTest, ShowFrameRecordsTooShortForTheirVersionAreInvalid) {
  StepScope scope;
  // Two words are complete for version 0 but lack the presentation word that version 1 reads.
  const Bytes four = U16s({0, 0});
  EXPECT_EQ(HandleRecord(DefaultEngine(), MakeRecord(OP_SHOW_FRAME, 1, four), scope),
            MOVIE_INVALID_FILE);
  EXPECT_EQ(HandleRecord(DefaultEngine(), MakeRecord(OP_SHOW_FRAME, 0, four), scope), MOVIE_OK);
  EXPECT_EQ(DefaultEngine().driver.frames_played, 1u) << "rejected records are not counted";
}

TEST_F(VideoBuffersTest, VideoModeRecords) {
  StepScope scope;
  // The length is passed separately so a record can claim fewer bytes than the six behind it.
  auto mode = [&](uint16_t m, uint32_t length = 6) {
    const Bytes payload = U16s({640, 480, m});
    return HandleRecord(DefaultEngine(), Record{payload.data(), length, OP_INIT_VIDEO_MODE, 0},
                        scope);
  };
  SetMovieScreen(640, 480, 0, 0, nullptr, 0, 0, nullptr, 0);
  EXPECT_EQ(mode(0x13), MOVIE_OK) << "ignored after SetMovieScreen";
  // Even an empty record passes, so a record that is going to be ignored is not measured first.
  EXPECT_EQ(mode(0x13, 0), MOVIE_OK);

  // From here on mode records are acted on, and the same short record or unknown mode becomes an
  // error.
  EnableMovieModes();
  EXPECT_EQ(mode(0), MOVIE_OK) << "the current mode needs no switch";
  EXPECT_EQ(mode(0x13), MOVIE_VIDEO_MODE_ERROR);
  EXPECT_EQ(mode(0, 4), MOVIE_INVALID_FILE);
  SetMovieModeFlags(1);
  EXPECT_EQ(mode(0), MOVIE_VIDEO_MODE_ERROR) << "mode flags set bit 15";
  // 5 sets bits 0 and 2, and bit 2 cancels the effect that flag 1 had just above.
  SetMovieModeFlags(5);
  EXPECT_EQ(mode(0), MOVIE_OK) << "unless bit 2 is set";
}

TEST_F(VideoBuffersTest, VideoModeSwitchEndsPlaybackAfterEnableMovieModes) {
  MovieWriter w;
  w.BeginChunk(writer::kVideoSetup);
  w.InitVideoMode(0x13);
  w.InitVideoBuffers(2, 80, 60);
  w.EndOfChunk();
  w.BeginChunk(writer::kFrame);
  w.ShowFrame(1, 0, 0);
  w.EndOfChunk();
  const Bytes movie = w.Finish();

  SetMovieScreen(640, 480, 0, 0, nullptr, 0, 0, nullptr, 0);
  MemoryStream ignored(movie);
  // Prep succeeds in both runs because the mode record is not handled until the first step.
  ASSERT_EQ(Prep(ignored), MOVIE_OK);
  EXPECT_EQ(StepMovie(), MOVIE_OK);

  EnableMovieModes();
  MemoryStream refused(movie);
  ASSERT_EQ(Prep(refused), MOVIE_OK);
  EXPECT_EQ(StepMovie(), MOVIE_VIDEO_MODE_ERROR);
  // The failed switch ends playback for good: the next step finds no prepared movie instead of
  // trying the record again.
  EXPECT_EQ(StepMovie(), MOVIE_NOT_PREPARED);
}

// Adds a decoding map to the scope, so that a refusal comes from the record under test and not
// from a missing map.
class VideoDataTest : public VideoBuffersTest {
 protected:
  void SetUp() override {
    VideoBuffersTest::SetUp();
    // Each block takes a 4-bit code, so 40 x 30 = 1200 blocks need 600 bytes, and 0x11 holds the
    // code 1 twice.
    map_ = Bytes(40 * 30 / 2, 0x11);  // every block left as it is
    // The span points into map_, so map_ must not be resized or replaced while the scope is in
    // use.
    scope_.decoding_map = Span{map_.data(), static_cast<uint32_t>(map_.size())};
  }
  int32_t VideoData(uint8_t version, uint16_t flags, uint16_t w = 40, uint16_t h = 30) {
    // Seven words make the 14-byte head, with the flags last. The payload is kept in a member, so
    // its bytes outlive the call.
    payload_ = U16s({1, 0, 0, 0, w, h, flags});
    return HandleRecord(DefaultEngine(), MakeRecord(OP_VIDEO_DATA, version, payload_), scope_);
  }
  Bytes map_, payload_;
  StepScope scope_;
};

TEST_F(VideoDataTest, RefusesWhatItCannotDecode) {
  ASSERT_EQ(InitVideo(2, U16s({40, 30, 1, 0})), MOVIE_OK);
  EXPECT_EQ(VideoData(2, 0), MOVIE_INVALID_FILE) << "version below 3";
  // An empty scope with an otherwise acceptable version 3 record, so the missing map is the reason
  // for the refusal.
  StepScope no_map;
  EXPECT_EQ(HandleRecord(DefaultEngine(),
                         MakeRecord(OP_VIDEO_DATA, 3, U16s({1, 0, 0, 0, 40, 30, 0})), no_map),
            MOVIE_INVALID_FILE);
  // Six words: the flags word is missing.
  const Bytes short_payload = U16s({1, 0, 0, 0, 40, 30});
  EXPECT_EQ(HandleRecord(DefaultEngine(), MakeRecord(OP_VIDEO_DATA, 3, short_payload), scope_),
            MOVIE_INVALID_FILE);
  // Mode flags that halve the buffers without choosing the half-height
  // decoder (bits 0-1 hold 0 or 3).
  for (uint32_t flags : {3u, 4u, 7u}) {
    SetMovieModeFlags(flags);
    EXPECT_EQ(VideoData(3, 0), MOVIE_INVALID_FILE) << "mode flags " << flags;
  }
  // Cleared before the new buffers are made, so that they get their full rows; the flags go on
  // again for the check itself.
  SetMovieModeFlags(0);
  DefaultEngine().screen.high_colour = 1;
  ASSERT_EQ(InitVideo(2, U16s({40, 30, 1, 1})), MOVIE_OK);
  SetMovieModeFlags(1);
  EXPECT_EQ(VideoData(3, 0), MOVIE_INVALID_FILE) << "high colour under mode flags";
  SetMovieModeFlags(0);
  // Covers every refusal above: the checks are done before a buffer is locked, so none of them has
  // to unlock on its way out.
  EXPECT_EQ(display.locks(), 0u) << "nothing was locked";
}

TEST_F(VideoDataTest, LockFailuresEndWithSurfaceLost) {
  // Missing buffers are reported in the same way as a failed lock.
  EXPECT_EQ(VideoData(3, 0), MOVIE_SURFACE_LOST) << "no buffers yet";
  ASSERT_EQ(InitVideo(2, U16s({40, 30, 1, 0})), MOVIE_OK);
  display.fail_locks(true);
  EXPECT_EQ(VideoData(3, 0), MOVIE_SURFACE_LOST);
}

TEST_F(VideoDataTest, SwapsOnFlagBitZeroAndLeavesTheBuffersUnlocked) {
  ASSERT_EQ(InitVideo(2, U16s({40, 30, 1, 0})), MOVIE_OK);
  MovieSurface *first = DefaultEngine().video.current;
  MovieSurface *second = DefaultEngine().video.other;
  // The results are not looked at here; what matters is which buffer is current and that the locks
  // are balanced.
  VideoData(3, 0);
  EXPECT_EQ(DefaultEngine().video.current, first);
  VideoData(3, 1);
  EXPECT_EQ(DefaultEngine().video.current, second);
  EXPECT_EQ(DefaultEngine().video.other, first);
  // The recorded pixel pointer has to follow the swap, or the screen copy would read the buffer
  // that was just put aside.
  EXPECT_EQ(DefaultEngine().video.current_pixels, memory::AsMemorySurface(second)->pixels.data());
  // The counts are unsigned, so a sum of 0 means that neither buffer is still locked.
  EXPECT_EQ(memory::AsMemorySurface(first)->locks + memory::AsMemorySurface(second)->locks, 0u);
}

// The whole show-frame sequence through playback: frames are counted
// whether they are shown or suppressed by a change map.
TEST_F(VideoBuffersTest, PlaybackCountsSuppressedFrames) {
  MovieWriter w;
  w.BeginChunk(writer::kVideoSetup);
  w.InitVideoBuffers(2, 40, 30);
  w.SetPalette(1, Bytes(3 * 2, 9));
  w.EndOfChunk();
  w.BeginChunk(writer::kFrame);
  w.ShowFrame(1, 1, 2);
  w.EndOfChunk();
  w.BeginChunk(writer::kFrame);
  // 150 bytes are 1200 bits, as many as there are 40 x 30 blocks.
  w.ChangeMap(Bytes(150, 0));
  w.ShowFrame(1, 0, 0);
  w.EndOfChunk();
  w.BeginChunk(writer::kFrame);
  // This frame has no change map of its own. That it is shown proves the map applied to the
  // previous step alone.
  w.ShowFrame(0, 0, 0);
  w.EndOfChunk();
  w.BeginChunk(writer::kEndOfStream);
  w.EndOfStream();
  MemoryStream stream(w.Finish());
  ASSERT_EQ(Prep(stream), MOVIE_OK);
  while (StepMovie() == MOVIE_OK) {
  }
  uint32_t played = 0, dropped = 0;
  GetMovieStats(&played, &dropped);
  EXPECT_EQ(played, 3u);
  EXPECT_EQ(dropped, 0u);
  // The first frame changes entries 1 and 2 and gives black, show, movie. The second is suppressed
  // and leaves just its palette call, and the third gives the palette call and the show.
  EXPECT_EQ(HostLog::events, (std::vector<std::string>{"black 1 2", "show 0 0", "movie 1 2",
                                                       "movie 0 0", "movie 0 0", "show 0 0"}));
  // Byte 3 is the first component of entry 1, where the palette record of the set-up chunk starts.
  EXPECT_EQ(DefaultEngine().palette[3], 9);
  CloseMovie();
  EXPECT_EQ(display.live_surfaces(), 0u);
}

}  // namespace
}  // namespace jex::testing

// jexdump on every kind of movie: high colour, frames under a change map,
// and the YUV4MPEG2 stream of --y4m.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "tool_run.h"

namespace jex::testing {
namespace {

using writer::Bytes;
using writer::MovieWriter;

// 16 x 8 pixels: two blocks.
constexpr uint16_t kWidthBlocks = 2;

// A fixed pattern that tests can work out again instead of storing pictures. The mask keeps 15
// bits, five each for red, green and blue: frame 1, pixel 2 gives 977 + 262 = 1239, which is red
// 1, green 6, blue 23.
uint16_t Colour16(int frame, int pixel) {
  return static_cast<uint16_t>((frame * 977 + pixel * 131) & 0x7FFF);
}

// High-colour frames of raw blocks (encoding 11).
Bytes HighColourMovie(int frames) {
  MovieWriter w;
  w.BeginChunk(writer::kVideoSetup);
  // The last argument makes these high-colour buffers; ChangeMapMovie leaves it out and gets 8-bit
  // ones.
  w.InitVideoBuffers(2, kWidthBlocks, 1, 1, 1);
  w.EndOfChunk();
  for (int f = 0; f < frames; ++f) {
    w.BeginChunk(writer::kFrame);
    if (f == 0) w.CreateTimer(40000, 1);
    // One four-bit code per block, so a single byte covers both blocks of the picture.
    w.DecodingMap({0xBB});
    Bytes data;
    // The word at the front is the offset of the motion stream, counted from the word itself: 2
    // bytes for the word, then 2 blocks x 64 pixels x 2 bytes = 256. It therefore points at the
    // end of the data, and must change if the number of raw blocks does.
    writer::PutU16(data, 2 + 256);  // the motion stream is empty
    for (int block = 0; block < 2; ++block) {
      for (int row = 0; row < 8; ++row) {
        for (int col = 0; col < 8; ++col) {
          // Raw pixels are stored block by block, but the colour is chosen by the pixel's place in
          // the 16-wide picture. Row 1, column 0 of block 1 is pixel 16 + 8 = 24. This lets the
          // tests compare whole pictures in row order.
          writer::PutU16(data, Colour16(f, row * 16 + block * 8 + col));
        }
      }
    }
    w.VideoData(17, 3, 0, 0, kWidthBlocks, 1, 0, data);
    w.SyncFrame();
    w.ShowFrame(1, 0, 0);
    w.EndOfChunk();
  }
  return w.FinishStream();
}

// High-colour frames with sound: 1698 sample frames (77 ms) of 22050 Hz
// stereo per picture, each byte `level`, four audio frames ahead, then
// `silence` audio frames of silence after the last picture.
Bytes SoundMovie(int frames, uint32_t tick, uint8_t level, int silence = 0) {
  // Four bytes make one sample frame of 16-bit stereo, so this is 6792 bytes, which still fits the
  // 16-bit length that an audio record takes.
  constexpr uint16_t kSoundBytes = 1698 * 4;
  MovieWriter w;
  w.BeginChunk(writer::kSoundSetup);
  // The buffer has room for 32 audio frames, well over the four that are queued before the first
  // picture.
  w.InitAudioBuffers(1, 3, 22050, 32u * kSoundBytes);
  for (uint16_t i = 0; i < 4; ++i) w.AudioFrame(i, 1, kSoundBytes, Bytes(kSoundBytes, level));
  w.EndOfChunk();
  w.BeginChunk(writer::kVideoSetup);
  w.InitVideoBuffers(2, kWidthBlocks, 1, 1, 1);
  w.EndOfChunk();
  for (int f = 0; f < frames; ++f) {
    w.BeginChunk(writer::kFrame);
    if (f == 0) w.CreateTimer(tick, 1);
    // Numbers 0 to 3 went to the sound queued ahead, so the sound stored with picture f continues
    // at f + 4.
    w.AudioFrame(static_cast<uint16_t>(f + 4), 1, kSoundBytes, Bytes(kSoundBytes, level));
    w.DecodingMap({0xBB});
    Bytes data;
    writer::PutU16(data, 2 + 256);
    // Here the pattern simply follows storage order, so pixels 64 to 127 fill the second block.
    // The picture is not Colour16 in row order as in HighColourMovie; tests on this movie may
    // compare outputs with each other but not with Colour16.
    for (int pixel = 0; pixel < 128; ++pixel) writer::PutU16(data, Colour16(f, pixel));
    w.VideoData(17, 3, 0, 0, kWidthBlocks, 1, 0, data);
    w.SyncFrame();
    w.ShowFrame(1, 0, 0);
    w.EndOfChunk();
  }
  if (silence > 0) {
    w.BeginChunk(writer::kSoundOnly);
    for (int i = 0; i < silence; ++i) {
      // The silence carries on the same numbering: after 8 pictures, ten silent frames are
      // numbered 12 to 21.
      w.AudioSilence(static_cast<uint16_t>(frames + 4 + i), 1, kSoundBytes);
    }
    w.EndOfChunk();
  }
  return w.FinishStream();
}

// High-colour frames of one colour each: 16 x 8 pixels, then from frame
// 3 on 16 x 16 (new video buffers).
Bytes GrowingMovie() {
  MovieWriter w;
  for (int f = 0; f < 5; ++f) {
    const uint16_t rows = f < 3 ? 1 : 2;
    // Buffers are made again only where the size changes, in a set-up chunk ahead of the frame
    // that first needs them.
    if (f == 0 || f == 3) {
      w.BeginChunk(writer::kVideoSetup);
      w.InitVideoBuffers(2, kWidthBlocks, rows, 1, 1);
      w.EndOfChunk();
    }
    w.BeginChunk(writer::kFrame);
    if (f == 0) w.CreateTimer(40000, 1);
    // Each row of blocks takes one map byte, and the motion offset below grows with the rows too:
    // 258 for one row, 514 for two.
    w.DecodingMap(Bytes(rows, 0xBB));
    Bytes data;
    writer::PutU16(data, static_cast<uint16_t>(2 + 256 * rows));
    for (int pixel = 0; pixel < 128 * rows; ++pixel) writer::PutU16(data, 0x7FFF);  // white
    w.VideoData(17, 3, 0, 0, kWidthBlocks, rows, 0, data);
    w.SyncFrame();
    w.ShowFrame(1, 0, 0);
    w.EndOfChunk();
  }
  return w.FinishStream();
}

// 8-bit frames of one colour each (frame f: index 1 + f); frames 2 and 3
// are shown under a change map.
Bytes ChangeMapMovie() {
  MovieWriter w;
  w.BeginChunk(writer::kVideoSetup);
  w.InitVideoBuffers(2, kWidthBlocks, 1);
  Bytes colours;
  // Entry i is (10 i, 0, 63 - i), so the five pictures all differ in colour and every component
  // stays within the palette's 0 to 63.
  for (int i = 1; i <= 5; ++i) colours.insert(colours.end(), {uint8_t(i * 10), 0, uint8_t(63 - i)});
  w.SetPalette(1, colours);
  w.EndOfChunk();
  for (int f = 0; f < 5; ++f) {
    w.BeginChunk(writer::kFrame);
    if (f == 0) w.CreateTimer(33333, 2);
    // Counted from 0 here, so these are the pictures that jexdump numbers 2 and 3.
    if (f == 1 || f == 2) w.ChangeMap(Bytes(4, 0xFF));
    w.DecodingMap({0xEE});
    w.VideoData(17, 3, 0, 0, kWidthBlocks, 1, 0,
                {static_cast<uint8_t>(1 + f), static_cast<uint8_t>(1 + f)});
    w.SyncFrame();
    w.ShowFrame(1, 0, 0);
    w.EndOfChunk();
  }
  return w.FinishStream();
}

// A decoded picture as three bytes a pixel, row after row with no padding between rows.
struct Png {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

bool ReadPng(const std::string &path, Png &out) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) return false;
  // The format is set between the two libpng calls: it asks for 8-bit RGB whatever the file holds,
  // so palette and true-colour files compare alike. PNG_IMAGE_SIZE below depends on it; for 16 x 8
  // pixels it gives 384 bytes.
  png.format = PNG_FORMAT_RGB;
  out.width = png.width;
  out.height = png.height;
  out.rgb.assign(PNG_IMAGE_SIZE(png), 0);
  return png_image_finish_read(&png, nullptr, out.rgb.data(), 0, nullptr) != 0;
}

Bytes ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A missing file gives no lines at all, and the newline at the end of the last line does not add
// an empty one.
std::vector<std::string> Lines(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Nothing is written until a test calls Dump, so each test chooses its own movie. The three paths
// are shared by all runs within a test, which is why tests that dump twice clear out_ in between.
// The y4m file lies outside out_ and needs its own removal.
class JexDumpExport : public ::testing::Test {
 protected:
  void TearDown() override {
    std::filesystem::remove(movie_);
    std::filesystem::remove_all(out_);
    std::filesystem::remove(y4m_);
  }
  ToolResult Dump(const Bytes &movie, const std::string &options) {
    // EXPECT and not ASSERT, because a fatal assertion can only return from a void function.
    EXPECT_TRUE(writer::WriteFile(movie_, movie));
    return RunTool(std::string(JEXDUMP_PATH) + " " + options + " " + movie_ + " " + out_);
  }
  std::string Out(const std::string &name) const { return out_ + "/" + name; }
  std::string movie_ = TempPath("export.jex"), out_ = TempPath("export_out"),
              y4m_ = TempPath("export.y4m");
};

TEST_F(JexDumpExport, HighColourMoviesDumpInTrueColourAndAsWords) {
  const ToolResult r = Dump(HighColourMovie(2), "--raw");
  ASSERT_EQ(r.status, 0) << r.out;
  for (int f = 0; f < 2; ++f) {
    SCOPED_TRACE(f);
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05d", f + 1);
    const Bytes raw = ReadAll(Out(std::string(name) + ".bin"));
    ASSERT_EQ(raw.size(), 16u * 8 * 2);
    Png png;
    ASSERT_TRUE(ReadPng(Out(std::string(name) + ".png"), png));
    ASSERT_EQ(png.width, 16u);
    ASSERT_EQ(png.height, 8u);
    for (int p = 0; p < 128; ++p) {
      const uint16_t c = Colour16(f, p);
      // The raw file keeps the movie's own 15-bit words, low byte first.
      ASSERT_EQ(raw[2 * p] | raw[2 * p + 1] << 8, c) << "pixel " << p;
      // Five bits become eight by repeating the top three below them, so the ends of the range are
      // kept: 0 stays 0, 31 becomes 248 | 7 = 255, and 16 becomes 128 | 4 = 132.
      const auto widen = [](uint32_t v) { return (v << 3) | (v >> 2); };
      ASSERT_EQ(png.rgb[3 * p], widen((c >> 10) & 31)) << "pixel " << p;
      ASSERT_EQ(png.rgb[3 * p + 1], widen((c >> 5) & 31)) << "pixel " << p;
      ASSERT_EQ(png.rgb[3 * p + 2], widen(c & 31)) << "pixel " << p;
    }
  }
}

TEST_F(JexDumpExport, FramesUnderAChangeMapAreWrittenAndMarked) {
  const ToolResult r = Dump(ChangeMapMovie(), "--raw");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = Lines(Out("frames.tsv"));
  // A heading and one row for each of the five pictures, including those not presented.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "frame\tx\ty\twidth\theight\tpalette_start\tpalette_count\tpresented");
  const char *presented[] = {"1", "0", "0", "1", "1"};
  for (int f = 0; f < 5; ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(lines[f + 1].substr(lines[f + 1].rfind('\t') + 1), presented[f]);
    // The numbering follows the movie's own show-frame records.
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05d.bin", f + 1);
    const Bytes raw = ReadAll(Out(name));
    ASSERT_EQ(raw.size(), 128u);
    // The first pixel shows that a picture under a change map is written with its own new content,
    // not as a repeat of the one before.
    EXPECT_EQ(raw[0], 1 + f);
  }
}

// Reads a YUV4MPEG2 stream: its header line and its frames.
struct Y4m {
  std::string header;
  std::vector<Bytes> frames;
};

// The header is kept as text and not interpreted, so the caller must give the frame size that fits
// the chroma layout. A stream with a header and no frames parses successfully; callers check the
// frame count themselves.
bool ParseY4m(const Bytes &bytes, size_t frame_size, Y4m &out) {
  const auto eol = std::find(bytes.begin(), bytes.end(), '\n');
  if (eol == bytes.end()) return false;
  out.header.assign(bytes.begin(), eol);
  size_t pos = static_cast<size_t>(eol - bytes.begin()) + 1;
  while (pos < bytes.size()) {
    // The length is tested first so that the comparison cannot read past the end. A frame line
    // with parameters after the word is refused, as the newline must follow at once.
    if (bytes.size() - pos < 6 || std::memcmp(&bytes[pos], "FRAME\n", 6) != 0) return false;
    pos += 6;
    if (bytes.size() - pos < frame_size) return false;
    out.frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                            bytes.begin() + static_cast<std::ptrdiff_t>(pos + frame_size));
    pos += frame_size;
  }
  return true;
}

// Clamps first and rounds after, so 255 + 0.5 still truncates to 255 and never wraps to 0.
uint8_t ToByte(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5); }

TEST_F(JexDumpExport, Y4mFramesDecodeToThePngPixels) {
  struct Case {
    const char *what;
    Bytes movie;
    const char *rate;
    size_t frames;
  };
  // The first rate stands for 66667 us: 33333 x 2 = 66666, plus half the count of 2. For 40000 x 1
  // that half rounds down to nothing, and 1000000 / 40000 is 25 pictures a second.
  const Case cases[] = {
      {"8-bit with change-map frames", ChangeMapMovie(), "F1000000:66667", 5},
      {"high colour", HighColourMovie(3), "F25:1", 3},  // 40000 us
      // Its sound, not its 3 ms timer, paces it: a picture each 77 ms (and
      // the few microseconds of the engine's look at the sound).
      {"paced by its sound", SoundMovie(8, 3000, 0), "F1000000:77011", 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(out_);
    const ToolResult pngs = Dump(c.movie, "");
    ASSERT_EQ(pngs.status, 0) << pngs.out;
    // The stream on standard output, alone there.
    const ToolResult r = RunTool("(" + std::string(JEXDUMP_PATH) + " --y4m - --y4m-chroma 444 " +
                                 movie_ + " " + out_ + "/y4m 2>/dev/null) > " + y4m_);
    ASSERT_EQ(r.status, 0) << r.out;
    // With --y4m the frame list is still written, but the stream takes the place of the PNG files.
    EXPECT_TRUE(std::filesystem::exists(Out("y4m/frames.tsv")));
    EXPECT_FALSE(std::filesystem::exists(Out("y4m/frame_00001.png")));
    Y4m y4m;
    ASSERT_TRUE(ParseY4m(ReadAll(y4m_), 3 * 16 * 8, y4m));
    EXPECT_NE(y4m.header.find("YUV4MPEG2 W16 H8 "), std::string::npos) << y4m.header;
    // The spaces around the rate make it match a whole header field, so F25:1 cannot be found
    // inside F25:10.
    EXPECT_NE(y4m.header.find(std::string(" ") + c.rate + " "), std::string::npos) << y4m.header;
    EXPECT_NE(y4m.header.find(" C444"), std::string::npos) << y4m.header;
    ASSERT_EQ(y4m.frames.size(), c.frames);
    for (size_t f = 0; f < c.frames; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, "frame_%05zu.png", f + 1);
      Png png;
      ASSERT_TRUE(ReadPng(Out(name), png));
      // In 4:4:4 the three planes are full size and follow each other: 128 bytes of Y, then U from
      // 128 and V from 256.
      const Bytes &yuv = y4m.frames[f];
      for (size_t i = 0; i < 128; ++i) {
        // BT.601, limited range, back to RGB.
        const double y = 1.164 * (yuv[i] - 16), u = yuv[128 + i] - 128.0, v = yuv[256 + i] - 128.0;
        const uint8_t rgb[3] = {ToByte(y + 1.596 * v), ToByte(y - 0.392 * u - 0.813 * v),
                                ToByte(y + 2.017 * u)};
        for (int k = 0; k < 3; ++k) {
          // Rounding on the way to YUV and again on the way back moves a component slightly, so a
          // difference of up to 3 is accepted.
          ASSERT_NEAR(rgb[k], png.rgb[3 * i + k], 3) << "frame " << f + 1 << " pixel " << i;
        }
      }
    }
  }
}

// The stream is 4:2:0 unless asked otherwise; a movie whose pictures grow
// is padded to its largest, centred on black, or cut to its first size.
TEST_F(JexDumpExport, Y4mLayoutsAndPictureSizesThatChange) {
  // In 4:2:0 each chroma plane has a quarter of the pixels, which makes 1.5 bytes a pixel. The
  // padded 4:2:0 frame and the cropped 4:4:4 frame are both 384 bytes long, so the size alone does
  // not tell them apart and the header is checked for the layout.
  struct Case {
    const char *options;
    const char *size;
    size_t frame_bytes;
    const char *warning;
    bool c420;
  } cases[] = {
      {"", "W16 H16 ", 16 * 16 * 3 / 2, "padded, centred, to 16 x 16", true},
      {"--y4m-crop", "W16 H8 ", 16 * 8 * 3 / 2, "cut to 16 x 8", true},
      {"--y4m-crop --y4m-chroma 444", "W16 H8 ", 16 * 8 * 3, "cut to 16 x 8", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    const ToolResult r = Dump(GrowingMovie(), std::string("--y4m ") + y4m_ + " " + c.options);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.warning), std::string::npos) << r.out;
    Y4m y4m;
    ASSERT_TRUE(ParseY4m(ReadAll(y4m_), c.frame_bytes, y4m));
    EXPECT_NE(y4m.header.find(c.size), std::string::npos) << y4m.header;
    EXPECT_NE(y4m.header.find(c.c420 ? " C420jpeg " : " C444 "), std::string::npos) << y4m.header;
    ASSERT_EQ(y4m.frames.size(), 5u);
    // White is 235 in limited range; the padding is black (16).
    const Bytes &first = y4m.frames[0];
    // An 8-row picture centred in 16 rows leaves 4 rows above and 4 below. It fills rows 4 to 11,
    // so row 4 is its first and row 12 is padding again.
    if (std::string(c.size) == "W16 H16 ") {
      EXPECT_EQ(first[0], 16) << "the band above the first pictures";
      EXPECT_EQ(first[16 * 4], 235) << "the first picture, centred";
      EXPECT_EQ(first[16 * 12], 16) << "the band below";
    } else {
      EXPECT_EQ(first[0], 235);
    }
    // The last picture is 16 x 16 itself, so it starts white at the top left in the padded stream
    // as well.
    EXPECT_EQ(y4m.frames[4][0], 235);
  }
  const ToolResult bad = RunTool(std::string(JEXDUMP_PATH) + " --y4m-chroma 422 a b");
  EXPECT_EQ(bad.status, 2);
}

// A player executable with a movie appended dumps as the movie alone.
TEST_F(JexDumpExport, APlayerWithAMovieAppendedIsDumpedAsItsMovie) {
  const Bytes movie = HighColourMovie(3);
  ASSERT_EQ(Dump(movie, "").status, 0);
  const std::vector<std::string> alone = Lines(Out("frames.tsv"));
  std::filesystem::remove_all(out_);
  // The player holds the signature text twice before its movie.
  const std::string text = "Quorvanta JEX File";
  // Each copy of the text is 18 bytes long, so the movie starts at 700 + 2 x 18 = 736, the offset
  // expected in the message below.
  Bytes player(700, 0x90);
  player.insert(player.begin() + 100, text.begin(), text.end());
  player.insert(player.begin() + 400, text.begin(), text.end());
  player.insert(player.end(), movie.begin(), movie.end());
  const ToolResult r = Dump(player, "");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("a player with a movie appended; the movie starts at byte 736"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Lines(Out("frames.tsv")), alone);
}

// audio.wav ends with the pictures or the last sound that is not silence,
// not with the silence a movie holds after them, unless all is asked for.
TEST_F(JexDumpExport, TheSoundtrackEndsWithThePicturesOrItsLastSound) {
  constexpr uint32_t kSoundBytes = 1698 * 4;
  // Ten audio frames of silence after the last picture.
  const Bytes movie = SoundMovie(8, 77000, 0x11, 10);
  // All the sound is 4 frames ahead, 8 with the pictures and 10 of silence, 22 in total.
  ASSERT_EQ(Dump(movie, "--full-sound").status, 0);
  EXPECT_EQ(ReadAll(Out("audio.wav")).size(), 44u + 22u * kSoundBytes);
  std::filesystem::remove_all(out_);
  const ToolResult r = Dump(movie, "");
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("silence left out"), std::string::npos) << r.out;
  const Bytes wav = ReadAll(Out("audio.wav"));
  ASSERT_EQ(wav.size(), 44u + 12u * kSoundBytes) << "every sound that is not silence";
  // The size is 12 x 6792 = 81504, too large for two bytes, so all four are put together here.
  EXPECT_EQ(wav[40] | wav[41] << 8 | wav[42] << 16 | wav[43] << 24, 12 * kSoundBytes);
}

// The stream goes straight into an ordinary video encoder, which takes
// every frame.
TEST_F(JexDumpExport, Y4mPipesIntoAVideoEncoder) {
  if (RunTool("vpxenc --help").status == 127) GTEST_SKIP() << "no vpxenc";
  const std::string ivf = TempPath("export.ivf");
  writer::WriteFile(movie_, HighColourMovie(6));
  const ToolResult r = RunTool(
      "(" + std::string(JEXDUMP_PATH) + " --y4m - " + movie_ + " " + out_ +
      " 2>/dev/null) | vpxenc --codec=vp9 --passes=1 --good --cpu-used=8 --ivf -o " + ivf + " -");
  // A pipeline's status is that of its last command, here vpxenc. Pictures lost on the jexdump
  // side show up in the frame count at the end instead.
  ASSERT_EQ(r.status, 0) << r.out;
  const Bytes stream = ReadAll(ivf);
  std::filesystem::remove(ivf);
  ASSERT_GE(stream.size(), 32u);
  EXPECT_EQ(std::string(stream.begin(), stream.begin() + 4), "DKIF");
  // Frames follow the 32-byte header, each after its size and time.
  int frames = 0;
  // The 12 bytes before each frame are a four-byte size, low byte first, and an eight-byte time. A
  // 100-byte frame at 32 puts the next one at 32 + 12 + 100 = 144. The loop condition keeps the
  // size bytes within the stream.
  for (size_t at = 32; at + 12 <= stream.size(); ++frames) {
    at += 12 +
          (stream[at] | stream[at + 1] << 8 | stream[at + 2] << 16 | size_t{stream[at + 3]} << 24);
  }
  EXPECT_EQ(frames, 6) << "frames in the encoded stream";
}

TEST_F(JexDumpExport, Y4mNeedsAFileName) {
  const ToolResult r = RunTool(std::string(JEXDUMP_PATH) + " --y4m");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("--y4m needs a file name"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace jex::testing

// jexplay's pieces without a window: the session (seeking shows exactly the
// picture that playing through shows, with its sound; track changes,
// bundled player files, damaged files, mode flags), the half-height guess,
// playlists of folders, snapshot names, the settings file and the command
// line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "block_encoder.h"
#include "movie_writer.h"
#include "options.h"
#include "player_support.h"
#include "probe.h"
#include "session.h"
#include "settings.h"
#include "snapshot.h"

namespace jex::play {
namespace {

using player_test::TempDir;
using writer::Bytes;

constexpr uint32_t kWidthBlocks = 8, kHeightBlocks = 6;
constexpr uint32_t kWidth = kWidthBlocks * 8, kHeight = kHeightBlocks * 8;
constexpr int kFrames = 40;
constexpr int kAhead = 3;               // audio frames sent before the first picture
constexpr uint16_t kAudioBytes = 1000;  // 100 ms at 10000 samples a second

// Frame n: scrolling stripes and a square that moves, so that most blocks
// are copies and motion out of the two buffers.
std::vector<uint8_t> Picture(int n) {
  std::vector<uint8_t> p(kWidth * kHeight);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      // The stripes use values 1 to 7 and the square 20 to 24, both inside the palette entries 1
      // to 30 that SeekMovie sets, so index 0 never occurs in a picture. Each frame moves the
      // stripes two pixels to the left.
      p[y * kWidth + x] = static_cast<uint8_t>(1 + ((x + 2 * n) / 3 + y / 5) % 7);
    }
  }
  // The remainders keep the 12 x 12 square inside the picture: it reaches at most 47 + 12 = 59 of
  // 64 columns and 31 + 12 = 43 of 48 rows. In frame 10 it stands at 2, 30.
  const int sx = (5 * n) % 48, sy = (3 * n) % 32;
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 12; ++x) p[(sy + y) * kWidth + sx + x] = static_cast<uint8_t>(20 + x % 5);
  }
  return p;
}

// Audio frame k of a track: 8-bit mono, every byte telling track and frame.
uint8_t SoundByte(int track, int k) { return static_cast<uint8_t>(track * 128 + k % 100 + 1); }

// What the host shows after each frame of SeekMovie.
std::vector<std::vector<uint8_t>> g_expected;

// The moving picture with two sound tracks (0 and 1), audio sent ahead.
// Every seventh frame updates only a rectangle of the picture.
Bytes SeekMovie() {
  // SetUp builds the movie and some tests build it again, so the list starts over to keep one
  // picture per frame number.
  g_expected.clear();
  writer::MovieWriter w;
  w.BeginChunk(writer::kVideoSetup);
  w.InitVideoBuffers(2, kWidthBlocks, kHeightBlocks);
  w.SetPalette(1, Bytes(3 * 30, 20));
  w.EndOfChunk();
  w.BeginChunk(writer::kSoundSetup);
  w.InitAudioBuffers(1, 0, 10000, 8000);
  w.EndOfChunk();
  const auto audio = [&w](int k) {
    for (int track = 0; track < 2; ++track) {
      // The mask has one bit per track, 1 for track 0 and 2 for track 1; together they make the 3
      // that tracks() reports.
      w.AudioFrame(static_cast<uint16_t>(k), static_cast<uint16_t>(1 << track), kAudioBytes,
                   Bytes(kAudioBytes, SoundByte(track, k)));
    }
  };
  // Sound frames 0 to 2 go out alone, and picture n then carries sound n + 3. The sound for
  // picture 19 is thus stored with picture 16, and a seek has to collect it from before its
  // target.
  for (int k = 0; k < kAhead; ++k) {
    w.BeginChunk(writer::kSoundOnly);
    audio(k);
    w.EndOfChunk();
  }
  // The two buffers as the engine will hold them (empty while unknown),
  // and the picture the host shows.
  std::vector<uint8_t> buffers[2], shown;
  int current = 0;
  for (int n = 0; n < kFrames; ++n) {
    const std::vector<uint8_t> picture = Picture(n);
    // The buffers take turns: even frames are decoded into buffer 0, odd ones into buffer 1. From
    // frame 2 on, the target therefore still holds what was decoded two frames back, and the other
    // buffer the previous frame. VideoData is given 0 for frame 0 and 1 afterwards, in step with
    // this flip.
    if (n > 0) current ^= 1;
    const bool partial = n % 7 == 3;
    encoder::EncodeRequest request;
    request.width = kWidth;
    request.height = kHeight;
    request.target = picture.data();
    // Both pointers are null for frame 0, this one alone for frame 1, and neither from frame 2 on.
    request.current = buffers[current].empty() ? nullptr : buffers[current].data();
    request.other = buffers[current ^ 1].empty() ? nullptr : buffers[current ^ 1].data();
    request.x = partial ? 2 : 0;
    request.y = partial ? 1 : 0;
    request.w = partial ? 4 : kWidthBlocks;
    request.h = partial ? 3 : kHeightBlocks;
    // This must come before put_rect: the request points into the very buffers that put_rect
    // changes, and the blocks have to be coded against the old contents.
    const encoder::EncodedBlocks coded = EncodeBlocks8(request);
    const auto put_rect = [&](std::vector<uint8_t> &into) {
      if (into.empty()) into.assign(kWidth * kHeight, 0);
      for (uint32_t y = request.y * 8; y < (request.y + request.h) * 8; ++y) {
        for (uint32_t x = request.x * 8; x < (request.x + request.w) * 8; ++x) {
          into[y * kWidth + x] = picture[y * kWidth + x];
        }
      }
    };
    put_rect(buffers[current]);
    // At partial frames shown and the buffer differ. Frame 3 goes into buffer 1, so outside its
    // rectangle the buffer still has frame 1, while shown has frame 2 there.
    put_rect(shown);
    g_expected.push_back(shown);
    w.BeginChunk(writer::kFrame);
    if (n == 0) w.CreateTimer(100000, 1);  // 100 ms
    w.DecodingMap(coded.map);
    audio(n + kAhead);
    w.VideoData(17, 3, static_cast<uint16_t>(request.x), static_cast<uint16_t>(request.y),
                static_cast<uint16_t>(request.w), static_cast<uint16_t>(request.h), n == 0 ? 0 : 1,
                coded.data);
    w.SyncFrame();
    w.ShowFrame(1, 0, 0);
    w.EndOfChunk();
  }
  return w.FinishStream();
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.Path("movie.jex");
    ASSERT_TRUE(player_test::WriteBytes(path_, SeekMovie()));
  }
  // A failed ASSERT leaves this method but not the test that called it, which would then go on
  // with a session that is not open.
  void Open(uint32_t track = 0) {
    options_.track = track;
    std::string error;
    ASSERT_EQ(session_.Open(path_, options_, error), MOVIE_OK) << error;
  }
  // The palette indices of the current frame, rows without gaps.
  std::vector<uint8_t> Pixels() const {
    // This suits 8-bit movies, where a pixel is one byte. Rows start stride bytes apart; copying
    // just the first width bytes of each lets frames compare equal whatever the stride.
    const JexFrame &f = session_.frame();
    std::vector<uint8_t> p;
    for (uint32_t y = 0; y < f.height; ++y) {
      p.insert(p.end(), f.pixels + size_t{y} * f.stride, f.pixels + size_t{y} * f.stride + f.width);
    }
    return p;
  }
  // The first byte of sound the session hands out now.
  uint8_t NextSound() {
    uint8_t bytes[kAudioBytes];
    // 0 stands for no sound and cannot be mistaken for a sample: SoundByte gives 1 for track 0,
    // frame 0, and at most 128 + 99 + 1 = 228 for track 1.
    return session_.ReadAudio(bytes, sizeof bytes) != 0 ? bytes[0] : 0;
  }

  TempDir dir_;
  std::string path_;
  SessionOptions options_;
  Session session_;
};

TEST_F(SessionTest, SeekingShowsWhatPlayingThroughShows) {
  options_.scout = false;
  Open();
  EXPECT_EQ(session_.info().frame_count, static_cast<uint32_t>(kFrames));
  EXPECT_EQ(session_.period_us(), 100000u);
  EXPECT_EQ(session_.tracks(), 3u);
  // These pictures become the reference for the seeks below. g_expected would not do for the
  // partial frames, where the session shows other surroundings.
  std::vector<std::vector<uint8_t>> played;
  int64_t pts = -1;
  while (session_.Next() == MOVIE_OK) {
    played.push_back(Pixels());
    // A frame that updates a rectangle shows the rest of the buffer it
    // is decoded in, as jexdump does.
    if ((played.size() - 1) % 7 != 3) {
      ASSERT_EQ(played.back(), g_expected[played.size() - 1]) << "frame " << played.size();
    }
    EXPECT_GT(session_.frame().pts_us, pts);
    pts = session_.frame().pts_us;
  }
  ASSERT_EQ(played.size(), static_cast<size_t>(kFrames));

  // Forward from where it stands, backward, to the same frame, to the
  // first, past the end (the last frame stays).
  struct Case {
    uint32_t target, shown;
    int32_t result;
  };
  // Frames 3, 10, ... update a rectangle only.
  const Case cases[] = {{4, 4, MOVIE_OK},   {11, 11, MOVIE_OK},  {29, 29, MOVIE_OK},
                        {6, 6, MOVIE_OK},   {6, 6, MOVIE_OK},    {0, 0, MOVIE_OK},
                        {39, 39, MOVIE_OK}, {99, 39, MOVIE_END}, {3, 3, MOVIE_OK},
                        {10, 10, MOVIE_OK}, {2, 2, MOVIE_OK}};
  // Without the background decoder, and with it once it has been through
  // the movie (the seeks then go on with it).
  for (const bool scout : {false, true}) {
    SCOPED_TRACE(scout ? "scouted" : "alone");
    if (scout) {
      session_.Close();
      options_.scout = true;
      Open();
      // Waits for the background decoder for about ten seconds, 1000 times 10 ms, so that a
      // decoder that never finishes fails the test instead of hanging it.
      for (int i = 0; i < 1000 && !session_.scouted(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_TRUE(session_.scouted());
    }
    // Each seek starts where the one before it ended. The first differs between the rounds: alone,
    // the session stands at the end of the movie after playing through; scouted, it has just been
    // opened and Next has not been called.
    for (const Case &c : cases) {
      SCOPED_TRACE(c.target);
      EXPECT_EQ(session_.Seek(c.target), c.result);
      EXPECT_EQ(session_.frame().index, c.shown);
      EXPECT_EQ(Pixels(), played[c.shown]);
    }
    // Playback goes on from the frame sought, with its own sound.
    ASSERT_EQ(session_.Seek(19), MOVIE_OK);
    // The expected byte is 20. Taking the sound stored beside picture 19, which is frame 22, would
    // give 23 instead.
    EXPECT_EQ(NextSound(), SoundByte(0, 19));
    for (uint32_t n = 20; n <= 23; ++n) {
      ASSERT_EQ(session_.Next(), MOVIE_OK);
      EXPECT_EQ(Pixels(), played[n]);
    }
  }
}

TEST_F(SessionTest, ATrackChangeKeepsThePictureAndTakesTheOtherSound) {
  Open(0);
  for (int n = 0; n < 10; ++n) ASSERT_EQ(session_.Next(), MOVIE_OK);
  const std::vector<uint8_t> picture = Pixels();
  std::string error;
  ASSERT_EQ(session_.SetTrack(1, error), MOVIE_OK) << error;
  EXPECT_EQ(session_.track(), 1u);
  EXPECT_EQ(session_.frame().index, 9u);
  EXPECT_EQ(Pixels(), picture);
  // Ten calls of Next ended on frame 9, so the new track has to go on at its own frame 9: 128 + 9
  // + 1 = 138, where track 0 would give 10.
  EXPECT_EQ(NextSound(), SoundByte(1, 9));
}

TEST_F(SessionTest, FindsTheMovieAppendedToAPlayer) {
  // A player executable holds the signature twice (its locator's and its
  // engine's) before the appended movie.
  Bytes player(3000, 0x90);
  player[0] = 'M';
  player[1] = 'Z';
  const std::string signature = player_test::SignatureText();
  // The copies at 100 and 2000 come before the real start of the movie at byte 3000, so settling
  // for the first or second signature found would fail.
  std::copy(signature.begin(), signature.end(), player.begin() + 100);
  std::copy(signature.begin(), signature.end(), player.begin() + 2000);
  const Bytes movie = SeekMovie();
  player.insert(player.end(), movie.begin(), movie.end());
  path_ = dir_.Path("MoviePlayerCopy");
  ASSERT_TRUE(player_test::WriteBytes(path_, player));
  Open();
  EXPECT_EQ(session_.info().frame_count, static_cast<uint32_t>(kFrames));
  ASSERT_EQ(session_.Next(), MOVIE_OK);
  EXPECT_EQ(Pixels(), Picture(0));
}

TEST_F(SessionTest, FilesThatCannotBePlayedSayWhy) {
  const Bytes movie = SeekMovie();
  Bytes big_text(200000, 'x');
  Bytes executable(5000, 0x90);
  executable[0] = 0x7F, executable[1] = 'E', executable[2] = 'L', executable[3] = 'F';
  struct Case {
    const char *what;
    Bytes bytes;
    int write;  // 0 nothing, 1 a file, 2 a folder
    int32_t result;
    const char *text;
  };
  const Case cases[] = {
      {"missing", {}, 0, MOVIE_IO_ERROR, "no such file"},
      {"folder", {}, 2, MOVIE_IO_ERROR, "is a folder"},
      {"empty", {}, 1, MOVIE_INVALID_FILE, "not a JEX movie (the file is empty)"},
      {"text", big_text, 1, MOVIE_INVALID_FILE, "not a JEX movie"},
      {"header cut", Bytes(movie.begin(), movie.begin() + 20), 1, MOVIE_INVALID_FILE,
       "not a JEX movie"},
      {"program without movie", executable, 1, MOVIE_INVALID_FILE, "no movie appended"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The case name doubles as the file name, which keeps the cases apart in the folder; for
    // "missing" nothing is written at that path.
    const std::string path = dir_.Path(c.what);
    if (c.write == 1) {
      ASSERT_TRUE(player_test::WriteBytes(path, c.bytes));
    } else if (c.write == 2) {
      ASSERT_TRUE(std::filesystem::create_directory(path));
    }
    std::string error;
    EXPECT_EQ(session_.Open(path, options_, error), c.result);
    EXPECT_NE(error.find(c.text), std::string::npos) << error;
  }
}

TEST_F(SessionTest, ACutMovieSaysWhereItEnds) {
  const Bytes movie = SeekMovie();
  // Two thirds of the file keep the set-up chunks and the first pictures whole, so Open succeeds
  // and the early end shows up in Next.
  const size_t cut = movie.size() * 2 / 3;
  ASSERT_TRUE(player_test::WriteBytes(path_, Bytes(movie.begin(), movie.begin() + cut)));
  Open();
  int32_t result;
  while ((result = session_.Next()) == MOVIE_OK) {
  }
  EXPECT_EQ(result, MOVIE_IO_ERROR);
  const std::string text = session_.ErrorText(result);
  EXPECT_EQ(text.find("the file ends early (at byte "), 0u) << text;
  const size_t at = std::stoul(text.substr(text.find("byte ") + 5));
  EXPECT_LE(at, cut);
  // Written as a sum because cut - 70000 would wrap around for a cut below 70000, size_t having no
  // negative values.
  EXPECT_GT(at + 70000, cut) << "the last chunk header read";
}

// Mode flags apply to each 8-bit movie of a playlist; a high-colour movie
// plays as it is. A movie of half-height pictures is shown doubled.
TEST_F(SessionTest, ModeFlagsAndHalfHeightPicturesFileByFile) {
  writer::MovieWriter high;
  high.BeginChunk(writer::kVideoSetup);
  high.InitVideoBuffers(2, 2, 1, 1, 1);
  high.EndOfChunk();
  high.BeginChunk(writer::kFrame);
  high.CreateTimer(100000, 1);
  // The map has four bits per block, so one byte covers the two blocks here, and twelve bytes
  // cover the 8 x 3 blocks of the half-height movie below.
  high.DecodingMap({0xBB});
  Bytes raw;
  writer::PutU16(raw, 2 + 128);
  for (int i = 0; i < 128; ++i) writer::PutU16(raw, static_cast<uint16_t>(i));
  high.VideoData(17, 3, 0, 0, 2, 1, 0, raw);
  high.SyncFrame();
  high.ShowFrame(1, 0, 0);
  high.EndOfChunk();
  const std::string high_path = dir_.Path("high.jex");
  ASSERT_TRUE(player_test::WriteBytes(high_path, high.FinishStream()));

  options_.mode_flags = 1;
  std::string error;
  ASSERT_EQ(session_.Open(high_path, options_, error), MOVIE_OK) << error;
  EXPECT_EQ(session_.mode_flags(), 0u);
  ASSERT_EQ(session_.Next(), MOVIE_OK);
  EXPECT_EQ(session_.rows(), 8u);

  ASSERT_EQ(session_.Open(path_, options_, error), MOVIE_OK) << error;
  EXPECT_EQ(session_.mode_flags(), 1u);
  ASSERT_EQ(session_.Next(), MOVIE_OK);
  // The flag halves the decoded picture from 48 to 24 rows while the display height stays 48.
  // half_height() stays false, since here the flag accounts for the halving and not the guess.
  EXPECT_EQ(session_.frame().height, kHeight / 2);
  EXPECT_EQ(session_.display_rows(), kHeight);
  EXPECT_FALSE(session_.half_height());

  // 64 x 24 pixels: half of 64 x 48.
  writer::MovieWriter half;
  half.BeginChunk(writer::kVideoSetup);
  half.InitVideoBuffers(2, 8, 3);
  half.SetPalette(1, {63, 0, 0});
  half.EndOfChunk();
  half.BeginChunk(writer::kFrame);
  half.CreateTimer(100000, 1);
  half.DecodingMap(Bytes(12, 0xEE));
  half.VideoData(17, 3, 0, 0, 8, 3, 0, Bytes(24, 1));
  half.SyncFrame();
  half.ShowFrame(1, 0, 0);
  half.EndOfChunk();
  const std::string half_path = dir_.Path("half.jex");
  ASSERT_TRUE(player_test::WriteBytes(half_path, half.FinishStream()));
  // Back to 0, so that the doubling checked below comes from the guess alone: 64 x 24 doubled is
  // 64 x 48, which is 4:3.
  options_.mode_flags = 0;
  ASSERT_EQ(session_.Open(half_path, options_, error), MOVIE_OK) << error;
  ASSERT_EQ(session_.Next(), MOVIE_OK);
  EXPECT_TRUE(session_.half_height());
  EXPECT_EQ(session_.rows(), 24u);
  EXPECT_EQ(session_.display_rows(), 48u);
}

TEST(HalfHeight, TheGuessFromTheVideoSetUp) {
  struct Case {
    uint32_t w_blocks, h_blocks, interleave;
    bool high_colour;
    uint32_t mode_w, mode_h;
    bool half;
  };
  // Blocks are square, so the doubled shape is w_blocks / (2 * h_blocks). 32 / 24 = 1.33, 40 / 26
  // = 1.54 and 40 / 24 = 1.67 pass for half height; 32 / 40 = 0.8 and 64 / 32 = 2 do not. A screen
  // mode as wide as the picture and twice as high settles it even at 2:1. The rows with a height
  // of zero would divide by zero if the ratio were taken unchecked.
  const Case cases[] = {
      {32, 12, 1, false, 0, 0, true},       // 256 x 96: 4:3 once doubled
      {80, 30, 1, false, 640, 480, true},   // 640 x 240, the mode says 640 x 480
      {40, 12, 1, false, 0, 0, true},       // 320 x 96: 5:3
      {40, 13, 1, false, 0, 0, true},       // 320 x 104: about 1.54
      {80, 60, 1, false, 640, 480, false},  // 640 x 480 itself
      {32, 20, 1, false, 0, 0, false},      // 256 x 160
      {64, 16, 1, false, 0, 0, false},      // 512 x 128: 2:1 once doubled
      {64, 16, 1, false, 512, 256, true},   // ... unless the mode says so
      {32, 12, 1, true, 0, 0, false},       // high colour has no half-height form
      {32, 12, 2, false, 0, 0, false},      // interleaved buffers
      {0, 0, 1, false, 0, 0, false},        // nothing
      {32, 0, 1, false, 0, 0, false},
  };
  for (const Case &c : cases) {
    VideoSetup s;
    s.found = true;
    s.width_blocks = c.w_blocks;
    s.height_blocks = c.h_blocks;
    s.interleave = c.interleave;
    s.high_colour = c.high_colour;
    s.mode_width = c.mode_w;
    s.mode_height = c.mode_h;
    EXPECT_EQ(LooksHalfHeight(s), c.half) << c.w_blocks << " x " << c.h_blocks;
  }
  EXPECT_FALSE(LooksHalfHeight(VideoSetup{}));
}

TEST(Playlist, AFolderPlaysItsMoviesInNameOrder) {
  TempDir dir;
  const std::string folder = dir.Path("movies");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const Bytes movie = SeekMovie();
  for (const char *name : {"b.jex", "a.jex", "c movie", "B.jex"}) {
    ASSERT_TRUE(player_test::WriteBytes(folder + "/" + name, movie));
  }
  ASSERT_TRUE(player_test::WriteBytes(folder + "/notes.txt", Bytes(100, 'x')));
  ASSERT_TRUE(std::filesystem::create_directory(folder + "/sub.jex"));
  // The order goes by character code, with capitals before small letters, hence B.jex first. "c
  // movie" is listed without an extension, while the text file and the folder named sub.jex are
  // left out.
  EXPECT_EQ(MoviesInFolder(folder),
            (std::vector<std::string>{folder + "/B.jex", folder + "/a.jex", folder + "/b.jex",
                                      folder + "/c movie"}));
  EXPECT_TRUE(MoviesInFolder(dir.Path("none")).empty());
}

TEST(Snapshot, NamedAfterTheMovieAndTheFrame) {
  EXPECT_EQ(SnapshotPath("/a/b/movie.jex", 42), "/a/b/movie-frame-000042.png");
  EXPECT_EQ(SnapshotPath("movie", 1), "movie-frame-000001.png");
  // The dot in a.b belongs to the folder and the one in .hidden begins the name, so neither starts
  // an extension to be cut off.
  EXPECT_EQ(SnapshotPath("/a.b/.hidden", 7), "/a.b/.hidden-frame-000007.png");
  EXPECT_EQ(SnapshotPath("C:\\films\\x.JEX", 3), "C:\\films\\x-frame-000003.png");
}

TEST(Settings, RoundTripAndTheLatestFiftyFiles) {
  TempDir dir;
  // The test creates neither config nor config/jexplay, so SaveSettings has to make the folders
  // itself.
  const std::string path = dir.Path("config/jexplay/settings");
  Settings s;
  s.volume = 35;
  s.mute = true;
  // Files 10 to 59 remain as the latest fifty. File 59, remembered last, heads the list with
  // position 1000 + 59 = 1059.
  for (int i = 0; i < 60; ++i) s.Remember("/movies/" + std::to_string(i) + " é.jex", 1000u + i);
  s.Remember("/movies/5 é.jex", 0);  // forgotten
  s.Remember("/bad\nname.jex", 5);   // would break its line: not kept
  ASSERT_EQ(s.places.size(), Settings::kMaxFiles);
  EXPECT_EQ(s.places.front().file, "/movies/59 é.jex");
  ASSERT_TRUE(SaveSettings(path, s));
  Settings back;
  ASSERT_TRUE(LoadSettings(path, back));
  EXPECT_EQ(back.volume, 35);
  EXPECT_TRUE(back.mute);
  ASSERT_EQ(back.places.size(), Settings::kMaxFiles);
  EXPECT_EQ(back.PositionOf("/movies/59 é.jex"), 1059u);
  EXPECT_EQ(back.PositionOf("/movies/5 é.jex"), 0u);
  EXPECT_EQ(back.PositionOf("/movies/0 é.jex"), 0u) << "older than the latest fifty";
  for (const auto &entry : std::filesystem::directory_iterator(dir.Path("config/jexplay"))) {
    EXPECT_EQ(entry.path().filename(), "settings") << "no temporary file is left behind";
  }
}

TEST(Settings, ADamagedFileIsIgnoredWhole) {
  const std::string good = FormatSettings(Settings{});
  // The length 29 in the last entry keeps the zero byte in the string: 19 characters for the first
  // line, 8 for "volume 5", the zero and the newline. Without a length the text would end at the
  // zero and merely repeat the case that is cut short.
  const std::vector<std::string> damaged = {
      "",
      "jexplay settings 2\nvolume 5\n",
      "jexplay settings 1\nvolume 101\n",
      "jexplay settings 1\nvolume -1\n",
      "jexplay settings 1\nvolume 99999999999999999999999\n",
      "jexplay settings 1\nmute 2\n",
      "jexplay settings 1\nvolume 5",  // cut short
      "jexplay settings 1\nposition 12\n",
      "jexplay settings 1\nposition x /a.jex\n",
      "jexplay settings 1\nposition 5 \n",
      "jexplay settings 1\ncolour blue\n",
      std::string("jexplay settings 1\nvolume 5\0\n", 29),
  };
  for (const std::string &text : damaged) {
    Settings s;
    // 77 occurs in none of the texts, so a parser that stored a field before it met the damage
    // would be noticed.
    s.volume = 77;
    EXPECT_FALSE(ParseSettings(text, s)) << text;
    EXPECT_EQ(s.volume, 77) << "left as it was: " << text;
  }
  std::string many = "jexplay settings 1\n";
  // The loop includes 50 and so names 51 files, one more than are kept.
  for (int i = 0; i <= 50; ++i) many += "position 1 /" + std::to_string(i) + "\n";
  Settings s;
  EXPECT_FALSE(ParseSettings(many, s)) << "more files than are ever kept";
  EXPECT_TRUE(ParseSettings(good, s));

  TempDir dir;
  const std::string big = dir.Path("settings");
  ASSERT_TRUE(player_test::WriteBytes(big, Bytes(300 * 1024, '\n')));
  EXPECT_FALSE(LoadSettings(big, s));
  EXPECT_FALSE(LoadSettings(dir.Path("missing"), s));
}

TEST(PlayOptions, ParsesTheCommandLine) {
  PlayOptions o;
  std::string error;
  // The bare -- ends the options, so --odd.jex after it is a file name. 1:15 means 75 seconds,
  // expected below as 75000000 microseconds.
  ASSERT_TRUE(ParseOptions({"--loop", "--start", "1:15", "--track", "3", "--volume", "40", "--mute",
                            "--fullscreen", "--mode-flags", "1", "--smooth", "--integer",
                            "--keep-open", "--no-resume", "--no-video", "a.jex", "--", "--odd.jex"},
                           o, error))
      << error;
  EXPECT_TRUE(o.loop && o.mute && o.fullscreen && o.smooth && o.integer && o.keep_open &&
              o.no_video && o.volume_given);
  EXPECT_FALSE(o.resume);
  EXPECT_EQ(o.start_us, 75000000u);
  EXPECT_EQ(o.track, 3u);
  EXPECT_EQ(o.volume, 40);
  EXPECT_EQ(o.mode_flags, 1u);
  EXPECT_EQ(o.files, (std::vector<std::string>{"a.jex", "--odd.jex"}));

  PlayOptions waiting;
  // Without --keep-open a line that names no file is refused, as the empty list below shows.
  EXPECT_TRUE(ParseOptions({"--keep-open"}, waiting, error)) << "waits for dropped files";
  EXPECT_FALSE(waiting.volume_given);

  const std::vector<std::vector<std::string>> refused = {{},
                                                         {"--track", "32", "a"},
                                                         {"--volume", "101", "a"},
                                                         {"--start", "x", "a"},
                                                         {"--frob"},
                                                         {"--track"},
                                                         {"--start", "-5", "a"},
                                                         {"--track", "-1", "a"}};
  for (const auto &args : refused) {
    PlayOptions p;
    std::string e;
    EXPECT_FALSE(ParseOptions(args, p, e)) << (args.empty() ? "" : args[0]);
    EXPECT_FALSE(e.empty());
  }
}

TEST(PlayOptions, TimesAndVolumes) {
  struct Case {
    const char *text;
    bool ok;
    uint64_t us;
  };
  // 1:02:03.5 is 3600 + 120 + 3.5 seconds. 0:60 is refused because seconds after a colon must stay
  // below 60. General number parsers such as strtod take "nan" and "1e300", so those need a check
  // of their own: neither fits a count of microseconds.
  const Case cases[] = {{"5", true, 5000000},     {"12.5", true, 12500000},
                        {"1:02", true, 62000000}, {"1:02:03.5", true, 3723500000},
                        {"0:60", false, 0},       {"1:2:3:4", false, 0},
                        {"", false, 0},           {":5", false, 0},
                        {"5:", false, 0},         {"nan", false, 0},
                        {"1e300", false, 0}};
  for (const Case &c : cases) {
    uint64_t us = 0;
    EXPECT_EQ(ParseTime(c.text, us), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(us, c.us) << c.text;
    }
  }
  // The levels fit 2000 * log10(percent / 100), in hundredths of a decibel: 50 gives -602.06,
  // which becomes -602, and 10 gives -2000. Zero has no logarithm and gets the fixed floor of
  // -10000.
  EXPECT_EQ(VolumeLevel(100), 0);
  EXPECT_EQ(VolumeLevel(0), -10000);
  EXPECT_EQ(VolumeLevel(50), -602);
  EXPECT_EQ(VolumeLevel(10), -2000);
}

}  // namespace
}  // namespace jex::play

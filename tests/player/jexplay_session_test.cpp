// jexplay's session on the in-memory back end: seeking shows exactly the
// picture that playing through shows, with the sound ring in step; track
// changes, bundled player files, damaged files; the command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "block_encoder.h"
#include "engine_state.h"
#include "memory/memory_clock.h"
#include "memory/memory_sound.h"
#include "movie_writer.h"
#include "options.h"
#include "player_support.h"
#include "session.h"

namespace jex::play {
namespace {

using player_test::TempDir;
using writer::Bytes;

constexpr uint32_t kWidthBlocks = 8, kHeightBlocks = 6;
constexpr uint32_t kWidth = kWidthBlocks * 8, kHeight = kHeightBlocks * 8;
constexpr int kFrames = 40;
constexpr int kAhead = 3;  // audio frames sent before the first picture
constexpr uint16_t kAudioBytes = 100;

// Frame n: scrolling stripes and a square that moves, so that most blocks
// are copies and motion out of the two buffers.
std::vector<uint8_t> Picture(int n) {
  std::vector<uint8_t> p(kWidth * kHeight);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      p[y * kWidth + x] = static_cast<uint8_t>(1 + ((x + 2 * n) / 3 + y / 5) % 7);
    }
  }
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
  g_expected.clear();
  writer::MovieWriter w;
  w.BeginChunk(writer::kVideoSetup);
  w.InitVideoBuffers(2, kWidthBlocks, kHeightBlocks);
  w.SetPalette(1, Bytes(3 * 30, 20));
  w.EndOfChunk();
  w.BeginChunk(writer::kSoundSetup);
  w.InitAudioBuffers(1, 0, 11025, 1000);
  w.EndOfChunk();
  const auto audio = [&w](int k) {
    for (int track = 0; track < 2; ++track) {
      w.AudioFrame(static_cast<uint16_t>(k), static_cast<uint16_t>(1 << track), kAudioBytes,
                   Bytes(kAudioBytes, SoundByte(track, k)));
    }
  };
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
    if (n > 0) current ^= 1;
    const bool partial = n % 7 == 3;
    encoder::EncodeRequest request;
    request.width = kWidth;
    request.height = kHeight;
    request.target = picture.data();
    request.current = buffers[current].empty() ? nullptr : buffers[current].data();
    request.other = buffers[current ^ 1].empty() ? nullptr : buffers[current ^ 1].data();
    request.x = partial ? 2 : 0;
    request.y = partial ? 1 : 0;
    request.w = partial ? 4 : kWidthBlocks;
    request.h = partial ? 3 : kHeightBlocks;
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
    options_.clock = clock_.table();
    options_.sound = sound_.table();
  }
  void Open(uint32_t track = 0) {
    options_.track = track;
    std::string error;
    ASSERT_EQ(session_.Open(path_, options_, error), MOVIE_OK) << error;
    ASSERT_EQ(session_.Start(), MOVIE_OK);
  }
  // The sound the host device holds for the picture last shown.
  uint8_t SoundOfPicture() {
    const AudioState &a = session_.movie()->audio;
    MovieSoundBuffer *b = sound_.buffer();
    if (b == nullptr || !a.picture_sound_known) return 0;
    return b->ring[a.picture_sound % b->ring.size()];
  }

  TempDir dir_;
  std::string path_;
  memory::VirtualClock clock_;
  memory::MemorySound sound_{clock_};
  SessionOptions options_;
  Session session_;
};

TEST_F(SessionTest, SeekingShowsWhatPlayingThroughShows) {
  Open();
  EXPECT_EQ(session_.summary().frames, static_cast<uint32_t>(kFrames));
  EXPECT_EQ(session_.summary().period_us, 100000u);
  EXPECT_EQ(session_.tracks(), 3u);
  std::vector<std::vector<uint8_t>> played;
  while (session_.Step() == MOVIE_OK) {
    played.push_back(session_.picture().bytes);
    ASSERT_EQ(played.back(), g_expected[played.size() - 1]) << "frame " << played.size();
  }
  ASSERT_EQ(played.size(), static_cast<size_t>(kFrames));

  // Forward from where it stands, backward (from the start), to the same
  // frame, to the first, past the end.
  struct Case {
    uint32_t target, shown;
    int32_t result;
  };
  // Frames 4, 11, ... update a rectangle only.
  const Case cases[] = {{5, 5, MOVIE_OK},   {12, 12, MOVIE_OK},  {30, 30, MOVIE_OK},
                        {7, 7, MOVIE_OK},   {7, 7, MOVIE_OK},    {1, 1, MOVIE_OK},
                        {40, 40, MOVIE_OK}, {99, 40, MOVIE_END}, {4, 4, MOVIE_OK},
                        {11, 11, MOVIE_OK}, {3, 3, MOVIE_OK}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(session_.Seek(c.target), c.result);
    EXPECT_EQ(session_.frame(), c.shown);
    EXPECT_EQ(session_.picture().bytes, played[c.shown - 1]);
  }
  // Playback goes on from the frame sought, with its own sound.
  ASSERT_EQ(session_.Seek(20), MOVIE_OK);
  ASSERT_NE(sound_.buffer(), nullptr) << "the ring is on the host's device";
  EXPECT_FALSE(sound_.playing(sound_.buffer())) << "stopped until the next step";
  for (int n = 21; n <= 24; ++n) {
    ASSERT_EQ(session_.Step(), MOVIE_OK);
    EXPECT_EQ(session_.picture().bytes, played[n - 1]);
    EXPECT_TRUE(sound_.playing(sound_.buffer()));
    EXPECT_EQ(SoundOfPicture(), SoundByte(0, n - 1)) << "frame " << n;
  }
}

// A host too slow for the movie makes the engine skip frames; every
// picture it does show is still the movie's, partial updates included.
TEST_F(SessionTest, ALateHostStillShowsTheMoviesPicture) {
  Open();
  int presented = 0;
  int32_t result;
  while ((result = session_.Step()) == MOVIE_OK) {
    if (session_.TakeDirty()) {
      ++presented;
      ASSERT_EQ(session_.picture().bytes, g_expected[session_.frame() - 1])
          << "frame " << session_.frame();
    }
    clock_.advance(160000);  // drawing takes 1.6 periods
  }
  EXPECT_EQ(result, MOVIE_END);
  uint32_t played = 0, dropped = 0;
  session_.Stats(&played, &dropped);
  EXPECT_EQ(played, static_cast<uint32_t>(kFrames));
  EXPECT_GT(dropped, 5u);
  EXPECT_EQ(presented, kFrames - static_cast<int>(dropped));
}

TEST_F(SessionTest, ATrackChangeKeepsThePictureAndTakesTheOtherSound) {
  Open(0);
  for (int n = 1; n <= 10; ++n) ASSERT_EQ(session_.Step(), MOVIE_OK);
  EXPECT_EQ(SoundOfPicture(), SoundByte(0, 9));
  const std::vector<uint8_t> picture = session_.picture().bytes;
  ASSERT_EQ(session_.SetTrack(1), MOVIE_OK);
  EXPECT_EQ(session_.frame(), 10u);
  EXPECT_EQ(session_.picture().bytes, picture);
  ASSERT_EQ(session_.Step(), MOVIE_OK);
  EXPECT_EQ(SoundOfPicture(), SoundByte(1, 10));
}

TEST_F(SessionTest, FindsTheMovieAppendedToAPlayer) {
  // A player executable holds the signature twice (its locator's and its
  // engine's) before the appended movie.
  Bytes player(3000, 0x90);
  const std::string signature = player_test::SignatureText();
  std::copy(signature.begin(), signature.end(), player.begin() + 100);
  std::copy(signature.begin(), signature.end(), player.begin() + 2000);
  const Bytes movie = SeekMovie();
  player.insert(player.end(), movie.begin(), movie.end());
  path_ = dir_.Path("MoviePlayerCopy");
  ASSERT_TRUE(player_test::WriteBytes(path_, player));
  Open();
  EXPECT_EQ(session_.summary().frames, static_cast<uint32_t>(kFrames));
  ASSERT_EQ(session_.Step(), MOVIE_OK);
  EXPECT_EQ(session_.picture().bytes, Picture(0));
}

TEST_F(SessionTest, FilesThatCannotBePlayedAreRefusedWithTheEngineText) {
  struct Case {
    const char *what;
    Bytes bytes;
    bool write;
    int32_t result;
    const char *text;
  };
  const Case cases[] = {
      {"missing", {}, false, MOVIE_IO_ERROR, "cannot open"},
      {"empty", {}, true, MOVIE_INVALID_FILE, "Invalid movie file"},
      {"text", Bytes(5000, 'x'), true, MOVIE_INVALID_FILE, "Invalid movie file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_.Path(c.what);
    if (c.write) {
      ASSERT_TRUE(player_test::WriteBytes(path, c.bytes));
    }
    std::string error;
    EXPECT_EQ(session_.Open(path, options_, error), c.result);
    EXPECT_NE(error.find(c.text), std::string::npos) << error;
  }
}

TEST(PlayOptions, ParsesTheCommandLine) {
  PlayOptions o;
  std::string error;
  ASSERT_TRUE(
      ParseOptions({"--loop", "--start", "1:15", "--track", "3", "--volume", "40", "--mute",
                    "--fullscreen", "--mode-flags", "1", "--smooth", "a.jex", "--", "--odd.jex"},
                   o, error))
      << error;
  EXPECT_TRUE(o.loop && o.mute && o.fullscreen && o.smooth);
  EXPECT_EQ(o.start_us, 75000000u);
  EXPECT_EQ(o.track, 3u);
  EXPECT_EQ(o.volume, 40);
  EXPECT_EQ(o.mode_flags, 1u);
  EXPECT_EQ(o.files, (std::vector<std::string>{"a.jex", "--odd.jex"}));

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
  EXPECT_EQ(VolumeLevel(100), 0);
  EXPECT_EQ(VolumeLevel(0), -10000);
  EXPECT_EQ(VolumeLevel(50), -602);
  EXPECT_EQ(VolumeLevel(10), -2000);
}

}  // namespace
}  // namespace jex::play

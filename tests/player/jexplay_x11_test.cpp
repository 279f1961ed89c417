// jexplay on a real X server (Xvfb, 1280 x 1024, no window manager): what
// reaches its window for pause, frame steps, seeking, full screen, a
// high-colour movie, a bundled player and a damaged file, and the sound a
// track change brings, captured with SDL's disk audio driver. Pictures are
// compared with jexdump's. Skipped when Xvfb, xdotool or xwd are missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "player_support.h"

extern char **environ;

namespace jex::player_test {
namespace {

constexpr int kTimeoutMs = 60000;
using Clock = std::chrono::steady_clock;

// The recipe's frames, 10 per second, 256 x 160 pixels.
MovieRecipe TenPerSecond(int frames) {
  MovieRecipe recipe;
  recipe.frames = frames;
  recipe.tick_us = 100000;
  return recipe;
}

class JexplayX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = FindProgram("Xvfb");
    xdotool_ = FindProgram("xdotool");
    xwd_ = FindProgram("xwd");
    if (xvfb_.empty() || xdotool_.empty() || xwd_.empty()) {
      if (std::getenv("JEX_REQUIRE_X_TESTS") != nullptr) {
        FAIL() << "needs Xvfb, xdotool and xwd (packages xvfb, xdotool, x11-apps)";
      }
      GTEST_SKIP() << "needs Xvfb, xdotool and xwd (packages xvfb, xdotool, x11-apps)";
    }
    ASSERT_TRUE(StartServer());
    std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
    env_ = {{"DISPLAY", display_},
            {"SDL_VIDEODRIVER", ""},
            {"WAYLAND_DISPLAY", ""},
            {"SDL_AUDIODRIVER", "dummy"},
            {"XDG_CONFIG_HOME", dir_.Path("config")},
            {"ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "detect_leaks=0"}};
  }

  void TearDown() override {
    if (player_ > 0) WaitExit(player_, 0);
    StopXServer(server_);
  }

  // A private X server on a free display.
  bool StartServer() {
    server_ = StartXServer(xvfb_, display_);
    return server_ > 0;
  }

  int X(const std::vector<std::string> &argv) { return RunProgram(argv, env_, 10000); }
  // Runs an X tool and returns what it printed.
  std::string XOut(const std::vector<std::string> &argv) {
    const std::string out = dir_.Path("x.out");
    if (WaitExit(Spawn(argv, env_, out, ""), 10000) != 0) return {};
    const Bytes bytes = ReadBytes(out);
    return std::string(bytes.begin(), bytes.end());
  }

  // Writes the movie and jexdump's frames of it; the movie's path.
  std::string WriteMovie(const std::string &name, const Bytes &movie) {
    const std::string path = dir_.Path(name);
    EXPECT_TRUE(WriteBytes(path, movie));
    return path;
  }
  // jexdump's frames of a movie, from frame 1 on.
  std::vector<Image> Dump(const std::string &movie, const std::vector<std::string> &options = {}) {
    const std::string out = dir_.Path("dump");
    RunProgram({"/bin/rm", "-rf", out}, {}, 10000);
    std::vector<std::string> argv = {JEX_TEST_JEXDUMP};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {movie, out});
    EXPECT_EQ(RunProgram(argv, {}, kTimeoutMs), 0);
    std::vector<Image> frames;
    for (int f = 1;; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, "/frame_%05d.png", f);
      Image image;
      if (!ReadPng(out + name, image)) break;
      frames.push_back(std::move(image));
    }
    return frames;
  }

  void Start(const std::vector<std::string> &args, const Env &more = {}) {
    std::vector<std::string> argv = {JEX_TEST_JEXPLAY};
    argv.insert(argv.end(), args.begin(), args.end());
    Env env = env_;
    for (const auto &[k, v] : more) env[k] = v;
    player_ = Spawn(argv, env, "", dir_.Path("jexplay.err"));
    ASSERT_GT(player_, 0);
  }
  std::string Errors() {
    const Bytes err = ReadBytes(dir_.Path("jexplay.err"));
    return std::string(err.begin(), err.end());
  }

  // Waits until the condition holds, looking again and again.
  bool WaitUntil(const std::function<bool()> &condition, const char *what) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (Clock::now() < deadline) {
      int status = 0;
      if (player_ > 0 && waitpid(player_, &status, WNOHANG) == player_) {
        player_ = -1;
        ADD_FAILURE() << "jexplay ended while waiting for " << what << ": " << Errors();
        return false;
      }
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "timed out waiting for " << what << "; jexplay stderr: " << Errors();
    return false;
  }

  bool WaitForWindow() {
    return WaitUntil(
        [this] {
          const std::string out =
              XOut({xdotool_, "search", "--onlyvisible", "--classname", "jexplay"});
          window_ = out.substr(0, out.find('\n'));
          return !window_.empty();
        },
        "the window");
  }

  bool Shot(Image &image, bool root = false) {
    const std::string path = dir_.Path("shot.xwd");
    return X({xwd_, root ? "-root" : "-id", root ? "-silent" : window_, "-silent", "-out", path}) ==
               0 &&
           ReadXwd(path, image);
  }

  void Key(const std::string &key) {
    X({xdotool_, "windowfocus", "--sync", window_});
    EXPECT_EQ(X({xdotool_, "key", key}), 0) << key;
  }

  // Which of the frames the shot shows, scaled to fit with its aspect
  // kept and centred (sampled at the centre of every scaled pixel); -1
  // when none.
  static int ShownFrame(const Image &shot, const std::vector<Image> &frames, int hint = -1) {
    std::vector<int> order;
    if (hint >= 0) order.push_back(hint);
    for (int f = 0; f < static_cast<int>(frames.size()); ++f) order.push_back(f);
    for (const int f : order) {
      if (f >= 0 && f < static_cast<int>(frames.size()) && Shows(shot, frames[f])) return f;
    }
    return -1;
  }
  static bool Shows(const Image &shot, const Image &frame) {
    if (frame.width == 0 || shot.width == 0) return false;
    const double scale = std::min(static_cast<double>(shot.width) / frame.width,
                                  static_cast<double>(shot.height) / frame.height);
    const int w = static_cast<int>(frame.width * scale), h = static_cast<int>(frame.height * scale);
    const int left = (static_cast<int>(shot.width) - w) / 2;
    const int top = (static_cast<int>(shot.height) - h) / 2;
    for (uint32_t v = 0; v < frame.height; ++v) {
      for (uint32_t u = 0; u < frame.width; ++u) {
        const uint32_t x = static_cast<uint32_t>(left + (u + 0.5) * w / frame.width);
        const uint32_t y = static_cast<uint32_t>(top + (v + 0.5) * h / frame.height);
        const uint8_t *got = shot.At(x, y), *want = frame.At(u, v);
        for (int c = 0; c < 3; ++c) {
          if (std::abs(int{got[c]} - int{want[c]}) > 3) return false;
        }
      }
    }
    return true;
  }

  // Pauses and returns the frame that stays: the picture is taken as
  // paused once every shot over half a second (five frame periods) agrees.
  int PauseAndSettle(const std::vector<Image> &frames, Image &still) {
    if (!WaitUntil(
            [&] {
              Image shot;
              return Shot(shot) && ShownFrame(shot, frames) >= 0;
            },
            "a frame of the movie")) {
      return -1;
    }
    Key("space");
    Image previous;
    Clock::time_point since = Clock::now();
    int shown = -1;
    WaitUntil(
        [&] {
          Image shot;
          if (!Shot(shot)) return false;
          if (shot.rgb != previous.rgb) {
            previous = std::move(shot);
            since = Clock::now();
            return false;
          }
          if (Clock::now() - since < std::chrono::milliseconds(500)) return false;
          shown = ShownFrame(previous, frames);
          return shown >= 0;
        },
        "a paused picture");
    still = previous;
    return shown;
  }

  int Quit() {
    Key("q");
    const int code = WaitExit(player_, kTimeoutMs);
    player_ = -1;
    return code;
  }

  TempDir dir_;
  std::string xvfb_, xdotool_, xwd_, display_, window_;
  pid_t server_ = -1, player_ = -1;
  Env env_;
};

TEST_F(JexplayX11Test, APausedPictureHoldsStillAndFrameStepsShowTheDumpFrames) {
  const std::string movie = WriteMovie("movie.jex", MakeMovie(TenPerSecond(100)));
  const std::vector<Image> frames = Dump(movie);
  ASSERT_EQ(frames.size(), 100u);
  Start({movie});
  ASSERT_TRUE(WaitForWindow());
  Image still;
  const int paused = PauseAndSettle(frames, still);
  ASSERT_GE(paused, 0);
  ASSERT_LT(paused, 98) << "paused too late to step";

  std::this_thread::sleep_for(std::chrono::seconds(1));  // the time it must hold
  Image later;
  ASSERT_TRUE(Shot(later));
  EXPECT_TRUE(later.rgb == still.rgb) << "the paused picture changed within a second";

  Key("period");
  EXPECT_TRUE(WaitUntil(
      [&] {
        Image shot;
        return Shot(shot) && ShownFrame(shot, frames, paused + 1) == paused + 1;
      },
      "the next frame"));
  Key("comma");
  EXPECT_TRUE(WaitUntil(
      [&] {
        Image shot;
        return Shot(shot) && ShownFrame(shot, frames, paused) == paused;
      },
      "the frame before"));
  EXPECT_EQ(Quit(), 0);
}

TEST_F(JexplayX11Test, SeekingFiveSecondsShowsTheDumpFrameAtFiveSeconds) {
  const std::string movie = WriteMovie("movie.jex", MakeMovie(TenPerSecond(120)));
  const std::vector<Image> frames = Dump(movie);
  ASSERT_EQ(frames.size(), 120u);
  Start({movie});
  ASSERT_TRUE(WaitForWindow());
  Image still;
  ASSERT_GE(PauseAndSettle(frames, still), 0);
  Key("Home");
  ASSERT_TRUE(WaitUntil(
      [&] {
        Image shot;
        return Shot(shot) && ShownFrame(shot, frames, 0) == 0;
      },
      "the first frame"));
  // Frame 51 starts 5 s after frame 1.
  Key("Right");
  EXPECT_TRUE(WaitUntil(
      [&] {
        Image shot;
        return Shot(shot) && ShownFrame(shot, frames, 50) == 50;
      },
      "the frame at 5 s"));
  EXPECT_EQ(Quit(), 0);
}

TEST_F(JexplayX11Test, FullScreenCoversTheScreen) {
  const std::string movie = WriteMovie("movie.jex", MakeMovie(TenPerSecond(100)));
  const std::vector<Image> frames = Dump(movie);
  Start({movie});
  ASSERT_TRUE(WaitForWindow());
  Image still;
  const int paused = PauseAndSettle(frames, still);
  ASSERT_GE(paused, 0);
  Key("f");
  EXPECT_TRUE(WaitUntil(
      [&] {
        Image screen;
        return XOut({xdotool_, "getwindowgeometry", window_}).find("1280x1024") !=
                   std::string::npos &&
               Shot(screen, true) && screen.width == 1280 && screen.height == 1024 &&
               Shows(screen, frames[paused]);
      },
      "the picture over the whole screen"));
  EXPECT_EQ(Quit(), 0);
}

// 16 x 8 blocks of 16-bit raw colour, three frames of 2 s each.
Bytes HighColourMovie() {
  writer::MovieWriter w;
  w.BeginChunk(writer::kVideoSetup);
  w.InitVideoBuffers(2, 16, 8, 1, 1);
  w.EndOfChunk();
  for (int f = 0; f < 3; ++f) {
    w.BeginChunk(writer::kFrame);
    if (f == 0) w.CreateTimer(2000000, 1);
    w.DecodingMap(Bytes(8 * 8, 0xBB));
    Bytes data;
    writer::PutU16(data, static_cast<uint16_t>(2 + 128 * 128));
    for (int block = 0; block < 128; ++block) {
      for (int p = 0; p < 64; ++p) {
        writer::PutU16(data, static_cast<uint16_t>((block * 613 + p * 97 + f * 4099) & 0x7FFF));
      }
    }
    w.VideoData(17, 3, 0, 0, 16, 8, 0, data);
    w.SyncFrame();
    w.ShowFrame(1, 0, 0);
    w.EndOfChunk();
  }
  return w.FinishStream();
}

TEST_F(JexplayX11Test, AHighColourMovieShowsTheDumpPicture) {
  const std::string movie = WriteMovie("high.jex", HighColourMovie());
  const std::vector<Image> frames = Dump(movie);
  ASSERT_EQ(frames.size(), 3u);
  Start({movie});
  ASSERT_TRUE(WaitForWindow());
  EXPECT_TRUE(WaitUntil(
      [&] {
        Image shot;
        return Shot(shot) && ShownFrame(shot, frames) >= 0;
      },
      "a frame of the high-colour movie"));
  EXPECT_EQ(Quit(), 0);
}

TEST_F(JexplayX11Test, ABundledPlayerFilePlays) {
  const Bytes bytes = MakeMovie(TenPerSecond(100));
  const std::string bundled = BundleWith(JEX_TEST_JEXBUNDLE, JEX_TEST_PLAYER, dir_, bytes);
  ASSERT_NE(bundled, "");
  const std::vector<Image> frames = Dump(dir_.Path("movie.jex"));
  Start({bundled});
  ASSERT_TRUE(WaitForWindow());
  EXPECT_TRUE(WaitUntil(
      [&] {
        Image shot;
        return Shot(shot) && ShownFrame(shot, frames) >= 0;
      },
      "a frame of the bundled movie"));
  EXPECT_EQ(Quit(), 0);
}

TEST_F(JexplayX11Test, ADamagedFileIsReportedAndTheNextPlays) {
  const std::string damaged = WriteMovie("damaged.jex", Bytes(4000, 'x'));
  const std::string movie = WriteMovie("movie.jex", MakeMovie(TenPerSecond(100)));
  const std::vector<Image> frames = Dump(movie);
  Start({damaged, movie});
  ASSERT_TRUE(WaitForWindow());
  EXPECT_TRUE(WaitUntil(
      [&] {
        Image shot;
        return Shot(shot) && ShownFrame(shot, frames) >= 0;
      },
      "the next movie"));
  EXPECT_EQ(Quit(), 1);
  EXPECT_NE(Errors().find("damaged.jex: not a JEX movie"), std::string::npos) << Errors();
}

// Two tracks of 16-bit mono sound, each sample telling its track and place.
int16_t TrackSample(int track, uint32_t i) {
  return static_cast<int16_t>(track == 0 ? 1000 + i % 997 : -1000 - static_cast<int>(i % 991));
}

Bytes TwoTrackMovie() {
  constexpr uint32_t kPerFrame = 2205;  // 22050 samples a second, 10 frames
  constexpr int kFrames = 300, kAhead = 5;
  MovieRecipe recipe = TenPerSecond(kFrames);
  writer::MovieWriter w;
  w.BeginChunk(writer::kSoundSetup);
  w.InitAudioBuffers(1, 2, 22050, kPerFrame * 2 * 8);
  w.EndOfChunk();
  const auto audio = [&w](int k) {
    for (int track = 0; track < 2; ++track) {
      Bytes data;
      for (uint32_t i = 0; i < kPerFrame; ++i) {
        writer::PutU16(data, static_cast<uint16_t>(TrackSample(track, k * kPerFrame + i)));
      }
      w.AudioFrame(static_cast<uint16_t>(k), static_cast<uint16_t>(1 << track), kPerFrame * 2,
                   data);
    }
  };
  for (int k = 0; k < kAhead; ++k) {
    w.BeginChunk(writer::kSoundOnly);
    audio(k);
    w.EndOfChunk();
  }
  w.BeginChunk(writer::kVideoSetup);
  w.InitVideoBuffers(2, 2, 1);
  w.SetPalette(1, {63, 0, 0});
  w.EndOfChunk();
  for (int f = 0; f < kFrames; ++f) {
    w.BeginChunk(writer::kFrame);
    if (f == 0) w.CreateTimer(recipe.tick_us, 1);
    audio(f + kAhead);
    w.DecodingMap({0xEE});
    w.VideoData(17, 3, 0, 0, 2, 1, 0, {1, 1});
    w.SyncFrame();
    w.ShowFrame(1, 0, 0);
    w.EndOfChunk();
  }
  return w.FinishStream();
}

// The samples of a 16-bit mono WAVE file as jexdump writes it.
std::vector<int16_t> WaveSamples(const Bytes &wav) {
  std::vector<int16_t> samples;
  for (size_t i = 44; i + 1 < wav.size(); i += 2) {
    samples.push_back(static_cast<int16_t>(wav[i] | wav[i + 1] << 8));
  }
  return samples;
}

// Whether the captured stereo sound holds 400 samples in a row of the
// track (on its left side; both sides carry the mono track).
bool CaptureHolds(const Bytes &capture, const std::vector<int16_t> &track) {
  constexpr size_t kRun = 400;
  const auto left = [&capture](size_t i) {
    return static_cast<int16_t>(capture[4 * i] | capture[4 * i + 1] << 8);
  };
  const size_t pairs = capture.size() / 4;
  for (size_t p = 0; p + kRun < pairs; p += kRun / 4) {
    for (size_t start = 0; start + kRun < track.size(); ++start) {
      if (track[start] != left(p)) continue;
      size_t k = 1;
      while (k < kRun && left(p + k) == track[start + k]) ++k;
      if (k == kRun) return true;
    }
  }
  return false;
}

TEST_F(JexplayX11Test, TheTrackKeyPlaysTheOtherTracksSound) {
  const std::string movie = WriteMovie("tracks.jex", TwoTrackMovie());
  std::vector<int16_t> tracks[2];
  for (int t = 0; t < 2; ++t) {
    Dump(movie, {"--track", std::to_string(t)});
    tracks[t] = WaveSamples(ReadBytes(dir_.Path("dump/audio.wav")));
    ASSERT_GT(tracks[t].size(), 22050u) << "track " << t;
  }
  const std::string capture = dir_.Path("sound.raw");
  Start({movie}, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", capture}});
  ASSERT_TRUE(WaitForWindow());
  ASSERT_TRUE(
      WaitUntil([&] { return CaptureHolds(ReadBytes(capture), tracks[0]); }, "track 0's sound"));
  Key("t");
  EXPECT_TRUE(
      WaitUntil([&] { return CaptureHolds(ReadBytes(capture), tracks[1]); }, "track 1's sound"));
  EXPECT_EQ(Quit(), 0);
}

}  // namespace
}  // namespace jex::player_test

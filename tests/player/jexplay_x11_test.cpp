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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "player_support.h"

#ifdef JEX_TEST_HAVE_XFIXES
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#endif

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

// A helper program the test started, ended when the test ends.
struct EndsWithTheTest {
  pid_t pid;
  ~EndsWithTheTest() {
    kill(pid, SIGTERM);
    WaitExit(pid, 10000);
  }
};

class JexplayX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = FindProgram("Xvfb");
    xdotool_ = FindProgram("xdotool");
    xwd_ = FindProgram("xwd");
    if (xvfb_.empty() || xdotool_.empty() || xwd_.empty() || FindProgram("xprop").empty()) {
      if (std::getenv("JEX_REQUIRE_X_TESTS") != nullptr) {
        FAIL() << "needs Xvfb, xdotool, xwd and xprop (packages xvfb, xdotool, x11-apps, "
                  "x11-utils)";
      }
      GTEST_SKIP() << "needs Xvfb, xdotool, xwd and xprop (packages xvfb, xdotool, x11-apps, "
                      "x11-utils)";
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

  // Waits until the window shows frame `frame` of frames, or any of them
  // for -1.
  bool WaitForFrame(const std::vector<Image> &frames, int frame, const char *what) {
    return WaitUntil(
        [&] {
          Image shot;
          if (!Shot(shot)) return false;
          const int shown = ShownFrame(shot, frames, frame);
          return frame < 0 ? shown >= 0 : shown == frame;
        },
        what);
  }

  bool WaitForWindow() {
    return WaitUntil(
        [this] {
          // The player's titled window (its title is UTF-8, which xdotool
          // cannot match by name), not a helper window of the same class.
          const std::string out =
              XOut({xdotool_, "search", "--onlyvisible", "--classname", "jexplay"});
          for (size_t at = 0; at < out.size();) {
            const size_t end = out.find('\n', at);
            window_ = out.substr(at, end - at);
            const std::string title = Title();
            if (title.size() >= 7 && title.compare(title.size() - 7, 7, "jexplay") == 0) {
              return true;
            }
            if (end == std::string::npos) break;
            at = end + 1;
          }
          window_.clear();
          return false;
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
  static bool Shows(const Image &shot, const Image &frame) { return ShowsScaled(shot, frame); }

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

  // The window's title as the window manager reads it (UTF-8).
  std::string Title() {
    const std::string out = XOut({FindProgram("xprop"), "-id", window_, "-notype", "_NET_WM_NAME"});
    const size_t open = out.find('"'), close = out.rfind('"');
    return open == std::string::npos || close <= open ? "" : out.substr(open + 1, close - open - 1);
  }
  bool WaitForTitle(const std::string &title) {
    return WaitUntil([&] { return Title() == title; }, title.c_str());
  }
  // "WxH+X+Y" of the window.
  std::string Geometry() {
    const std::string out = XOut({xdotool_, "getwindowgeometry", "--shell", window_});
    std::map<std::string, std::string> v;
    for (size_t at = 0; at < out.size();) {
      const size_t end = out.find('\n', at), eq = out.find('=', at);
      if (end == std::string::npos || eq > end) break;
      v[out.substr(at, eq - at)] = out.substr(eq + 1, end - eq - 1);
      at = end + 1;
    }
    return v["WIDTH"] + "x" + v["HEIGHT"] + "+" + v["X"] + "+" + v["Y"];
  }
  // The test hook: files "dropped" through the control FIFO.
  std::string MakeControl() {
    const std::string fifo = dir_.Path("control");
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    return fifo;
  }
  void Drop(const std::string &fifo, const std::vector<std::string> &paths) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << "jexplay reads the control FIFO";
    std::string text;
    for (const auto &p : paths) text += "drop " + p + "\n";
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  }
  // Whether the pointer shows nothing (every pixel of its image clear).
  bool CursorBlank() {
#ifdef JEX_TEST_HAVE_XFIXES
    Display *display = XOpenDisplay(display_.c_str());
    if (display == nullptr) return false;
    XFixesCursorImage *image = XFixesGetCursorImage(display);
    bool blank = image != nullptr;
    for (size_t i = 0; blank && i < size_t{image->width} * image->height; ++i) {
      blank = (image->pixels[i] & 0xFF000000u) == 0;
    }
    if (image != nullptr) XFree(image);
    XCloseDisplay(display);
    return blank;
#else
    return false;
#endif
  }
  bool Alive() {
    int status = 0;
    return player_ > 0 && waitpid(player_, &status, WNOHANG) == 0;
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
  EXPECT_TRUE(WaitForFrame(frames, paused + 1, "the next frame"));
  Key("comma");
  EXPECT_TRUE(WaitForFrame(frames, paused, "the frame before"));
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
  ASSERT_TRUE(WaitForFrame(frames, 0, "the first frame"));
  // Frame 51 starts 5 s after frame 1.
  Key("Right");
  EXPECT_TRUE(WaitForFrame(frames, 50, "the frame at 5 s"));
  EXPECT_EQ(Quit(), 0);
}

// 30 s: time enough to catch a frame on a slow (sanitizer) build.
TEST_F(JexplayX11Test, FullScreenCoversTheScreen) {
  const std::string movie = WriteMovie("movie.jex", MakeMovie(TenPerSecond(300)));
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
  EXPECT_TRUE(WaitForFrame(frames, -1, "a frame of the high-colour movie"));
  EXPECT_EQ(Quit(), 0);
}

TEST_F(JexplayX11Test, ABundledPlayerFilePlays) {
  const Bytes bytes = MakeMovie(TenPerSecond(100));
  const std::string bundled = BundleWith(JEX_TEST_JEXBUNDLE, JEX_TEST_PLAYER, dir_, bytes);
  ASSERT_NE(bundled, "");
  const std::vector<Image> frames = Dump(dir_.Path("movie.jex"));
  Start({bundled});
  ASSERT_TRUE(WaitForWindow());
  EXPECT_TRUE(WaitForFrame(frames, -1, "a frame of the bundled movie"));
  EXPECT_EQ(Quit(), 0);
}

TEST_F(JexplayX11Test, DamagedFilesAreReportedAndTheNextPlays) {
  const std::string damaged = WriteMovie("damaged.jex", Bytes(4000, 'x'));
  Bytes whole = MakeMovie(TenPerSecond(20));
  const std::string cut =
      WriteMovie("cut.jex", Bytes(whole.begin(), whole.begin() + whole.size() / 2));
  const std::string movie = WriteMovie("movie.jex", MakeMovie(TenPerSecond(100)));
  const std::vector<Image> frames = Dump(movie);
  Start({damaged, cut, movie});
  ASSERT_TRUE(WaitForWindow());
  EXPECT_TRUE(WaitForFrame(frames, -1, "the next movie"));
  EXPECT_EQ(Quit(), 1);
  EXPECT_NE(Errors().find("damaged.jex: not a JEX movie"), std::string::npos) << Errors();
  EXPECT_NE(Errors().find("cut.jex: the file ends early (at byte "), std::string::npos) << Errors();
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

TEST_F(JexplayX11Test, TheTitleNamesTheFileInUtf8) {
  const std::string movie =
      WriteMovie("f\xC3\xAFlm \xE2\x98\x85.jex", MakeMovie(TenPerSecond(100)));
  Start({movie});
  ASSERT_TRUE(WaitForWindow());
  EXPECT_TRUE(WaitForTitle("f\xC3\xAFlm \xE2\x98\x85.jex \xE2\x80\x94 jexplay"));
  EXPECT_EQ(Quit(), 0);
}

// Shift+arrows seek a second, Page Up and Down a minute (within the
// movie), s saves the picture shown as a PNG beside the movie, the wheel
// sets the volume (kept in the settings), F11 goes full screen and back to
// the very same place.
TEST_F(JexplayX11Test, KeysSeekSaveThePictureSetTheVolumeAndGoFullScreen) {
  const std::string movie = WriteMovie("movie.jex", MakeMovie(TenPerSecond(100)));
  const std::vector<Image> frames = Dump(movie);
  ASSERT_EQ(frames.size(), 100u);
  Start({movie, "--volume", "50"});
  ASSERT_TRUE(WaitForWindow());
  Image still;
  ASSERT_GE(PauseAndSettle(frames, still), 0);
  const auto expect_frame = [&](const std::string &key, int frame) {
    Key(key);
    EXPECT_TRUE(WaitForFrame(frames, frame, key.c_str()));
  };
  expect_frame("Home", 0);
  expect_frame("shift+Right", 10);
  expect_frame("shift+Right", 20);
  expect_frame("shift+Left", 10);
  expect_frame("Prior", 99);  // Page Up: past the end, the last frame
  expect_frame("Next", 0);    // Page Down
  expect_frame("shift+Right", 10);

  Key("s");
  Image saved;
  EXPECT_TRUE(WaitUntil([&] { return ReadPng(dir_.Path("movie-frame-000011.png"), saved); },
                        "the saved picture"));
  EXPECT_EQ(saved.rgb, frames[10].rgb);

  // A held . steps on and on (the keyboard's repeat).
  expect_frame("Home", 0);
  X({xdotool_, "keydown", "period"});
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  X({xdotool_, "keyup", "period"});
  EXPECT_TRUE(WaitUntil(
      [&] {
        Image shot;
        return Shot(shot) && ShownFrame(shot, frames) >= 3;
      },
      "frames stepped by a held key"));

  const std::string windowed = Geometry();
  Key("F11");
  EXPECT_TRUE(WaitUntil([&] { return Geometry() == "1280x1024+0+0"; }, "full screen"));
  Key("F11");
  EXPECT_TRUE(WaitUntil([&] { return Geometry() == windowed; }, "the window back in place"));

  X({xdotool_, "mousemove", "--window", window_, "20", "20"});
  X({xdotool_, "click", "--window", window_, "4"});  // wheel up: 55
  X({xdotool_, "click", "--window", window_, "5"});  // wheel down: 50
  X({xdotool_, "click", "--window", window_, "5"});  // 45
  EXPECT_EQ(Quit(), 0);
  const Bytes settings = ReadBytes(dir_.Path("config/jexplay/settings"));
  EXPECT_NE(std::string(settings.begin(), settings.end()).find("\nvolume 45\n"), std::string::npos);
}

// With a window manager, full screen is the manager's, and leaving it puts
// the window back exactly where it was, however often.
TEST_F(JexplayX11Test, FullScreenUnderAWindowManagerComesBackToTheSamePlace) {
  const std::string openbox = FindProgram("openbox");
  if (openbox.empty()) {
    if (std::getenv("JEX_REQUIRE_X_TESTS") != nullptr) FAIL() << "needs openbox";
    GTEST_SKIP() << "needs openbox";
  }
  const pid_t manager = Spawn({openbox}, env_, "", dir_.Path("openbox.err"));
  ASSERT_GT(manager, 0);
  const EndsWithTheTest stop{manager};
  ASSERT_TRUE(WaitUntil(
      [&] {
        return XOut({FindProgram("xprop"), "-root", "_NET_SUPPORTING_WM_CHECK"})
                   .find("window id") != std::string::npos;
      },
      "the window manager"));
  const std::string movie = WriteMovie("movie.jex", MakeMovie(TenPerSecond(100)));
  const std::vector<Image> frames = Dump(movie);
  Start({movie});
  ASSERT_TRUE(WaitForWindow());
  Image still;
  const int paused = PauseAndSettle(frames, still);
  ASSERT_GE(paused, 0);
  const std::string windowed = Geometry();
  for (int round = 0; round < 2; ++round) {
    Key("F11");
    EXPECT_TRUE(WaitUntil(
        [&] {
          Image screen;
          return Geometry() == "1280x1024+0+0" && Shot(screen, true) &&
                 ShownFrame(screen, frames, paused) == paused;
        },
        "the picture over the whole screen"));
    Key("F11");
    EXPECT_TRUE(WaitUntil([&] { return Geometry() == windowed; }, "the window back in place"));
  }
  EXPECT_EQ(Quit(), 0);
}

// Without a window manager, full screen from the start is a borderless
// window over the whole screen with the whole picture in it.
TEST_F(JexplayX11Test, FullScreenFromTheStartShowsTheWholePicture) {
  const std::string movie = WriteMovie("movie.jex", MakeMovie(TenPerSecond(100)));
  const std::vector<Image> frames = Dump(movie);
  Start({"--fullscreen", movie});
  ASSERT_TRUE(WaitForWindow());
  EXPECT_TRUE(WaitUntil(
      [&] {
        Image screen;
        return Geometry() == "1280x1024+0+0" && Shot(screen, true) &&
               ShownFrame(screen, frames) >= 0;
      },
      "the whole picture over the whole screen"));
  EXPECT_EQ(Quit(), 0);
}

// A picture larger than the screen opens scaled down to fit; the window
// the user sized stays so for the next file.
TEST_F(JexplayX11Test, WindowsFitTheScreenAndKeepTheirSizeFromFileToFile) {
  MovieRecipe big = TenPerSecond(100);
  big.width_blocks = 200;  // 1600 x 1280
  big.height_blocks = 160;
  big.solid = true;
  const std::string large = WriteMovie("large.jex", MakeMovie(big));
  const std::string small = WriteMovie("small.jex", MakeMovie(TenPerSecond(100)));
  Start({large, small});
  ASSERT_TRUE(WaitForWindow());
  ASSERT_TRUE(WaitForTitle("large.jex \xE2\x80\x94 jexplay"));
  std::string fitted;
  EXPECT_TRUE(WaitUntil(
      [&] {
        fitted = Geometry();
        int w = 0, h = 0;
        return std::sscanf(fitted.c_str(), "%dx%d", &w, &h) == 2 && w <= 1280 && h <= 1024 &&
               w >= 1000 && w * 1280 == h * 1600;
      },
      "a window that fits the screen"));
  X({xdotool_, "windowsize", "--sync", window_, "500", "300"});
  const std::string sized = Geometry();
  Key("n");
  ASSERT_TRUE(WaitForTitle("small.jex \xE2\x80\x94 jexplay"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Geometry(), sized);
  EXPECT_EQ(Quit(), 0);
}

// The pointer hides after a second without movement and comes back when
// the mouse moves.
TEST_F(JexplayX11Test, ThePointerHidesWhenStill) {
#ifndef JEX_TEST_HAVE_XFIXES
  GTEST_SKIP() << "needs the XFixes library to see the pointer";
#endif
  const std::string movie = WriteMovie("movie.jex", MakeMovie(TenPerSecond(100)));
  Start({movie});
  ASSERT_TRUE(WaitForWindow());
  const auto hidden = [&] { return CursorBlank(); };
  X({xdotool_, "mousemove", "--window", window_, "50", "50"});
  EXPECT_TRUE(WaitUntil(hidden, "the pointer hidden"));
  X({xdotool_, "mousemove", "--window", window_, "80", "60"});
  EXPECT_TRUE(WaitUntil([&] { return !CursorBlank(); }, "the pointer back"));
  EXPECT_TRUE(WaitUntil(hidden, "the pointer hidden again"));
  EXPECT_EQ(Quit(), 0);
}

// Dropped files join the end of the playlist in the order dropped, without
// interrupting the movie that plays; with --keep-open the window then
// waits for more.
TEST_F(JexplayX11Test, DroppedFilesJoinTheEndInOrder) {
  const std::string a = WriteMovie("a.jex", MakeMovie(TenPerSecond(30)));
  const std::string b = WriteMovie("b.jex", MakeMovie(TenPerSecond(5)));
  const std::string c = WriteMovie("c.jex", MakeMovie(TenPerSecond(5)));
  const std::string fifo = MakeControl();
  Start({"--keep-open", a}, {{"JEXPLAY_TEST_CONTROL", fifo}});
  ASSERT_TRUE(WaitForWindow());
  ASSERT_TRUE(WaitForTitle("a.jex \xE2\x80\x94 jexplay"));
  Drop(fifo, {b, c});
  std::vector<std::string> titles;
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::string t = Title();
        if (!t.empty() && (titles.empty() || titles.back() != t)) titles.push_back(t);
        return t == "c.jex \xE2\x80\x94 jexplay";
      },
      "the last file dropped"));
  EXPECT_EQ(titles,
            (std::vector<std::string>{"a.jex \xE2\x80\x94 jexplay", "b.jex \xE2\x80\x94 jexplay",
                                      "c.jex \xE2\x80\x94 jexplay"}));
  std::this_thread::sleep_for(std::chrono::seconds(2));  // c has ended
  EXPECT_TRUE(Alive()) << "kept open";
  Drop(fifo, {b});
  EXPECT_TRUE(WaitForTitle("b.jex \xE2\x80\x94 jexplay"));
  EXPECT_EQ(Quit(), 0);
}

// > and n go on, < and Backspace go back; a folder plays its movies in
// name order; a missing file is reported and makes the status 1.
TEST_F(JexplayX11Test, NextAndPreviousFilesAndFolders) {
  const std::string folder = dir_.Path("movies");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  WriteMovie("movies/b.jex", MakeMovie(TenPerSecond(100)));
  WriteMovie("movies/a.jex", MakeMovie(TenPerSecond(100)));
  Start({folder, dir_.Path("missing.jex")});
  ASSERT_TRUE(WaitForWindow());
  ASSERT_TRUE(WaitForTitle("a.jex \xE2\x80\x94 jexplay"));
  Key("greater");
  EXPECT_TRUE(WaitForTitle("b.jex \xE2\x80\x94 jexplay"));
  Key("BackSpace");
  EXPECT_TRUE(WaitForTitle("a.jex \xE2\x80\x94 jexplay"));
  Key("n");
  EXPECT_TRUE(WaitForTitle("b.jex \xE2\x80\x94 jexplay"));
  Key("less");
  EXPECT_TRUE(WaitForTitle("a.jex \xE2\x80\x94 jexplay"));
  Key("Return");
  EXPECT_TRUE(WaitForTitle("b.jex \xE2\x80\x94 jexplay"));
  Key("n");  // the missing file, then the end
  EXPECT_EQ(WaitExit(player_, kTimeoutMs), 1);
  player_ = -1;
  EXPECT_NE(Errors().find("missing.jex: no such file"), std::string::npos) << Errors();
}

// A seek, a frame step, a pause, a track change and the next file keep the
// one stream jexplay opened on the sound server: the sink input's index
// stays the same. Runs a PulseAudio server of its own with a null sink.
TEST_F(JexplayX11Test, SeekingKeepsTheVerySameSoundStream) {
  const bool required = std::getenv("JEX_REQUIRE_SOUND_TESTS") != nullptr;
  const std::string pulseaudio = FindProgram("pulseaudio"), pactl = FindProgram("pactl");
  if (pulseaudio.empty() || pactl.empty()) {
    if (required) FAIL() << "needs pulseaudio and pactl (packages pulseaudio, pulseaudio-utils)";
    GTEST_SKIP() << "needs pulseaudio and pactl (packages pulseaudio, pulseaudio-utils)";
  }
  const std::string runtime = dir_.Path("pulse");
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  Env sound = {{"XDG_RUNTIME_DIR", runtime}, {"HOME", dir_.Path("")}, {"PULSE_SERVER", ""}};
  const pid_t server = Spawn({pulseaudio, "--daemonize=no", "--exit-idle-time=-1", "-n",
                              "--load=module-native-protocol-unix", "--load=module-null-sink"},
                             sound, dir_.Path("pulse.out"), dir_.Path("pulse.err"));
  ASSERT_GT(server, 0);
  const EndsWithTheTest stop{server};
  bool up = false;
  for (int i = 0; i < 100 && !up; ++i) {
    up = RunProgram({pactl, "info"}, sound, 5000) == 0;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!up) {
    if (required) FAIL() << "the PulseAudio server did not start";
    GTEST_SKIP() << "the PulseAudio server did not start";
  }
  const auto streams = [&] {
    const std::string out = dir_.Path("inputs");
    if (WaitExit(Spawn({pactl, "list", "short", "sink-inputs"}, sound, out, ""), 10000) != 0) {
      return std::vector<std::string>{};
    }
    const Bytes bytes = ReadBytes(out);
    std::vector<std::string> indices;
    const std::string text(bytes.begin(), bytes.end());
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      if (!line.empty()) indices.push_back(line.substr(0, line.find('\t')));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return indices;
  };
  const std::string first = WriteMovie("one.jex", TwoTrackMovie());
  const std::string second = WriteMovie("two.jex", TwoTrackMovie());
  Env env = sound;
  env["SDL_AUDIODRIVER"] = "pulseaudio";
  Start({first, second}, env);
  ASSERT_TRUE(WaitForWindow());
  std::vector<std::string> before;
  ASSERT_TRUE(WaitUntil(
      [&] {
        before = streams();
        return before.size() == 1;
      },
      "jexplay's sound stream"));
  for (const char *key : {"Right", "Left", "period", "space", "space", "Home", "t", "n"}) {
    Key(key);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(streams(), before) << "after " << key;
  }
  EXPECT_TRUE(WaitForTitle("two.jex \xE2\x80\x94 jexplay"));
  EXPECT_EQ(streams(), before);
  EXPECT_EQ(Quit(), 0);
}

// A click on the seek bar goes to its place in the movie; the place where
// the movie was left is where it starts next time, unless --no-resume.
TEST_F(JexplayX11Test, TheSeekBarSeeksAndTheNextRunResumes) {
  const std::string movie = WriteMovie("movie.jex", MakeMovie(TenPerSecond(100)));
  const std::vector<Image> frames = Dump(movie);
  Start({movie});
  ASSERT_TRUE(WaitForWindow());
  Image still;
  ASSERT_GE(PauseAndSettle(frames, still), 0);
  int w = 0, h = 0;
  ASSERT_EQ(std::sscanf(Geometry().c_str(), "%dx%d", &w, &h), 2);
  // The bar runs along the bottom edge, nearly from side to side.
  X({xdotool_, "mousemove", "--window", window_, std::to_string(w / 2), std::to_string(h - 3)});
  X({xdotool_, "click", "--window", window_, "1"});
  int shown = -1;
  EXPECT_TRUE(WaitUntil(
      [&] {
        Image shot;
        shown = Shot(shot) ? ShownFrame(shot, frames, 50) : -1;
        return shown >= 48 && shown <= 52;
      },
      "the middle of the movie"));
  EXPECT_EQ(Quit(), 0);

  Start({movie});
  ASSERT_TRUE(WaitForWindow());
  const int resumed = PauseAndSettle(frames, still);
  EXPECT_GE(resumed, shown);
  EXPECT_EQ(Quit(), 0);
  Start({"--no-resume", movie});
  ASSERT_TRUE(WaitForWindow());
  const int from_start = PauseAndSettle(frames, still);
  EXPECT_GE(from_start, 0);
  EXPECT_LT(from_start, shown);
  EXPECT_EQ(Quit(), 0);
}

// Pausing a looping movie, also just as it starts again, always holds one
// of its pictures, never a black one.
TEST_F(JexplayX11Test, PausingALoopingMovieHoldsAPicture) {
  const std::string movie = WriteMovie("movie.jex", MakeMovie(TenPerSecond(4)));
  const std::vector<Image> frames = Dump(movie);
  ASSERT_EQ(frames.size(), 4u);
  Start({"--loop", movie});
  ASSERT_TRUE(WaitForWindow());
  for (int round = 0; round < 4; ++round) {
    Image still;
    EXPECT_GE(PauseAndSettle(frames, still), 0) << round;
    Key("space");
    std::this_thread::sleep_for(std::chrono::milliseconds(170 * round));
  }
  EXPECT_EQ(Quit(), 0);
}

// A movie of half-height pictures (256 x 80 buffers) is shown twice as tall:
// jexdump's picture with every row twice.
TEST_F(JexplayX11Test, AHalfHeightMovieIsShownTwiceAsTall) {
  MovieRecipe recipe = TenPerSecond(100);
  recipe.height_blocks = 10;  // 256 x 80, 256 x 160 once doubled
  const std::string movie = WriteMovie("half.jex", MakeMovie(recipe));
  std::vector<Image> frames = Dump(movie);
  ASSERT_EQ(frames.size(), 100u);
  ASSERT_EQ(frames[0].height, 80u);
  for (Image &f : frames) {
    Image tall;
    tall.width = f.width;
    tall.height = 2 * f.height;
    for (uint32_t y = 0; y < tall.height; ++y) {
      const uint8_t *row = f.At(0, y / 2);
      tall.rgb.insert(tall.rgb.end(), row, row + 3 * f.width);
    }
    f = std::move(tall);
  }
  Start({movie});
  ASSERT_TRUE(WaitForWindow());
  EXPECT_TRUE(WaitForFrame(frames, -1, "the picture twice as tall"));
  EXPECT_EQ(Quit(), 0);
}

TEST_F(JexplayX11Test, WithoutADisplayNothingIsShownButSoundCanPlay) {
  const std::string movie = WriteMovie("movie.jex", MakeMovie(TenPerSecond(5)));
  std::string err;
  Env env = env_;
  env["DISPLAY"] = "";
  EXPECT_EQ(RunProgram({JEX_TEST_JEXPLAY, movie}, env, kTimeoutMs, &err), 1);
  EXPECT_NE(err.find("nothing would be seen"), std::string::npos) << err;
  EXPECT_EQ(RunProgram({JEX_TEST_JEXPLAY, "--no-video", movie}, env, kTimeoutMs, &err), 0) << err;
}

}  // namespace
}  // namespace jex::player_test

// The bundled player on a real X server (Xvfb, 1280 x 1024): what reaches
// the screen, Escape, and loop mode. Skipped when Xvfb, xdotool or xwd are
// missing.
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
#include <string>
#include <thread>

#include "player_support.h"

extern char **environ;

namespace jex::player_test {
namespace {

constexpr uint32_t kScreenW = 1280, kScreenH = 1024;
// The 640 x 480 picture doubled, letterboxed: 1280 x 960 from row 32.
constexpr uint32_t kScale = 2, kTop = 32;
constexpr int kTimeoutMs = 60000;
constexpr int kEscapeExit = 27;

using Clock = std::chrono::steady_clock;

class PlayerX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = FindProgram("Xvfb");
    xdotool_ = FindProgram("xdotool");
    xwd_ = FindProgram("xwd");
    if (xvfb_.empty() || xdotool_.empty() || xwd_.empty()) {
      // CI installs them and asks that these tests run rather than skip.
      if (std::getenv("JEX_REQUIRE_X_TESTS") != nullptr) {
        FAIL() << "needs Xvfb, xdotool and xwd (packages xvfb, xdotool, x11-apps)";
      }
      GTEST_SKIP() << "needs Xvfb, xdotool and xwd (packages xvfb, xdotool, x11-apps)";
    }
    ASSERT_TRUE(StartServer());
    std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
    // The X and GL libraries keep allocations to the end of the process.
    env_ = {{"DISPLAY", display_},
            {"SDL_VIDEODRIVER", ""},
            {"WAYLAND_DISPLAY", ""},
            {"SDL_AUDIODRIVER", "dummy"},
            {"ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "detect_leaks=0"}};
  }

  void TearDown() override {
    if (player_ > 0) WaitExit(player_, 0);  // kills a player still running
    StopXServer(server_);
  }

  // A private X server on a free display.
  bool StartServer() {
    server_ = StartXServer(xvfb_, display_);
    return server_ > 0;
  }

  int X(const std::vector<std::string> &argv) { return RunProgram(argv, env_, 10000); }

  // Waits until the player's window is on the screen. It may still be
  // settling (SDL reconfigures a full-screen window right after showing
  // it): what follows waits for what it needs to see, a picture or the
  // player's exit.
  bool WaitForPlayer() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(player_, &status, WNOHANG) == player_) {
        player_ = -1;
        const Bytes err = ReadBytes(dir_.Path("player.err"));
        ADD_FAILURE() << "the player ended before its window showed, status " << status << ": "
                      << std::string(err.begin(), err.end());
        return false;
      }
      if (X({xdotool_, "search", "--onlyvisible", "--name", "Movie Player"}) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const bool mapped = X({xdotool_, "search", "--name", "Movie Player"}) == 0;
    const Bytes err = ReadBytes(dir_.Path("player.err"));
    ADD_FAILURE() << "no visible player window after " << kTimeoutMs << " ms (a window "
                  << (mapped ? "exists" : "does not exist")
                  << "); player stderr: " << std::string(err.begin(), err.end());
    return false;
  }

  bool Screenshot(Image &image) {
    const std::string path = dir_.Path("screen.xwd");
    return X({xwd_, "-root", "-silent", "-out", path}) == 0 && ReadXwd(path, image) &&
           image.width == kScreenW && image.height == kScreenH;
  }

  std::string Bundled(const Bytes &movie) {
    const std::string bundled = BundleWith(JEX_TEST_JEXBUNDLE, JEX_TEST_PLAYER, dir_, movie);
    EXPECT_NE(bundled, "");
    return bundled;
  }

  void StartPlayer(const std::vector<std::string> &argv) {
    player_ = Spawn(argv, env_, "", dir_.Path("player.err"));
    ASSERT_GT(player_, 0);
  }

  // True when the player has ended within ms milliseconds; *code is its
  // exit code (-1 when a signal ended it). Leaves it running otherwise.
  bool ExitedWithin(int ms, int *code) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int status = 0;
      if (waitpid(player_, &status, WNOHANG) == player_) {
        player_ = -1;
        *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
      }
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Presses Escape until the player ends and returns its exit code. A key
  // pressed while the window is still being set up is lost (the first press
  // right after the window shows always is); so each press first gives the
  // window the focus, and the next comes only when the player has not ended
  // within the start-up pause and some more.
  int EscapeAndWait() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
    int code = -1;
    while (Clock::now() < deadline) {
      X({xdotool_, "search", "--onlyvisible", "--name", "Movie Player", "windowfocus", "--sync",
         "key", "Escape"});
      if (ExitedWithin(2500, &code)) return code;
    }
    ADD_FAILURE() << "the player did not end after " << kTimeoutMs << " ms of Escape";
    return code;
  }

  TempDir dir_;
  std::string xvfb_, xdotool_, xwd_, display_;
  pid_t server_ = -1, player_ = -1;
  Env env_;
};

bool Near(const uint8_t *a, const uint8_t *b) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(int{a[c]} - int{b[c]}) > 3) return false;
  }
  return true;
}

// Where the screenshot differs from the frame centred on the 640 x 480
// screen, scaled and letterboxed; empty when it matches.
std::string Compare(const Image &screen, const Image &frame) {
  static const uint8_t kBlack[3] = {0, 0, 0};
  const uint32_t left = (640 - frame.width) / 2, top = (480 - frame.height) / 2;
  for (uint32_t y = 0; y < kScreenH; ++y) {
    for (uint32_t x = 0; x < kScreenW; ++x) {
      const uint8_t *want = kBlack;
      if (y >= kTop && y < kTop + 480 * kScale) {
        const uint32_t lx = x / kScale, ly = (y - kTop) / kScale;
        if (lx >= left && lx < left + frame.width && ly >= top && ly < top + frame.height) {
          want = frame.At(lx - left, ly - top);
        }
      }
      const uint8_t *got = screen.At(x, y);
      if (!Near(got, want)) {
        char text[160];
        std::snprintf(text, sizeof text, "screen %u,%u is %d,%d,%d, frame wants %d,%d,%d", x, y,
                      got[0], got[1], got[2], want[0], want[1], want[2]);
        return text;
      }
    }
  }
  return {};
}

// Escape as soon as the window shows: during the pause before playback. A
// movie played through would end with code 0.
TEST_F(PlayerX11Test, EscapeDuringThePauseEndsWithCode27) {
  MovieRecipe recipe;
  recipe.frames = 50;
  recipe.tick_us = 200000;  // 10 s of movie
  StartPlayer({Bundled(MakeMovie(recipe))});
  ASSERT_TRUE(WaitForPlayer());
  EXPECT_EQ(EscapeAndWait(), kEscapeExit);
}

// The third frame of the movie, as jexdump writes it; false when it does not.
bool DumpThirdFrame(const TempDir &dir, Image &frame) {
  const std::string dump = dir.Path("dump");
  if (RunProgram({"/bin/mkdir", "-p", dump}, {}, 10000) != 0) return false;
  RunProgram({JEX_TEST_JEXDUMP, dir.Path("movie.jex"), dump}, {},
             kTimeoutMs);  // ends with the damage
  return ReadPng(dump + "/frame_00003.png", frame);
}

TEST_F(PlayerX11Test, HeldFrameMatchesTheDumpAndEscapeEnds) {
  if (std::string(JEX_TEST_JEXDUMP).empty()) {
    GTEST_SKIP() << "pending: needs tools/jexdump and the video decoders on main";
  }
  for (const NamedRecipe &movie : HeldFrameMovies()) {
    SCOPED_TRACE(movie.what);
    const MovieRecipe &recipe = movie.recipe;
    const std::string bundled = Bundled(MakeMovie(recipe));
    Image frame;
    ASSERT_TRUE(DumpThirdFrame(dir_, frame)) << "jexdump wrote no third frame";
    ASSERT_EQ(frame.width, 8u * recipe.width_blocks);

    StartPlayer({bundled});
    ASSERT_TRUE(WaitForPlayer());
    std::string difference = "no screenshot";
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
    Image screen;
    while (Clock::now() < deadline && !difference.empty()) {
      if (Screenshot(screen)) difference = Compare(screen, frame);
    }
    EXPECT_EQ(difference, "");
    EXPECT_EQ(EscapeAndWait(), kEscapeExit);
  }
}

TEST_F(PlayerX11Test, LoopModeStartsAgainUntilEscape) {
  if (std::string(JEX_TEST_JEXDUMP).empty()) {
    GTEST_SKIP() << "pending: needs tools/jexdump and the video decoders on main";
  }
  MovieRecipe recipe;
  recipe.solid = true;  // frame 0 in colour 1, frame 1 in colour 2
  recipe.frames = 2;
  recipe.tick_us = 400000;
  StartPlayer({Bundled(MakeMovie(recipe)), "-l"});
  ASSERT_TRUE(WaitForPlayer());
  uint8_t rgb[2][3];
  for (int i = 0; i < 2; ++i) {
    ColourOf(i + 1, rgb[i]);
    for (uint8_t &v : rgb[i]) v = static_cast<uint8_t>(v * 4);
  }
  // The centre of the screen goes 1, 2, 1, 2, ...: a 1 after a 2 is the
  // movie started again.
  std::string seen;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
  Image screen;
  while (Clock::now() < deadline && seen.find("121") == std::string::npos) {
    if (!Screenshot(screen)) continue;
    const uint8_t *centre = screen.At(kScreenW / 2, kScreenH / 2);
    for (int i = 0; i < 2; ++i) {
      const char mark = static_cast<char>('1' + i);
      if (Near(centre, rgb[i]) && (seen.empty() || seen.back() != mark)) seen += mark;
    }
  }
  EXPECT_NE(seen.find("121"), std::string::npos) << "colours seen: " << seen;
  EXPECT_EQ(EscapeAndWait(), kEscapeExit);
}

}  // namespace
}  // namespace jex::player_test

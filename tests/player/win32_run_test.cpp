// The Windows player and its sound device, run for real: the bundled player
// as a program in its window (under Wine, on an X server such as Xvfb), the
// import table of the executable, and DirectSound's pace. The window tests
// skip without a display, the sound tests without a sound device, unless
// JEX_REQUIRE_X_TESTS or JEX_REQUIRE_SOUND_TESTS asks that they run.
#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <jex/movie.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bundle.h"
#include "files/file_names.h"
#include "memory/memory_display.h"
#include "movie_locator.h"
#include "player_support.h"
#include "win32/win32_clock.h"
#include "win32/win32_sound.h"
#include "win32_support.h"

namespace jex::player_test {
namespace {

constexpr int kEscapeExit = 27;
constexpr wchar_t kTitle[] = L"Movie Player";

// Where the screenshot differs from the frame centred on the 640 x 480
// screen, scaled to the largest 4:3 rectangle and centred; empty when it
// matches.
std::string Compare(const Image &screen, const Image &frame) {
  static const uint8_t kBlack[3] = {0, 0, 0};
  const int64_t sw = screen.width, sh = screen.height;
  int64_t w = sw, h = sh;
  if (sw * 480 > sh * 640) {
    w = sh * 640 / 480;
  } else {
    h = sw * 480 / 640;
  }
  const int64_t ox = (sw - w) / 2, oy = (sh - h) / 2;
  const uint32_t left = (640 - frame.width) / 2, top = (480 - frame.height) / 2;
  for (int64_t y = 0; y < sh; ++y) {
    for (int64_t x = 0; x < sw; ++x) {
      const uint8_t *want = kBlack;
      if (x >= ox && x < ox + w && y >= oy && y < oy + h) {
        const int64_t lx = (x - ox) * 640 / w, ly = (y - oy) * 480 / h;
        // Pixels on the edge between two scaled pixels may go either way.
        const bool edge = (x - ox + 1) * 640 / w != lx || (y - oy + 1) * 480 / h != ly;
        if (edge) continue;
        if (lx >= left && lx < left + frame.width && ly >= top && ly < top + frame.height) {
          want = frame.At(static_cast<uint32_t>(lx - left), static_cast<uint32_t>(ly - top));
        }
      }
      const uint8_t *got = screen.At(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
      if (!Near(got, want)) {
        char text[160];
        std::snprintf(text, sizeof text, "screen %d,%d is %d,%d,%d, frame wants %d,%d,%d",
                      static_cast<int>(x), static_cast<int>(y), got[0], got[1], got[2], want[0],
                      want[1], want[2]);
        return text;
      }
    }
  }
  return {};
}

class PlayerWindowTest : public WindowTest {
 protected:
  // The movie written to the folder and appended to the player.
  std::string Bundled(const Bytes &movie) {
    const std::string movie_path = dir_.Path("movie.jex");
    const std::string out = dir_.Path("MoviePlayerTest.exe");
    EXPECT_TRUE(WriteFileBytes(movie_path, movie));
    // Forced: some tests bundle damaged movies on purpose.
    EXPECT_EQ(bundle::BundleMovie(JEX_TEST_PLAYER, movie_path, out, /*force=*/true), "");
    return out;
  }

  WideTempDir dir_;
};

TEST(PlayerExecutableTest, HoldsTwoCopiesAndFindsAnAppendedMovie) {
  const Bytes player = ReadFileBytes(JEX_TEST_PLAYER);
  const std::string bytes(player.begin(), player.end()), text = SignatureText();
  int copies = 0;
  for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) {
    ++copies;
  }
  EXPECT_EQ(copies, 2);
  WideTempDir dir;
  const std::string movie = dir.Path("movie.jex"), out = dir.Path("bundled.exe");
  ASSERT_TRUE(WriteFileBytes(movie, MakeMovie(MovieRecipe{})));
  ASSERT_EQ(bundle::BundleMovie(JEX_TEST_PLAYER, movie, out), "");
  const int fd = _wopen(W(out).c_str(), _O_RDONLY | _O_BINARY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(player::LocateMovie(fd), static_cast<int32_t>(player.size()));
  _close(fd);
}

TEST_F(PlayerWindowTest, DemoPlaysToItsEndInAFolderWithAWideName) {
  // The demo, copied into a folder whose name is not ASCII: the player
  // finds and opens its own file there.
  const std::string demo = dir_.Path("MoviePlayerDemo.exe");
  ASSERT_TRUE(WriteFileBytes(demo, ReadFileBytes(JEX_TEST_DEMO_PLAYER)));
  const auto start = Clock::now();
  Child player(Quoted(demo));
  ASSERT_TRUE(player.started());
  EXPECT_NE(WaitForWindow(player, kTitle, kTitle), nullptr) << "no player window";
  EXPECT_EQ(player.Wait(kTimeoutMs), 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("the demo played in %.2f s (1.5 s pause, 11.2 s of movie)\n", seconds);
  EXPECT_GT(seconds, 12.0) << "ended early";
  // The tools open wide names too.
  Child info(Quoted(JEX_TEST_JEXINFO) + L" " + Quoted(dir_.Path("movie.jex")));
  Bundled(MakeMovie(MovieRecipe{}));
  Child info2(Quoted(JEX_TEST_JEXINFO) + L" " + Quoted(dir_.Path("movie.jex")));
  EXPECT_EQ(info2.Wait(kTimeoutMs), 0);
  info.Wait(kTimeoutMs);
}

TEST_F(PlayerWindowTest, HeldFrameMatchesTheDumpAndEscapeEnds) {
  int round = 0;
  for (const NamedRecipe &movie : HeldFrameMovies()) {
    SCOPED_TRACE(movie.what);
    const MovieRecipe &recipe = movie.recipe;
    const std::string bundled = Bundled(MakeMovie(recipe));
    const std::string dump = dir_.Path("dump" + std::to_string(round++));
    Child jexdump(Quoted(JEX_TEST_JEXDUMP) + L" " + Quoted(dir_.Path("movie.jex")) + L" " +
                  Quoted(dump));
    jexdump.Wait(kTimeoutMs);  // ends with the damage
    Image frame;
    ASSERT_TRUE(ReadPngWic(dump + "\\frame_00003.png", frame)) << "jexdump wrote no third frame";
    ASSERT_EQ(frame.width, 8u * recipe.width_blocks);

    Child player(Quoted(bundled));
    ASSERT_TRUE(player.started());
    HWND window = WaitForWindow(player, kTitle, kTitle);
    ASSERT_NE(window, nullptr);
    std::string difference = "no screenshot";
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
    Image screen;
    while (Clock::now() < deadline && !difference.empty()) {
      if (Screenshot(screen)) difference = Compare(screen, frame);
      if (!difference.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(difference, "");
    PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    EXPECT_EQ(player.Wait(kTimeoutMs), kEscapeExit);
  }
}

TEST_F(PlayerWindowTest, EscapeOrClosingEndsPlayback) {
  struct Case {
    const char *what;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    int exit_code;
  };
  const Case cases[] = {
      {"Escape", WM_KEYDOWN, VK_ESCAPE, 0x00010001, kEscapeExit},
      {"closing the window", WM_CLOSE, 0, 0, 0},
  };
  MovieRecipe recipe;
  recipe.frames = 50;
  recipe.tick_us = 200000;  // 10 s of movie
  const std::string bundled = Bundled(MakeMovie(recipe));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Child player(Quoted(bundled));
    HWND window = WaitForWindow(player, kTitle, kTitle);
    ASSERT_NE(window, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // past the pause
    const auto start = Clock::now();
    PostMessageW(window, c.message, c.wparam, c.lparam);
    EXPECT_EQ(player.Wait(kTimeoutMs), c.exit_code);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "the movie was not stopped";
  }
}

TEST_F(PlayerWindowTest, CommandLineIsReadRaw) {
  // "-l" in quotes is not an option: parsing stops at the quote, and the
  // movie plays once and ends. -h shows the usage box and plays nothing.
  const std::string bundled = Bundled(MakeMovie(MovieRecipe{}));
  Child quoted(Quoted(bundled) + L" \"-l\"");
  EXPECT_EQ(quoted.Wait(kTimeoutMs), 0);

  Child help(Quoted(bundled) + L" -l -h");
  HWND box = WaitForWindow(help, L"#32770", kTitle);
  ASSERT_NE(box, nullptr) << "no usage box";
  std::wstring text;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM param) -> BOOL {
        wchar_t t[256] = {};
        GetWindowTextW(child, t, 256);
        if (std::wcsstr(t, L"command line:") != nullptr)
          *reinterpret_cast<std::wstring *>(param) = t;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&text));
  EXPECT_EQ(text, L"command line:\n\t-l\tLoop Movie continuusly (Esc to Exit)");
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(help.Wait(kTimeoutMs), 0);
}

// ---- Sound --------------------------------------------------------------------

class SoundDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sound_ = win32::Win32Sound::Open(nullptr);
    if (sound_ == nullptr) {
      if (Required("JEX_REQUIRE_SOUND_TESTS")) FAIL() << "no sound device";
      GTEST_SKIP() << "no sound device";
    }
  }
  std::unique_ptr<win32::Win32Sound> sound_;
  const win32::TimerResolution timer_;
};

// The play cursor's pace, in bytes a second, over consecutive one-second
// windows of a looping 22050 Hz stereo ring, counted from the cursor's first
// move; empty when it never moves. Stops early once a window keeps the
// pace.
std::vector<double> CursorRates(const MovieSound *s, int windows) {
  std::vector<double> rates;
  const MovieWaveFormat format = {1, 2, 22050, 88200, 4, 16};
  MovieSoundBuffer *buffer = nullptr;
  if (s->create_buffer(s->context, &format, 88200, &buffer) != 0) return rates;
  uint32_t size = 0;
  s->get_buffer_bytes(s->context, buffer, &size);
  s->play(s->context, buffer, 1);
  const MovieClock *clock = win32::PerformanceClock();
  const uint32_t played = clock->now_us(nullptr);
  uint32_t last = 0;
  while (last == 0 && clock->now_us(nullptr) - played < 2000000) {
    s->get_position(s->context, buffer, &last);
  }
  // Once moving, the cursor may stand at 0 again after a lap.
  const bool moving = last != 0;
  while (moving && size != 0 && static_cast<int>(rates.size()) < windows) {
    const uint32_t start = clock->now_us(nullptr);
    uint64_t moved = 0;
    // Read often enough that the ring never laps unseen.
    while (clock->now_us(nullptr) - start < 1000000) {
      Sleep(10);
      uint32_t now = 0;
      s->get_position(s->context, buffer, &now);
      moved += (now + size - last) % size;
      last = now;
    }
    rates.push_back(moved / ((clock->now_us(nullptr) - start) / 1e6));
    if (std::abs(rates.back() - 88200.0) <= 88200.0 * 0.05) break;
  }
  s->stop(s->context, buffer);
  s->release_buffer(s->context, buffer);
  return rates;
}

TEST_F(SoundDeviceTest, PlayCursorAdvancesAtTheByteRate) {
  // A device starved of processor time (a loaded machine) falls behind for
  // a while, so the cursor must keep the pace (within 5 %) in one of up to
  // eight seconds, and never run ahead of it: a device that is not paced
  // by a clock runs fast in every one.
  const std::vector<double> rates = CursorRates(sound_->table(), 8);
  ASSERT_FALSE(rates.empty()) << "the play cursor does not move";
  std::string seen;
  for (double rate : rates) {
    seen += std::to_string(static_cast<int>(rate)) + " ";
    EXPECT_LE(rate, 88200.0 * 1.05) << "faster than the byte rate";
  }
  std::printf("play cursor, bytes/s against 88200: %s\n", seen.c_str());
  EXPECT_NEAR(rates.back(), 88200.0, 88200.0 * 0.05) << "rates seen: " << seen;
}

// Plays the demo movie (168 frames at 15 frames a second, with its tune)
// through the engine with the sound device and the performance counter;
// the seconds it took, with the frames and the last result.
double PlayDemoMovie(const MovieSound *sound, int &frames, int32_t &result) {
  static std::FILE *movie;
  movie = files::Open(JEX_TEST_DEMO_MOVIE, "rb");
  if (movie == nullptr) return 0;
  memory::MemoryDisplay display;
  SetMovieMemory([](uint32_t n) { return std::malloc(n); }, [](void *p) { std::free(p); });
  SetMovieReader([](MovieStream, void *dest, uint32_t n) -> int32_t {
    return std::fread(dest, 1, n, movie) == n ? 1 : 0;
  });
  SetMovieDisplay(display.table());
  SetMovieSound(sound);
  SetMovieClock(win32::PerformanceClock());
  SetMovieScreen(640, 480, 480, 0, nullptr, 0, 0, nullptr, 0);
  const auto start = Clock::now();
  result = PrepMovie(0, 0, 0, 0);
  frames = 0;
  while (result == MOVIE_OK) {
    result = StepMovie();
    if (result == MOVIE_OK) ++frames;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  StopMovie();
  CloseMovie();
  SetMovieSound(nullptr);
  SetMovieClock(nullptr);
  SetMovieDisplay(nullptr);
  std::fclose(movie);
  return seconds;
}

TEST_F(SoundDeviceTest, MovieWithSoundEndsAtItsOwnLength) {
  // As with the cursor's pace: a starved device may hold the movie back
  // once; one of two plays must end on time.
  std::string seen;
  double seconds = 0;
  int frames = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int32_t result = 0;
    seconds = PlayDemoMovie(sound_->table(), frames, result);
    ASSERT_EQ(result, MOVIE_END);
    ASSERT_EQ(frames, 168);
    seen += std::to_string(seconds) + " s ";
    if (std::abs(seconds - frames / 15.0) <= 0.5) break;
  }
  std::printf("%d frames in %s\n", frames, seen.c_str());
  EXPECT_NEAR(seconds, frames / 15.0, 0.5) << "times seen: " << seen;
}

}  // namespace
}  // namespace jex::player_test

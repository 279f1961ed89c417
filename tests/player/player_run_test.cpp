// The bundled player run as a program, with SDL's dummy video and audio
// drivers: no window is shown and messages go to stderr.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "movie_locator.h"
#include "player_support.h"

namespace jex::player_test {
namespace {

const Env kDummy = {{"SDL_VIDEODRIVER", "dummy"},
                    {"SDL_AUDIODRIVER", "dummy"},
                    {"DISPLAY", ""},
                    {"WAYLAND_DISPLAY", ""}};
constexpr int kTimeoutMs = 60000;
constexpr char kUsage[] = "command line:\n\t-l\tLoop Movie continuusly (Esc to Exit)";

// The player with the movie appended by jexbundle.
std::string Bundle(const TempDir &dir, const Bytes &movie) {
  const std::string bundled = BundleWith(JEX_TEST_JEXBUNDLE, JEX_TEST_PLAYER, dir, movie);
  EXPECT_NE(bundled, "");
  return bundled;
}

TEST(PlayerRunTest, ExecutableHoldsTwoCopiesAndFindsAnAppendedMovie) {
  const Bytes player = ReadBytes(JEX_TEST_PLAYER);
  const std::string bytes(player.begin(), player.end()), text = SignatureText();
  int copies = 0;
  for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) {
    ++copies;
  }
  EXPECT_EQ(copies, 2);
  TempDir dir;
  const std::string bundled = Bundle(dir, MakeMovie(MovieRecipe{}));
  const int fd = open(bundled.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(player::LocateMovie(fd), static_cast<int32_t>(player.size()));
  close(fd);
}

TEST(PlayerRunTest, PlaysToTheEnd) {
  TempDir dir;
  const std::string bundled = Bundle(dir, MakeMovie(MovieRecipe{}));
  std::string err;
  EXPECT_EQ(RunProgram({bundled}, kDummy, kTimeoutMs, &err), 0);
  EXPECT_EQ(err, "");
}

TEST(PlayerRunTest, HelpShowsUsageAndPlaysNothing) {
  TempDir dir;
  const std::string bundled = Bundle(dir, MakeMovie(MovieRecipe{}));
  // With -l a played movie would never end: returning at all shows that
  // nothing was played.
  const std::vector<std::vector<std::string>> lines = {
      {bundled, "-h"}, {bundled, "-?"}, {bundled, "-l", "-h"}, {bundled, "/l/h"}};
  for (const auto &line : lines) {
    std::string err;
    EXPECT_EQ(RunProgram(line, kDummy, kTimeoutMs, &err), 0) << line.back();
    EXPECT_NE(err.find(kUsage), std::string::npos) << err;
  }
}

TEST(PlayerRunTest, WithoutMovieSaysSoAndEnds) {
  std::string err;
  EXPECT_EQ(RunProgram({JEX_TEST_PLAYER}, kDummy, kTimeoutMs, &err), 0);
  EXPECT_NE(err.find("Error locating movie -- cannot play."), std::string::npos) << err;
}

TEST(PlayerRunTest, RejectedMovieEndsQuietly) {
  // Appended by hand: jexbundle refuses such a movie.
  TempDir dir;
  Bytes bytes = ReadBytes(JEX_TEST_PLAYER);
  Bytes movie = MakeMovie(MovieRecipe{});
  movie[24] ^= 1;  // check value
  bytes.insert(bytes.end(), movie.begin(), movie.end());
  const std::string path = dir.Path("MoviePlayerBad");
  ASSERT_TRUE(WriteBytes(path, bytes));
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  std::string err;
  EXPECT_EQ(RunProgram({path}, kDummy, kTimeoutMs, &err), 0);
  EXPECT_EQ(err, "");
}

TEST(PlayerRunTest, ClosedDuringPlaybackEndsCleanly) {
  // SDL reports SIGTERM as the same quit event as the window's close
  // button: devices and window go first, the engine's buffers after them.
  TempDir dir;
  MovieRecipe recipe;
  recipe.frames = 100;
  recipe.tick_us = 100000;  // 10 s of movie
  const pid_t pid = Spawn({Bundle(dir, MakeMovie(recipe))}, kDummy, "", dir.Path("err"));
  ASSERT_GT(pid, 0);
  // Into the playback, past the start-up pause of 1.5 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(pid, kTimeoutMs), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
  const Bytes err = ReadBytes(dir.Path("err"));
  EXPECT_EQ(std::string(err.begin(), err.end()), "");
}

}  // namespace
}  // namespace jex::player_test

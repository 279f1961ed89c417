#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "movie_locator.h"
#include "player_support.h"

namespace jex::player {
namespace {

using player_test::SignatureText;
using player_test::TempDir;

// Runs the locator over a file holding exactly these bytes.
int32_t Locate(const std::string &bytes) {
  TempDir dir;
  const std::string path = dir.Path("exe");
  EXPECT_TRUE(player_test::WriteBytes(path, player_test::Bytes(bytes.begin(), bytes.end())));
  const int fd = open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  const int32_t offset = LocateMovie(fd);
  close(fd);
  return offset;
}

// Filler without the signature's first character.
std::string Filler(size_t n) { return std::string(n, '.'); }

// Two copies, as a player holds them, then filler up to the movie.
std::string PlayerBytes(size_t movie_offset) {
  const std::string text = SignatureText();
  std::string bytes = Filler(100) + text + Filler(50) + text + '\x1A' + '\0';
  bytes += Filler(movie_offset - bytes.size());
  return bytes;
}

std::string MovieHeader() {
  const player_test::Bytes header = writer::FileHeader();
  return std::string(header.begin(), header.end()) + Filler(40);
}

TEST(LocatorTest, FindsTheThirdOccurrence) {
  struct Case {
    const char *what;
    size_t offset;
  };
  const Case cases[] = {
      {"at a multiple of 512", 1024},
      {"5 bytes before a block's end", 512 * 3 - 5},
      {"1 byte before a block's end", 512 * 2 - 1},
      {"17 bytes before a block's end", 512 * 2 - 17},
      {"18 bytes before a block's end", 512 * 2 - 18},
      {"inside a block", 700},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Locate(PlayerBytes(c.offset) + MovieHeader()), static_cast<int32_t>(c.offset))
        << c.what;
  }
}

TEST(LocatorTest, PartialSignatureAtABlockEndDoesNotCount) {
  const std::string text = SignatureText();
  // Block 1 ends with the first 9 characters, block 2 goes on otherwise and
  // then holds the real start of the movie: only that one counts.
  std::string bytes = PlayerBytes(512 * 2 - 9);
  bytes += text.substr(0, 9) + "Q" + text + Filler(30);
  EXPECT_EQ(Locate(bytes), 512 * 2 + 1);
  // The real one starts inside the partial text: "Quo" + full text, across
  // the boundary.
  std::string overlap = PlayerBytes(512 * 2 - 3);
  overlap += text.substr(0, 3) + text + Filler(30);
  EXPECT_EQ(Locate(overlap), 512 * 2);
}

TEST(LocatorTest, NoMovieGivesMinusOne) {
  EXPECT_EQ(Locate(PlayerBytes(2000)), -1);
  EXPECT_EQ(Locate(""), -1);
  // Not enough bytes left for a whole text at the end of the file.
  const std::string text = SignatureText();
  EXPECT_EQ(Locate(PlayerBytes(1030) + text.substr(0, 17)), -1);
}

TEST(LocatorTest, ShortLastBlockIsScannedOverItsBytesOnly) {
  const std::string text = SignatureText();
  // 512 + 100 bytes: the movie starts within the last, short block.
  std::string bytes = PlayerBytes(512 + 60) + text + Filler(22);
  ASSERT_EQ(bytes.size(), 612u);
  EXPECT_EQ(Locate(bytes), 512 + 60);
  // A short last block that ends in the middle of the text finds nothing.
  EXPECT_EQ(Locate(PlayerBytes(512 + 90) + text.substr(0, 10)), -1);
}

TEST(LocatorTest, ReadErrorIsReported) {
  TempDir dir;
  const std::string path = dir.Path("exe");
  ASSERT_TRUE(player_test::WriteBytes(path, {1, 2, 3}));
  const int fd = open(path.c_str(), O_WRONLY);  // reading it fails
  ASSERT_GE(fd, 0);
  EXPECT_EQ(LocateMovie(fd), kLocateReadError);
  close(fd);
}

}  // namespace
}  // namespace jex::player

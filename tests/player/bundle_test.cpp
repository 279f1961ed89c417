/*
 * Checks the joining of a player executable and a movie into one runnable file, and the header
 * check that goes with it. The fixture writes a small made-up player and a one-frame movie into a
 * folder of its own; the tests then alter those files or choose other output names and look at
 * what BundleMovie answers. An empty string means success, any other text is the reason for
 * refusing. Refusals are judged by a phrase in that text and by what is left on disk.
 */
#include "bundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "player_support.h"
#include "stream_input.h"

namespace jex::bundle {
namespace {

using player_test::Bytes;
using player_test::TempDir;

TEST(BundleTest, HeaderCheckAgreesWithTheEngine) {
  // A version and its check value form a right pair when they add up to 0x1233: 0x0101 + 0x1132
  // and 0x0000 + 0x1233 do, 0x0100 + 0x1134 does not. The last two rows thus tell a test of the
  // pair from a test of the version.
  std::vector<Bytes> headers = {
      writer::FileHeader(),
      writer::FileHeader(26, 0x0100, 0x1134),  // check value off by one
      writer::FileHeader(27, 0x0100, 0x1133),  // header size
      writer::FileHeader(26, 0x0101, 0x1132),  // pair right, version wrong
      writer::FileHeader(26, 0x0000, 0x1233),
  };
  for (size_t i = 0; i < 20; ++i) {  // every signature byte, the 0x1A 0x00 included
    Bytes damaged = writer::FileHeader();
    // Flipping one bit changes the byte whatever its value: 0x00 becomes 0x20 and 0x1A becomes
    // 0x3A.
    damaged[i] ^= 0x20;
    headers.push_back(damaged);
  }
  for (size_t i = 0; i < headers.size(); ++i) {
    EXPECT_EQ(MovieHeaderAccepted(headers[i].data()), jex::HeaderAccepted(headers[i].data()))
        << "header " << i;
  }
  // Agreement alone would also hold if both checks refused everything, so the undamaged header has
  // to be accepted.
  EXPECT_TRUE(MovieHeaderAccepted(headers[0].data()));
}

class BundleFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string text = player_test::SignatureText();
    // The literal is split after \x7f because a hex escape takes in all hex digits that follow,
    // and the E of ELF is one. The signature appears twice, a number of copies that BundleMovie
    // accepts in a player; a third one is refused further down.
    player_bytes_ = std::string(
                        "\x7f"
                        "ELF...") +
                    text + "..." + text + "\x1A";
    player_ = dir_.Path("player");
    movie_ = dir_.Path("movie.jex");
    out_ = dir_.Path("out");
    ASSERT_TRUE(
        player_test::WriteBytes(player_, Bytes(player_bytes_.begin(), player_bytes_.end())));
    player_test::MovieRecipe recipe;
    recipe.width_blocks = 2;
    recipe.height_blocks = 1;
    recipe.frames = 1;
    movie_bytes_ = player_test::MakeMovie(recipe);
    ASSERT_TRUE(player_test::WriteBytes(movie_, movie_bytes_));
  }

  size_t FilesInDir() const {
    size_t n = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir_.Path(""))) {
      (void)entry;
      ++n;
    }
    return n;
  }

  TempDir dir_;
  std::string player_bytes_, player_, movie_, out_;
  Bytes movie_bytes_;
};

TEST_F(BundleFiles, WritesPlayerThenMovieExecutable) {
  ASSERT_TRUE(player_test::WriteBytes(out_, {1, 2, 3}));  // an older bundle is replaced
  ASSERT_EQ(BundleMovie(player_, movie_, out_), "");
  Bytes want(player_bytes_.begin(), player_bytes_.end());
  want.insert(want.end(), movie_bytes_.begin(), movie_bytes_.end());
  EXPECT_EQ(player_test::ReadBytes(out_), want);
  struct stat info;
  ASSERT_EQ(stat(out_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(FilesInDir(), 3u) << "no temporary file is left";
}

TEST_F(BundleFiles, RefusesToWriteOverItsInputsWhateverTheirNames) {
  // The same file by other names: itself, through a folder step, a hard
  // link and a symbolic link.
  std::filesystem::create_hard_link(player_, dir_.Path("player-link"));
  std::filesystem::create_symlink(movie_, dir_.Path("movie-link"));
  struct Case {
    std::string out;
    const char *reason;
  };
  const Case cases[] = {
      {player_, "will not write over the player"},
      {dir_.Path("./player"), "will not write over the player"},
      {dir_.Path("player-link"), "will not write over the player"},
      {movie_, "will not write over the movie"},
      {dir_.Path("movie-link"), "will not write over the movie"},
  };
  for (const Case &c : cases) {
    // With force on, the refusal has to hold even where other objections are waived.
    const std::string error = BundleMovie(player_, movie_, c.out, /*force=*/true);
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.out << ": " << error;
    EXPECT_NE(error.find("that very file"), std::string::npos) << error;
  }
  // A refusal that came only after opening the output for writing would already have emptied the
  // input.
  EXPECT_EQ(player_test::ReadBytes(player_), Bytes(player_bytes_.begin(), player_bytes_.end()));
  EXPECT_EQ(player_test::ReadBytes(movie_), movie_bytes_);
  // A copy of the player is another file: written over as usual.
  const std::string copy = dir_.Path("player-copy");
  ASSERT_TRUE(player_test::WriteBytes(copy, Bytes(player_bytes_.begin(), player_bytes_.end())));
  EXPECT_EQ(BundleMovie(player_, movie_, copy), "");
}

TEST_F(BundleFiles, RefusesWhatCouldNotBePlayed) {
  ASSERT_TRUE(player_test::WriteBytes(out_, {1, 2, 3}));
  // Shorter than header and first chunk header.
  Bytes short_movie(movie_bytes_.begin(), movie_bytes_.begin() + 29);
  ASSERT_TRUE(player_test::WriteBytes(movie_, short_movie));
  EXPECT_NE(BundleMovie(player_, movie_, out_).find("too short"), std::string::npos);
  // A header the engine rejects.
  Bytes bad = movie_bytes_;
  // Byte 24 lies behind the 20 signature bytes but within the 26-byte header, so the signature
  // still matches and the refusal has to come from the fields after it.
  bad[24] ^= 1;
  ASSERT_TRUE(player_test::WriteBytes(movie_, bad));
  EXPECT_NE(BundleMovie(player_, movie_, out_).find("not a JEX movie"), std::string::npos);
  // A player with a third copy of the signature would find itself.
  ASSERT_TRUE(player_test::WriteBytes(movie_, movie_bytes_));
  const std::string text = player_test::SignatureText();
  const std::string three = player_bytes_ + text;
  ASSERT_TRUE(player_test::WriteBytes(player_, Bytes(three.begin(), three.end())));
  EXPECT_NE(BundleMovie(player_, movie_, out_).find("holds 3 copies"), std::string::npos);
  // A missing input.
  EXPECT_NE(BundleMovie(dir_.Path("nothing"), movie_, out_), "");
  // Nothing was replaced.
  EXPECT_EQ(player_test::ReadBytes(out_), (Bytes{1, 2, 3}));
  // Player, movie and the old output: the four failed calls left no temporary file, and naming a
  // missing player did not create it.
  EXPECT_EQ(FilesInDir(), 3u);
}

TEST_F(BundleFiles, RefusesMoviesThePlayerWouldNotPlayToTheirEndUnlessForced) {
  player_test::MovieRecipe damaged;
  damaged.width_blocks = 2;
  damaged.height_blocks = 1;
  damaged.damaged_end = true;
  // Copied for its other settings, so the damage has to be switched off again to leave the width
  // as the one reason to refuse.
  player_test::MovieRecipe too_wide = damaged;
  too_wide.damaged_end = false;
  too_wide.width_blocks = 82;  // 656 pixels
  // High-colour buffers of 2 x 1 blocks, fine on any high-colour screen.
  writer::MovieWriter high_colour;
  high_colour.BeginChunk(writer::kVideoSetup);
  high_colour.InitVideoBuffers(2, 2, 1, 1, 1);
  high_colour.EndOfChunk();
  const struct {
    const char *name;
    Bytes movie;
    const char *reason;
  } cases[] = {
      {"damaged past its header", player_test::MakeMovie(damaged),
       "OP_VIDEO_DATA: Invalid movie file"},
      {"wider than the screen", player_test::MakeMovie(too_wide),
       "Insufficient screen resolution for movie"},
      {"high colour", high_colour.FinishStream(), "palette (8-bit) pictures only"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(player_test::WriteBytes(movie_, c.movie));
    // The forced call of the previous round left a bundle here; if it stayed, the check that a
    // refusal writes nothing would fail.
    std::remove(out_.c_str());
    const std::string error = BundleMovie(player_, movie_, out_);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_NE(error.find("--force"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(out_));
    EXPECT_EQ(BundleMovie(player_, movie_, out_, /*force=*/true), "");
    EXPECT_EQ(player_test::ReadBytes(out_).size(), player_bytes_.size() + c.movie.size());
  }
}

}  // namespace
}  // namespace jex::bundle

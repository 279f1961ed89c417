/*
 * Builds a player executable with a movie joined to its end, holding both files in memory as whole
 * byte strings. BundleMovie runs its checks from the cheapest to the dearest and returns the first
 * failure as text, so nothing is written until they have all passed. The raw header test comes
 * before PlayerVerdict, which runs the movie through the shared checker.
 */
#include "bundle.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "files/file_names.h"
#include "movie_check.h"

namespace jex::bundle {

namespace {

constexpr char kSignature[20] = {'Q', 'u', 'o', 'r', 'v', 'a', 'n', 't', 'a',  ' ',
                                 'J', 'E', 'X', ' ', 'F', 'i', 'l', 'e', 0x1A, 0x00};
// Leaves out the closing 0x1A and 0x00 of kSignature, so the count covers the readable text alone
// while the header check compares all 20 bytes.
constexpr size_t kSearchTextLength = 18;

uint32_t U16(const uint8_t *p) { return p[0] | (uint32_t{p[1]} << 8); }

bool ReadWhole(const std::string &path, std::string &bytes) {
  std::ifstream in(files::PathOf(path), std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::string Failed(const std::string &what, const std::string &path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

// Reads header[0] to header[25] with no length check; BundleMovie calls it only after the size has
// passed kMinMovieBytes. The sum is taken in 32 bits, so it cannot wrap: 0x0100 + 0x1133 = 0x1233.
bool MovieHeaderAccepted(const uint8_t *header) {
  if (std::memcmp(header, kSignature, sizeof kSignature) != 0) return false;
  const uint32_t size = U16(header + 20), version = U16(header + 22), check = U16(header + 24);
  return version + check == 0x1233 && version == 0x0100 && size == 26;
}

int CountSignatureText(const std::string &bytes) {
  int count = 0;
  size_t at = 0;
  while ((at = bytes.find(kSignature, at, kSearchTextLength)) != std::string::npos) {
    ++count;
    ++at;
  }
  return count;
}

std::string PlayerVerdict(const uint8_t *movie, size_t size) {
  const check::Verdict v = check::CheckMovieBytes(movie, size, check::Screen::kPlayer, 0);
  if (v.Plays()) return std::string();
  // A high-colour movie gets its own message here, ahead of the general description.
  if (v.high_colour) {
    return "a high-colour movie; the integrated player shows palette (8-bit) pictures only";
  }
  return "the integrated player would end it with an error: " + check::Describe(v);
}

std::string BundleMovie(const std::string &player, const std::string &movie, const std::string &out,
                        bool force) {
  // Written over, the player would hold the movie's signature a third time
  // and play nothing again; the movie would be lost.
  if (files::SameFile(out, player)) {
    return "will not write over the player " + player + ": " + out +
           " is that very file; name another output file";
  }
  if (files::SameFile(out, movie)) {
    return "will not write over the movie " + movie + ": " + out +
           " is that very file; name another output file";
  }
  std::string player_bytes, movie_bytes;
  if (!ReadWhole(player, player_bytes)) return Failed("cannot read", player);
  if (!ReadWhole(movie, movie_bytes)) return Failed("cannot read", movie);
  if (movie_bytes.size() < kMinMovieBytes) {
    return movie + ": too short for a JEX movie (" + std::to_string(movie_bytes.size()) +
           " bytes, at least 30 needed)";
  }
  if (!MovieHeaderAccepted(reinterpret_cast<const uint8_t *>(movie_bytes.data()))) {
    return movie +
           ": not a JEX movie the engine accepts (bad signature, header size, "
           "version or check value)";
  }
  // Force skips this check alone; the header test above and the copy count below still apply.
  if (!force) {
    const std::string refused =
        PlayerVerdict(reinterpret_cast<const uint8_t *>(movie_bytes.data()), movie_bytes.size());
    if (!refused.empty()) return movie + ": " + refused + " (--force bundles it anyway)";
  }
  // A player that already carries a movie counts at least 3 and is refused, so bundles cannot be
  // stacked.
  const int copies = CountSignatureText(player_bytes);
  if (copies != kPlayerSignatureCopies) {
    return player + ": holds " + std::to_string(copies) +
           " copies of the movie signature where a player holds 2; an appended movie "
           "would not be found";
  }

  if (!files::WriteReplacing(out, {player_bytes, movie_bytes}, true)) {
    return Failed("cannot write", out);
  }
  return std::string();
}

}  // namespace jex::bundle

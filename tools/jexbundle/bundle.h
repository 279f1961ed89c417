// Appends a movie to a player executable: the integrated movie.
#ifndef JEX_BUNDLE_H
#define JEX_BUNDLE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace jex::bundle {

// Bytes a movie needs at least: its 26-byte file header and a chunk header.
constexpr uint64_t kMinMovieBytes = 30;
// Copies of the signature text a player holds ahead of its movie.
constexpr int kPlayerSignatureCopies = 2;

// The acceptance rule of the engine's header check, on 26 bytes: the
// signature "Quorvanta JEX File" 0x1A 0x00, header size 26, version 0x0100
// and the check value that goes with it (0x1133).
bool MovieHeaderAccepted(const uint8_t *header);

// Occurrences of the 18-character signature text in the bytes.
int CountSignatureText(const std::string &bytes);

// Why the integrated player would not play the movie to its end (on its
// 640 x 480 palette screen), or an empty string when it would.
std::string PlayerVerdict(const uint8_t *movie, size_t size);

// Writes the player's bytes and then the movie's to out, mode 0755,
// replacing out in one step (a temporary file in out's folder, renamed).
// Refuses an out that is the player or the movie file itself (by the
// file's identity, not its name), a movie shorter than kMinMovieBytes or
// with a header the engine would reject, and a player that does not hold exactly
// kPlayerSignatureCopies copies of the signature text (the movie would not
// be found). Unless force is set it also refuses a movie the integrated
// player would not play to its end (PlayerVerdict). Returns an empty string
// on success, else what went wrong.
std::string BundleMovie(const std::string &player, const std::string &movie, const std::string &out,
                        bool force = false);

}  // namespace jex::bundle

#endif  // JEX_BUNDLE_H

// Fuzz harness for the engine's verdict on a movie, as jexinfo and
// jexbundle take it. The last input byte chooses the screen, the rest is the
// movie:
//   bit 0     the integrated player's screen (else one every movie fits)
//   bits 1-2  mode flags 0, 1, 2 or 4 (on the fitting screen)
// On the player's screen the verdict must be what playback on the same
// screen gives.
#include <cstddef>
#include <cstdint>

#include "fuzz_playback.h"
#include "fuzz_replay.h"
#include "movie_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t config = data[size - 1];
  static const uint32_t kModeFlags[4] = {0, 1, 2, 4};
  const bool player = (config & 1) != 0;
  const uint32_t mode_flags = kModeFlags[(config >> 1) & 3];
  const jex::fuzz::ExactInput movie(data, size - 1);

  jex::fuzz::ResetEngine();
  const jex::check::Verdict v = jex::check::CheckMovieBytes(
      movie.data(), movie.size(),
      player ? jex::check::Screen::kPlayer : jex::check::Screen::kFitting, mode_flags);
  // Playback ends, and the failure is placed inside the movie.
  if (v.result == MOVIE_OK || v.result == MOVIE_NOT_PREPARED) __builtin_trap();
  if (v.offset < -1 || v.offset > static_cast<int64_t>(movie.size())) __builtin_trap();
  if (v.opcode < -1 || v.opcode > 255) __builtin_trap();
  if (v.Plays() && (v.offset != -1 || v.opcode != -1)) __builtin_trap();
  if (jex::check::Describe(v).empty()) __builtin_trap();

  if (player) {
    // Host 0 of the playback harness is the player's screen.
    const int32_t played = jex::fuzz::PlayMovieBytes(movie.data(), movie.size(), 0);
    if (played != MOVIE_OK && played != v.result) __builtin_trap();
  }
  jex::fuzz::ResetEngine();
  return 0;
}

#ifndef JEX_LIBFUZZER
int main(int argc, char **argv) { return jex::fuzz::ReplayFiles(argc, argv); }
#endif

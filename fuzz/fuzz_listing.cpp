// Fuzz harness for jexinfo's walk: lists arbitrary bytes as a movie and
// judges them. The last input byte chooses the options, the rest is the
// file:
//   bit 0     JSON instead of the text listing
//   bits 1-2  mode flags 0, 1, 2 or 4
// The exit status and the damage reported must be the engine's verdict on
// the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "fuzz_replay.h"
#include "listing.h"
#include "movie_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;  // fmemopen needs at least one byte
  const uint8_t config = data[size - 1];
  static const uint32_t kModeFlags[4] = {0, 1, 2, 4};
  jex::info::InspectOptions options;
  options.json = (config & 1) != 0;
  options.mode_flags = kModeFlags[(config >> 1) & 3];
  jex::fuzz::ExactInput movie(data, size - 1);

  static std::FILE *const sink = std::fopen("/dev/null", "w");
  std::FILE *in = fmemopen(const_cast<uint8_t *>(movie.data()), movie.size(), "rb");
  char *report = nullptr;
  size_t report_size = 0;
  std::FILE *err = open_memstream(&report, &report_size);
  if (sink == nullptr || in == nullptr || err == nullptr) std::abort();

  jex::fuzz::ResetEngine();
  const int status = jex::info::InspectMovie(in, "movie", options, sink, err);
  std::fclose(in);
  std::fclose(err);

  const jex::check::Verdict v = jex::check::CheckMovieBytes(
      movie.data(), movie.size(), jex::check::Screen::kFitting, options.mode_flags);
  if (status != (v.Plays() ? jex::info::kPlays : jex::info::kDamaged)) __builtin_trap();
  const std::string expected =
      v.Plays() ? std::string() : "jexinfo: movie: " + jex::check::Describe(v) + "\n";
  if (std::string(report, report_size) != expected) __builtin_trap();
  std::free(report);
  jex::fuzz::ResetEngine();
  return 0;
}

#ifndef JEX_LIBFUZZER
int main(int argc, char **argv) { return jex::fuzz::ReplayFiles(argc, argv); }
#endif

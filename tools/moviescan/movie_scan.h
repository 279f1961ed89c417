// A quick pass over a movie that reads its records without decoding any
// picture or sound: how many frames it shows and how long it plays.
#ifndef JEX_MOVIE_SCAN_H
#define JEX_MOVIE_SCAN_H

#include <cstdint>
#include <cstdio>

namespace jex::scan {

struct MovieSummary {
  bool header_ok = false;     // the file header was accepted
  bool complete = false;      // the end-of-stream record was reached
  uint32_t frames = 0;        // show-frame records before the end (or the damage)
  uint32_t period_us = 0;     // frame period of the first timer record; 0 without one
  uint64_t duration_us = 0;   // frames x period
  uint32_t sound_tracks = 0;  // bit n: an audio frame record carries sound for track n
};

// Reads the movie from the file's current position (the first byte of its
// file header) to its end-of-stream record, or to the first record or chunk
// that is damaged or cut short; what was counted until then is kept. The
// file position is left anywhere.
MovieSummary ScanMovie(std::FILE *file);

}  // namespace jex::scan

#endif  // JEX_MOVIE_SCAN_H

#include "movie_locator.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace jex::player {

// The locator's copy of the signature text, one of the two that the
// executable holds ahead of its movie. It is an object of its own with
// external linkage and no string literal behind it, so the compiler neither
// merges it with another constant nor folds it away into copies (debug
// information refers to its address, not to its bytes).
extern const char kLocatorSearchText[kSearchTextLength];
const char kLocatorSearchText[kSearchTextLength] = {'Q', 'u', 'o', 'r', 'v', 'a', 'n', 't', 'a',
                                                    ' ', 'J', 'E', 'X', ' ', 'F', 'i', 'l', 'e'};

namespace {

constexpr int kBlockSize = 512;

// Reads up to kBlockSize bytes; the count, 0 at the end, -1 on an error.
int ReadBlock(int fd, unsigned char *into) {
  for (;;) {
#ifdef _WIN32
    const int got = _read(fd, into, kBlockSize);
#else
    const ssize_t got = read(fd, into, kBlockSize);
#endif
    if (got >= 0) return static_cast<int>(got);
    if (errno != EINTR) return -1;
  }
}

}  // namespace

int32_t LocateMovie(int fd) {
  const char *const text = kLocatorSearchText;
  unsigned char block[kBlockSize];
  unsigned char ahead[kBlockSize];
  int m = 0;  // bytes held in the look-ahead block
  int64_t block_offset = 0;
  int64_t next_offset = 0;
  int occurrences = 0;
  for (;;) {
    int n;
    if (m > 0) {
      std::memcpy(block, ahead, static_cast<size_t>(m));
      n = m;
    } else {
      n = ReadBlock(fd, block);
      if (n < 0) return kLocateReadError;
    }
    m = 0;
    block_offset = next_offset;
    next_offset += n;
    if (n == 0) return -1;
    int i = 0;
    while (i < n) {
      const void *hit = std::memchr(block + i, text[0], static_cast<size_t>(n - i));
      if (hit == nullptr) break;
      const int k = static_cast<int>(static_cast<const unsigned char *>(hit) - block);
      const int r = n - k;
      i = k + 1;  // where the scan goes on unless this is the third
      if (std::memcmp(block + k, text, static_cast<size_t>(std::min(kSearchTextLength, r))) != 0) {
        continue;
      }
      if (r < kSearchTextLength) {
        // The candidate runs into the next block: look ahead, once per block.
        if (m == 0) {
          m = ReadBlock(fd, ahead);
          if (m < 0) return kLocateReadError;
        }
        if (r + m < kSearchTextLength) continue;
        if (std::memcmp(ahead, text + r, static_cast<size_t>(kSearchTextLength - r)) != 0) {
          continue;
        }
      }
      if (occurrences < 2) {
        ++occurrences;
        continue;
      }
      const int64_t offset = block_offset + k;
      return offset > INT32_MAX ? -1 : static_cast<int32_t>(offset);
    }
  }
}

int64_t FindMovieInFile(std::FILE *file) {
  // The locator's own copy of the text, so that a player that links this
  // still holds two copies: the text, then 0x1A and 0x00.
  unsigned char head[kSearchTextLength + 2] = {};
  const bool plain = std::fread(head, 1, sizeof head, file) == sizeof head &&
                     std::memcmp(head, kLocatorSearchText, kSearchTextLength) == 0 &&
                     head[kSearchTextLength] == 0x1A && head[kSearchTextLength + 1] == 0;
  std::rewind(file);
  if (plain) return 0;
    // The search reads the descriptor itself, from its start: the stream may
    // have read ahead of where it stands.
#ifdef _WIN32
  const int fd = _fileno(file);
  const int64_t at = _lseek(fd, 0, SEEK_SET) == 0 ? LocateMovie(fd) : kLocateReadError;
#else
  const int fd = fileno(file);
  const int64_t at = lseek(fd, 0, SEEK_SET) == 0 ? LocateMovie(fd) : kLocateReadError;
#endif
  std::rewind(file);
  return at;
}

}  // namespace jex::player

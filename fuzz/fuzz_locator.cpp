// Fuzz harness for the movie locator: the input is the player's executable
// file, searched through a file descriptor as the player searches its own.
// The locator's answer must equal that of a plain search for the third
// occurrence of the signature text.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_replay.h"
#include "movie_locator.h"

namespace {

constexpr char kText[] = "Quorvanta JEX File";
static_assert(sizeof(kText) - 1 == jex::player::kSearchTextLength, "search text length");

int32_t PlainSearch(const uint8_t *bytes, size_t size) {
  const size_t n = jex::player::kSearchTextLength;
  int found = 0;
  for (size_t i = 0; i + n <= size; ++i) {
    if (std::memcmp(bytes + i, kText, n) == 0 && ++found == 3) {
      return i > INT32_MAX ? -1 : static_cast<int32_t>(i);
    }
  }
  return -1;
}

// A file of exactly these bytes, read from its start.
int MakeFile(const uint8_t *bytes, size_t size) {
  const int fd = memfd_create("locator-input", 0);
  if (fd < 0) return -1;
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, bytes + done, size - done);
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  if (lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size copy, so the plain search cannot pass the input's end.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(copy.get(), data, size);
  const int fd = MakeFile(copy.get(), size);
  if (fd < 0) return 0;
  const int32_t offset = jex::player::LocateMovie(fd);
  close(fd);
  if (offset != PlainSearch(copy.get(), size)) __builtin_trap();
  return 0;
}

#ifndef JEX_LIBFUZZER
int main(int argc, char **argv) { return jex::fuzz::ReplayFiles(argc, argv); }
#endif

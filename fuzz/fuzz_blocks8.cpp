// Fuzz harness for the 8-bit block decoder. Built by fuzz/CMakeLists.txt:
// with JEX_BUILD_FUZZ (clang) it is a libFuzzer program, otherwise it
// replays the input files named on its command line.
// Input: buffer width and height in blocks, x, y, w, h, the map length
// (two bytes), then the map and the video data. Both buffers, the map and
// the data sit in allocations of their exact size, so any byte read or
// written outside them is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "blocks8.h"
#include "fuzz_replay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
  if (size < 8) return 0;
  const uint32_t wb = 1 + input[0] % 32, hb = 1 + input[1] % 32;
  const uint32_t x = input[2] % 40, y = input[3] % 40, w = input[4] % 40, h = input[5] % 40;
  size_t map_size = input[6] | (input[7] << 8);
  input += 8;
  size -= 8;
  if (map_size > size) map_size = size;
  const size_t data_size = size - map_size;

  const size_t frame = size_t{wb} * 8 * hb * 8;
  std::unique_ptr<uint8_t[]> current(new uint8_t[frame]);
  std::unique_ptr<uint8_t[]> other(new uint8_t[frame]);
  std::memset(current.get(), 0x11, frame);
  std::memset(other.get(), 0x22, frame);
  std::unique_ptr<uint8_t[]> map(new uint8_t[map_size]);
  std::unique_ptr<uint8_t[]> data(new uint8_t[data_size]);
  if (map_size) std::memcpy(map.get(), input, map_size);
  if (data_size) std::memcpy(data.get(), input + map_size, data_size);

  jex::VideoState video;
  video.current_pixels = current.get();
  video.other_pixels = other.get();
  video.interleave = 1;
  video.row_width = wb * 8;
  video.buffer_rows = hb * 8;
  jex::BuildRowOffsetTable(video);
  const bool ok =
      jex::DecodeBlocks8(video, jex::Span{map.get(), static_cast<uint32_t>(map_size)},
                         jex::Span{data.get(), static_cast<uint32_t>(data_size)}, x, y, w, h);
  // A decoded record's update rectangle lies inside the buffer.
  if (ok && (uint64_t{video.rect_x} + video.rect_w > video.row_width ||
             uint64_t{video.rect_y} + video.rect_h > video.buffer_rows)) {
    __builtin_trap();
  }
  return 0;
}

#ifndef JEX_LIBFUZZER
int main(int argc, char **argv) { return jex::fuzz::ReplayFiles(argc, argv); }
#endif

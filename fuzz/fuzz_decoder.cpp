// Fuzz harness for the pull decoder: opens arbitrary bytes and calls
// next_frame, convert, read_audio, seek, info and error in the order the
// input's first eight bytes choose; the rest is the movie. Each script
// byte picks an operation (low three bits) and its argument (the rest):
//   0, 1  next_frame, then convert into a format chosen by the argument
//   2     read_audio of up to argument x 64 bytes
//   3     seek to frame argument
//   4     info and error
//   5..7  next_frame without conversion
// Bit 7 of the first byte reads through callbacks without seek instead of
// from memory; bit 6 leaves out the sound, bit 5 the frames under a change
// map. Every frame handed out must lie inside what the decoder owns.
#include <jex/decoder.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_replay.h"

namespace {

constexpr size_t kScript = 8;
constexpr int kMaxFrames = 2000;

struct Stream {
  const uint8_t *data;
  size_t size, pos;
  static int64_t Read(void *user, void *dest, size_t count) {
    auto &s = *static_cast<Stream *>(user);
    const size_t n = count < s.size - s.pos ? count : s.size - s.pos;
    std::memcpy(dest, s.data + s.pos, n);
    s.pos += n;
    return static_cast<int64_t>(n);
  }
};

void Touch(const JexFrame &f) {
  if (f.pixels == nullptr) return;
  uint32_t sum = 0;
  const size_t bytes = size_t{f.stride} * f.height;
  for (size_t i = 0; i < bytes; i += 97) sum += f.pixels[i];
  sum += f.pixels[bytes - 1];
  if (f.bits_per_pixel == 8 && f.palette == nullptr) __builtin_trap();
  if (f.width * (f.bits_per_pixel / 8) > f.stride) __builtin_trap();
  if (sum == 0xFFFFFFFFu) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kScript) return 0;
  const uint8_t *script = data;
  // An allocation of the movie's exact size, so a read past its end shows.
  jex::fuzz::ExactInput movie(data + kScript, size - kScript);
  Stream stream{movie.data(), movie.size(), 0};
  JexInput input{};
  if (script[0] & 0x80) {
    input.user = &stream;
    input.read = &Stream::Read;
  } else {
    input.data = movie.data();
    input.size = movie.size();
  }
  JexDecoderConfig config;
  jex_decoder_config_init(&config);
  if (script[0] & 0x40) config.flags |= JEX_DECODE_NO_SOUND;
  if (script[0] & 0x20) config.flags |= JEX_DECODE_SKIP_CHANGED_FRAMES;
  config.mode_flags = script[1] & 3;
  config.checkpoint_bytes = 1u << 20;
  JexDecoder *decoder = nullptr;
  if (jex_decoder_open(&input, &config, &decoder) != MOVIE_OK) {
    if (decoder != nullptr) __builtin_trap();
    return 0;
  }
  std::vector<uint8_t> out;
  std::vector<uint8_t> sound(64 * 32);
  JexFrame frame;
  frame.struct_size = sizeof frame;
  int frames = 0;
  for (int round = 0; round < 4 && frames < kMaxFrames; ++round) {
    for (size_t i = 0; i < kScript && frames < kMaxFrames; ++i) {
      const uint8_t op = script[i] & 7, arg = script[i] >> 3;
      switch (op) {
        case 0:
        case 1:
          ++frames;
          if (jex_decoder_next_frame(decoder, &frame) != MOVIE_OK) break;
          Touch(frame);
          if (frame.pixels != nullptr) {
            const int32_t format = arg % 4;
            const size_t stride = size_t{frame.width} * 4;
            out.resize(stride * frame.display_height);
            if (jex_frame_convert(&frame, format, out.data(), stride) != MOVIE_OK) __builtin_trap();
          }
          break;
        case 2:
          if (jex_decoder_read_audio(decoder, sound.data(), size_t{arg} * 64) > size_t{arg} * 64) {
            __builtin_trap();
          }
          break;
        case 3:
          jex_decoder_seek(decoder, arg);
          break;
        case 4: {
          JexMovieInfo info;
          info.struct_size = sizeof info;
          JexError error;
          jex_decoder_info(decoder, &info);
          jex_decoder_error(decoder, &error);
          if (std::memchr(error.text, 0, sizeof error.text) == nullptr) __builtin_trap();
          break;
        }
        default:
          ++frames;
          if (jex_decoder_next_frame(decoder, &frame) == MOVIE_OK) Touch(frame);
          break;
      }
    }
  }
  jex_decoder_close(decoder);
  return 0;
}

#ifndef JEX_LIBFUZZER
int main(int argc, char **argv) { return jex::fuzz::ReplayFiles(argc, argv); }
#endif

// Lossy coder of 16-bit pictures (5 bits each of red, green, blue) into
// the two-stream block data of high-colour opcode 17 records, chosen by
// rate and distortion like the 8-bit coder: copies from both buffers with
// motion, one to four colours with patterns, cells, quadrants and raw
// pixels.
#ifndef JEXENC_CODER16_H
#define JEXENC_CODER16_H

#include <cstdint>
#include <vector>

#include "block_choices.h"
#include "block_encoder.h"
#include "picture_input.h"

namespace jexenc {

struct CodedFrame16 {
  jex::encoder::Bytes map;
  jex::encoder::Bytes data;  // motion stream offset, main stream, motion stream
  bool swap = false;
  double lambda = 0;
  jex::encoder::EncodeStats stats;
  size_t RecordBytes() const { return 4 + map.size() + 4 + 14 + data.size(); }
};

class Coder16 {
 public:
  Coder16(uint32_t width, uint32_t height, int effort);
  // As BlockCoder::Code, without a palette.
  // With target_distortion > 0 (and lambda 0): the coarsest choices whose
  // distortion stays within it.
  CodedFrame16 Code(const Image &source, size_t target_bytes, double lambda, size_t max_bytes,
                    double target_distortion = 0);
  size_t MinimumBytes() const;
  // Record bytes the next Code can get down to: MinimumBytes() for the
  // first picture, then every block left unchanged.
  size_t FloorBytes() const;
  // For tests, as BlockCoder::RestrictTo.
  void RestrictTo(int kind) { only_ = kind; }
  // Threads gathering blocks' choices (the same movie for any number).
  void SetThreads(uint32_t threads) { threads_ = threads > 0 ? threads : 1; }
  // The shown buffer as the decoder leaves it: little-endian words.
  std::vector<uint8_t> shown_bytes() const;
  const std::vector<uint16_t> &shown() const { return buffer_[current_]; }
  double Psnr(const Image &source) const;

  struct Candidate {
    jex::encoder::BlockKind kind;
    uint8_t main_bytes;
    int16_t motion;  // motion-stream byte, or -1
    uint32_t distortion;
    uint16_t pixels[64];
    uint8_t data[128];
    // Bytes in the record: main stream and motion stream.
    int bytes() const { return main_bytes + (motion >= 0 ? 1 : 0); }
  };

 private:
  // One block of the source and its means over the groups of pixels the
  // patterns colour (1 x 1, 1 x 2, 2 x 1 and 2 x 2), made once per block.
  struct BlockSource {
    int px[64][3];
    float mean[4][64][3];
    float luma[4][64];
  };
  void Load(uint32_t bx, uint32_t by, const Image &source, BlockSource &src,
            bool means = true) const;
  void Gather(uint32_t bx, uint32_t by, const BlockSource &src, std::vector<Candidate> &out) const;
  bool Readable(int buffer, int sx, int sy) const;
  // Distortion of the block at (sx, sy) of a buffer against the source
  // block; stops once it reaches give_up.
  uint32_t BlockDistortion(int buffer, int sx, int sy, const BlockSource &src,
                           uint32_t give_up) const;

  uint32_t width_, height_, bw_, bh_;
  int effort_;
  int only_ = -1;
  std::vector<uint16_t> buffer_[2];
  std::vector<uint8_t> wide_[2];  // the buffers' pixels as 8-bit red, green, blue
  std::vector<uint8_t> valid_[2];
  int current_ = 0;
  bool first_ = true;
  uint32_t threads_ = 1;
  double last_lambda_ = 0;   // what the last picture was coded with
  double prune_lambda_ = 0;  // patterns that cannot win at it are not fitted
  BlockChoices<Candidate> choices_;
};

}  // namespace jexenc

#endif  // JEXENC_CODER16_H

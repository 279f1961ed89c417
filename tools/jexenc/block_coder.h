// Lossy coder of 8-bit pictures into the block data of opcode 17 records,
// chosen by rate and distortion. Each 8 x 8 block weighs every encoding
// and variant that the decoder knows (copies from either buffer with
// motion, patterns of two or four colours, cells, quadrants, one colour,
// raw pixels) by distortion against the true-colour source plus lambda
// times its bits, and unchanged pairs join skip runs. The coder keeps both
// video buffers exactly as the decoder leaves them.
#ifndef JEXENC_BLOCK_CODER_H
#define JEXENC_BLOCK_CODER_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "block_choices.h"
#include "block_encoder.h"
#include "palette.h"
#include "picture_input.h"

namespace jexenc {

using jex::encoder::BlockKind;
using jex::encoder::Bytes;
using jex::encoder::EncodeStats;

struct CodedFrame {
  Bytes map;                // opcode 15 payload
  Bytes data;               // opcode 17 payload from offset 14
  bool swap = false;        // the record swaps the buffers first
  uint64_t distortion = 0;  // weighted squared error of the whole picture
  double lambda = 0;
  EncodeStats stats;

  // Bytes of the map and video data records with their headers.
  size_t RecordBytes() const { return 4 + map.size() + 4 + 14 + data.size(); }
};

class BlockCoder {
 public:
  // width a multiple of 16, height of 8; effort 0 to 9.
  BlockCoder(uint32_t width, uint32_t height, int effort);

  // The buffers' content no longer counts (a new movie or after set-up).
  void Forget();
  // The next picture starts a scene: what the last one cost says nothing.
  void NewScene() {
    last_lambda_ = 0;
    ColoursChanged();
  }
  // The colours behind the buffers' indices change: what the buffers show
  // can no longer be judged by the pictures they were coded from.
  void ColoursChanged();

  // Codes one picture: `source` true colour, `mapped` the same picture in
  // palette indices (the raw and per-pixel choices), `palette` the one
  // shown with it (`nearest` its look-up). With target_bytes > 0 the coder aims at that many
  // record bytes (RecordBytes); with lambda > 0 it uses that lambda. The
  // result never holds more than max_bytes record bytes (max_bytes must be
  // at least MinimumBytes()).
  // With target_distortion > 0 (and lambda 0) it takes the coarsest
  // choices whose distortion stays within it.
  CodedFrame Code(const Image &source, const std::vector<uint8_t> &mapped, const Palette &palette,
                  NearestEntry &nearest, size_t target_bytes, double lambda, size_t max_bytes,
                  double target_distortion = 0);

  // Threads that search the blocks' choices (rows of blocks apart); the
  // result is the same for any number.
  void SetThreads(uint32_t threads) { threads_ = std::max<uint32_t>(1, threads); }

  // For tests: every block takes `kind` where it can (one colour where it
  // cannot); a negative value lifts the restriction.
  void RestrictTo(int kind) { only_ = kind; }

  // Record bytes that Code can always stay within.
  size_t MinimumBytes() const;
  // Record bytes the next Code can get down to: MinimumBytes() for the
  // first picture, then every block left unchanged.
  size_t FloorBytes() const;

  // The picture the decoder shows after the last Code (palette indices).
  const std::vector<uint8_t> &shown() const { return buffer_[current_]; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

  struct Candidate {
    BlockKind kind;
    uint8_t bytes;
    uint32_t distortion;
    std::array<uint8_t, 64> pixels;
    std::array<uint8_t, 64> data;
  };

 private:
  struct Motion {
    int dx = 0, dy = 0;
  };
  struct Context;

  void Prepare(const Image &source, const Palette &palette);
  void GatherCandidates(uint32_t bx, uint32_t by, Context &ctx, std::vector<Candidate> &out);
  void AddPatterns(Context &ctx, std::vector<Candidate> &out);
  void AddCopies(uint32_t bx, uint32_t by, Context &ctx, std::vector<Candidate> &out);
  void AddBehind(uint32_t bx, uint32_t by, Context &ctx, std::vector<Candidate> &out);
  bool Readable(int buffer, int sx, int sy) const;
  // When the source block differs from the one the buffer's block was
  // coded from by no more than grain (no structure at the scale of 2 x 2
  // cells, no shift of its mean colours beyond what grain gives): the
  // energy of that difference per pixel, weighted like every distortion;
  // else -1.
  double GrainEnergy(int buffer, size_t block, const Context &ctx) const;
  // What the buffer's blocks were coded from after the choices `kinds`.
  void KeepSources(const Image &source, const std::vector<BlockKind> &kinds);
  // Sum of absolute luma differences (on a quarter of the pixels, times 4, when
  // coarse); stops once it reaches give_up.
  uint32_t Sad(const int16_t *plane, int sx, int sy, const int16_t *src, bool coarse = false,
               uint32_t give_up = UINT32_MAX) const;
  void AddAhead(Context &ctx, std::vector<Candidate> &out);
  uint32_t Distortion(const Context &ctx, const uint8_t *pixels) const;
  void CopyCandidate(const std::vector<uint8_t> &buf, int sx, int sy, BlockKind kind,
                     const uint8_t *data, int bytes, Context &ctx, std::vector<Candidate> &out);
  size_t MapBytes(const std::vector<BlockKind> &kinds) const;
  void BuildMap(std::vector<BlockKind> &kinds, Bytes &map, EncodeStats &stats) const;

  uint32_t width_, height_, bw_, bh_;
  int effort_;
  int only_ = -1;
  std::vector<uint8_t> buffer_[2];
  std::vector<uint8_t> valid_[2];  // per block: content known
  // Per buffer: the source pictures its blocks were coded from (as RGB),
  // and per block whether that is known.
  std::vector<uint8_t> coded_from_[2];
  std::vector<uint8_t> coded_from_known_[2];
  int current_ = 0;  // the buffer the decoder writes
  bool first_ = true;
  // Per frame.
  std::array<int16_t, 256> luma_of_{};
  std::array<uint8_t, 768> rgb_{};
  std::vector<int16_t> luma_[2];
  std::vector<int16_t> source_luma_;
  // The current buffer before a picture is written, for a second attempt.
  std::vector<uint8_t> saved_buffer_, saved_valid_;
  std::vector<int16_t> saved_luma_;
  // Per row of blocks as they are placed: data bytes, distortion.
  std::vector<Bytes> row_data_;
  std::vector<uint64_t> row_distortion_;
  std::vector<Candidate> behind_;  // a block's choices of encoding 3
  std::vector<Motion> vectors_, last_vectors_;
  BlockChoices<Candidate> choices_;
  uint32_t threads_ = 1;
  std::vector<uint32_t> floor_;  // per block: the nearest colours' distortion
  double last_lambda_ = 0;       // what the last picture was coded with
  double prune_lambda_ = 0;      // choices that cannot win at it are not tried
};

// Red, green and blue mean squared error of `shown` (palette indices)
// against `source`, as a PSNR in dB (99 for identical pictures).
double PicturePsnr(const Image &source, const std::vector<uint8_t> &shown, const Palette &palette,
                   uint32_t threads = 1);

}  // namespace jexenc

#endif  // JEXENC_BLOCK_CODER_H

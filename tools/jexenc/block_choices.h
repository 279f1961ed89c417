// The choices gathered for every block of a picture, row of blocks by row
// (rows on any threads), with their bytes and distortion packed in block
// order for the searches of lambda, which read them many times.
#ifndef JEXENC_BLOCK_CHOICES_H
#define JEXENC_BLOCK_CHOICES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "block_encoder.h"

namespace jexenc {

template <class Candidate>
class BlockChoices {
 public:
  struct Cost {
    uint32_t distortion;
    uint16_t bytes;
    jex::encoder::BlockKind kind;
  };

  void Resize(uint32_t blocks_wide, uint32_t blocks_high) {
    bw_ = blocks_wide;
    rows_.resize(blocks_high);
    row_start_.assign(blocks_high, 0);
    first_.assign(static_cast<size_t>(blocks_wide) * blocks_high + 1, 0);
  }
  // Gathering: the list of the choices of row `by`, emptied; each block's
  // are added after Begin for it.
  std::vector<Candidate> &Row(uint32_t by) {
    rows_[by].clear();
    return rows_[by];
  }
  void Begin(uint32_t bx, uint32_t by) {
    first_[static_cast<size_t>(by) * bw_ + bx] = static_cast<uint32_t>(rows_[by].size());
  }
  // Once every row is gathered: numbers every choice in block order and
  // packs the costs, bytes_of(candidate) giving the bytes.
  template <class BytesOf>
  void Pack(const BytesOf &bytes_of) {
    costs_.clear();
    for (size_t by = 0; by < rows_.size(); ++by) {
      const uint32_t start = static_cast<uint32_t>(costs_.size());
      row_start_[by] = start;
      for (uint32_t bx = 0; bx < bw_; ++bx) first_[by * bw_ + bx] += start;
      for (const Candidate &c : rows_[by]) {
        costs_.push_back(Cost{c.distortion, static_cast<uint16_t>(bytes_of(c)), c.kind});
      }
    }
    first_.back() = static_cast<uint32_t>(costs_.size());
  }
  // Block b's choices are numbers First(b) to First(b + 1) - 1.
  size_t First(size_t b) const { return first_[b]; }
  const Cost &cost(size_t i) const { return costs_[i]; }
  const Candidate &Get(size_t b, size_t i) const {
    const size_t by = b / bw_;
    return rows_[by][i - row_start_[by]];
  }

 private:
  uint32_t bw_ = 0;
  std::vector<std::vector<Candidate>> rows_;
  std::vector<uint32_t> row_start_;  // number of each row's first choice
  std::vector<uint32_t> first_;      // per block, then the count
  std::vector<Cost> costs_;
};

}  // namespace jexenc

#endif  // JEXENC_BLOCK_CHOICES_H

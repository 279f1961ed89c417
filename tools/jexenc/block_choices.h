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

// Of a block's choices out[start..], sorted by bytes (fewest first) and
// then by distortion, keeps those that some lambda can pick as the least
// distortion + lambda * bits (the first of equals): each one with less
// distortion than every cheaper one, and not above the line between its
// neighbours (which would beat it at every lambda). Choices on that line
// stay, so that the pick is the same as among all of them.
template <class Candidate, class BytesOf>
void KeepWorthwhile(std::vector<Candidate> &out, size_t start, const BytesOf &bytes_of) {
  size_t kept = start;
  for (size_t i = start; i < out.size(); ++i) {
    if (kept > start && out[i].distortion >= out[kept - 1].distortion) continue;
    // Drops the kept choices above the line from the one before them to
    // this one.
    while (kept - start >= 2) {
      const Candidate &a = out[kept - 2], &b = out[kept - 1];
      const int64_t ab = static_cast<int64_t>(bytes_of(b)) - bytes_of(a);
      const int64_t ai = static_cast<int64_t>(bytes_of(out[i])) - bytes_of(a);
      const int64_t db = static_cast<int64_t>(b.distortion) - a.distortion;
      const int64_t di = static_cast<int64_t>(out[i].distortion) - a.distortion;
      if (db * ai <= di * ab) break;  // b on or below the line
      --kept;
    }
    if (kept != i) out[kept] = out[i];
    ++kept;
  }
  out.resize(kept);
}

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
    row_costs_.resize(blocks_high);
    row_start_.assign(blocks_high, 0);
    first_.assign(static_cast<size_t>(blocks_wide) * blocks_high + 1, 0);
  }
  // Gathering: the list of the choices of row `by`, emptied; each block's
  // are added after Begin for it, and EndRow packs the row's costs,
  // bytes_of(candidate) giving the bytes.
  std::vector<Candidate> &Row(uint32_t by) {
    rows_[by].clear();
    return rows_[by];
  }
  void Begin(uint32_t bx, uint32_t by) {
    first_[static_cast<size_t>(by) * bw_ + bx] = static_cast<uint32_t>(rows_[by].size());
  }
  template <class BytesOf>
  void EndRow(uint32_t by, const BytesOf &bytes_of) {
    std::vector<Cost> &costs = row_costs_[by];
    costs.clear();
    for (const Candidate &c : rows_[by]) {
      costs.push_back(Cost{c.distortion, static_cast<uint16_t>(bytes_of(c)), c.kind});
    }
  }
  // Once every row is gathered: numbers every choice in block order.
  void Pack() {
    costs_.clear();
    for (size_t by = 0; by < rows_.size(); ++by) {
      const uint32_t start = static_cast<uint32_t>(costs_.size());
      row_start_[by] = start;
      for (uint32_t bx = 0; bx < bw_; ++bx) first_[by * bw_ + bx] += start;
      costs_.insert(costs_.end(), row_costs_[by].begin(), row_costs_[by].end());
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
  std::vector<std::vector<Cost>> row_costs_;
  std::vector<uint32_t> row_start_;  // number of each row's first choice
  std::vector<uint32_t> first_;      // per block, then the count
  std::vector<Cost> costs_;
};

}  // namespace jexenc

#endif  // JEXENC_BLOCK_CHOICES_H

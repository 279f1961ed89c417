// Work split by rows of blocks over threads: rows [0, rows) go in equal
// runs to `threads` threads (the calling thread takes the first run), and
// the call returns when every run is done.
#ifndef JEXENC_ROW_THREADS_H
#define JEXENC_ROW_THREADS_H

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace jexenc {

// work(from, to) handles rows from..to-1; runs must not share what they write.
template <class Work>
void RunOnRows(uint32_t rows, uint32_t threads, const Work &work) {
  const uint32_t workers = std::max<uint32_t>(1, std::min(threads, rows));
  std::vector<std::thread> helpers;
  helpers.reserve(workers - 1);
  for (uint32_t t = 1; t < workers; ++t) {
    helpers.emplace_back(work, rows * t / workers, rows * (t + 1) / workers);
  }
  work(0u, rows / workers);
  for (std::thread &h : helpers) h.join();
}

// Sums over rows split as RunOnRows splits them: each run adds into a
// part of its own, work(from, to, part), and the parts are handed to
// merge(part) one at a time, in no set order (so the sums must not depend
// on it: whole numbers).
template <class Part, class Work, class Merge>
void SumOnRows(uint32_t rows, uint32_t threads, const Work &work, const Merge &merge) {
  std::mutex merging;
  RunOnRows(rows, threads, [&](uint32_t from, uint32_t to) {
    Part part{};
    work(from, to, part);
    std::lock_guard<std::mutex> lock(merging);
    merge(part);
  });
}

}  // namespace jexenc

#endif  // JEXENC_ROW_THREADS_H

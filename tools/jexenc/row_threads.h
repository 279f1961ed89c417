// Work split by rows over threads: rows [0, rows) go in short runs to
// `threads` threads (the calling thread one of them), each thread taking
// the next run as it finishes one, so that a slow part of the picture does
// not leave the others waiting; the call returns when every run is done.
// The other threads are helpers kept from call to call, asleep between.
#ifndef JEXENC_ROW_THREADS_H
#define JEXENC_ROW_THREADS_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace jexenc {

// Runs task(context) on the calling thread and on `helpers` helper threads
// at once, and returns when all are done; the helpers are started when
// first needed and kept. False, with nothing run, while another call has
// them (from another thread, or from inside a task): that call's work then
// goes on the calling thread alone.
bool RunWithHelpers(uint32_t helpers, void (*task)(void *), void *context);

// work(from, to) handles rows from..to-1, and is called for runs in no set
// order; runs must not share what they write.
template <class Work>
void RunOnRows(uint32_t rows, uint32_t threads, const Work &work) {
  const uint32_t workers = std::max<uint32_t>(1, std::min(threads, rows));
  if (workers == 1) {
    work(0u, rows);
    return;
  }
  // About 32 runs a thread: what is left for the last thread when the
  // others are done stays short.
  const uint32_t run = std::max<uint32_t>(1, rows / (32 * workers));
  std::atomic<uint32_t> next{0};
  auto take_runs = [&] {
    for (;;) {
      const uint32_t from = next.fetch_add(run);
      if (from >= rows) break;
      work(from, std::min(rows, from + run));
    }
  };
  using TakeRuns = decltype(take_runs);
  auto task = [](void *context) { (*static_cast<TakeRuns *>(context))(); };
  if (!RunWithHelpers(workers - 1, task, &take_runs)) take_runs();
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

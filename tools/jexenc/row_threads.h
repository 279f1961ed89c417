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

// Runs each_thread(take) once on each of up to `threads` threads (the
// calling thread one of them); take(from, to) hands out the next run of
// rows, false once none is left. On one thread the one run is all rows.
template <class EachThread>
void OnRowThreads(uint32_t rows, uint32_t threads, const EachThread &each_thread) {
  const uint32_t workers = std::max<uint32_t>(1, std::min(threads, rows));
  // About 32 runs a thread: what is left for the last thread when the
  // others are done stays short.
  const uint32_t run = workers == 1 ? rows : std::max<uint32_t>(1, rows / (32 * workers));
  std::atomic<uint32_t> next{0};
  auto take = [&](uint32_t &from, uint32_t &to) {
    from = next.fetch_add(run, std::memory_order_relaxed);
    if (from >= rows) return false;
    to = std::min(rows, from + run);
    return true;
  };
  auto on_thread = [&] { each_thread(take); };
  using OnThread = decltype(on_thread);
  auto task = [](void *context) { (*static_cast<OnThread *>(context))(); };
  if (workers == 1 || !RunWithHelpers(workers - 1, task, &on_thread)) on_thread();
}

// work(from, to) handles rows from..to-1, and is called for runs in no set
// order; runs must not share what they write.
template <class Work>
void RunOnRows(uint32_t rows, uint32_t threads, const Work &work) {
  OnRowThreads(rows, threads, [&](const auto &take) {
    uint32_t from, to;
    while (take(from, to)) work(from, to);
  });
}

// Sums over rows split as RunOnRows splits them: each thread adds its runs
// into a part of its own, work(from, to, part), and the parts are handed
// to merge(part) one at a time, in no set order (so the sums must not
// depend on it: whole numbers).
template <class Part, class Work, class Merge>
void SumOnRows(uint32_t rows, uint32_t threads, const Work &work, const Merge &merge) {
  std::mutex merging;
  OnRowThreads(rows, threads, [&](const auto &take) {
    Part part{};
    uint32_t from, to;
    while (take(from, to)) work(from, to, part);
    std::lock_guard<std::mutex> lock(merging);
    merge(part);
  });
}

}  // namespace jexenc

#endif  // JEXENC_ROW_THREADS_H

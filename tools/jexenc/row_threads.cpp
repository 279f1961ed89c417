#include "row_threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>
#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace jexenc {

namespace {

class Helpers {
 public:
  // A process made by fork has none of the threads: it makes helpers of
  // its own.
  bool Inherited() const {
#if defined(_WIN32)
    return false;
#else
    return getpid() != pid_;
#endif
  }

  bool Run(uint32_t count, void (*task)(void *), void *context) {
    if (busy_.exchange(true, std::memory_order_acquire)) return false;
    struct Release {
      std::atomic<bool> &busy;
      ~Release() { busy.store(false, std::memory_order_release); }
    } release{busy_};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      try {
        while (threads_.size() < count) {
          threads_.emplace_back(&Helpers::Serve, this, threads_.size(), generation_);
        }
      } catch (const std::system_error &) {
        // The system gives no more threads: the ones there are do the work.
      }
      task_ = task;
      context_ = context;
      wanted_ = std::min<size_t>(count, threads_.size());
      running_ = wanted_;
      ++generation_;
    }
    wake_.notify_all();
    // The helpers use the caller's task and context: they are waited for
    // even if the caller's share throws.
    struct WaitForHelpers {
      Helpers &helpers;
      ~WaitForHelpers() {
        std::unique_lock<std::mutex> lock(helpers.mutex_);
        helpers.done_.wait(lock, [this] { return helpers.running_ == 0; });
      }
    } wait{*this};
    task(context);
    return true;
  }

 private:
  void Serve(size_t index, uint64_t seen) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return generation_ != seen; });
      seen = generation_;
      if (index >= wanted_) continue;
      void (*const task)(void *) = task_;
      void *const context = context_;
      lock.unlock();
      task(context);
      lock.lock();
      if (--running_ == 0) done_.notify_one();
    }
  }

#if !defined(_WIN32)
  const pid_t pid_ = getpid();
#endif
  std::atomic<bool> busy_{false};  // a call has the helpers
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
  uint64_t generation_ = 0;  // counts the calls
  size_t wanted_ = 0;        // helpers taking part in this one
  size_t running_ = 0;       // of them, those not done
  void (*task_)(void *) = nullptr;
  void *context_ = nullptr;
};

std::atomic<Helpers *> g_helpers{nullptr};

}  // namespace

bool RunWithHelpers(uint32_t helpers, void (*task)(void *), void *context) {
  Helpers *shared = g_helpers.load(std::memory_order_acquire);
  if (shared == nullptr || shared->Inherited()) {
    // Kept to the end of the process, its threads asleep until then.
    Helpers *fresh = new Helpers;
    if (g_helpers.compare_exchange_strong(shared, fresh, std::memory_order_acq_rel)) {
      shared = fresh;
    } else {
      delete fresh;
    }
  }
  return shared->Run(helpers, task, context);
}

}  // namespace jexenc

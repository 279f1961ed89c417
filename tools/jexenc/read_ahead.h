// Pictures read, decoded and made ready (put in their frame, measured) on
// a thread of their own, a few ahead of the encoder, so that reading files
// never holds up the coding. The pictures and any error come out in the
// order the source gives them, exactly as reading them in turn would.
// On Linux the reading thread (and the decoders it starts) runs at a lower
// priority: it takes the time the coding threads leave (while one thread
// finishes a picture's serial steps) rather than slowing the rows of
// blocks, and still gets the cores whenever the coding waits for it.
#ifndef JEXENC_READ_AHEAD_H
#define JEXENC_READ_AHEAD_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "picture_input.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace jexenc {

// `make` turns each picture read into an Item, in reading order.
template <class Item>
class ReadAhead {
 public:
  using Make = std::function<Item(Image)>;
  // Reads `source` (which must outlive this) on a thread when `threaded`,
  // keeping at most `depth` pictures ready; else in turn on each call.
  ReadAhead(PictureSource &source, Make make, bool threaded, size_t depth = 4)
      : source_(source), make_(std::move(make)), depth_(depth) {
    if (threaded) reader_ = std::thread([this] { Read(); });
  }
  ~ReadAhead() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (reader_.joinable()) reader_.join();
  }
  ReadAhead(const ReadAhead &) = delete;
  ReadAhead &operator=(const ReadAhead &) = delete;

  // The next picture made ready; false at the end. Throws what reading or
  // making it threw.
  bool Next(Item &out) {
    if (!reader_.joinable()) {
      Image in;
      if (!source_.Next(in)) return false;
      out = make_(std::move(in));
      return true;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !ready_.empty() || ended_; });
    if (ready_.empty()) {
      if (error_) std::rethrow_exception(error_);
      return false;
    }
    out = std::move(ready_.front());
    ready_.pop_front();
    changed_.notify_all();
    return true;
  }

 private:
  void Read() {
#if defined(__linux__)
    // Nice values belong to threads on Linux; new threads inherit this one.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#endif
    try {
      for (;;) {
        {
          std::unique_lock<std::mutex> lock(mutex_);
          changed_.wait(lock, [this] { return stop_ || ready_.size() < depth_; });
          if (stop_) break;
        }
        Image in;
        if (!source_.Next(in)) break;
        Item item = make_(std::move(in));
        std::lock_guard<std::mutex> lock(mutex_);
        ready_.push_back(std::move(item));
        changed_.notify_all();
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      error_ = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  PictureSource &source_;
  const Make make_;
  const size_t depth_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> ready_;
  std::exception_ptr error_;
  bool ended_ = false;
  bool stop_ = false;
  std::thread reader_;  // last: started once everything above is set
};

}  // namespace jexenc

#endif  // JEXENC_READ_AHEAD_H

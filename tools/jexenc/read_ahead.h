// Pictures read, decoded and put in their frame on a thread of their own,
// a few ahead of the encoder, so that reading files never holds up the
// coding. The pictures and any error come out in the order the source
// gives them, exactly as reading them in turn would.
#ifndef JEXENC_READ_AHEAD_H
#define JEXENC_READ_AHEAD_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "picture_input.h"

namespace jexenc {

class PictureReadAhead {
 public:
  // Reads `source` (which must outlive this) on a thread when `threaded`,
  // keeping at most `depth` pictures ready; else in turn on each call.
  PictureReadAhead(PictureSource &source, const Placement &placement, Pad pad, bool threaded,
                   size_t depth = 4)
      : source_(source), placement_(placement), pad_(pad), depth_(depth) {
    if (threaded) reader_ = std::thread([this] { Read(); });
  }
  ~PictureReadAhead() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (reader_.joinable()) reader_.join();
  }
  PictureReadAhead(const PictureReadAhead &) = delete;
  PictureReadAhead &operator=(const PictureReadAhead &) = delete;

  // The next picture in its frame; false at the end. Throws what reading
  // it threw.
  bool Next(Image &out) {
    if (!reader_.joinable()) {
      Image in;
      if (!source_.Next(in)) return false;
      out = FitPicture(in, placement_, pad_);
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
    try {
      for (;;) {
        {
          std::unique_lock<std::mutex> lock(mutex_);
          changed_.wait(lock, [this] { return stop_ || ready_.size() < depth_; });
          if (stop_) break;
        }
        Image in;
        if (!source_.Next(in)) break;
        Image fitted = FitPicture(in, placement_, pad_);
        std::lock_guard<std::mutex> lock(mutex_);
        ready_.push_back(std::move(fitted));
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
  const Placement placement_;
  const Pad pad_;
  const size_t depth_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Image> ready_;
  std::exception_ptr error_;
  bool ended_ = false;
  bool stop_ = false;
  std::thread reader_;  // last: started once everything above is set
};

}  // namespace jexenc

#endif  // JEXENC_READ_AHEAD_H

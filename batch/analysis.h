// What the batch asks of an analysis: a function from a file's path to its record's fields,
// that a watchdog can stop. The batch walks, schedules, times out and writes; the analysis
// decides what a file is and what the catalogue says about it.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "batch/record.h"
#include "include/m1v/decoder.h"

namespace m1v::batch {

// Stops one file's analysis from another thread: the decoder attached at the time (if any) is
// interrupted, and the analysis sees requested() and gives up at its next check. The analysis
// also tells through it how many of the file's bytes it has read, for the progress line.
class Cancel {
 public:
  void advance(int64_t bytes) { read_.fetch_add(bytes, std::memory_order_relaxed); }
  int64_t bytesRead() const { return read_.load(std::memory_order_relaxed); }

  bool requested() const { return requested_.load(std::memory_order_acquire); }
  void request() {
    requested_.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> hold(mutex_);
    if (decoder_ != nullptr) requestInterrupt(decoder_);
  }
  // The analysing thread tells which decoder to interrupt; nullptr when it is gone.
  void attach(Decoder* decoder) {
    std::lock_guard<std::mutex> hold(mutex_);
    decoder_ = decoder;
    if (decoder != nullptr && requested()) requestInterrupt(decoder);
  }

 private:
  std::atomic<bool> requested_{false};
  std::atomic<int64_t> read_{0};
  std::mutex mutex_;
  Decoder* decoder_ = nullptr;
};

struct Analysis {
  FileStatus status = FileStatus::Unusable;
  std::string kind;           // what the file holds (e.g. "elementary"); empty when not MPEG-1 video
  std::string reason;         // short code when it could not be analyzed
  std::string message;        // what was found, in words
  std::vector<Value> values;  // one per column
};

struct Analyzer {
  std::vector<std::string> columns;  // the analysis's fields, in record order
  // Called from several threads at once, one file each.
  std::function<Analysis(const std::string& path, Cancel& cancel)> analyze;
};

}  // namespace m1v::batch

// A thread-safe list of what a test double was asked to do, one line per call ("CopyBits 10 20 30 40 from 10
// 20"), which a test compares as a whole, and a way to wait (in real time, with a limit) until a worker thread
// has made the calls the test expects; and the process's journal, for doubles that a class factory makes, to
// which a test cannot hand a recorder of its own. Header-only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace qz::testing {

class CallRecorder {
 public:
  void Add(std::string call) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
    }
    changed_.notify_all();
  }
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The calls whose text starts with prefix.
  std::vector<std::string> CallsOf(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& c : Calls())
      if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    return out;
  }
  // Whether a call equal to call was recorded.
  bool Has(const std::string& call) const {
    std::lock_guard lock(mutex_);
    for (const auto& c : calls_)
      if (c == call) return true;
    return false;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  // Waits until at least count calls starting with prefix were recorded; false when the limit passed first.
  bool WaitFor(const std::string& prefix, size_t count,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      size_t n = 0;
      for (const auto& c : calls_)
        if (c.compare(0, prefix.size(), prefix) == 0) ++n;
      return n >= count;
    });
  }
  // Waits until a call equal to call is recorded; false when the limit passed first. Each wake looks only at
  // the calls added since the last, so a flood of calls stays linear.
  bool WaitForCall(const std::string& call, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    size_t seen = 0;
    return changed_.wait_for(lock, limit, [&] {
      for (; seen < calls_.size(); ++seen)
        if (calls_[seen] == call) return true;
      return false;
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> calls_;  // guarded by mutex_
};

// The process's journal: what the doubles made by class factories did, one line a call.
inline CallRecorder& ProcessJournal() {
  static CallRecorder journal;
  return journal;
}

}  // namespace qz::testing

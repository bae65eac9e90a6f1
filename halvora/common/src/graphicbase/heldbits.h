// HeldBits: a pixel pointer taken by a lock hook, given back exactly once. The normal path calls Release,
// which unlocks and lets a failure of the unlock travel as the operation's failure. When the operation fails
// while the pointer is held, the destructor unlocks with the thread's error info kept, and a failure of that
// unlock only goes to the log, so the first failure is the one the caller receives.
#pragma once

#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"

#include <utility>

namespace qz::graphic {

// unlock() gives the pointer back and throws (a chained item) when that fails.
template <class Unlock>
class HeldBits {
 public:
  HeldBits(const CQZMethodContext& ctx, Unlock unlock) : ctx_(ctx), unlock_(std::move(unlock)) {}
  ~HeldBits() {
    if (!held_) return;
    CQZErrorInfoKeeper keep;
    qz::LoggingFrame(ctx_, [&] { unlock_(); });
  }
  HeldBits(const HeldBits&) = delete;
  HeldBits& operator=(const HeldBits&) = delete;

  void Release() {
    if (!std::exchange(held_, false)) return;
    unlock_();
  }

 private:
  const CQZMethodContext& ctx_;
  Unlock unlock_;
  bool held_ = true;
};

}  // namespace qz::graphic

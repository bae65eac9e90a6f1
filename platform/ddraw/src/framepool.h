// Pixel buffers for the frames a flip makes and for those a board composes (Display::NewFrame). A 720 x 480
// frame is 1.4 MB; made afresh for every frame, each would be zero-filled (and paged in) before its picture is
// written over it. The pool hands out frames whose pixel buffer is one a released frame gave back, so a frame's
// picture is written once.
#pragma once

#include "ddraw/display.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace qz::ddraw {

class FramePool : public std::enable_shared_from_this<FramePool> {
 public:
  // How many released buffers are kept for reuse; more are freed.
  static constexpr size_t kSpareLimit = 4;

  // A frame whose pixels hold `count` words. Their contents are unspecified (a released frame's picture):
  // the caller writes every one, or, `withHistory`, those the frame's history (the released frame's, handed on
  // with its buffer) does not describe. When the last holder lets the frame go, its buffer and history return
  // to the pool (while the pool lives), whichever thread that is. Throws std::bad_alloc.
  std::shared_ptr<Frame> Make(size_t count, bool withHistory = false);

  size_t SpareCount() const;

 private:
  struct Spare {
    std::vector<DWORD> pixels;
    std::shared_ptr<const FrameHistory> history;
  };
  void GiveBack(std::vector<DWORD> pixels, std::shared_ptr<const FrameHistory> history);

  mutable std::mutex mutex_;
  std::vector<Spare> spare_;  // guarded by mutex_
};

}  // namespace qz::ddraw

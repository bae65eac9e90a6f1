// Reused pixel buffers for flipped frames (see framepool.h).
#include "framepool.h"

#include <algorithm>
#include <utility>

namespace qz::ddraw {

std::shared_ptr<Frame> FramePool::Make(size_t count, bool withHistory) {
  Spare spare;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(spare_.begin(), spare_.end(), [&](const Spare& s) { return s.pixels.size() == count; });
    if (it != spare_.end()) {
      spare = std::move(*it);
      spare_.erase(it);
    }
  }
  if (spare.pixels.size() != count) {  // none of this size spare (the first flips, a new mode)
    spare.pixels.resize(count);
    spare.history.reset();
  }
  std::weak_ptr<FramePool> pool = weak_from_this();
  // When making the shared pointer fails, the deleter runs on the new frame at once.
  std::shared_ptr<Frame> made(new Frame{}, [pool](Frame* f) {
    if (auto owner = pool.lock()) owner->GiveBack(std::move(f->pixels), std::move(f->history));
    delete f;
  });
  made->pixels = std::move(spare.pixels);
  if (withHistory) made->history = std::move(spare.history);
  return made;
}

size_t FramePool::SpareCount() const {
  std::lock_guard lock(mutex_);
  return spare_.size();
}

void FramePool::GiveBack(std::vector<DWORD> pixels, std::shared_ptr<const FrameHistory> history) {
  if (pixels.empty()) return;
  std::lock_guard lock(mutex_);
  if (spare_.size() >= kSpareLimit) return;  // enough spare: this one is freed
  try {
    spare_.push_back(Spare{std::move(pixels), std::move(history)});
  } catch (const std::bad_alloc&) {
    // the buffer is simply freed
  }
}

}  // namespace qz::ddraw

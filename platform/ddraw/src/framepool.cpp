// Reused pixel buffers for flipped frames (see framepool.h).
#include "framepool.h"

#include <algorithm>
#include <utility>

namespace qz::ddraw {

std::shared_ptr<Frame> FramePool::Make(size_t count) {
  std::vector<DWORD> pixels;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(spare_.begin(), spare_.end(), [&](const std::vector<DWORD>& p) { return p.size() == count; });
    if (it != spare_.end()) {
      pixels = std::move(*it);
      spare_.erase(it);
    }
  }
  if (pixels.size() != count) pixels.resize(count);  // none of this size spare (the first flips, a new mode)
  std::weak_ptr<FramePool> pool = weak_from_this();
  // When making the shared pointer fails, the deleter runs on the new frame at once.
  std::shared_ptr<Frame> made(new Frame{}, [pool](Frame* f) {
    if (auto owner = pool.lock()) owner->GiveBack(std::move(f->pixels));
    delete f;
  });
  made->pixels = std::move(pixels);
  return made;
}

size_t FramePool::SpareCount() const {
  std::lock_guard lock(mutex_);
  return spare_.size();
}

void FramePool::GiveBack(std::vector<DWORD> pixels) {
  if (pixels.empty()) return;
  std::lock_guard lock(mutex_);
  if (spare_.size() >= kSpareLimit) return;  // enough spare: this one is freed
  try {
    spare_.push_back(std::move(pixels));
  } catch (const std::bad_alloc&) {
    // the buffer is simply freed
  }
}

}  // namespace qz::ddraw

// GraphicLockGuard: holds one side of a surface's readers-writer lock (ReadLock/ReadUnlock or
// WriteLock/WriteUnlock) for a scope, on any surface answering IQZGraphic.
#pragma once

#include "idl/halvora.h"

class GraphicLockGuard {
 public:
  enum class Side { kRead, kWrite };
  GraphicLockGuard(IQZGraphic* graphic, Side side);
  ~GraphicLockGuard();
  GraphicLockGuard(const GraphicLockGuard&) = delete;
  GraphicLockGuard& operator=(const GraphicLockGuard&) = delete;

 private:
  IQZGraphic* graphic_;
  Side side_;
};

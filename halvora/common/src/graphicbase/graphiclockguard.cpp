// GraphicLockGuard: one side of a surface's readers-writer lock for a scope.
#include "halvora/graphiclockguard.h"

GraphicLockGuard::GraphicLockGuard(IQZGraphic* graphic, Side side) : graphic_(graphic), side_(side) {
  if (side_ == Side::kRead) {
    graphic_->ReadLock();
  } else {
    graphic_->WriteLock();
  }
}

GraphicLockGuard::~GraphicLockGuard() {
  if (side_ == Side::kRead) {
    graphic_->ReadUnlock();
  } else {
    graphic_->WriteUnlock();
  }
}

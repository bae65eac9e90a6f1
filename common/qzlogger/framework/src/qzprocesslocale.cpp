// The process locale; see framework/qzprocesslocale.h.
#include "framework/qzprocesslocale.h"

#include <mutex>
#include <utility>

namespace qz {

namespace {

std::mutex& HolderLock() {
  static std::mutex lock;
  return lock;
}
// Guarded by HolderLock(); copied out under it, never used under it.
std::shared_ptr<const ProcessLocale>& Holder() {
  static std::shared_ptr<const ProcessLocale> holder;
  return holder;
}

}  // namespace

ProcessLocale::~ProcessLocale() {
  if (handle_ != static_cast<locale_t>(0)) freelocale(handle_);
}

bool SetProcessLocale(const std::string& name) {
  locale_t handle = newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0));
  if (handle == static_cast<locale_t>(0)) return false;
  auto next = std::make_shared<const ProcessLocale>(handle, name);
  std::shared_ptr<const ProcessLocale> previous;
  {
    std::lock_guard lock(HolderLock());
    previous = std::exchange(Holder(), std::move(next));
  }
  return true;  // the previous locale goes with its last reader
}

std::shared_ptr<const ProcessLocale> CurrentProcessLocale() {
  std::lock_guard lock(HolderLock());
  return Holder();
}

}  // namespace qz

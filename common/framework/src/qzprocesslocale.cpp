// The process locale; see framework/qzprocesslocale.h.
#include "framework/qzprocesslocale.h"

#include <cstdlib>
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

// The name the environment gives the default locale, as the run-time reads it for the messages' category:
// LC_ALL, then LC_MESSAGES, then LANG; "C" when none is set.
std::string EnvironmentLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
  }
  return "C";
}

}  // namespace

ProcessLocale::~ProcessLocale() {
  if (handle_ != static_cast<locale_t>(0)) freelocale(handle_);
}

bool SetProcessLocale(const std::string& name) {
  locale_t handle = newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0));
  if (handle == static_cast<locale_t>(0)) return false;
  // The default locale keeps the environment's name, so that what is looked up by name (language tables)
  // finds the same locale the run-time chose.
  auto next = std::make_shared<const ProcessLocale>(handle, name.empty() ? EnvironmentLocaleName() : name);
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

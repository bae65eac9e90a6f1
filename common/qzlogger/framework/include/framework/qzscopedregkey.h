// ScopedRegKey: an open registry key, closed when the holder goes, so a reader that stops early (a failure
// raised between opening and closing) never leaves it open. A reader that reports a failed close calls Close
// itself and looks at its result.
#pragma once

#include "registry/registry.h"

#include <utility>

namespace qz {

class ScopedRegKey {
 public:
  ScopedRegKey() = default;
  ~ScopedRegKey() { (void)Close(); }
  ScopedRegKey(const ScopedRegKey&) = delete;
  ScopedRegKey& operator=(const ScopedRegKey&) = delete;

  // Opens root\path with the access asked for; the registry's result (ERROR_SUCCESS when open).
  LONG Open(HKEY root, LPCWSTR path, REGSAM access) {
    (void)Close();
    return RegOpenKeyExW(root, path, 0, access, &key_);
  }
  LONG OpenForRead(HKEY root, LPCWSTR path) { return Open(root, path, KEY_READ); }
  // Closes the key; the registry's result (ERROR_SUCCESS when nothing was open).
  LONG Close() {
    HKEY key = std::exchange(key_, nullptr);
    return key ? RegCloseKey(key) : ERROR_SUCCESS;
  }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace qz

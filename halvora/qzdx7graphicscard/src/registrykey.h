// RegistryKey: an open registry key that closes itself when the reader stops early (a failure raised
// between opening and closing); a reader that reports the close calls Close itself.
#pragma once

#include "registry/registry.h"

#include <utility>

namespace qzdx7 {

class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() { (void)Close(); }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // RegOpenKeyExW of path under root.
  LONG Open(HKEY root, LPCWSTR path, REGSAM access) {
    (void)Close();
    return RegOpenKeyExW(root, path, 0, access, &key_);
  }
  // ERROR_SUCCESS when nothing is open.
  LONG Close() {
    HKEY key = std::exchange(key_, nullptr);
    return key ? RegCloseKey(key) : ERROR_SUCCESS;
  }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace qzdx7

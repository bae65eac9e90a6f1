// ScopedRegKey: the one owner of an open registry key in the system. The key is closed when the holder goes,
// so a reader that stops early (a failure raised between opening and closing) never leaves it open. A caller
// that reports a failed close calls Close itself and looks at its result.
//
//   qz::ScopedRegKey key;
//   if (key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS) return;
//   qz::RegReadDword(key.Get(), u"Interval", &interval);   // the typed readers of registry/regvalue.h
#pragma once

#include "registry/headend.h"
#include "registry/registry.h"

#include <utility>

namespace qz {

class ScopedRegKey {
 public:
  ScopedRegKey() = default;
  ~ScopedRegKey() { (void)Close(); }
  ScopedRegKey(const ScopedRegKey&) = delete;
  ScopedRegKey& operator=(const ScopedRegKey&) = delete;

  // Opens parent\path (parent a root or an open key) with the access asked for; the registry's result
  // (ERROR_SUCCESS when open). A key held before is closed first.
  LONG Open(HKEY parent, LPCWSTR path, REGSAM access) {
    (void)Close();
    return RegOpenKeyExW(parent, path, 0, access, &key_);
  }
  LONG OpenForRead(HKEY parent, LPCWSTR path) { return Open(parent, path, KEY_READ); }
  // Opens parent\path, creating it and its missing parents; the registry's result.
  LONG Create(HKEY parent, LPCWSTR path, REGSAM access) {
    (void)Close();
    return RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key_, nullptr);
  }
  // The same for the registry command and the operators' tools, and for a read that may take the head end's
  // data (registry/headend.h).
  LONG OpenStored(HKEY parent, LPCWSTR path, REGSAM access) {
    (void)Close();
    return RegOpenStoredKey(parent, path, access, &key_);
  }
  LONG OpenHeadEnd(HKEY parent, LPCWSTR path, REGSAM access) {
    (void)Close();
    return RegOpenHeadEndKey(parent, path, access, &key_);
  }
  LONG CreateByCommand(HKEY parent, LPCWSTR path, REGSAM access) {
    (void)Close();
    return RegCreateKeyByCommand(parent, path, access, &key_);
  }
  // Closes the key; the registry's result (ERROR_SUCCESS when nothing was open).
  LONG Close() {
    HKEY key = std::exchange(key_, nullptr);
    return key ? RegCloseKey(key) : ERROR_SUCCESS;
  }
  HKEY Get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace qz

// The process's table of open key handles.
#pragma once

#include "registry/registry.h"
#include "store.h"

#include <mutex>
#include <string>
#include <unordered_map>

namespace qz::reg {

// What a handle stands for: a key of the store (id) or a hive (id 0 and the root's name), with the access it
// was opened with.
struct OpenKey {
  int64_t id = 0;
  std::string root;  // set for the predefined roots only
  REGSAM access = 0;
};

// Normalises an access mask as asked for (generic rights mapped to the key rights, flags without meaning
// here dropped).
REGSAM KeyAccess(REGSAM asked);

// The hive's name for a predefined root handle, or null when h is not one.
const char* PredefinedRoot(HKEY h);

class HandleTable {
 public:
  static HandleTable& Instance();

  HKEY Add(const OpenKey& key);
  // ERROR_INVALID_HANDLE for a handle that is not open (predefined roots always are).
  DWORD Get(HKEY h, OpenKey* out);
  DWORD Remove(HKEY h);

 private:
  std::mutex mu_;
  std::unordered_map<uintptr_t, OpenKey> open_;  // guarded by mu_
  uintptr_t next_ = 0x1000;                      // guarded by mu_; values are never reused
};

// Resolves an open key to its current row inside a transaction: ERROR_KEY_DELETED when the key is gone.
DWORD Resolve(Txn& txn, const OpenKey& key, KeyRow* row);

}  // namespace qz::reg

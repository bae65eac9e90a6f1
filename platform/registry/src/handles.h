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

// The two enumerations by index a handle keeps a position for.
enum class Listing { kValues, kSubkeys };

class HandleTable {
 public:
  static HandleTable& Instance();

  HKEY Add(const OpenKey& key);
  // ERROR_INVALID_HANDLE for a handle that is not open (predefined roots always are).
  DWORD Get(HKEY h, OpenKey* out);
  DWORD Remove(HKEY h);

  // The position of the handle's enumeration (none for a handle that is not open), and the position it is
  // left at. Threads that enumerate through one handle at once share its position; each call still reads
  // the row at the index it asks for while the key does not change meanwhile.
  EnumCursor Cursor(HKEY h, Listing which);
  void KeepCursor(HKEY h, Listing which, const EnumCursor& cursor);

 private:
  struct Cursors {
    EnumCursor values, subkeys;
    EnumCursor& operator[](Listing which) { return which == Listing::kValues ? values : subkeys; }
  };
  std::mutex mu_;
  std::unordered_map<uintptr_t, OpenKey> open_;     // guarded by mu_
  std::unordered_map<uintptr_t, Cursors> cursors_;  // guarded by mu_; of open handles and predefined roots
  uintptr_t next_ = 0x1000;                         // guarded by mu_; values are never reused
};

// Resolves an open key to its current row inside a transaction: ERROR_KEY_DELETED when the key is gone.
DWORD Resolve(Txn& txn, const OpenKey& key, KeyRow* row);

}  // namespace qz::reg

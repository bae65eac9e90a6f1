// Key handles: values handed out by RegOpenKeyExW/RegCreateKeyExW, each naming a key row and its access.
#include "handles.h"

namespace qz::reg {

// Turns access masks into key rights and handle values into the keys they stand for. Get copies an
// entry out under the lock, and Resolve later looks up its row inside the caller's transaction, so
// a handle can be open while its key is already gone. Predefined roots have no entry in open_ and
// are recognised by value instead.
REGSAM KeyAccess(REGSAM asked) {
  REGSAM a = asked & ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY | SYNCHRONIZE);
  if (a & (GENERIC_ALL | MAXIMUM_ALLOWED)) a |= KEY_ALL_ACCESS;
  if (a & GENERIC_READ) a |= KEY_READ;
  if (a & GENERIC_WRITE) a |= KEY_WRITE;
  if (a & GENERIC_EXECUTE) a |= KEY_EXECUTE;
  // The generic bits lie outside this mask and drop out once mapped: GENERIC_READ alone comes out
  // as exactly KEY_READ.
  return a & (KEY_ALL_ACCESS | WRITE_DAC | WRITE_OWNER);
}

const char* PredefinedRoot(HKEY h) {
  if (h == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  if (h == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (h == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (h == HKEY_USERS) return "HKEY_USERS";
  if (h == HKEY_CURRENT_CONFIG) return "HKEY_CURRENT_CONFIG";
  return nullptr;
}

HandleTable& HandleTable::Instance() {
  static HandleTable* table = new HandleTable();  // outlives every static destructor that may close keys
  return *table;
}

HKEY HandleTable::Add(const OpenKey& key) {
  std::lock_guard<std::mutex> g(mu_);
  uintptr_t v = next_;
  next_ += 4;
  open_.emplace(v, key);
  return reinterpret_cast<HKEY>(v);
}

DWORD HandleTable::Get(HKEY h, OpenKey* out) {
  if (const char* root = PredefinedRoot(h)) {
    *out = OpenKey{0, root, KEY_ALL_ACCESS | WRITE_DAC | WRITE_OWNER};
    return ERROR_SUCCESS;
  }
  std::lock_guard<std::mutex> g(mu_);
  auto it = open_.find(reinterpret_cast<uintptr_t>(h));
  if (it == open_.end()) return ERROR_INVALID_HANDLE;
  *out = it->second;
  return ERROR_SUCCESS;
}

DWORD HandleTable::Remove(HKEY h) {
  // Closing a predefined root succeeds without effect, and its cursors stay.
  if (PredefinedRoot(h)) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> g(mu_);
  cursors_.erase(reinterpret_cast<uintptr_t>(h));
  return open_.erase(reinterpret_cast<uintptr_t>(h)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

EnumCursor HandleTable::Cursor(HKEY h, Listing which) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = cursors_.find(reinterpret_cast<uintptr_t>(h));
  return it == cursors_.end() ? EnumCursor{} : it->second[which];
}

void HandleTable::KeepCursor(HKEY h, Listing which, const EnumCursor& cursor) {
  const auto v = reinterpret_cast<uintptr_t>(h);
  std::lock_guard<std::mutex> g(mu_);
  // Another thread may have removed the handle since Cursor was called; storing now would leave an
  // entry behind, as the value is never handed out again.
  if (!PredefinedRoot(h) && !open_.count(v)) return;  // closed meanwhile
  cursors_[v][which] = cursor;
}

DWORD Resolve(Txn& txn, const OpenKey& key, KeyRow* row) {
  // Id 0 marks a hive, which is found by its root name.
  std::optional<KeyRow> r = key.id ? txn.KeyById(key.id) : txn.Root(key.root);
  if (!r) return ERROR_KEY_DELETED;
  *row = std::move(*r);
  return ERROR_SUCCESS;
}

}  // namespace qz::reg

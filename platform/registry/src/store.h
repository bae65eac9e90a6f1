// The registry store: one SQLite database shared by every process, and the transactions through which the
// registry calls read and change it.
//
// Tables: keys (one row per key; the five hives are the rows without a parent, named after their roots; `origin` says
// whether a registry command from the head end made the key, see KeyRow::byCommand), vals (one row per value; the row
// id gives the creation order; `origin` says whether a registry command set or deleted it, see Origin; `mtime` when
// it was last written) and changes (a short log of what each write changed, read by the change-notification watchers
// of every process). A key's `path` is the folded path of names from its hive down, so one index finds a key, and one
// range finds everything below it. A key row id is never reused, so a handle to a deleted key can tell that it was
// deleted. No key or value name holds a character below 0x20.
#pragma once

#include "base/hresult.h"
#include "base/types.h"
#include "sqlitestore/sqlitestore.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::reg {

// Thrown inside a transaction when the store fails; carries the Win32 error the registry call returns.
using StoreFailure = sqlite::Failure;

struct KeyRow {
  int64_t id = 0;
  int64_t parent = 0;
  std::u16string name;
  std::string path;  // folded, from the hive's root name down
  std::u16string cls;
  // FILETIME ticks of the key's last change but a value's write (sub-keys made or deleted, a value deleted): a
  // value written keeps its own time in its row, and the key's last write time is the latest (Txn::WriteTime).
  uint64_t mtime = 0;
  // Made by a registry command and not written by the site since. Every key below such a key is one too: the
  // site's own write into a key makes it and every key above it the site's (Txn::Adopt). The site's readers
  // neither enumerate nor open such a key (see registry/headend.h).
  bool byCommand = false;
};

// Who last changed a value. The site's own writes (an operator's tool, an import, a component) keep kSite; a
// registry command from the head end leaves kCommandSet, or for a value it deleted a row of its own that
// holds no data (kCommandDeleted), so that the deletion is remembered as the head end's. Reads of the site's
// components take only kSite values (see registry/headend.h).
enum class Origin : int64_t { kSite = 0, kCommandSet = 1, kCommandDeleted = 2 };

struct ValueRow {
  std::u16string name;
  DWORD type = 0;
  std::vector<BYTE> data;
  Origin origin = Origin::kSite;
};

// Where an enumeration by index stands: the index last asked and the row it gave (a value's row id, a
// sub-key's folded name). The next index is then read as the row after that one, and the same index as that
// row again (or the one after it when it went away), rather than counted from the first row: so a walk over
// 0, 1, 2, ... reads each row once, and lists each row that stays the whole walk once, whatever is added or
// removed meanwhile. Any other index is counted from the first row and starts a new position.
struct EnumCursor {
  bool set = false;
  DWORD index = 0;
  int64_t id = 0;    // values
  std::string fold;  // sub-keys
};

struct KeyInfo {
  DWORD subkeys = 0;
  DWORD maxSubkeyLen = 0;  // characters
  DWORD maxClassLen = 0;   // characters
  DWORD values = 0;
  DWORD maxValueNameLen = 0;  // characters
  DWORD maxValueLen = 0;      // bytes
};

// What a write changed, as recorded for the watchers. Kinds are REG_NOTIFY_CHANGE_NAME (the sub-keys of
// `path` changed), REG_NOTIFY_CHANGE_LAST_SET (its values changed) and kKeyDeleted (the key at `path` and
// everything below it went away).
struct Change {
  int64_t seq = 0;
  std::string path;
  DWORD kind = 0;
};
constexpr DWORD kKeyDeleted = 0x100;

class Store;

// The operations of one transaction; valid only inside Store::Read or Store::Write. Every operation may
// throw StoreFailure.
class Txn {
 public:
  explicit Txn(Store& store) : store_(store) {}

  std::optional<KeyRow> Root(std::string_view rootName);
  std::optional<KeyRow> KeyById(int64_t id);
  // The sub-key of that name, whoever made it.
  std::optional<KeyRow> Child(const KeyRow& parent, std::u16string_view name);
  // The site's sub-key at index in enumeration order (keys a registry command made are not counted), found
  // from *cursor and leaving it at that sub-key (cleared when there is none).
  std::optional<KeyRow> SiteChildAt(int64_t parent, DWORD index, EnumCursor* cursor);
  bool HasChildren(int64_t id);      // whoever made them
  bool HasSiteChildren(int64_t id);  // of the site's own
  std::vector<KeyRow> Children(int64_t parent);  // sorted as enumerated, whoever made them
  std::vector<ValueRow> Values(int64_t key);     // in creation order, whatever their origin
  std::vector<ValueRow> CommandValues(int64_t key);  // those a registry command set or deleted, in creation order
  // Creates the sub-key, as the registry command's with byCommand. A key the site creates below a key the
  // command made makes that key the site's (Adopt). A name holding a character below 0x20 is refused
  // (StoreFailure with ERROR_INVALID_PARAMETER).
  KeyRow CreateChild(const KeyRow& parent, std::u16string_view name, std::u16string_view cls, bool byCommand = false);
  // Makes a key a registry command made the site's, with every such key above it (a row read before is
  // looked at again); nothing for a key of the site's own.
  void Adopt(const KeyRow& key);
  // Deletes one key that has no sub-keys, with its values.
  void DeleteKey(const KeyRow& key);
  // Deletes everything below the key, and the key itself unless keepKey (a key kept is then the site's).
  void DeleteTree(const KeyRow& key, bool keepKey);

  // The value as stored, whatever its origin (a registry command's deletion too).
  std::optional<ValueRow> Value(int64_t key, std::u16string_view name);
  // The site's value at index in creation order (values of other origins are not counted), found from
  // *cursor and leaving it at that value (cleared when there is none).
  std::optional<ValueRow> SiteValueAt(int64_t key, DWORD index, EnumCursor* cursor);
  // Writes the value with its origin; an existing row keeps its place and the case of its name. The site's
  // write into a key the command made makes the key the site's (Adopt). A name holding a character below
  // 0x20 is refused (StoreFailure with ERROR_INVALID_PARAMETER).
  void SetValue(const KeyRow& key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size,
                Origin origin = Origin::kSite);
  // Removes the value's row, whatever its origin (the site's write: the key is the site's then); false when
  // there was none.
  bool DeleteValue(const KeyRow& key, std::u16string_view name);
  // Turns an existing value into a registry command's deletion (no data, kCommandDeleted).
  void MarkDeleted(const KeyRow& key, std::u16string_view name);
  KeyInfo Info(int64_t key);  // the site's values and sub-keys only
  // The key's last write time: the latest of its own and its values' (FILETIME ticks).
  uint64_t WriteTime(const KeyRow& key);

  // The change log: the last sequence number, and the changes after seq (oldest first). `complete` is false
  // when older entries that a reader at seq has not seen were already dropped.
  int64_t LastChange();
  std::vector<Change> ChangesAfter(int64_t seq, bool* complete);

 private:
  void Touch(int64_t key);
  void Record(const std::string& path, DWORD kind);
  Store& store_;
};

class Store {
 public:
  static Store& Instance();

  // Runs body in a read transaction (a consistent snapshot) or a write transaction (one writer at a time
  // across every process). A body that returns an error, or a store failure, rolls the transaction back.
  // Returns the body's result or the store's error.
  DWORD Read(const std::function<DWORD(Txn&)>& body);
  DWORD Write(const std::function<DWORD(Txn&)>& body);

  // The counter bumped after every committed write (in the shared notification word), and a wait for it
  // to move past `seen` for at most timeoutMs. Used by the change-notification watcher.
  uint32_t ChangeCounter();
  void WaitForChange(uint32_t seen, int timeoutMs);
  // The counter, or false when it is not mapped (see qz::RegistryChangeStamp).
  bool ChangeStamp(uint32_t* stamp);

  std::string LastError();

  // This thread's batch of writes (qz::RegistryWriteBatch): while one is open, the thread's writes commit without
  // waiting for the disk, and SyncBatch waits once for all of them. ERROR_SUCCESS, or the store's error.
  void OpenBatch();
  void CloseBatch();
  size_t BatchPending();
  DWORD SyncBatch();

 private:
  friend class Txn;
  Store() = default;
  DWORD Run(bool write, const std::function<DWORD(Txn&)>& body);
  DWORD RunOnce(bool write, const std::function<DWORD(Txn&)>& body);  // mu_ held
  DWORD EnsureOpen();  // mu_ held
  DWORD OpenFile(const std::string& path);
  void Close();
  void Fail(const std::string& what);  // records the reason and says it once on stderr; mu_ held
  // The statement of sql from the cache, reset when done; mu_ held; throws StoreFailure. sql is a literal of
  // the program: registry calls may still run on other threads while static objects are destroyed.
  sqlite::Statement Prepare(const char* sql);
  // Maps the change word beside the store file `store`, for writing when this process writes the store.
  void MapNotifyWord(const std::string& store, bool writer);
  void BumpNotifyWord();
  // The publisher of the copy of the store for the accounts that may not open it.
  sqlite::Publisher& Published();

  std::recursive_mutex mu_;
  sqlite::Connection db_{ERROR_REGISTRY_IO_FAILED};          // guarded by mu_
  int openedBy_ = 0;                                         // pid that opened db_; guarded by mu_
  sqlite::StatementCache stmts_;                             // guarded by mu_
  std::string error_;                                        // guarded by mu_
  std::atomic<uint32_t*> notifyWord_{nullptr};               // shared mapping; set once under mu_, never unmapped
  bool notifyWritable_ = false;                              // set with notifyWord_
  bool syncDeferred_ = false;  // guarded by mu_: db_ commits without waiting for the disk (synchronous = NORMAL)
};

}  // namespace qz::reg

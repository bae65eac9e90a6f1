// The registry store over SQLite: opening and checking the file, the schema, transactions, and the key and
// value operations the registry calls are made of.
#include "store.h"

#include "base/clock.h"
#include "base/hresult.h"
#include "base/statefiles.h"
#include "keyname.h"
#include "registry/registry.h"
#include "registry/store.h"

#include <sqlite3.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qz::reg {
namespace {

constexpr int kApplicationId = 0x515A5247;  // marks a file as a registry store
constexpr int kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 30000;
constexpr int kSetupRetryMs = 20;
constexpr int64_t kChangesKept = 4096;  // change-log entries kept for the watchers
constexpr const char* kDefaultStore = "/var/lib/ventry/registry.db";

const char* const kRoots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS",
                              "HKEY_CURRENT_CONFIG"};

DWORD CodeFromSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
      return ERROR_BADDB;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_BUSY;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_NOMEM:
      return ERROR_OUTOFMEMORY;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

// Names are kept as UTF-16LE bytes, so they come back exactly as written.
std::string NameBytes(std::u16string_view name) {
  std::string b;
  b.reserve(name.size() * 2);
  for (char16_t c : name) {
    b += static_cast<char>(c & 0xFF);
    b += static_cast<char>(c >> 8);
  }
  return b;
}

std::u16string NameFromBytes(const void* p, int n) {
  const auto* b = static_cast<const unsigned char*>(p);
  std::u16string s;
  for (int i = 0; i + 1 < n; i += 2) s += static_cast<char16_t>(b[i] | (b[i + 1] << 8));
  return s;
}

// Opens a file of the store for reading and writing, creating it readable and writable by the owner and
// the group only (whatever the umask) when it does not exist yet.
int CreateForSite(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
  if (fd >= 0) {
    (void)::fchmod(fd, 0660);
    return fd;
  }
  if (errno != EEXIST) return -1;
  return ::open(path.c_str(), O_RDWR | O_CLOEXEC);
}

uint64_t NowTicks() { return qz::FileTimeToTicks(qz::CurrentFileTime()); }

// A prepared statement from the store's cache, reset when the scope ends.
class Stmt {
 public:
  Stmt(sqlite3_stmt* s) : s_(s) {}
  ~Stmt() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& Bind(int i, int64_t v) {
    Check(sqlite3_bind_int64(s_, i, v));
    return *this;
  }
  Stmt& Bind(int i, const std::string& text) {
    Check(sqlite3_bind_text(s_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Stmt& BindBlob(int i, const void* data, size_t n) {
    Check(n ? sqlite3_bind_blob(s_, i, data, static_cast<int>(n), SQLITE_TRANSIENT) : sqlite3_bind_zeroblob(s_, i, 0));
    return *this;
  }
  // True while a row is available.
  bool Step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw StoreFailure{CodeFromSqlite(rc)};
  }
  void Run() {
    while (Step()) {
    }
  }
  int64_t Int(int col) { return sqlite3_column_int64(s_, col); }
  std::string Text(int col) {
    const unsigned char* t = sqlite3_column_text(s_, col);
    return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(s_, col)) : std::string();
  }
  std::u16string Name(int col) { return NameFromBytes(sqlite3_column_blob(s_, col), sqlite3_column_bytes(s_, col)); }
  std::vector<BYTE> Blob(int col) {
    const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(s_, col));
    int n = sqlite3_column_bytes(s_, col);
    return p ? std::vector<BYTE>(p, p + n) : std::vector<BYTE>();
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) throw StoreFailure{CodeFromSqlite(rc)};
  }
  sqlite3_stmt* s_;
};

constexpr const char* kKeyColumns = "id, parent, name, path, class, mtime";

KeyRow ReadKey(Stmt& s) {
  KeyRow k;
  k.id = s.Int(0);
  k.parent = s.Int(1);
  k.name = s.Name(2);
  k.path = s.Text(3);
  k.cls = s.Name(4);
  k.mtime = static_cast<uint64_t>(s.Int(5));
  return k;
}

std::string KeySql(const char* where) { return std::string("SELECT ") + kKeyColumns + " FROM keys " + where; }

}  // namespace

// ---- transactions' operations -----------------------------------------------------------------------------

std::optional<KeyRow> Txn::Root(std::string_view rootName) {
  static const std::string sql = KeySql("WHERE parent = 0 AND path = ?1");
  Stmt s(store_.Prepare(sql.c_str()));
  s.Bind(1, std::string(rootName));
  if (!s.Step()) return std::nullopt;
  return ReadKey(s);
}

std::optional<KeyRow> Txn::KeyById(int64_t id) {
  static const std::string sql = KeySql("WHERE id = ?1");
  Stmt s(store_.Prepare(sql.c_str()));
  s.Bind(1, id);
  if (!s.Step()) return std::nullopt;
  return ReadKey(s);
}

std::optional<KeyRow> Txn::Child(const KeyRow& parent, std::u16string_view name) {
  static const std::string sql = KeySql("WHERE path = ?1");
  Stmt s(store_.Prepare(sql.c_str()));
  s.Bind(1, parent.path + "\\" + Fold(name));
  if (!s.Step()) return std::nullopt;
  return ReadKey(s);
}

std::optional<KeyRow> Txn::ChildAt(int64_t parent, DWORD index) {
  static const std::string sql = KeySql("WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
  Stmt s(store_.Prepare(sql.c_str()));
  s.Bind(1, parent).Bind(2, static_cast<int64_t>(index));
  if (!s.Step()) return std::nullopt;
  return ReadKey(s);
}

bool Txn::HasChildren(int64_t id) {
  Stmt s(store_.Prepare("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1"));
  s.Bind(1, id);
  return s.Step();
}

std::vector<KeyRow> Txn::Children(int64_t parent) {
  static const std::string sql = KeySql("WHERE parent = ?1 ORDER BY fold");
  Stmt s(store_.Prepare(sql.c_str()));
  s.Bind(1, parent);
  std::vector<KeyRow> out;
  while (s.Step()) out.push_back(ReadKey(s));
  return out;
}

std::vector<ValueRow> Txn::Values(int64_t key) {
  Stmt s(store_.Prepare("SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id"));
  s.Bind(1, key);
  std::vector<ValueRow> out;
  while (s.Step()) out.push_back(ValueRow{s.Name(0), static_cast<DWORD>(s.Int(1)), s.Blob(2)});
  return out;
}

KeyRow Txn::CreateChild(const KeyRow& parent, std::u16string_view name, std::u16string_view cls) {
  KeyRow k;
  k.parent = parent.id;
  k.name = std::u16string(name);
  k.path = parent.path + "\\" + Fold(name);
  k.cls = std::u16string(cls);
  k.mtime = NowTicks();
  std::string nameBytes = NameBytes(name), clsBytes = NameBytes(cls);
  Stmt s(store_.Prepare("INSERT INTO keys(parent, name, fold, path, class, mtime) VALUES(?1, ?2, ?3, ?4, ?5, ?6)"));
  s.Bind(1, parent.id).BindBlob(2, nameBytes.data(), nameBytes.size()).Bind(3, Fold(name)).Bind(4, k.path);
  s.BindBlob(5, clsBytes.data(), clsBytes.size()).Bind(6, static_cast<int64_t>(k.mtime));
  s.Run();
  k.id = sqlite3_last_insert_rowid(store_.db_);
  Touch(parent.id);
  Record(parent.path, REG_NOTIFY_CHANGE_NAME);
  return k;
}

void Txn::DeleteKey(const KeyRow& key) {
  {
    Stmt s(store_.Prepare("DELETE FROM vals WHERE key = ?1"));
    s.Bind(1, key.id).Run();
  }
  {
    Stmt s(store_.Prepare("DELETE FROM keys WHERE id = ?1"));
    s.Bind(1, key.id).Run();
  }
  Touch(key.parent);
  Record(key.path, kKeyDeleted);
  if (auto parent = KeyById(key.parent)) Record(parent->path, REG_NOTIFY_CHANGE_NAME);
}

void Txn::DeleteTree(const KeyRow& key, bool keepKey) {
  const std::string from = key.path + "\\", to = key.path + "]";  // ']' follows '\' in byte order
  {
    Stmt s(store_.Prepare("DELETE FROM vals WHERE key IN (SELECT id FROM keys WHERE path >= ?1 AND path < ?2)"));
    s.Bind(1, from).Bind(2, to).Run();
  }
  {
    Stmt s(store_.Prepare("DELETE FROM keys WHERE path >= ?1 AND path < ?2"));
    s.Bind(1, from).Bind(2, to).Run();
  }
  if (!keepKey) {
    DeleteKey(key);
    return;
  }
  {
    Stmt s(store_.Prepare("DELETE FROM vals WHERE key = ?1"));
    s.Bind(1, key.id).Run();
  }
  Touch(key.id);
  // Every key below went away; the key itself lost its sub-keys and values.
  Record(key.path + "\\", kKeyDeleted);
  Record(key.path, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET);
}

std::optional<ValueRow> Txn::Value(int64_t key, std::u16string_view name) {
  Stmt s(store_.Prepare("SELECT name, type, data FROM vals WHERE key = ?1 AND fold = ?2"));
  s.Bind(1, key).Bind(2, Fold(name));
  if (!s.Step()) return std::nullopt;
  return ValueRow{s.Name(0), static_cast<DWORD>(s.Int(1)), s.Blob(2)};
}

std::optional<ValueRow> Txn::ValueAt(int64_t key, DWORD index) {
  Stmt s(store_.Prepare("SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2"));
  s.Bind(1, key).Bind(2, static_cast<int64_t>(index));
  if (!s.Step()) return std::nullopt;
  return ValueRow{s.Name(0), static_cast<DWORD>(s.Int(1)), s.Blob(2)};
}

void Txn::SetValue(const KeyRow& key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size) {
  std::string nameBytes = NameBytes(name);
  // An existing value keeps its row, so its place in the enumeration and the case of its name.
  Stmt s(store_.Prepare(
      "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data"));
  s.Bind(1, key.id).BindBlob(2, nameBytes.data(), nameBytes.size()).Bind(3, Fold(name));
  s.Bind(4, static_cast<int64_t>(type)).BindBlob(5, data, size).Run();
  Touch(key.id);
  Record(key.path, REG_NOTIFY_CHANGE_LAST_SET);
}

bool Txn::DeleteValue(const KeyRow& key, std::u16string_view name) {
  Stmt s(store_.Prepare("DELETE FROM vals WHERE key = ?1 AND fold = ?2"));
  s.Bind(1, key.id).Bind(2, Fold(name)).Run();
  if (sqlite3_changes(store_.db_) == 0) return false;
  Touch(key.id);
  Record(key.path, REG_NOTIFY_CHANGE_LAST_SET);
  return true;
}

KeyInfo Txn::Info(int64_t key) {
  KeyInfo info;
  {
    Stmt s(store_.Prepare("SELECT name, class FROM keys WHERE parent = ?1"));
    s.Bind(1, key);
    while (s.Step()) {
      ++info.subkeys;
      info.maxSubkeyLen = std::max<DWORD>(info.maxSubkeyLen, static_cast<DWORD>(s.Name(0).size()));
      info.maxClassLen = std::max<DWORD>(info.maxClassLen, static_cast<DWORD>(s.Name(1).size()));
    }
  }
  {
    Stmt s(store_.Prepare("SELECT length(name) / 2, length(data) FROM vals WHERE key = ?1"));
    s.Bind(1, key);
    while (s.Step()) {
      ++info.values;
      info.maxValueNameLen = std::max<DWORD>(info.maxValueNameLen, static_cast<DWORD>(s.Int(0)));
      info.maxValueLen = std::max<DWORD>(info.maxValueLen, static_cast<DWORD>(s.Int(1)));
    }
  }
  return info;
}

int64_t Txn::LastChange() {
  Stmt s(store_.Prepare("SELECT coalesce(max(seq), 0) FROM changes"));
  s.Step();
  return s.Int(0);
}

std::vector<Change> Txn::ChangesAfter(int64_t seq, bool* complete) {
  {
    Stmt s(store_.Prepare("SELECT coalesce(min(seq), 0) FROM changes"));
    s.Step();
    *complete = s.Int(0) == 0 || s.Int(0) <= seq + 1;
  }
  std::vector<Change> out;
  Stmt s(store_.Prepare("SELECT seq, path, kind FROM changes WHERE seq > ?1 ORDER BY seq"));
  s.Bind(1, seq);
  while (s.Step()) out.push_back(Change{s.Int(0), s.Text(1), static_cast<DWORD>(s.Int(2))});
  return out;
}

void Txn::Touch(int64_t key) {
  Stmt s(store_.Prepare("UPDATE keys SET mtime = ?2 WHERE id = ?1"));
  s.Bind(1, key).Bind(2, static_cast<int64_t>(NowTicks())).Run();
}

void Txn::Record(const std::string& path, DWORD kind) {
  {
    Stmt s(store_.Prepare("INSERT INTO changes(path, kind) VALUES(?1, ?2)"));
    s.Bind(1, path).Bind(2, static_cast<int64_t>(kind)).Run();
  }
  Stmt s(store_.Prepare("DELETE FROM changes WHERE seq <= ?1"));
  s.Bind(1, sqlite3_last_insert_rowid(store_.db_) - kChangesKept).Run();
}

// ---- the store ---------------------------------------------------------------------------------------------

Store& Store::Instance() {
  static Store* store = new Store();  // lives to the end of the process, past every static destructor
  return *store;
}

std::string Store::LastError() {
  std::lock_guard<std::recursive_mutex> g(mu_);
  return error_;
}

void Store::Fail(const std::string& what) {
  std::string text = "registry store " + RegistryStorePath() + ": " + what;
  if (text != error_) std::fprintf(stderr, "%s\n", text.c_str());
  error_ = text;
}

sqlite3_stmt* Store::Prepare(const char* sql) {
  auto it = stmts_.find(sql);
  if (it != stmts_.end()) return it->second;
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  if (rc != SQLITE_OK) throw StoreFailure{CodeFromSqlite(rc)};
  stmts_.emplace(sql, s);
  return s;
}

void Store::Exec(const char* sql) {
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw StoreFailure{CodeFromSqlite(rc)};
}

void Store::Close() {
  for (auto& [sql, s] : stmts_) sqlite3_finalize(s);
  stmts_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

DWORD Store::OpenFile(const std::string& path) {
  std::error_code ec;
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty() && !std::filesystem::exists(parent, ec)) (void)MakeDirectories(parent, 0770);
  // Create the file ourselves so that it is reachable only by the site's accounts.
  int fd = CreateForSite(path);
  if (fd < 0) {
    int err = errno;
    Fail(std::string("cannot open the file (") + std::strerror(err) + ")");
    return err == EACCES || err == EPERM ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
  }
  ::close(fd);

  // Processes that open a new store at the same moment race to set it up; the losers see the file locked
  // for a moment (some set-up steps do not wait on their own), so they try again within the busy time-out.
  for (int waited = 0;; waited += kSetupRetryMs) {
    DWORD rc = OpenDatabase(path);
    if (rc != ERROR_BUSY) return rc;
    if (waited >= kBusyTimeoutMs) {
      Fail("the file stayed locked by another process");
      return rc;
    }
    struct timespec ts {
      0, kSetupRetryMs * 1000000L
    };
    ::nanosleep(&ts, nullptr);
  }
}

DWORD Store::OpenDatabase(const std::string& path) {
  int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Fail(std::string("cannot open the database (") + sqlite3_errstr(rc) + ")");
    Close();
    return CodeFromSqlite(rc);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  try {
    int appId = 0, version = 0, objects = 0;
    {
      // One statement, so one snapshot: a store being set up by another process is seen before or after.
      Stmt s(Prepare(
          "SELECT (SELECT application_id FROM pragma_application_id), (SELECT user_version FROM pragma_user_version),"
          " (SELECT count(*) FROM sqlite_master)"));
      if (s.Step()) {
        appId = static_cast<int>(s.Int(0));
        version = static_cast<int>(s.Int(1));
        objects = static_cast<int>(s.Int(2));
      }
    }
    if (objects > 0 && appId != kApplicationId) {
      Fail("the file is a database but not a registry store");
      Close();
      return ERROR_BADDB;
    }
    if (version > kSchemaVersion) {
      Fail("the store was written by a newer version of the registry");
      Close();
      return ERROR_BADDB;
    }
    Exec("PRAGMA journal_mode = WAL");
    Exec("PRAGMA synchronous = FULL");
    if (objects == 0 || version < kSchemaVersion) {
      Exec("BEGIN IMMEDIATE");
      try {
        Exec(
            "CREATE TABLE IF NOT EXISTS keys("
            " id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name BLOB NOT NULL,"
            " fold TEXT NOT NULL, path TEXT NOT NULL UNIQUE, class BLOB NOT NULL, mtime INTEGER NOT NULL);"
            "CREATE INDEX IF NOT EXISTS keys_by_parent ON keys(parent, fold);"
            "CREATE TABLE IF NOT EXISTS vals("
            " id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL, name BLOB NOT NULL,"
            " fold TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));"
            "CREATE TABLE IF NOT EXISTS changes("
            " seq INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL, kind INTEGER NOT NULL);");
        for (const char* root : kRoots) {
          std::u16string name(root, root + std::strlen(root));
          std::string bytes = NameBytes(name);
          Stmt s(Prepare(
              "INSERT OR IGNORE INTO keys(parent, name, fold, path, class, mtime) VALUES(0, ?1, ?2, ?2, x'', ?3)"));
          s.BindBlob(1, bytes.data(), bytes.size()).Bind(2, std::string(root)).Bind(3, static_cast<int64_t>(NowTicks()));
          s.Run();
        }
        char pragma[96];
        std::snprintf(pragma, sizeof pragma, "PRAGMA application_id = %d; PRAGMA user_version = %d", kApplicationId,
                      kSchemaVersion);
        Exec(pragma);
        Exec("COMMIT");
      } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
      }
    }
  } catch (const StoreFailure& f) {
    if (f.code != ERROR_BUSY) Fail(std::string("cannot use the file (") + sqlite3_errmsg(db_) + ")");
    Close();
    return f.code;
  }
  MapNotifyWord(path + "-notify");
  return ERROR_SUCCESS;
}

DWORD Store::EnsureOpen() {
  int pid = static_cast<int>(::getpid());
  if (db_ && openedBy_ != pid) {
    // A child of fork must not use its parent's connection: drop it unclosed and open a new one.
    stmts_.clear();
    db_ = nullptr;
  }
  if (db_) return ERROR_SUCCESS;
  DWORD rc = OpenFile(RegistryStorePath());
  if (rc == ERROR_SUCCESS) openedBy_ = pid;
  return rc;
}

DWORD Store::Run(bool write, const std::function<DWORD(Txn&)>& body) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  DWORD rc = EnsureOpen();
  if (rc != ERROR_SUCCESS) return rc;
  // A statement may find the store busy without waiting (another process setting the store up or
  // checkpointing its log): the transaction is rolled back and run again within the busy time-out.
  for (int waited = 0;; waited += kSetupRetryMs) {
    rc = RunOnce(write, body);
    if (rc != ERROR_BUSY || waited >= kBusyTimeoutMs) break;
    struct timespec ts {
      0, kSetupRetryMs * 1000000L
    };
    ::nanosleep(&ts, nullptr);
  }
  if (rc == ERROR_BUSY) Fail("the store stayed locked by another process");
  return rc;
}

DWORD Store::RunOnce(bool write, const std::function<DWORD(Txn&)>& body) {
  int begin = sqlite3_exec(db_, write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr);
  if (begin != SQLITE_OK) {
    DWORD code = CodeFromSqlite(begin);
    if (code != ERROR_BUSY) Fail(std::string("cannot start a transaction (") + sqlite3_errmsg(db_) + ")");
    return code;
  }
  DWORD rc = ERROR_SUCCESS;
  Txn txn(*this);
  try {
    rc = body(txn);
  } catch (const StoreFailure& f) {
    if (f.code != ERROR_BUSY) Fail(std::string("the store failed (") + sqlite3_errmsg(db_) + ")");
    rc = f.code;
  } catch (const std::bad_alloc&) {
    rc = ERROR_OUTOFMEMORY;
  }
  if (rc != ERROR_SUCCESS) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return rc;
  }
  int commit = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (commit != SQLITE_OK) {
    DWORD code = CodeFromSqlite(commit);
    if (code != ERROR_BUSY) Fail(std::string("cannot commit (") + sqlite3_errmsg(db_) + ")");
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return code;
  }
  if (write) BumpNotifyWord();
  return ERROR_SUCCESS;
}

DWORD Store::Read(const std::function<DWORD(Txn&)>& body) { return Run(false, body); }
DWORD Store::Write(const std::function<DWORD(Txn&)>& body) { return Run(true, body); }

// ---- the shared change counter -------------------------------------------------------------------------------
// A small file beside the store holds one 32-bit word that every committed write increments and wakes
// waiters on (a futex on a shared mapping works across processes). Watchers also re-read the change log
// after a bounded wait, so a missed wake-up costs latency, never a lost notification.

void Store::MapNotifyWord(const std::string& path) {
  if (notifyWord_.load()) return;
  // Never through a link, never a file of another account (see base/statefiles.h): watchers then fall back
  // to waiting out their bounded wait.
  int fd = OpenSharedFile(path, true, 0660);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size < 4096) (void)!::ftruncate(fd, 4096);
  void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p != MAP_FAILED) notifyWord_.store(static_cast<uint32_t*>(p));
}

void Store::BumpNotifyWord() {
  uint32_t* w = notifyWord_.load();
  if (!w) return;
  __atomic_add_fetch(w, 1, __ATOMIC_SEQ_CST);
  ::syscall(SYS_futex, w, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

uint32_t Store::ChangeCounter() {
  uint32_t* w = notifyWord_.load();
  return w ? __atomic_load_n(w, __ATOMIC_SEQ_CST) : 0;
}

void Store::WaitForChange(uint32_t seen, int timeoutMs) {
  struct timespec ts {
    timeoutMs / 1000, (timeoutMs % 1000) * 1000000L
  };
  uint32_t* w = notifyWord_.load();
  if (w) {
    ::syscall(SYS_futex, w, FUTEX_WAIT, seen, &ts, nullptr, 0);
  } else {
    ::nanosleep(&ts, nullptr);
  }
}

}  // namespace qz::reg

namespace qz {

std::string RegistryStorePath() {
  const char* env = std::getenv("QZ_REGISTRY");
  return env && *env ? std::string(env) : std::string(reg::kDefaultStore);
}

std::string RegistryStoreError() { return reg::Store::Instance().LastError(); }

}  // namespace qz

// The event log's SQLite store. Every process keeps one connection for writing, opened on first use and
// guarded by one mutex; readers open a connection of their own for each query. The file runs in
// write-ahead-log mode, so readers see each record whole and never block writers, and writers in several
// processes wait for each other up to a busy time-out.
#include "store.h"

#include "base/hresult.h"
#include "base/utf.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace qz::eventlog {
namespace {

constexpr int kApplicationId = 0x515A454C;  // "QZEL": marks a file as an event log
constexpr int kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 30000;
constexpr int kRetryStepMs = 20;  // between attempts when SQLite reports busy without waiting itself
constexpr const char* kDefaultStateDirectory = "/var/lib/ventry";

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
      return ERROR_WRITE_FAULT;
  }
}

// A failed SQLite call, carried out of the helpers below.
struct SqlFailure {
  DWORD code;
  std::string what;
};

[[noreturn]] void Fail(sqlite3* db, int rc, const char* step) {
  throw SqlFailure{CodeFromSqlite(rc), std::string(step) + " (" + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + ")"};
}

void Exec(sqlite3* db, const char* sql) {
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(db, rc, sql);
}

// A prepared statement, finalised when the scope ends.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    int rc = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr);
    if (rc != SQLITE_OK) Fail(db, rc, "prepare");
  }
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int i, int64_t v) { return Check(sqlite3_bind_int64(s_, i, v)); }
  Statement& Bind(int i, const std::string& text) {
    return Check(sqlite3_bind_text(s_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
  }
  Statement& BindNull(int i) { return Check(sqlite3_bind_null(s_, i)); }
  Statement& BindBlob(int i, const std::vector<BYTE>& data) {
    return Check(data.empty() ? sqlite3_bind_zeroblob(s_, i, 0)
                              : sqlite3_bind_blob(s_, i, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT));
  }
  // True while a row is available.
  bool Step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail(db_, rc, "step");
  }
  void Reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  int64_t Int(int col) { return sqlite3_column_int64(s_, col); }
  std::string Text(int col) {
    const unsigned char* t = sqlite3_column_text(s_, col);
    return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(s_, col)) : std::string();
  }
  std::vector<BYTE> Blob(int col) {
    const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(s_, col));
    return p ? std::vector<BYTE>(p, p + sqlite3_column_bytes(s_, col)) : std::vector<BYTE>();
  }

 private:
  Statement& Check(int rc) {
    if (rc != SQLITE_OK) Fail(db_, rc, "bind");
    return *this;
  }
  sqlite3* db_;
  sqlite3_stmt* s_ = nullptr;
};

void SleepStep() {
  struct timespec ts {
    0, kRetryStepMs * 1000000L
  };
  ::nanosleep(&ts, nullptr);
}

// Runs `body` again while it fails with ERROR_BUSY, within the busy time-out: a few SQLite steps (switching
// to write-ahead logging, a log being checkpointed by another process) report busy without waiting.
template <class Body>
DWORD RetryWhileBusy(Body&& body) {
  for (int waited = 0;; waited += kRetryStepMs) {
    DWORD rc = body();
    if (rc != ERROR_BUSY || waited >= kBusyTimeoutMs) return rc;
    SleepStep();
  }
}

std::string StateDirectory() {
  const char* configured = std::getenv("QZ_STATE_DIR");
  return configured && *configured ? configured : kDefaultStateDirectory;
}

// Makes the directory (and its missing parents) with mode 0770, whatever the umask.
DWORD MakeDirectory(const std::filesystem::path& dir, std::string* detail) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return ERROR_SUCCESS;
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    DWORD rc = MakeDirectory(dir.parent_path(), detail);
    if (rc != ERROR_SUCCESS) return rc;
  }
  if (::mkdir(dir.c_str(), 0770) == 0) {
    ::chmod(dir.c_str(), 0770);
    return ERROR_SUCCESS;
  }
  if (errno == EEXIST && std::filesystem::is_directory(dir, ec)) return ERROR_SUCCESS;
  *detail = "cannot make the directory " + dir.string() + " (" + std::strerror(errno) + ")";
  return errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
}

// Creates the file readable and writable by the owner and the group only when it does not exist yet.
DWORD CreateFileForSite(const std::string& path, std::string* detail) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
  if (fd >= 0) {
    (void)::fchmod(fd, 0660);
    ::close(fd);
    return ERROR_SUCCESS;
  }
  if (errno == EEXIST) return ERROR_SUCCESS;
  *detail = "cannot create " + path + " (" + std::strerror(errno) + ")";
  return errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
}

struct Identity {
  int application_id = 0;
  int version = 0;
  int objects = 0;
};

Identity ReadIdentity(sqlite3* db) {
  // One statement, so one snapshot: a log being set up by another process is seen before or after.
  Statement s(db,
              "SELECT (SELECT application_id FROM pragma_application_id), (SELECT user_version FROM pragma_user_version),"
              " (SELECT count(*) FROM sqlite_master)");
  Identity id;
  if (s.Step()) {
    id.application_id = static_cast<int>(s.Int(0));
    id.version = static_cast<int>(s.Int(1));
    id.objects = static_cast<int>(s.Int(2));
  }
  return id;
}

void CheckIdentity(const Identity& id) {
  if (id.objects > 0 && id.application_id != kApplicationId)
    throw SqlFailure{ERROR_BADDB, "the file is a database but not an event log"};
  if (id.version > kSchemaVersion) throw SqlFailure{ERROR_BADDB, "the log was written by a newer version"};
}

void CreateSchema(sqlite3* db) {
  Exec(db, "BEGIN IMMEDIATE");
  try {
    Exec(db,
         "CREATE TABLE IF NOT EXISTS records("
         " record_number INTEGER PRIMARY KEY AUTOINCREMENT, time_generated INTEGER NOT NULL,"
         " source TEXT NOT NULL, event_type INTEGER NOT NULL, category INTEGER NOT NULL,"
         " event_id INTEGER NOT NULL, data BLOB NOT NULL);"
         "CREATE INDEX IF NOT EXISTS records_by_time ON records(time_generated);"
         "CREATE INDEX IF NOT EXISTS records_by_source ON records(source COLLATE NOCASE);"
         "CREATE TABLE IF NOT EXISTS strings("
         " record_number INTEGER NOT NULL, position INTEGER NOT NULL, text TEXT NOT NULL,"
         " PRIMARY KEY(record_number, position)) WITHOUT ROWID;");
    char pragma[96];
    std::snprintf(pragma, sizeof pragma, "PRAGMA application_id = %d; PRAGMA user_version = %d", kApplicationId,
                  kSchemaVersion);
    Exec(db, pragma);
    Exec(db, "COMMIT");
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void CloseDatabase(sqlite3*& db) {
  if (db) sqlite3_close_v2(db);
  db = nullptr;
}

// Opens `path` for writing and sets the log up when it is new. ERROR_SUCCESS with *out set, or an error.
DWORD OpenForWriting(const std::string& path, sqlite3** out, std::string* detail) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    *detail = std::string("cannot open ") + path + " (" + sqlite3_errstr(rc) + ")";
    CloseDatabase(db);
    return CodeFromSqlite(rc);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  try {
    Identity id = ReadIdentity(db);
    CheckIdentity(id);
    Exec(db, "PRAGMA journal_mode = WAL");
    Exec(db, "PRAGMA synchronous = FULL");
    if (id.objects == 0 || id.version < kSchemaVersion) CreateSchema(db);
  } catch (const SqlFailure& f) {
    *detail = path + ": " + f.what;
    CloseDatabase(db);
    return f.code;
  }
  *out = db;
  return ERROR_SUCCESS;
}

// The process's writing connection.
struct WriterState {
  std::mutex mutex;
  sqlite3* db = nullptr;  // guarded by mutex
  pid_t opened_by = 0;    // guarded by mutex: the process that opened db (a forked child opens its own)
};

WriterState& Writer() {
  static WriterState* state = new WriterState;  // kept for the life of the process
  return *state;
}

DWORD EnsureOpenLocked(WriterState& w, std::string* detail) {
  const pid_t pid = ::getpid();
  if (w.db && w.opened_by != pid) w.db = nullptr;  // the parent's connection must not be used by a child
  if (w.db) return ERROR_SUCCESS;
  const std::string path = EventLogPath();
  DWORD rc = MakeDirectory(std::filesystem::path(path).parent_path(), detail);
  if (rc == ERROR_SUCCESS) rc = CreateFileForSite(path, detail);
  if (rc != ERROR_SUCCESS) return rc;
  sqlite3* db = nullptr;
  rc = RetryWhileBusy([&] { return OpenForWriting(path, &db, detail); });
  if (rc != ERROR_SUCCESS) return rc;
  w.db = db;
  w.opened_by = pid;
  return ERROR_SUCCESS;
}

DWORD AppendOnce(sqlite3* db, const EventRecord& record, uint64_t* number) {
  int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return CodeFromSqlite(rc);
  try {
    Statement add(db,
                  "INSERT INTO records(time_generated, source, event_type, category, event_id, data)"
                  " VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    add.Bind(1, static_cast<int64_t>(record.time))
        .Bind(2, ToUtf8(record.source))
        .Bind(3, record.type)
        .Bind(4, record.category)
        .Bind(5, static_cast<int64_t>(record.event_id))
        .BindBlob(6, record.data);
    add.Step();
    const int64_t id = sqlite3_last_insert_rowid(db);
    Statement text(db, "INSERT INTO strings(record_number, position, text) VALUES(?1, ?2, ?3)");
    for (size_t i = 0; i < record.strings.size(); ++i) {
      text.Bind(1, id).Bind(2, static_cast<int64_t>(i)).Bind(3, ToUtf8(record.strings[i]));
      text.Step();
      text.Reset();
    }
    Exec(db, "COMMIT");
    *number = static_cast<uint64_t>(id);
    return ERROR_SUCCESS;
  } catch (const SqlFailure& f) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return f.code;
  }
}

}  // namespace

std::string EventLogPath() { return StateDirectory() + "/eventlog.db"; }

DWORD OpenStore(std::string* detail) {
  std::string ignored;
  WriterState& w = Writer();
  std::lock_guard lock(w.mutex);
  return EnsureOpenLocked(w, detail ? detail : &ignored);
}

DWORD AppendRecord(const EventRecord& record, uint64_t* number) {
  std::string detail;
  WriterState& w = Writer();
  std::lock_guard lock(w.mutex);
  DWORD rc = EnsureOpenLocked(w, &detail);
  if (rc != ERROR_SUCCESS) return rc;
  return RetryWhileBusy([&] { return AppendOnce(w.db, record, number); });
}

DWORD ReadRecords(const std::string& path, const EventQuery& query, std::vector<EventRecord>* records,
                  std::string* detail) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return ERROR_SUCCESS;  // nothing written yet
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // An operator who may read the log but not write it still reads it.
    CloseDatabase(db);
    rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  }
  if (rc != SQLITE_OK) {
    *detail = std::string("cannot open ") + path + " (" + sqlite3_errstr(rc) + ")";
    CloseDatabase(db);
    return CodeFromSqlite(rc);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  std::vector<EventRecord> found;
  DWORD result = RetryWhileBusy([&]() -> DWORD {
    found.clear();
    try {
      Exec(db, "BEGIN");
      struct Rollback {
        sqlite3* db;
        ~Rollback() { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); }
      } end{db};
      Identity id = ReadIdentity(db);
      CheckIdentity(id);
      if (id.objects == 0) return ERROR_SUCCESS;  // created but not set up yet
      std::string types;
      for (WORD t : query.types) types += "," + std::to_string(t);
      Statement s(db,
                  "SELECT record_number, time_generated, source, event_type, category, event_id, data FROM records"
                  " WHERE (?1 IS NULL OR source = ?1 COLLATE NOCASE)"
                  " AND (?2 IS NULL OR instr(?2 || ',', ',' || event_type || ',') > 0)"
                  " AND (?3 IS NULL OR time_generated >= ?3) AND (?4 IS NULL OR time_generated < ?4)"
                  " AND (?5 IS NULL OR record_number > ?5)"
                  " ORDER BY record_number");
      if (query.source) s.Bind(1, ToUtf8(*query.source)); else s.BindNull(1);
      if (!query.types.empty()) s.Bind(2, types); else s.BindNull(2);
      if (query.since) s.Bind(3, static_cast<int64_t>(*query.since)); else s.BindNull(3);
      if (query.until) s.Bind(4, static_cast<int64_t>(*query.until)); else s.BindNull(4);
      if (query.after) s.Bind(5, static_cast<int64_t>(*query.after)); else s.BindNull(5);
      Statement text(db, "SELECT text FROM strings WHERE record_number = ?1 ORDER BY position");
      while (s.Step()) {
        EventRecord r;
        r.record_number = static_cast<uint64_t>(s.Int(0));
        r.time = static_cast<uint64_t>(s.Int(1));
        r.source = ToUtf16(s.Text(2));
        r.type = static_cast<WORD>(s.Int(3));
        r.category = static_cast<WORD>(s.Int(4));
        r.event_id = static_cast<DWORD>(s.Int(5));
        r.data = s.Blob(6);
        text.Bind(1, static_cast<int64_t>(r.record_number));
        while (text.Step()) r.strings.push_back(ToUtf16(text.Text(0)));
        text.Reset();
        found.push_back(std::move(r));
      }
      return ERROR_SUCCESS;
    } catch (const SqlFailure& f) {
      if (detail) *detail = path + ": " + f.what;
      return f.code;
    }
  });
  CloseDatabase(db);
  if (result == ERROR_SUCCESS) records->insert(records->end(), found.begin(), found.end());
  return result;
}

}  // namespace qz::eventlog

// The event log's SQLite store. Every process keeps one connection for writing, opened on first use and
// guarded by one mutex; readers open a connection of their own for each query. The file runs in
// write-ahead-log mode, so readers see each record whole and never block writers, and writers in several
// processes wait for each other up to a busy time-out.
#include "store.h"

#include "base/hresult.h"
#include "base/statefiles.h"
#include "base/utf.h"
#include "sqlitestore/sqlitestore.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace qz::eventlog {
namespace {

constexpr int kApplicationId = 0x515A454C;  // "QZEL": marks a file as an event log
constexpr int kSchemaVersion = 1;

using sqlite::Connection;
using sqlite::Failure;
using sqlite::RetryWhileBusy;
using sqlite::Statement;

void CreateSchema(const Connection& db) {
  db.Exec(
      "CREATE TABLE IF NOT EXISTS records("
      " record_number INTEGER PRIMARY KEY AUTOINCREMENT, time_generated INTEGER NOT NULL,"
      " source TEXT NOT NULL, event_type INTEGER NOT NULL, category INTEGER NOT NULL,"
      " event_id INTEGER NOT NULL, data BLOB NOT NULL);"
      "CREATE INDEX IF NOT EXISTS records_by_time ON records(time_generated);"
      "CREATE INDEX IF NOT EXISTS records_by_source ON records(source COLLATE NOCASE);"
      "CREATE TABLE IF NOT EXISTS strings("
      " record_number INTEGER NOT NULL, position INTEGER NOT NULL, text TEXT NOT NULL,"
      " PRIMARY KEY(record_number, position)) WITHOUT ROWID;");
}

const sqlite::StoreKind kLogKind{kApplicationId, kSchemaVersion, "the file is a database but not an event log",
                                 "the log was written by a newer version", CreateSchema};

// The process's writing connection.
struct WriterState {
  std::mutex mutex;
  Connection db{ERROR_WRITE_FAULT};  // guarded by mutex
  pid_t opened_by = 0;    // guarded by mutex: the process that opened db (a forked child opens its own)
};

WriterState& Writer() {
  static WriterState* state = new WriterState;  // kept for the life of the process
  return *state;
}

DWORD EnsureOpenLocked(WriterState& w, std::string* detail) {
  const pid_t pid = ::getpid();
  if (w.db && w.opened_by != pid) w.db.Abandon();  // the parent's connection must not be used by a child
  if (w.db) return ERROR_SUCCESS;
  const std::string path = EventLogPath();
  std::string why;
  DWORD rc = sqlite::OpenOwnStore(path, kLogKind, &w.db, &why);
  if (rc != ERROR_SUCCESS) {
    *detail = path + ": " + why;
    return rc;
  }
  w.opened_by = pid;
  return ERROR_SUCCESS;
}

DWORD AppendOnce(const Connection& db, const EventRecord& record, uint64_t* number) {
  int rc = db.TryExec("BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return db.Code(rc);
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
    const int64_t id = db.LastInsertRowId();
    Statement text(db, "INSERT INTO strings(record_number, position, text) VALUES(?1, ?2, ?3)");
    for (size_t i = 0; i < record.strings.size(); ++i) {
      text.Bind(1, id).Bind(2, static_cast<int64_t>(i)).Bind(3, ToUtf8(record.strings[i]));
      text.Step();
      text.Reset();
    }
    db.Exec("COMMIT");
    *number = static_cast<uint64_t>(id);
    return ERROR_SUCCESS;
  } catch (const Failure& f) {
    db.TryExec("ROLLBACK");
    return f.code;
  }
}

}  // namespace

std::string EventLogPath() { return qz::StateDirectory() + "/eventlog.db"; }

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
  Connection db(ERROR_WRITE_FAULT);
  int rc = db.Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  // An operator who may read the log but not write it still reads it.
  if (rc != SQLITE_OK) rc = db.Open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (rc != SQLITE_OK) {
    *detail = std::string("cannot open ") + path + " (" + sqlite3_errstr(rc) + ")";
    return db.Code(rc);
  }
  std::vector<EventRecord> found;
  DWORD result = RetryWhileBusy([&]() -> DWORD {
    found.clear();
    try {
      db.Exec("BEGIN");
      struct Rollback {
        const Connection& db;
        ~Rollback() { db.TryExec("ROLLBACK"); }
      } end{db};
      sqlite::Identity id = sqlite::ReadIdentity(db);
      sqlite::CheckIdentity(id, kLogKind);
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
    } catch (const Failure& f) {
      if (detail) *detail = path + ": " + f.what;
      return f.code;
    }
  });
  db.Close();
  if (result == ERROR_SUCCESS) records->insert(records->end(), found.begin(), found.end());
  return result;
}

}  // namespace qz::eventlog

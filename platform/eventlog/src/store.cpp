// The event log's SQLite store. Every process keeps one connection for writing, opened on first use and
// guarded by one mutex; readers open a connection of their own for each query. The file runs in
// write-ahead-log mode, so readers see each record whole and never block writers, and writers in several
// processes wait for each other up to a busy time-out.
//
// The log is bounded (MaxLogBytes), and the bound is what it takes on disk: the file and its write-ahead log
// together (the log's shared-memory index, 32 KiB, is not counted). The write-ahead log is given a quarter of
// the bound: SQLite copies it back into the file when it holds half of that, and when the file and the log are
// over the bound after an append (the log was not cut back, or the bound is so small that one append fills its
// quarter) the log is emptied. The records take the other three quarters: the transaction that appends a
// record also deletes the oldest records, at most kTrimBatch of them, while the pages in use exceed their
// share, until a tenth of it is free again. A reader therefore always sees an unbroken run of records ending
// with the newest. The pages freed are used again by later records, so the file stays at its share; a file
// larger than the whole bound (the bound was lowered, or the log was kept before it had one) is compacted once
// the records fit. While an append is under way the two hold its transaction besides, within about four times
// the bound for appends of a few records; writers of several processes take turns (below) so that none keeps
// the log from being copied back.
#include "store.h"

#include "base/clock.h"
#include "base/hresult.h"
#include "base/statefiles.h"
#include "base/utf.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "sqlitestore/sqlitestore.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// Written by root and the service account; the group's members read it.
// Written by root and the service account; the group's members read it. The accounts that do not write it read the
// file itself, into which the writers copy the write-ahead log back after every append (readers never open the
// log nor its index, whose locks would let them stop the writers).
const sqlite::StoreKind kLogKind{kApplicationId, kSchemaVersion, "the file is a database but not an event log",
                                 "the log was written by a newer version", CreateSchema, /*owner_written=*/true,
                                 /*published=*/nullptr, /*readers_read_file=*/true};

// Beside the file: the writers' turn (a file only they open, 0600) and the count of the copies of the write-ahead
// log back into the file (0640, read by the readers): one 64-bit little-endian number, odd while a copy is under
// way. A reader of the file reads it again when the count was odd or moved during its read: it then saw the file
// while pages were being written into it.
constexpr char kTurnSuffix[] = "-turn";
constexpr char kCopiesSuffix[] = "-copies";

uint64_t ReadCount(int fd) {
  unsigned char b[8] = {};
  if (::pread(fd, b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) return 0;
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

bool WriteCount(int fd, uint64_t v) {
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  return ::pwrite(fd, b, sizeof b, 0) == static_cast<ssize_t>(sizeof b);
}

// A file beside the store for its writers (the turn, the copy count): made with `mode` when missing, and used
// only while it is written by none but root and the store's owner. The descriptor, or -1.
int OpenWritersFile(const std::string& store, const char* suffix, mode_t mode) {
  struct stat owner {};
  if (::lstat(store.c_str(), &owner) != 0) return -1;
  const std::string path = store + suffix;
  const int fd = sqlite::OpenOwnFile(path, mode, true);
  struct stat st {};
  std::string why;
  // One of the site's that others may open more than `mode` lets is made so again.
  if (fd >= 0 && ::fstat(fd, &st) == 0 && (st.st_mode & 07777 & ~mode) != 0 && S_ISREG(st.st_mode) &&
      (st.st_uid == owner.st_uid || st.st_uid == 0) && ::fchmod(fd, mode) == 0)
    st.st_mode = (st.st_mode & ~07777) | mode;
  if (fd >= 0 && (!S_ISREG(st.st_mode) || !sqlite::WrittenByOwnerOnly(st, path, owner.st_uid, &why) ||
                  (st.st_mode & 07777 & ~mode) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The most records one append deletes, so that no writer holds the log long (a log far over its bound comes
// down over several appends).
constexpr int64_t kTrimBatch = 2000;
// How long a bound read from the registry is used before it is read again.
constexpr std::chrono::minutes kBoundLifetime{1};
// How long emptying the write-ahead log waits for readers and other processes' writers; when they hold it
// longer, a later append empties it.
constexpr int kLogEmptyWaitMs = 200;

// The shares of the bound: the write-ahead log's and the records' (the file's).
uint64_t LogShare(uint64_t bound) { return bound / 4; }
uint64_t RecordShare(uint64_t bound) { return bound - LogShare(bound); }

// The process's writing connection, and the statements an append runs, prepared once for it.
struct WriterState {
  std::mutex mutex;
  Connection db{ERROR_WRITE_FAULT};  // guarded by mutex
  sqlite::StatementCache stmts;      // guarded by mutex: of db
  pid_t opened_by = 0;    // guarded by mutex: the process that opened db (a forked child opens its own)
  pid_t syslog_only_in = 0;  // guarded by mutex: a process that may not write the log (its records go to syslog)
  std::string wal_path;   // guarded by mutex: db's write-ahead log file
  uint64_t bound = 0;          // guarded by mutex: bytes, 0 until read
  uint64_t log_limits_for = 0;  // guarded by mutex: the bound db's write-ahead log limits were set for, 0: none
  uint64_t bound_read_at = 0;  // guarded by mutex: when it was read (monotonic ns)
  int turn_fd = -1;            // guarded by mutex: the file opened by opened_by for the writers' turns
  int copies_fd = -1;          // guarded by mutex: the copy count (kCopiesSuffix), opened with turn_fd
};

// The writers of all processes take turns, each holding an advisory lock on the file (flock, apart from
// SQLite's own locks) across its append and the log's emptying. A writer that waits inside SQLite instead keeps
// taking a snapshot of the write-ahead log between its tries: with two writers writing on and on, one of them
// always holds a snapshot, so the log is never started over nor emptied and grows without end. The descriptor is
// held in a file of its own that only the writers open: a lock another account held on a file it may open would
// keep every writer waiting.
int OpenTurnFile(const std::string& path) { return OpenWritersFile(path, kTurnSuffix, 0600); }

// Takes the turn, waiting for it about as long as SQLite waits for a busy file; false when it did not come
// (or the file gives none): the append goes on all the same, under SQLite's locks alone.
bool TakeTurn(int fd) {
  if (fd < 0) return false;
  int64_t waited_us = 0, pause_us = 50;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || waited_us >= int64_t{sqlite::kBusyTimeoutMs} * 1000) return false;
    ::usleep(static_cast<useconds_t>(pause_us));
    waited_us += pause_us;
    pause_us = std::min<int64_t>(pause_us * 2, 2000);
  }
}

// The writing connection with its statement cache: the statements an append runs are prepared on first use
// and run again, reset and bound anew, for every later record.
struct Writing {
  const Connection& db;
  sqlite::StatementCache& stmts;
  const std::string& wal_path;
  int copies_fd = -1;  // the copy count, while this writer holds the turn; -1: no copy back now
};

// Copies the write-ahead log back into the file (SQLite's checkpoint of that mode), counting the copy for the
// readers of the file. Only a writer that holds the turn copies, so that the count is one writer's at a time.
void CopyBack(const Writing& w, int mode) {
  if (w.copies_fd < 0) return;
  const uint64_t odd = ReadCount(w.copies_fd) | 1;
  if (!WriteCount(w.copies_fd, odd)) return;
  sqlite3_wal_checkpoint_v2(w.db.get(), "main", mode, nullptr, nullptr);
  (void)WriteCount(w.copies_fd, odd + 1);
}

int64_t PragmaInt(const Writing& w, const char* sql) {
  Statement s(w.db, w.stmts.Get(w.db, sql));
  return s.Step() ? s.Int(0) : 0;
}

// The bytes of the pages in use (the file's pages less the free ones).
int64_t UsedBytes(const Writing& w) {
  return (PragmaInt(w, "PRAGMA page_count") - PragmaInt(w, "PRAGMA freelist_count")) * PragmaInt(w, "PRAGMA page_size");
}

// Inside the append's transaction: while the pages in use exceed the records' share of the bound, deletes the
// oldest records (at most kTrimBatch in all) until a tenth of the share is free again. The newest record stays,
// whatever its size.
void TrimLocked(const Writing& w, uint64_t bound) {
  const Connection& db = w.db;
  const uint64_t share = RecordShare(bound);
  const auto limit = static_cast<int64_t>(share);
  const auto target = static_cast<int64_t>(share - share / 10);
  int64_t budget = kTrimBatch;
  for (int64_t used = UsedBytes(w); used > limit && budget > 0; used = UsedBytes(w)) {
    Statement range(db, w.stmts.Get(db, "SELECT min(record_number), max(record_number) FROM records"));
    if (!range.Step()) return;
    const int64_t oldest = range.Int(0), newest = range.Int(1);
    if (newest <= oldest) return;
    // As many of the oldest as the excess over the target takes at their average size (records are only ever
    // deleted from the oldest on, so the numbers between the two count them).
    const int64_t records = newest - oldest + 1;
    const int64_t count = std::clamp<int64_t>((used - target) / std::max<int64_t>(1, used / records) + 1, 1,
                                              std::min(budget, records - 1));
    const int64_t last = oldest + count - 1;
    Statement strings(db, w.stmts.Get(db, "DELETE FROM strings WHERE record_number <= ?1"));
    strings.Bind(1, last).Run();
    Statement gone(db, w.stmts.Get(db, "DELETE FROM records WHERE record_number <= ?1"));
    gone.Bind(1, last).Run();
    budget -= count;
  }
}

// After the append: compacts a file that holds far more pages than its records need (free pages are used
// again by later records, so only a file over its share by a third, the whole bound, is worth the rewrite).
void CompactIfOversized(const Writing& w, uint64_t bound) {
  const uint64_t share = RecordShare(bound);
  try {
    const int64_t file = PragmaInt(w, "PRAGMA page_count") * PragmaInt(w, "PRAGMA page_size");
    if (file <= static_cast<int64_t>(bound) || UsedBytes(w) > static_cast<int64_t>(share)) return;
  } catch (const Failure&) {
    return;
  }
  w.db.TryExec("VACUUM");
}

// Sets what the write-ahead log is cut back to once it starts over (half the log's share). SQLite copies it back
// into the file never of itself: the writer does after every append (CopyBack), counted for the readers.
void SetLogLimitsLocked(WriterState& w, uint64_t bound) {
  if (w.log_limits_for == bound) return;
  const std::string bytes = std::to_string(LogShare(bound) / 2);
  w.db.TryExec("PRAGMA wal_autocheckpoint = 0");
  w.db.TryExec(("PRAGMA journal_size_limit = " + bytes).c_str());
  w.log_limits_for = bound;
}

// After the append (and any compaction): when the file and its write-ahead log together are over the bound,
// the log is copied back into the file and emptied, waiting a moment for readers of older records and other
// writers.
void KeepStoreWithinBound(const Writing& w, uint64_t bound) {
  std::error_code ec;
  const uintmax_t log = std::filesystem::file_size(w.wal_path, ec);
  if (ec) return;  // no log (yet)
  int64_t file = 0;
  try {
    file = PragmaInt(w, "PRAGMA page_count") * PragmaInt(w, "PRAGMA page_size");
  } catch (const Failure&) {
    return;
  }
  if (static_cast<uint64_t>(file) + log <= bound) return;
  sqlite3_busy_timeout(w.db.get(), kLogEmptyWaitMs);
  CopyBack(w, SQLITE_CHECKPOINT_TRUNCATE);
  sqlite3_busy_timeout(w.db.get(), sqlite::kBusyTimeoutMs);
}

WriterState& Writer() {
  static WriterState* state = new WriterState;  // kept for the life of the process
  return *state;
}

DWORD EnsureOpenLocked(WriterState& w, std::string* detail) {
  const pid_t pid = ::getpid();
  if (w.db && w.opened_by != pid) {  // the parent's connection (and its statements) must not be used by a child
    w.stmts.Abandon();
    w.db.Abandon();
    // Shared with the parent, so no turn of this process's own; the child holds no lock on the file yet.
    if (w.turn_fd >= 0) ::close(w.turn_fd);
    if (w.copies_fd >= 0) ::close(w.copies_fd);
    w.turn_fd = w.copies_fd = -1;
  }
  if (w.db || w.syslog_only_in == pid) return ERROR_SUCCESS;
  const std::string path = EventLogPath();
  // A process of an account that does not write the log (an operator's tool) reports to the system log only:
  // every record is copied there before it is appended.
  if (!sqlite::WritesStore(path)) {
    w.syslog_only_in = pid;
    return ERROR_SUCCESS;
  }
  std::string why;
  DWORD rc = sqlite::OpenOwnStore(path, kLogKind, &w.db, &why);
  if (rc != ERROR_SUCCESS) {
    *detail = path + ": " + why;
    return rc;
  }
  w.opened_by = pid;
  // Every copy back into the file is the writer's own (CopyBack), none SQLite's when a connection closes.
  sqlite3_db_config(w.db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  if (w.turn_fd < 0) w.turn_fd = OpenTurnFile(path);
  if (w.copies_fd < 0) w.copies_fd = OpenWritersFile(path, kCopiesSuffix, 0640);
  w.wal_path = path + "-wal";
  w.log_limits_for = 0;  // set for the bound with the first append
  return ERROR_SUCCESS;
}

// The bound in force: read again once it is older than kBoundLifetime.
uint64_t BoundLocked(WriterState& w) {
  const uint64_t now = qz::MonotonicNanos();
  const auto lifetime = static_cast<uint64_t>(std::chrono::nanoseconds(kBoundLifetime).count());
  if (w.bound == 0 || now - w.bound_read_at >= lifetime) {
    w.bound = MaxLogBytes();
    w.bound_read_at = now;
  }
  return w.bound;
}

// Appends the records in order in one transaction, with one trim after them.
DWORD AppendOnce(const Writing& w, const EventRecord* records, size_t count, uint64_t* last, uint64_t bound) {
  const Connection& db = w.db;
  int rc = db.TryExec("BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return db.Code(rc);
  try {
    int64_t id = 0;
    for (size_t r = 0; r < count; ++r) {
      const EventRecord& record = records[r];
      Statement add(db, w.stmts.Get(db,
                                    "INSERT INTO records(time_generated, source, event_type, category, event_id, data)"
                                    " VALUES(?1, ?2, ?3, ?4, ?5, ?6)"));
      add.Bind(1, static_cast<int64_t>(record.time))
          .Bind(2, ToUtf8(record.source))
          .Bind(3, record.type)
          .Bind(4, record.category)
          .Bind(5, static_cast<int64_t>(record.event_id))
          .BindBlob(6, record.data);
      add.Step();
      id = db.LastInsertRowId();
      Statement text(db, w.stmts.Get(db, "INSERT INTO strings(record_number, position, text) VALUES(?1, ?2, ?3)"));
      for (size_t i = 0; i < record.strings.size(); ++i) {
        text.Bind(1, id).Bind(2, static_cast<int64_t>(i)).Bind(3, ToUtf8(record.strings[i]));
        text.Step();
        text.Reset();
      }
    }
    // A trim that fails costs the records nothing: it is undone alone, and the next append tries again.
    db.Exec("SAVEPOINT trim");
    try {
      TrimLocked(w, bound);
    } catch (const Failure&) {
      db.TryExec("ROLLBACK TO trim");
    }
    db.Exec("RELEASE trim");
    db.Exec("COMMIT");
    *last = static_cast<uint64_t>(id);
    return ERROR_SUCCESS;
  } catch (const Failure& f) {
    db.TryExec("ROLLBACK");
    return f.code;
  }
}

}  // namespace

std::string EventLogPath() { return qz::StateDirectory() + "/eventlog.db"; }

uint64_t MaxLogBytes() {
  DWORD value = 0;
  qz::ScopedRegKey key;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, kLogSettingsKey) != ERROR_SUCCESS ||
      qz::RegReadDword(key.Get(), u"MaxSize", &value) != ERROR_SUCCESS || value == 0)
    return kDefaultMaxLogBytes;
  return std::max<uint64_t>(value, kMinMaxLogBytes);
}

DWORD OpenStore(std::string* detail) {
  std::string ignored;
  WriterState& w = Writer();
  std::lock_guard lock(w.mutex);
  return EnsureOpenLocked(w, detail ? detail : &ignored);
}

DWORD AppendRecord(const EventRecord& record, uint64_t* number) { return AppendRecords(&record, 1, number); }

DWORD AppendRecords(const EventRecord* records, size_t count, uint64_t* last) {
  if (count == 0) return ERROR_SUCCESS;
  std::string detail;
  WriterState& w = Writer();
  std::lock_guard lock(w.mutex);
  DWORD rc = EnsureOpenLocked(w, &detail);
  if (rc != ERROR_SUCCESS) return rc;
  if (!w.db) {  // the system log's copy is the record
    *last = 0;
    return ERROR_SUCCESS;
  }
  const uint64_t bound = BoundLocked(w);
  SetLogLimitsLocked(w, bound);
  const bool turn = TakeTurn(w.turn_fd);
  const Writing writing{w.db, w.stmts, w.wal_path, turn ? w.copies_fd : -1};
  rc = RetryWhileBusy([&] { return AppendOnce(writing, records, count, last, bound); });
  if (rc == ERROR_SUCCESS) {
    CompactIfOversized(writing, bound);
    // The records reach the file before the append returns: a reader of the file that comes next sees them.
    CopyBack(writing, SQLITE_CHECKPOINT_PASSIVE);
    KeepStoreWithinBound(writing, bound);
  }
  if (turn) ::flock(w.turn_fd, LOCK_UN);
  return rc;
}

namespace {

// The records the query asks for, in one read transaction on db.
DWORD QueryRecords(const Connection& db, const std::string& path, const EventQuery& query,
                   std::vector<EventRecord>* found, std::string* detail) {
  found->clear();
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
      found->push_back(std::move(r));
    }
    return ERROR_SUCCESS;
  } catch (const Failure& f) {
    if (detail) *detail = path + ": " + f.what;
    return f.code;
  }
}

// An account that does not write the log (an operator's tool) reads the file itself, without a lock and without
// its write-ahead log: the writers copy the log back after every append, and a read that overlapped a copy (the
// count odd or moved) is read again, so no record is shown from a file half written.
DWORD ReadFileRecords(const std::string& path, const EventQuery& query, std::vector<EventRecord>* found,
                      std::string* detail) {
  struct stat store {}, count {};
  std::string why;
  const int copies = ::open((path + kCopiesSuffix).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  const bool counted = copies >= 0 && ::lstat(path.c_str(), &store) == 0 && ::fstat(copies, &count) == 0 &&
                       sqlite::WrittenByOwnerOnly(count, path + kCopiesSuffix, store.st_uid, &why);
  std::error_code ec;
  if (!counted && std::filesystem::file_size(path + "-wal", ec) > 0 && !ec) {
    if (copies >= 0) ::close(copies);
    if (detail) *detail = path + ": its write-ahead log is not empty and no copy back is counted; the service account's next record copies it";
    return ERROR_ACCESS_DENIED;
  }
  const DWORD result = RetryWhileBusy([&]() -> DWORD {
    const uint64_t before = counted ? ReadCount(copies) : 0;
    if (before & 1) return ERROR_BUSY;  // a copy under way
    Connection db(ERROR_WRITE_FAULT);
    std::string opened;
    DWORD rc = sqlite::OpenStoreForReading(path, kLogKind, &db, &opened);
    if (rc != ERROR_SUCCESS && detail) *detail = path + ": " + opened;
    if (rc == ERROR_SUCCESS) rc = QueryRecords(db, path, query, found, detail);
    db.Close();
    if (counted && ReadCount(copies) != before) return ERROR_BUSY;  // the file changed under the read
    return rc;
  });
  if (copies >= 0) ::close(copies);
  return result;
}

}  // namespace

DWORD ReadRecords(const std::string& path, const EventQuery& query, std::vector<EventRecord>* records,
                  std::string* detail) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return ERROR_SUCCESS;  // nothing written yet
  std::vector<EventRecord> found;
  DWORD result = ERROR_SUCCESS;
  if (!sqlite::WritesStore(path)) {
    result = ReadFileRecords(path, query, &found, detail);
  } else {
    Connection db(ERROR_WRITE_FAULT);
    if (const int rc = db.Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX); rc != SQLITE_OK) {
      if (detail) *detail = std::string("cannot open ") + path + " (" + sqlite3_errstr(rc) + ")";
      return db.Code(rc);
    }
    // Only the appending writer copies the log back into the file (counted for the file's readers).
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    result = RetryWhileBusy([&] { return QueryRecords(db, path, query, &found, detail); });
    db.Close();
  }
  if (result == ERROR_SUCCESS) records->insert(records->end(), found.begin(), found.end());
  return result;
}

}  // namespace qz::eventlog

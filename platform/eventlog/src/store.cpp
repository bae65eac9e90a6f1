// The event log's SQLite store. Every process of a site account keeps one connection for writing, opened on
// first use and guarded by one mutex; readers open a connection of their own for each query. The file runs in
// write-ahead-log mode, so readers see each record whole and never block writers, and writers in several
// processes wait for each other up to a busy time-out: one sync a transaction, as SQLite does. Every other
// account (an operator) reads the copy the writers publish beside it (sqlite::Publisher), at most a second old.
//
// The log is bounded (MaxLogBytes), and the bound is what it takes on disk: the file and its write-ahead log together
// (the log's shared-memory index, 32 KiB, is not counted). The write-ahead log is given a quarter of the bound, at
// most kMaxLogShare (a longer log only makes every read of it slower: SQLite looks a page up in each 4,096 frames'
// index in turn): SQLite copies it back into the file when it holds half of that, and when the file and the log are
// over the bound after an append (the log was not cut back, or the bound is so small that one append fills its
// quarter) the log is emptied, the writers of every process taking turns across their appends and the emptying. The
// records take the rest: the transaction that appends a record also deletes the oldest records, at most kTrimBatch of
// them, while the pages in use exceed their share, until a tenth of it is free again (the pages are counted by every
// append that may have taken the records near their share: CountsPagesLocked). A reader therefore always sees an
// unbroken run of records ending with the newest. The pages freed are used again by later records, so the file stays
// at its share; a file larger than the whole bound (the bound was lowered, or the log was kept before it had one) is
// compacted once the records fit. While an append is under way the two hold its transaction besides, within about
// four times the bound for appends of a few records.
#include "store.h"

#include "base/clock.h"
#include "base/hresult.h"
#include "base/statefiles.h"
#include "base/utf.h"
#include "eventlog/eventlog.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "sqlitestore/sqlitestore.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

// Made by the first append of an operator's record: a log that never has one spends no page on it (at the
// smallest bound, a page is a record of the site's). Beside the rows, the writers keep what they hold in one row
// (operator_total: the bytes, and the first and last record numbers counted, 0 for none), changed in the
// transactions that change the rows, so that an append never sums the whole share.
void CreateOperatorRecords(const Connection& db) {
  db.Exec("CREATE TABLE IF NOT EXISTS operator_records("
          " record_number INTEGER PRIMARY KEY, account TEXT NOT NULL, bytes INTEGER NOT NULL);"
          "CREATE TABLE IF NOT EXISTS operator_total("
          " id INTEGER PRIMARY KEY CHECK(id = 1), bytes INTEGER NOT NULL, first INTEGER NOT NULL,"
          " last INTEGER NOT NULL)");
}

constexpr char kHasOperatorRecords[] =
    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'operator_records'";

bool HasOperatorRecords(const Connection& db) {
  Statement s(db, kHasOperatorRecords);
  return s.Step();
}

// Brings the operators' copy's mirror up to date (see StoreKind::update_copy): records are only appended, with
// numbers that only grow, and trimmed from the oldest, so the mirror takes the records after the last it has and
// drops those the log no longer holds.
std::optional<int64_t> UpdateCopy(const Connection& m, int64_t cursor,
                                  const std::function<void(const Connection&)>& /*scrub: the log has no secrets*/) {
  int64_t first = 0, last = 0;
  {
    Statement s(m, "SELECT coalesce(min(record_number), 0), coalesce(max(record_number), 0) FROM store.records");
    s.Step();
    first = s.Int(0);
    last = s.Int(1);
  }
  if (last != 0 && last < cursor) return std::nullopt;  // not the log the mirror was taken from
  {
    Statement gone(m, "DELETE FROM main.strings WHERE record_number < ?1");
    gone.Bind(1, last == 0 ? INT64_MAX : first).Run();
    Statement records(m, "DELETE FROM main.records WHERE record_number < ?1");
    records.Bind(1, last == 0 ? INT64_MAX : first).Run();
  }
  // The operators' records' accounts come along once the log has any (the table is made with the first).
  bool operators = false;
  {
    Statement s(m, "SELECT 1 FROM store.sqlite_master WHERE type = 'table' AND name = 'operator_records'");
    operators = s.Step();
  }
  if (operators) {
    m.Exec("CREATE TABLE IF NOT EXISTS main.operator_records("
           " record_number INTEGER PRIMARY KEY, account TEXT NOT NULL, bytes INTEGER NOT NULL)");
    // With the records trimmed (the log clears the rows of records an older release trimmed the same way).
    Statement gone(m, "DELETE FROM main.operator_records WHERE record_number < ?1");
    gone.Bind(1, last == 0 ? INT64_MAX : first).Run();
    // The writers' total of them comes along as it stands (a copy made anew takes it with the rest of the file),
    // though no reader needs it.
    Statement total(m, "SELECT 1 FROM store.sqlite_master WHERE type = 'table' AND name = 'operator_total'");
    if (total.Step()) {
      m.Exec("CREATE TABLE IF NOT EXISTS main.operator_total("
             " id INTEGER PRIMARY KEY CHECK(id = 1), bytes INTEGER NOT NULL, first INTEGER NOT NULL,"
             " last INTEGER NOT NULL);"
             "DELETE FROM main.operator_total;"
             "INSERT INTO main.operator_total SELECT * FROM store.operator_total");
    }
  }
  if (last <= cursor) return cursor;
  Statement records(m, "INSERT INTO main.records SELECT * FROM store.records WHERE record_number > ?1");
  records.Bind(1, cursor).Run();
  Statement strings(m, "INSERT INTO main.strings SELECT * FROM store.strings WHERE record_number > ?1");
  strings.Bind(1, cursor).Run();
  if (operators) {
    Statement accounts(m, "INSERT OR REPLACE INTO main.operator_records"
                          " SELECT * FROM store.operator_records WHERE record_number > ?1");
    accounts.Bind(1, cursor).Run();
  }
  return last;
}

int64_t CopyCursor(const Connection& m) {
  Statement s(m, "SELECT coalesce(max(record_number), 0) FROM main.records");
  s.Step();
  return s.Int(0);
}

// Written by the site's accounts together; everybody else of the site's group reads the copy they publish.
const sqlite::StoreKind& LogKind() {
  static const auto* kind = new sqlite::StoreKind{kApplicationId, kSchemaVersion,
                                                  "the file is a database but not an event log",
                                                  "the log was written by a newer version", CreateSchema,
                                                  /*shared=*/true, nullptr, nullptr, UpdateCopy, CopyCursor};
  return *kind;
}

sqlite::Publisher& Published() {
  static auto* publisher = new sqlite::Publisher(LogKind());  // kept for the life of the process
  return *publisher;
}

// The most records one append deletes, so that no writer holds the log long (a log far over its bound comes
// down over several appends).
constexpr int64_t kTrimBatch = 2000;
// How long a bound read from the registry is used before it is read again.
constexpr std::chrono::minutes kBoundLifetime{1};
// How long emptying the write-ahead log waits for readers and other processes' writers; when they hold it
// longer, a later append empties it.
constexpr int kLogEmptyWaitMs = 200;

// The most the write-ahead log is given of a large bound (SQLite copies it back at half: 4 MiB, its own default).
constexpr uint64_t kMaxLogShare = 8u << 20;

// The shares of the bound: the write-ahead log's and the records' (the file's).
uint64_t LogShare(uint64_t bound) { return std::min(bound / 4, kMaxLogShare); }
uint64_t RecordShare(uint64_t bound) { return bound - LogShare(bound); }

// The process's writing connection, and the statements an append runs, prepared once for it.
struct WriterState {
  std::mutex mutex;
  Connection db{ERROR_WRITE_FAULT};  // guarded by mutex
  sqlite::StatementCache stmts;      // guarded by mutex: of db
  pid_t opened_by = 0;    // guarded by mutex: the process that opened db (a forked child opens its own)
  pid_t syslog_only_in = 0;  // guarded by mutex: a process that may not write the log (its records go to syslog)
  std::string path;       // guarded by mutex: db's file
  std::string wal_path;   // guarded by mutex: db's write-ahead log file
  int64_t page_size = 0;  // guarded by mutex: db's, read with the first append
  uint64_t bound = 0;          // guarded by mutex: bytes, 0 until read
  uint64_t log_limits_for = 0;  // guarded by mutex: the bound db's write-ahead log limits were set for, 0: none
  uint64_t bound_read_at = 0;  // guarded by mutex: when it was read (monotonic ns)
  int turn_fd = -1;  // guarded by mutex: the store file, opened by opened_by for the writers' turns, never closed
  int wal_fd = -1;   // guarded by mutex: db's write-ahead log file, opened with the first append after it exists
  // guarded by mutex: what this process may append before it counts the file's pages again (see
  // CountsPagesLocked), and the bound that was computed for.
  int64_t uncounted_allowance = 0;
  uint64_t allowance_for = 0;
  // guarded by mutex: the operators' records refused past their share since the last record that counted them,
  // the first one's source, the accounts they were written for, and when the first was refused (monotonic ns).
  uint64_t operators_dropped = 0;
  std::u16string dropped_source;
  std::vector<std::u16string> dropped_accounts;
  uint64_t dropped_since = 0;
};

// The writing connection with its statement cache: the statements an append runs are prepared on first use
// and run again, reset and bound anew, for every later record.
struct Writing {
  const Connection& db;
  sqlite::StatementCache& stmts;
  const std::string& wal_path;
  int64_t page_size;
};

// The file's pages as an append's transaction left them: all of them, and the free ones among them.
struct Pages {
  int64_t count = 0;
  int64_t free = 0;
};

int64_t PragmaInt(const Writing& w, const char* sql) {
  Statement s(w.db, w.stmts.Get(w.db, sql));
  return s.Step() ? s.Int(0) : 0;
}

Pages CountPages(const Writing& w) {
  return Pages{PragmaInt(w, "PRAGMA page_count"), PragmaInt(w, "PRAGMA freelist_count")};
}

// The bytes of the pages in use (the file's pages less the free ones).
int64_t UsedBytes(const Writing& w, const Pages& pages) { return (pages.count - pages.free) * w.page_size; }

// What the operators' records hold (their bytes as the share counts them), as the writers keep it in operator_total.
struct OperatorTotal {
  int64_t bytes = 0;
  int64_t first = 0;  // the oldest record counted, 0: none
  int64_t last = 0;   // the newest
};

// Which of the operators' tables the log has: a log of a release before them has neither, one whose operators'
// rows were written before the kept total existed has the rows alone.
struct OperatorTables {
  bool records = false;
  bool total = false;
};

OperatorTables FindOperatorTables(const Writing& w) {
  OperatorTables found;
  Statement s(w.db, w.stmts.Get(w.db, "SELECT name FROM sqlite_master WHERE type = 'table'"
                                      " AND name IN ('operator_records', 'operator_total')"));
  while (s.Step()) (s.Text(0) == "operator_records" ? found.records : found.total) = true;
  return found;
}

// The kept total, when it still matches the rows. Rows are only appended, with numbers that only grow, and
// deleted from the oldest on, so a writer that changes them without the total (a release before it existed)
// moves their first or last number past the ones the total counted: that total is none, and counted again.
std::optional<OperatorTotal> KeptOperatorTotal(const Writing& w) {
  Statement s(w.db, w.stmts.Get(w.db, "SELECT bytes, first, last FROM operator_total WHERE id = 1"
                                      " AND first = coalesce((SELECT min(record_number) FROM operator_records), 0)"
                                      " AND last = coalesce((SELECT max(record_number) FROM operator_records), 0)"));
  if (!s.Step()) return std::nullopt;
  return OperatorTotal{s.Int(0), s.Int(1), s.Int(2)};
}

void KeepOperatorTotal(const Writing& w, const OperatorTotal& total) {
  Statement s(w.db, w.stmts.Get(w.db, "INSERT OR REPLACE INTO operator_total(id, bytes, first, last)"
                                      " VALUES(1, ?1, ?2, ?3)"));
  s.Bind(1, total.bytes).Bind(2, total.first).Bind(3, total.last).Run();
}

// The total read from the rows themselves: one pass over the operators' share, for a log whose total is missing
// or no longer matches; kept for the appends after.
OperatorTotal CountOperatorTotal(const Writing& w) {
  Statement s(w.db, w.stmts.Get(w.db, "SELECT coalesce(sum(bytes), 0), coalesce(min(record_number), 0),"
                                      " coalesce(max(record_number), 0) FROM operator_records"));
  OperatorTotal total;
  if (s.Step()) total = OperatorTotal{s.Int(0), s.Int(1), s.Int(2)};
  KeepOperatorTotal(w, total);
  return total;
}

// Deletes the operators' rows of the records up to `last` (trimmed now, or deleted by a release without the rows)
// and takes what they held off the kept total: as many steps as rows go. A total that no longer matched goes
// with them, to be counted again by the next operator's record.
void ForgetOperatorRows(const Writing& w, int64_t last, const OperatorTables& tables) {
  const Connection& db = w.db;
  const std::optional<OperatorTotal> kept = tables.total ? KeptOperatorTotal(w) : std::nullopt;
  int64_t gone_bytes = 0, gone_rows = 0;
  if (kept) {
    Statement gone(db, w.stmts.Get(db, "SELECT coalesce(sum(bytes), 0), count(*) FROM operator_records"
                                       " WHERE record_number <= ?1"));
    gone.Bind(1, last);
    if (gone.Step()) {
      gone_bytes = gone.Int(0);
      gone_rows = gone.Int(1);
    }
    if (gone_rows == 0) return;
  }
  Statement rows(db, w.stmts.Get(db, "DELETE FROM operator_records WHERE record_number <= ?1"));
  rows.Bind(1, last).Run();
  if (kept) {
    OperatorTotal total{kept->bytes - gone_bytes, 0, 0};
    Statement left(db, w.stmts.Get(db, "SELECT coalesce(min(record_number), 0), coalesce(max(record_number), 0)"
                                       " FROM operator_records"));
    if (left.Step()) {
      total.first = left.Int(0);
      total.last = left.Int(1);
    }
    KeepOperatorTotal(w, total);
  } else if (tables.total) {
    Statement stale(db, w.stmts.Get(db, "DELETE FROM operator_total"));
    stale.Run();
  }
}

// Inside the append's transaction: while the pages in use exceed the records' share of the bound, deletes the
// oldest records (at most kTrimBatch in all) until a tenth of the share is free again. The newest record stays,
// whatever its size. `pages` are the file's pages before; the file's pages as it leaves them.
Pages TrimLocked(const Writing& w, uint64_t bound, Pages pages) {
  const Connection& db = w.db;
  const uint64_t share = RecordShare(bound);
  const auto limit = static_cast<int64_t>(share);
  const auto target = static_cast<int64_t>(share - share / 10);
  int64_t budget = kTrimBatch;
  for (int64_t used = UsedBytes(w, pages); used > limit && budget > 0; used = UsedBytes(w, pages = CountPages(w))) {
    Statement range(db, w.stmts.Get(db, "SELECT min(record_number), max(record_number) FROM records"));
    if (!range.Step()) break;
    const int64_t oldest = range.Int(0), newest = range.Int(1);
    if (newest <= oldest) break;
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
    if (const OperatorTables tables = FindOperatorTables(w); tables.records) ForgetOperatorRows(w, last, tables);
    budget -= count;
  }
  return pages;
}

// After the append, with the pages its transaction left: compacts a file that holds far more pages than its
// records need (free pages are used again by later records, so only a file over its share by a third, the whole
// bound, is worth the rewrite).
void CompactIfOversized(const Writing& w, uint64_t bound, const Pages& pages) {
  const int64_t file = pages.count * w.page_size;
  if (file <= static_cast<int64_t>(bound) || UsedBytes(w, pages) > static_cast<int64_t>(RecordShare(bound))) return;
  w.db.TryExec("VACUUM");
}

// Sets when SQLite copies the write-ahead log back into the file (once it holds half the log's share: the commit
// that passes it does) and what the log is cut back to once it starts over (its whole share). The log of a round
// runs past the half by the frames of the commit that passes it; cut back to the half, it would be shortened and
// grown again every round, and each of those syncs costs a commit of the file system's journal besides.
void SetLogLimitsLocked(WriterState& w, uint64_t bound) {
  if (w.log_limits_for == bound) return;
  const uint64_t bytes = LogShare(bound) / 2;
  if (w.page_size == 0) {
    w.page_size = 4096;
    try {
      w.page_size = std::max<int64_t>(512, PragmaInt(Writing{w.db, w.stmts, w.wal_path, 0}, "PRAGMA page_size"));
    } catch (const Failure&) {
    }
  }
  const int64_t pages = std::max<int64_t>(1, static_cast<int64_t>(bytes) / w.page_size);
  w.db.TryExec(("PRAGMA wal_autocheckpoint = " + std::to_string(pages)).c_str());
  w.db.TryExec(("PRAGMA journal_size_limit = " + std::to_string(LogShare(bound))).c_str());
  w.log_limits_for = bound;
}

// After an append that left the file and its write-ahead log over the bound: the log is copied back into the
// file and emptied, waiting a moment for readers of older records and other writers.
void EmptyLog(const Writing& w) {
  // The other writers never wait inside SQLite and take the log the moment it is free: the emptying looks for
  // its moment as often, or it would never find one.
  struct Waited {
    int64_t us = 0;
  } waited;
  sqlite3_busy_handler(
      w.db.get(),
      [](void* arg, int) -> int {
        auto* spent = static_cast<Waited*>(arg);
        if (spent->us >= int64_t{kLogEmptyWaitMs} * 1000) return 0;
        ::usleep(50);
        spent->us += 50;
        return 1;
      },
      &waited);
  sqlite3_wal_checkpoint_v2(w.db.get(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(w.db.get(), 0);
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
    // Shared with the parent (and its turn): the child takes its own. It holds no lock of SQLite's on the file yet.
    if (w.turn_fd >= 0) ::close(w.turn_fd);
    w.turn_fd = -1;
    if (w.wal_fd >= 0) ::close(w.wal_fd);
    w.wal_fd = -1;
    w.operators_dropped = 0;  // the parent's to count
    w.dropped_accounts.clear();
  }
  if (w.db || w.syslog_only_in == pid) return ERROR_SUCCESS;
  const std::string path = EventLogPath();
  // A process of an account that does not write the log (an operator's tool: not one of the site's accounts)
  // reports to the system log only: every record is copied there before it is appended.
  if (!sqlite::WritesStore(path)) {
    w.syslog_only_in = pid;
    return ERROR_SUCCESS;
  }
  std::string why;
  DWORD rc = sqlite::OpenOwnStore(path, LogKind(), &w.db, &why);
  if (rc != ERROR_SUCCESS) {
    *detail = path + ": " + why;
    return rc;
  }
  w.opened_by = pid;
  // Kept open for the process's life: closing a descriptor of the store would drop its connection's locks.
  if (w.turn_fd < 0) w.turn_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // A writer never waits inside SQLite (AppendWaitingOutside).
  sqlite3_busy_timeout(w.db.get(), 0);
  // The oldest records go by the thousand while the log is at its bound: their content is cleared from the pages
  // the deletion writes anyway, and the pages they leave empty are not written again to clear them (every
  // record was readable to the operators until it went, and none holds a secret).
  w.db.TryExec("PRAGMA secure_delete = FAST");
  w.path = path;
  w.wal_path = path + "-wal";
  w.page_size = 0;  // read with the first append
  Published().Attach(path);
  // A copy left behind by a writer that ended before it published (or none yet) is made at once.
  if (sqlite::CopyIsStale(path)) Published().Changed();
  w.log_limits_for = 0;  // set for the bound with the first append
  w.allowance_for = 0;   // the first append counts
  return ERROR_SUCCESS;
}

// Runs the append again while the log is busy, for at most the busy time-out, waiting between the tries outside
// any transaction. A writer that waits inside SQLite keeps a snapshot of the write-ahead log between its tries:
// with writers of several processes writing on and on, one of them then always holds one, so the log is never
// started over and grows without end. One that waits out here holds nothing while it waits.
DWORD AppendWaitingOutside(const std::function<DWORD()>& append) {
  int64_t waited_us = 0, pause_us = 50;
  for (;;) {
    const DWORD rc = append();
    if (rc != ERROR_BUSY || waited_us >= int64_t{sqlite::kBusyTimeoutMs} * 1000) return rc;
    ::usleep(static_cast<useconds_t>(pause_us));
    waited_us += pause_us;
    pause_us = std::min<int64_t>(pause_us * 2, 2000);
  }
}

// Takes the writers' turn, waiting for it about as long as SQLite waits for a busy file; false when it did not
// come (the append goes on all the same, under SQLite's locks alone).
bool TakeTurn(int fd) {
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

// What the file and its write-ahead log take on disk: two fstats of descriptors kept open (the log's is opened
// again once it was removed, as SQLite does when the last connection anywhere closes).
uint64_t BytesOnDiskLocked(WriterState& w) {
  struct stat file {}, log {};
  if (w.turn_fd < 0 ? ::stat(w.path.c_str(), &file) != 0 : ::fstat(w.turn_fd, &file) != 0) file.st_size = 0;
  if (w.wal_fd >= 0 && (::fstat(w.wal_fd, &log) != 0 || log.st_nlink == 0)) {
    ::close(w.wal_fd);  // SQLite locks nothing of the write-ahead log itself: closing it costs no lock
    w.wal_fd = -1;
  }
  if (w.wal_fd < 0) {
    w.wal_fd = ::open(w.wal_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (w.wal_fd < 0 || ::fstat(w.wal_fd, &log) != 0) log.st_size = 0;
  }
  return static_cast<uint64_t>(file.st_size) + static_cast<uint64_t>(log.st_size);
}

// What records take of the file at most, for the allowance below: their texts (UTF-8 takes at most three bytes
// for each UTF-16 unit), data and row overhead, twice (pages are filled about half when they split), and one
// page besides for a split the append may cause.
int64_t EstimatedBytes(const EventRecord* records, size_t count, int64_t page_size) {
  int64_t bytes = 0;
  for (size_t r = 0; r < count; ++r) {
    const EventRecord& record = records[r];
    bytes += 64 + 3 * static_cast<int64_t>(record.source.size()) + static_cast<int64_t>(record.data.size());
    for (const auto& text : record.strings) bytes += 16 + 3 * static_cast<int64_t>(text.size());
  }
  return 2 * bytes + std::max<int64_t>(page_size, 4096);
}

// Whether an append of `bytes` (EstimatedBytes) counts the file's pages, and so trims: once a count has found the
// pages in use under the records' share, this process appends up to a quarter of what was left without counting
// again. Every writer of every process counts as often, so four writing at once take the records no further than
// their share between counts (more, not much further: the next count trims).
bool CountsPagesLocked(WriterState& w, uint64_t bound, int64_t bytes) {
  if (w.allowance_for != bound || bytes >= w.uncounted_allowance) return true;
  w.uncounted_allowance -= bytes;
  return false;
}

// After an append that counted: the allowance from the pages it left (none when they could not be counted).
void SetAllowanceLocked(WriterState& w, const Writing& writing, uint64_t bound, const Pages& pages) {
  w.allowance_for = 0;
  if (pages.count == 0) return;
  const int64_t left = static_cast<int64_t>(RecordShare(bound)) - UsedBytes(writing, pages);
  w.uncounted_allowance = std::max<int64_t>(0, left / 4);
  w.allowance_for = bound;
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

void Check(const Connection& db, int rc) {
  if (rc != SQLITE_OK) db.Fail(rc, "bind");
}

// Binds text that stays unchanged until the statement has run (SQLite keeps no copy).
void BindText(const Connection& db, sqlite3_stmt* s, int i, const std::string& text) {
  Check(db, sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC));
}

// Writes one row of an insert and makes the statement ready for the next (its bindings kept).
void StepRow(const Connection& db, sqlite3_stmt* s) {
  const int rc = sqlite3_step(s);
  if (rc != SQLITE_DONE) db.Fail(rc, "step");
  sqlite3_reset(s);
}

// What an operator's record counts against the operators' share: its texts (UTF-8) and data, and a little for its
// rows.
int64_t OperatorRecordBytes(const EventRecord& record) {
  int64_t bytes = 64 + static_cast<int64_t>(ToUtf8(record.source).size() + record.data.size());
  for (const auto& text : record.strings) bytes += 16 + static_cast<int64_t>(ToUtf8(text).size());
  return bytes;
}

// The operators' records one append's transaction refused (OperatorShare), and whether it stored one.
struct Refusals {
  uint64_t count = 0;
  const EventRecord* first = nullptr;
  std::vector<std::u16string> accounts;  // each once
  bool last_stored = false;  // the last operator's record of the append was stored, not refused
};

// Appends the records in order in one transaction, with one trim after them when it counts the pages; *pages
// the file's pages as the transaction left them (none when they were not or could not be counted). An
// operator's record that does not fit in the operators' share is left out and counted in *refused.
DWORD AppendOnce(const Writing& w, const EventRecord* records, size_t count, uint64_t* last, uint64_t bound,
                 bool count_pages, Pages* pages, Refusals* refused) {
  const Connection& db = w.db;
  *refused = Refusals{};
  int rc = db.TryExec("BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return db.Code(rc);
  try {
    int64_t id = 0;
    // Each row binds every parameter anew, so the rows neither clear their bindings nor copy their texts: a
    // text is bound as it is and stays unchanged until its row is written.
    sqlite3_stmt* add =
        w.stmts.Get(db,
                    "INSERT INTO records(time_generated, source, event_type, category, event_id, data)"
                    " VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    sqlite3_stmt* text = w.stmts.Get(db, "INSERT INTO strings(record_number, position, text) VALUES(?1, ?2, ?3)");
    struct Reset {
      sqlite3_stmt* add;
      sqlite3_stmt* text;
      ~Reset() {
        sqlite3_reset(add);
        sqlite3_clear_bindings(add);
        sqlite3_reset(text);
        sqlite3_clear_bindings(text);
      }
    } reset{add, text};
    std::string source;  // the records of one call share their source: converted once
    const std::u16string* source_of = nullptr;
    // What the operators' records take, read with the transaction's first of them and kept once it ends.
    std::optional<OperatorTotal> operators_hold;
    int64_t held_until = 0;  // the newest of them it counted then
    const auto operator_share = static_cast<int64_t>(OperatorShare(bound));
    for (size_t r = 0; r < count; ++r) {
      const EventRecord& record = records[r];
      int64_t operator_bytes = 0;
      if (!record.account.empty()) {
        if (!operators_hold) {
          CreateOperatorRecords(db);
          // Records go from the oldest on; the rows of those a release without this table deleted go now.
          Statement oldest(db, w.stmts.Get(db, "SELECT coalesce(min(record_number), 0) FROM records"));
          if (const int64_t first = oldest.Step() ? oldest.Int(0) : 0; first > 0)
            ForgetOperatorRows(w, first - 1, OperatorTables{true, true});
          operators_hold = KeptOperatorTotal(w);
          if (!operators_hold) operators_hold = CountOperatorTotal(w);
          held_until = operators_hold->last;
        }
        operator_bytes = OperatorRecordBytes(record);
        if (operators_hold->bytes + operator_bytes > operator_share) {
          if (refused->count++ == 0) refused->first = &record;
          if (std::find(refused->accounts.begin(), refused->accounts.end(), record.account) == refused->accounts.end())
            refused->accounts.push_back(record.account);
          refused->last_stored = false;
          continue;
        }
        operators_hold->bytes += operator_bytes;
      }
      if (!source_of || *source_of != record.source) {
        source = ToUtf8(record.source);
        source_of = &record.source;
      }
      Check(db, sqlite3_bind_int64(add, 1, static_cast<int64_t>(record.time)));
      BindText(db, add, 2, source);
      Check(db, sqlite3_bind_int(add, 3, record.type));
      Check(db, sqlite3_bind_int(add, 4, record.category));
      Check(db, sqlite3_bind_int64(add, 5, static_cast<int64_t>(record.event_id)));
      // Never null: an empty blob for no data.
      Check(db, record.data.empty() ? sqlite3_bind_zeroblob(add, 6, 0)
                                    : sqlite3_bind_blob(add, 6, record.data.data(),
                                                        static_cast<int>(record.data.size()), SQLITE_STATIC));
      StepRow(db, add);
      id = db.LastInsertRowId();
      for (size_t i = 0; i < record.strings.size(); ++i) {
        const std::string utf8 = ToUtf8(record.strings[i]);
        Check(db, sqlite3_bind_int64(text, 1, id));
        Check(db, sqlite3_bind_int64(text, 2, static_cast<int64_t>(i)));
        BindText(db, text, 3, utf8);
        StepRow(db, text);
      }
      if (!record.account.empty()) {
        Statement mark(db, w.stmts.Get(db, "INSERT INTO operator_records(record_number, account, bytes)"
                                           " VALUES(?1, ?2, ?3)"));
        mark.Bind(1, id).Bind(2, ToUtf8(record.account)).Bind(3, operator_bytes).Run();
        if (operators_hold->first == 0) operators_hold->first = id;
        operators_hold->last = id;
        refused->last_stored = true;
      }
    }
    if (operators_hold && operators_hold->last != held_until) KeepOperatorTotal(w, *operators_hold);
    // A trim that fails costs the records nothing: it is undone alone, and the next append tries again. Most
    // appends find the records within their share and delete nothing: they need no savepoint.
    *pages = Pages{};
    try {
      if (count_pages) *pages = CountPages(w);
    } catch (const Failure&) {
    }
    if (pages->count > 0 && UsedBytes(w, *pages) > static_cast<int64_t>(RecordShare(bound))) {
      db.Exec("SAVEPOINT trim");
      try {
        *pages = TrimLocked(w, bound, *pages);
      } catch (const Failure&) {
        db.TryExec("ROLLBACK TO trim");
        try {
          *pages = CountPages(w);
        } catch (const Failure&) {
        }
      }
      db.Exec("RELEASE trim");
    }
    db.Exec("COMMIT");
    *last = static_cast<uint64_t>(id);
    return ERROR_SUCCESS;
  } catch (const Failure& f) {
    db.TryExec("ROLLBACK");
    return f.code;
  }
}

}  // namespace

std::string EventLogPath() { return qz::StateDirectory() + "/store/eventlog.db"; }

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

namespace {

// How long refusals of operators' records go uncounted at most, while none fits again and no source closes.
constexpr std::chrono::minutes kDropReportDelay{1};

DWORD AppendLocked(WriterState& w, const EventRecord* records, size_t count, uint64_t* last);

// Writes the record counting the operators' records refused since the last one, when there are any.
DWORD ReportDroppedLocked(WriterState& w) {
  if (w.operators_dropped == 0 || !w.db) return ERROR_SUCCESS;
  EventRecord report;
  report.source = w.dropped_source;
  report.type = 0x0002;  // EVENTLOG_WARNING_TYPE
  report.category = 1;
  report.event_id = kOperatorRecordsDropped;
  report.time = qz::WallTicks();
  std::u16string accounts;
  for (const auto& account : w.dropped_accounts) accounts += (accounts.empty() ? u"" : u",") + account;
  report.strings = {u"Operators' records past their share of the event log were not stored",
                    ToUtf16("DROPPED=" + std::to_string(w.operators_dropped)),
                    ToUtf16("SHARE=" + std::to_string(OperatorShare(BoundLocked(w)))), u"ACCOUNTS=" + accounts};
  const uint64_t dropped = w.operators_dropped;
  w.operators_dropped = 0;  // the report's own append counts nothing
  uint64_t number = 0;
  const DWORD rc = AppendLocked(w, &report, 1, &number);
  if (rc != ERROR_SUCCESS) w.operators_dropped += dropped;  // counted again by a later report
  if (rc == ERROR_SUCCESS) {
    w.dropped_accounts.clear();
    w.dropped_source.clear();
  }
  return rc;
}

DWORD AppendLocked(WriterState& w, const EventRecord* records, size_t count, uint64_t* last) {
  const uint64_t bound = BoundLocked(w);
  SetLogLimitsLocked(w, bound);
  const Writing writing{w.db, w.stmts, w.wal_path, w.page_size};
  // The writers take turns (a lock on the store file itself, which only they can open, held by no reader) across
  // an append and the log's emptying: a writer that appends the moment the log is free would otherwise keep
  // another's emptying from ever finding it free, and the log would grow past the bound while several write on
  // and on. An uncontended turn is two calls, no sync.
  const bool turn = w.turn_fd >= 0 && TakeTurn(w.turn_fd);
  const bool count_pages = CountsPagesLocked(w, bound, EstimatedBytes(records, count, w.page_size));
  Pages pages;
  Refusals refused;
  const DWORD rc = AppendWaitingOutside(
      [&] { return AppendOnce(writing, records, count, last, bound, count_pages, &pages, &refused); });
  if (rc == ERROR_SUCCESS) {
    Published().Changed();
    if (count_pages) SetAllowanceLocked(w, writing, bound, pages);
    if (pages.count > 0) CompactIfOversized(writing, bound, pages);  // not counted: the next append looks again
    if (BytesOnDiskLocked(w) > bound) EmptyLog(writing);
  }
  if (turn) ::flock(w.turn_fd, LOCK_UN);
  if (rc != ERROR_SUCCESS) return rc;
  if (refused.count > 0) {
    if (w.operators_dropped == 0) {
      w.dropped_source = refused.first->source;
      w.dropped_since = qz::MonotonicNanos();
    }
    w.operators_dropped += refused.count;
    for (const auto& account : refused.accounts) {
      if (std::find(w.dropped_accounts.begin(), w.dropped_accounts.end(), account) == w.dropped_accounts.end())
        w.dropped_accounts.push_back(account);
    }
  }
  // The spell ends with an operator's record that fits again, or a minute after it began.
  if (w.operators_dropped > 0 &&
      (refused.last_stored || qz::MonotonicNanos() - w.dropped_since >=
                                 static_cast<uint64_t>(std::chrono::nanoseconds(kDropReportDelay).count())))
    ReportDroppedLocked(w);  // a failure leaves them counted for the next try
  return ERROR_SUCCESS;
}

}  // namespace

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
  return AppendLocked(w, records, count, last);
}

DWORD ReportDroppedOperatorRecords() {
  WriterState& w = Writer();
  std::lock_guard lock(w.mutex);
  if (!w.db || w.opened_by != ::getpid()) return ERROR_SUCCESS;  // a forked child counted none of them
  return ReportDroppedLocked(w);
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
    sqlite::CheckIdentity(id, LogKind());
    if (id.objects == 0) return ERROR_SUCCESS;  // created but not set up yet
    std::string types;
    for (WORD t : query.types) types += "," + std::to_string(t);
    // A file that a release before the operators' records wrote (read through its copy) has none of them.
    const bool operators = HasOperatorRecords(db);
    const std::string sql =
        std::string("SELECT record_number, time_generated, source, event_type, category, event_id, data") +
                (operators ? ", account FROM records LEFT JOIN operator_records USING(record_number)"
                           : ", NULL FROM records") +
                " WHERE (?1 IS NULL OR source = ?1 COLLATE NOCASE)"
                " AND (?2 IS NULL OR instr(?2 || ',', ',' || event_type || ',') > 0)"
                " AND (?3 IS NULL OR time_generated >= ?3) AND (?4 IS NULL OR time_generated < ?4)"
                " AND (?5 IS NULL OR record_number > ?5)"
                " ORDER BY record_number";
    Statement s(db, sql.c_str());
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
      r.account = ToUtf16(s.Text(7));  // empty for null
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

// An account that does not write the log (an operator's tool) reads the copy the writers publish, without a
// lock on anything they lock.
DWORD ReadCopyRecords(const std::string& path, const EventQuery& query, std::vector<EventRecord>* found,
                      std::string* detail) {
  Connection db(ERROR_WRITE_FAULT);
  std::string opened;
  DWORD rc = sqlite::OpenStoreForReading(path, LogKind(), &db, &opened);
  if (rc != ERROR_SUCCESS) {
    if (detail) *detail = path + ": " + opened;
    return rc;
  }
  return QueryRecords(db, path, query, found, detail);
}

}  // namespace

DWORD ReadRecords(const std::string& path, const EventQuery& query, std::vector<EventRecord>* records,
                  std::string* detail) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return ERROR_SUCCESS;  // nothing written yet
  std::vector<EventRecord> found;
  DWORD result = ERROR_SUCCESS;
  if (!sqlite::WritesStore(path)) {
    result = ReadCopyRecords(path, query, &found, detail);
  } else {
    // A site account that reads a log without its operators' copy (one carried over from another place, or
    // whose writers ended before they published) publishes it before it reads, as a writer that opens the log
    // does: the operators read the same records without waiting for the next one to be written.
    struct stat copy {};
    if (path == EventLogPath() && ::lstat((path + sqlite::kCopySuffix).c_str(), &copy) != 0 && errno == ENOENT &&
        OpenStore() == ERROR_SUCCESS)
      Published().Flush();
    Connection db(ERROR_WRITE_FAULT);
    if (const int rc = db.Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX); rc != SQLITE_OK) {
      if (detail) *detail = std::string("cannot open ") + path + " (" + sqlite3_errstr(rc) + ")";
      return db.Code(rc);
    }
    result = RetryWhileBusy([&] { return QueryRecords(db, path, query, &found, detail); });
    db.Close();
  }
  if (result == ERROR_SUCCESS) records->insert(records->end(), found.begin(), found.end());
  return result;
}

}  // namespace qz::eventlog

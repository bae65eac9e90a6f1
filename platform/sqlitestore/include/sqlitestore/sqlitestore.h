// The platform's own SQLite files: the registry store and the event log are each one SQLite database that
// every process of the site shares. This is what they have in common:
//   - Connection and Statement, owners of an open database and of a prepared statement, whose failures are
//     thrown as a Failure carrying the Win32 error the platform's calls return;
//   - Win32Error, the one map from SQLite's result codes to Win32 errors;
//   - OpenOwnStore, which opens one of our stores the same way for every kind: directory (mode 0770) and
//     file made for the site's accounts whatever the umask (0660, or 0640 for a store only root and its owner
//     write, which everybody else opens read-only), a file of another kind refused,
//     write-ahead logging with full synchronisation, the schema made or upgraded and stamped (application_id,
//     user_version) under one writer, and other processes' locks waited out within the busy time-out.
//
//   qz::sqlite::Connection db(ERROR_WRITE_FAULT);
//   DWORD rc = qz::sqlite::OpenOwnStore(path, kLogKind, &db, &detail);
//   qz::sqlite::Statement s(db, "SELECT count(*) FROM records");
//   if (s.Step()) count = s.Int(0);
#pragma once

#include "base/types.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qz::sqlite {

// How long a store waits for other processes' locks, and the step between attempts where SQLite reports busy
// without waiting itself (switching to write-ahead logging, a log being checkpointed).
constexpr int kBusyTimeoutMs = 30000;
constexpr int kBusyRetryMs = 20;

// A failed SQLite call, carried out of the helpers: the Win32 error it stands for and what failed.
struct Failure {
  DWORD code = 0;
  std::string what;
};

// The Win32 error of an SQLite result code (an extended code counts as its primary code): a damaged or
// foreign file ERROR_BADDB, ERROR_CANTOPEN, refused access ERROR_ACCESS_DENIED, locked ERROR_BUSY,
// ERROR_DISK_FULL, ERROR_OUTOFMEMORY, and `io_error` for every other failure.
DWORD Win32Error(int rc, DWORD io_error);

// Owners of a raw prepared statement and a raw database handle, for code that drives SQLite's calls itself
// (the database access provider): finalised or closed when the owner goes.
struct FinalizeStatement {
  void operator()(sqlite3_stmt* s) const;
};
struct CloseDatabase {
  void operator()(sqlite3* db) const;
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;
using DatabasePtr = std::unique_ptr<sqlite3, CloseDatabase>;

// An open database, closed when the owner goes. `io_error` is the Win32 error its failures without a closer
// match are reported as (see Win32Error).
class Connection {
 public:
  explicit Connection(DWORD io_error) : io_error_(io_error) {}
  ~Connection() { Close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens the file with SQLite's open flags, extended result codes on and the busy time-out set; SQLite's
  // result. A database held before is closed first; on failure nothing stays open.
  int Open(const std::string& path, int flags);
  void Close();
  // Forgets the database without closing it: a child of fork must neither use nor close its parent's.
  void Abandon() { db_ = nullptr; }

  sqlite3* get() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }
  // Opened read-only, and for a snapshot: a read-only connection to a store whose write-ahead log is empty sees
  // the file as it is (SQLite's immutable file), and is to be closed after each transaction so that the next one
  // sees what was written since. One to the copy the store's writers publish (StoreKind::published) reads that
  // copy, which is never changed in place: it is opened again once another copy took its name (Replaced).
  bool ReadOnly() const { return read_only_; }
  bool Snapshot() const { return snapshot_; }
  void MarkReadOnly(bool snapshot) {
    read_only_ = true;
    snapshot_ = snapshot;
  }
  void MarkPublishedCopy(const std::string& path, const struct stat& st) {
    MarkReadOnly(false);
    copy_path_ = path;
    copy_dev_ = st.st_dev;
    copy_ino_ = st.st_ino;
  }
  bool PublishedCopy() const { return !copy_path_.empty(); }
  // Whether the copy read is no longer the one at its name (one stat).
  bool Replaced() const;
  DWORD Code(int rc) const { return Win32Error(rc, io_error_); }

  // Throws the failure of rc, naming the step and SQLite's message.
  [[noreturn]] void Fail(int rc, std::string_view step) const;
  // Runs SQL text without results; throws on failure.
  void Exec(const char* sql) const;
  // Runs SQL text without results; SQLite's result, nothing thrown (ending a transaction on a failure path).
  int TryExec(const char* sql) const;
  int64_t LastInsertRowId() const;
  int Changes() const;

 private:
  sqlite3* db_ = nullptr;
  DWORD io_error_;
  bool read_only_ = false;
  bool snapshot_ = false;
  std::string copy_path_;  // the published copy read, empty for none
  dev_t copy_dev_ = 0;
  ino_t copy_ino_ = 0;
};

// A prepared statement. One made from SQL text is finalised when the scope ends; one taken from a
// StatementCache is reset (bindings cleared) instead. Failures throw Failure with the connection's map.
class Statement {
 public:
  Statement(const Connection& db, const char* sql);
  Statement(const Connection& db, sqlite3_stmt* cached) : db_(db), s_(cached), owned_(false) {}
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int i, int64_t v);
  Statement& Bind(int i, const std::string& text);
  Statement& BindBlob(int i, const void* data, size_t n);  // an empty blob for n == 0, never null
  Statement& BindBlob(int i, const std::vector<BYTE>& data) { return BindBlob(i, data.data(), data.size()); }
  Statement& BindNull(int i);
  // True while a row is available.
  bool Step();
  // Steps to the end.
  void Run();
  // Ready to run again, bindings cleared.
  void Reset();

  int64_t Int(int col);
  std::string Text(int col);
  std::vector<BYTE> Blob(int col);
  const void* BlobData(int col);  // valid until the next step
  int Bytes(int col);

 private:
  Statement& Check(int rc);
  const Connection& db_;
  sqlite3_stmt* s_ = nullptr;
  bool owned_ = true;
};

// Prepared statements kept for the life of a connection, one per SQL text.
class StatementCache {
 public:
  ~StatementCache() { Clear(); }
  // The statement for sql, prepared on first use; throws on failure.
  sqlite3_stmt* Get(const Connection& db, const char* sql);
  // Finalises every statement (before the connection closes).
  void Clear();
  // Forgets every statement unfinalised (with Connection::Abandon).
  void Abandon() { stmts_.clear(); }

 private:
  std::unordered_map<std::string, sqlite3_stmt*> stmts_;
};

// Runs body again while it returns ERROR_BUSY, for at most the busy time-out; body's last result.
DWORD RetryWhileBusy(const std::function<DWORD()>& body);

// Makes the directory and its missing parents, each with mode 0770 whatever the umask. ERROR_SUCCESS, or
// ERROR_ACCESS_DENIED / ERROR_PATH_NOT_FOUND with *detail saying which directory.
DWORD MakeOwnDirectory(const std::filesystem::path& dir, std::string* detail);

// Opens the file for reading and writing, creating it with exactly `mode` when it does not exist yet. The
// descriptor (close-on-exec), or -1 with errno set. With `owner_written`, the file of a store only root and its
// owner write (StoreKind::owner_written): a new file is given to its directory's group, and by root to the
// directory's owner too (the state directory is the service account's), so that the account that writes the
// directory's stores can still write it; an existing file this process may change (its own, or any for root)
// that its group or others may write is made writable by its owner only.
int OpenOwnFile(const std::string& path, mode_t mode = 0660, bool owner_written = false);

// Whether this process writes the store at path that only root and its owner write (StoreKind::owner_written):
// root does, and so does the account that owns the file, or while there is none, its directory (the service
// account, owner of the state directory). Everybody else (an operator of the site's group, the rendering
// service's account) opens it read-only.
bool WritesStore(const std::string& path);

// Whether the file at path (a store, or a file kept beside it) is written by none but root and `owner`: a
// regular file with one link (no symbolic link), owned by root or owner, writable by neither its group nor
// others. False with *why saying what is wrong (a missing file too).
bool WrittenByOwnerOnly(const std::string& path, uid_t owner, std::string* why);
// The same of a file already open, from its fstat.
bool WrittenByOwnerOnly(const struct stat& st, const std::string& path, uid_t owner, std::string* why);

// What the file of a store says about itself: its application_id, user_version and number of schema objects,
// read in one snapshot.
struct Identity {
  int application_id = 0;
  int version = 0;
  int objects = 0;
};
Identity ReadIdentity(const Connection& db);

// One kind of store.
struct StoreKind {
  int application_id;  // marks a file as a store of this kind
  int schema_version;  // the version this program writes
  const char* foreign;  // why a database of another kind is refused, e.g. "the file is a database but not ..."
  const char* newer;    // why a file of a newer version is refused
  // Makes the tables (or upgrades older ones) on a new or older file; runs inside BEGIN IMMEDIATE, after which
  // the file is stamped with application_id and schema_version. Throws Failure.
  std::function<void(const Connection&)> create_schema;
  // Written by root and the file's owner only, read by the site's group: the file 0640 (SQLite's write-ahead log
  // and its index follow the file's mode and owner, and are kept between connections so that no reader ever
  // makes them), a file of the previous release that its group could write mended, and opened read-only by
  // every process that does not write it (WritesStore).
  bool owner_written = false;
  // With owner_written: the files SQLite locks (the write-ahead log and its index) are opened by root and the
  // store's owner alone (0600), for a lock another account held on them would stop every writer. The accounts
  // that only read the store read instead a copy its writers publish beside it, at the store's name with this
  // suffix (PublishCopy); null for a store that has none.
  const char* published = nullptr;
  // With owner_written and no published copy: the readers read the file itself while the log is not empty, for
  // the store's writers copy the log back into it after every write and tell the readers when they do (the
  // event log's copy count).
  bool readers_read_file = false;
};

// Throws Failure{ERROR_BADDB} when the identity is not of this kind (a database holding other objects) or is
// of a newer version.
void CheckIdentity(const Identity& id, const StoreKind& kind);

// Opens the store file at `path` for reading and writing, making its directory and the file for the site's
// accounts when they are missing, checking the file is of this kind, switching it to write-ahead logging
// with full synchronisation, and setting up or upgrading the schema. Processes that open a new store at the
// same moment race to set it up; the losers see it locked for a moment and try again within the busy
// time-out. ERROR_SUCCESS with *db open, or a Win32 error with *detail saying why.
//
// A store only its owner writes is opened read-only by everybody else: it is never made by them
// (ERROR_FILE_NOT_FOUND while there is none), they make no file beside it and open neither its write-ahead log
// nor that log's index: they read the copy its writers publish (StoreKind::published), or where there is none
// yet and the log is empty, the file as it is, one transaction at a time (Connection::Snapshot). A writer makes
// the log and its index 0600 before SQLite opens them, and makes one it finds readable by others so. It refuses a log or index that another account made
// (ERROR_ACCESS_DENIED): its content would be taken as the store's. So is, for everybody, a store file that belongs
// to neither root, the owner of its directory nor this process's account (planted at its name before the site
// made it).
DWORD OpenOwnStore(const std::string& path, const StoreKind& kind, Connection* db, std::string* detail);

// For a writer of a store that has a published copy (StoreKind::published): copies the store as it is now into a
// new file beside it (0640, the store's group; root gives it the store's owner) and renames that over the copy's
// name, so that a reader sees either the whole earlier copy or the whole new one. Called after every committed
// write, before the write's caller is answered. ERROR_SUCCESS, or a Win32 error with *detail saying why (the copy
// stays as it was; the next write publishes again).
DWORD PublishCopy(const Connection& db, const std::string& path, const StoreKind& kind, std::string* detail);

// Opens an existing store only its owner writes read-only, as OpenOwnStore does for the accounts that do not
// write it, whoever this process is.
DWORD OpenStoreForReading(const std::string& path, const StoreKind& kind, Connection* db, std::string* detail);

}  // namespace qz::sqlite

// The platform's own SQLite files: the registry store and the event log are each one SQLite database that
// every process of the site shares. This is what they have in common:
//   - Connection and Statement, owners of an open database and of a prepared statement, whose failures are
//     thrown as a Failure carrying the Win32 error the platform's calls return;
//   - Win32Error, the one map from SQLite's result codes to Win32 errors;
//   - OpenOwnStore, which opens one of our stores the same way for every kind: directory (mode 0770) and
//     file made for the site's accounts whatever the umask (0660), a file of another kind refused,
//     write-ahead logging with full synchronisation, the schema made or upgraded and stamped (application_id,
//     user_version) under one writer, and other processes' locks waited out within the busy time-out;
//   - for the stores the site's accounts write together (the registry store, the event log): their store
//     directory, the checks of what stands in it, and the Publisher of the copy the other accounts read.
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
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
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
  // Opened read-only. One to the copy a shared store's writers publish reads that copy (its base and the
  // commits of its page file up to the last whole one), which is never changed in place: it is opened again once
  // another base took its name or the page file grew (Replaced). Snapshot: to be closed after each transaction
  // (kept for callers that read a file as it is).
  bool ReadOnly() const { return read_only_; }
  bool Snapshot() const { return snapshot_; }
  void MarkReadOnly(bool snapshot) {
    read_only_ = true;
    snapshot_ = snapshot;
  }
  // The copy read: the base at path (its device and inode), and the page file beside it as it was read (its
  // inode, 0 for none, and the length read).
  void MarkPublishedCopy(const std::string& path, dev_t dev, ino_t ino, ino_t pages_ino, off_t pages_seen) {
    MarkReadOnly(false);
    copy_path_ = path;
    copy_dev_ = dev;
    copy_ino_ = ino;
    pages_ino_ = pages_ino;
    pages_seen_ = pages_seen;
  }
  bool PublishedCopy() const { return !copy_path_.empty(); }
  // Whether the copy read is no longer the newest at its name (two stats).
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
  ino_t pages_ino_ = 0;  // its page file read, 0 for none
  off_t pages_seen_ = 0;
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
// descriptor (close-on-exec), or -1 with errno set.
int OpenOwnFile(const std::string& path, mode_t mode = 0660);

// ---- the stores the site's accounts write together -----------------------------------------------------------
// The registry store and the event log live in a store directory (by default <state>/store: 2775, the service
// account's, of the site-account group, setgid) in which only root and the site's accounts make entries, so
// nobody else can put a name beside a store (its log, index, copy or lock) for the site to trust. Their files
// are 0660 of the site-account group: every site account writes them directly with SQLite's own locking. The
// other members of the site's group (operators) read a copy the writers publish beside the store (<store>-read and
// <store>-read-pages, see Publisher), never the files the writers lock.

// The mode of a store directory this layer makes, and of the files the site's accounts write in it.
constexpr mode_t kStoreDirectoryMode = S_ISGID | 0775;
constexpr mode_t kStoreFileMode = 0660;
// The copy published beside a store, and the names the publishing uses.
constexpr const char* kCopySuffix = "-read";
constexpr const char* kCopyTempSuffix = "-read.new";
constexpr const char* kPagesSuffix = "-read-pages";
constexpr const char* kPagesTempSuffix = "-read-pages.new";
constexpr const char* kMirrorSuffix = "-mirror";
constexpr const char* kPublishLockSuffix = "-publish";

// Whether the store directory may be used: a directory (not a link) that no account outside root and the site's
// accounts can write to: nobody else may write (no write bit for others), the group may only when it is the
// site-account group, and its owner is root, this process's account, the owner of the directory above it (the
// state directory's, the service account) or a member of the site-account group. Made (2775, the site-account
// group; root gives it to the owner of the directory above) when missing and `make` is set. ERROR_SUCCESS, or
// ERROR_ACCESS_DENIED with a record naming it (once a process), ERROR_PATH_NOT_FOUND when it is missing or
// cannot be made; *detail says why.
DWORD CheckStoreDirectory(const std::string& dir, bool make, std::string* detail);

// Whether the machine's account database makes uid a member of the site-account group (SiteAccountGroup).
bool MemberOfSiteAccountGroup(uid_t uid);

// Whether the file st describes, in the store directory dir (its lstat), was made by the site: a regular file
// with one link that nobody outside root and the site's accounts can write to (no write bit for others, the
// group's only for the site-account group), made by root, this process's account, the directory's owner or
// `owner` (the store file's), or given to the site-account group (which only its members and root can do).
bool SitesFile(const struct stat& st, const struct stat& dir, uid_t owner = 0);

// Moves the file at path aside, to ".set-aside-<name>-<pid>-<time>-<n>" in its directory, with a record saying
// why (`what`). True when it was moved (or is gone).
bool SetAside(const std::string& path, const std::string& what);

// Opens (creating with exactly `mode` when missing) a file the site's accounts share beside a store: the
// change word, the publishing lock. A new one, and one of this process's account or root's with another mode or
// group, gets `mode` and the site-account group; one the site did not make is set aside first and made anew.
// Opened for reading and writing when this process may, else read-only (*writable tells). -1 with errno set.
int OpenSiteFile(const std::string& path, mode_t mode, bool* writable = nullptr);

// Whether this process writes the shared store at path: the kernel lets it read and write the file (or, while
// there is none, make entries in its directory). Root and the site's accounts do; an operator reads the copy.
bool WritesStore(const std::string& path);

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
  // Written by the site's accounts together, in a store directory (CheckStoreDirectory): the files 0660 of the
  // site-account group, and a copy published for everybody else (Publisher, OpenStoreForReading).
  bool shared = false;
  // With shared: takes out of the published copy what its readers must not see: run on the whole mirror the copy
  // is made from when it is made anew, and on the rows an update brings (update_copy), secure delete on, so
  // nothing taken out stays in a free page. Throws Failure. Null: the copy is whole.
  std::function<void(const Connection&)> scrub_copy;
  // Whether a file stamped with this version still lacks what create_schema adds (a change of layout the release
  // before reads and writes too, so made without a new version a downgrade would refuse); create_schema then runs
  // again. Null: the version alone tells.
  std::function<bool(const Connection&)> schema_behind;
  // With shared: brings the mirror (the connection's main database, the store attached read-only as "store" and
  // read in the same transaction) up to date with what the store changed after `cursor`, the position the last
  // update (or copy_cursor) gave; the rows it brings are scrubbed (the function given, scrub_copy) before they
  // take their place. The new position, or nullopt when the store no longer tells what changed after cursor (the
  // mirror is then made anew). Throws Failure. Null: every publication copies the whole store.
  std::function<std::optional<int64_t>(const Connection&, int64_t cursor,
                                       const std::function<void(const Connection&)>& scrub)>
      update_copy;
  // With update_copy: the position of a mirror just made whole from the store (its main database).
  std::function<int64_t(const Connection&)> copy_cursor;
  // With scrub_copy: names the rules the scrub applies, and changes whenever they do (a rule added, a redaction
  // changed). A mirror scrubbed under another name is made anew, so what the rules now take out leaves the copy.
  std::string scrub_version;
};

// Throws Failure{ERROR_BADDB} when the identity is not of this kind (a database holding other objects) or is
// of a newer version.
void CheckIdentity(const Identity& id, const StoreKind& kind);

// Opens the store file at `path` for reading and writing, making its directory and the file when they are
// missing, checking the file is of this kind, switching it to write-ahead logging with full synchronisation, and
// setting up or upgrading the schema. Processes that open a new store at the same moment race to set it up; the
// losers see it locked for a moment and try again within the busy time-out. ERROR_SUCCESS with *db open, or a
// Win32 error with *detail saying why.
//
// A shared store (StoreKind::shared) is opened so by the processes that write it (WritesStore); every other
// process opens the published copy (OpenStoreForReading). Its directory must pass CheckStoreDirectory (made when
// missing). A store file the site did not make (planted at its name) is refused (ERROR_ACCESS_DENIED) and left
// for root to look at. What else stands beside it that the site did not make (a log, an index, a journal), and
// what the earlier release kept there (its copy count and writers' turn, a copy of another account's), is set
// aside. Root and the file's owner give the files of the earlier release (0640 and 0600, of the site's group)
// the store's mode and the site-account group.
DWORD OpenOwnStore(const std::string& path, const StoreKind& kind, Connection* db, std::string* detail);

// Opens the copy published beside a shared store, read-only and immutable, whoever this process is: the base and
// the whole commits of its page file (one that names another base, or that the site did not make, is not read),
// read through a file system of our own that takes no lock. What it read never changes: once another base took its
// name or the page file grew, Connection::Replaced says so and it is opened again. Its directory must pass
// CheckStoreDirectory. ERROR_FILE_NOT_FOUND while there is no store, ERROR_ACCESS_DENIED while there is no copy (or
// an unusable one), with *detail saying why.
DWORD OpenStoreForReading(const std::string& path, const StoreKind& kind, Connection* db, std::string* detail);

// The copy of a shared store for the accounts that may not open it, kept by each process that writes the store.
// A write marks the store changed (Changed); a thread of the process publishes at most every three quarters of a
// second, as soon as that allows after the write (so an operator reads it within a second), and also as often when
// the store changed since the copy was made (by a process killed before it published): it compares the modification times of the store and its log with the one the
// copy was given (the store's as it was just before the copy was taken). Each publication takes an exclusive
// lock on <store>-publish and:
//   - brings the mirror (<store>-mirror, 0660 of the site-account group, secure delete on) up to date with the
//     store as one read transaction sees it, from what changed since the last publication (StoreKind::
//     update_copy, the rows it brings scrubbed), or makes it anew from the whole store (scrubbed) when it cannot
//     (a first publication, a schema changed, the changes no longer kept, a mirror of another boot, scrubbed by
//     other rules (StoreKind::scrub_version) or damaged), and then makes a new base from it;
//   - appends the pages that changed in the mirror (those its write-ahead log holds) as one commit to the page
//     file (<store>-read-pages, written by every site account, read by the operators through the state
//     directory), whose header names the base (<store>-read, 0640, this process's account's, of the site's
//     group: the group of the state directory above the store directory, which only that group enters);
//   - makes a new base (a whole copy of the mirror under <store>-read.new put at <store>-read in one step) and a
//     page file naming it when the page file grew past the base's size, or when the page file cannot be trusted
//     (missing, of another base or another mirror, shorter than the last publication left it).
// Where the page file's last whole commit ends (and its chain there) is kept in the mirror's state with the page
// file as the publication left it, so the next one, whichever process makes it, reads none of its frames again
// unless somebody else wrote it since.
// So a publication writes about twice the pages that changed, whatever the store's size, and makes nothing in
// memory at that size. Under the lock each publication is at least as new as the one before, whichever process
// made it; one killed at any point leaves the readers the last whole commit and the next publisher the pages it
// did not publish (the mirror's log is emptied only once they are). A publication that cannot be written (a full
// disk) leaves the copy as it was, is recorded once, and is tried again a second later. Unpublished writes are
// published when the process ends (exit) or Flush is called (not once the store itself was removed). A child of
// fork starts over with a thread of its own at its first Attach.
class Publisher;

// Whether the shared store at path changed since its copy was last published (or it has none): three stats and
// the page file's header.
bool CopyIsStale(const std::string& path);

// How many bytes of the copies' page files this process read to find where their last whole commit ends (for
// tests: a publication after another process's reads only what that one appended).
uint64_t PageFileBytesScanned();

class Publisher {
 public:
  explicit Publisher(const StoreKind& kind);
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // This process writes the store at path: starts the thread (again in a child of fork).
  void Attach(const std::string& path);
  // A write was committed.
  void Changed();
  // Publishes now when there are unpublished writes (waiting for a publication under way).
  void Flush();
  // Publishes now, whatever; ERROR_SUCCESS or a Win32 error with *detail saying why.
  DWORD PublishNow(std::string* detail);
  // Called on the publishing thread after each copy took its name (the registry tells its watchers).
  void OnPublished(std::function<void()> told) { told_ = std::move(told); }
  // Around a fork of this process (pthread_atfork): no publication is under way while it forks, so the child
  // finds none of SQLite's locks or the file system's held by a thread it does not have.
  void HoldForFork();
  void ReleaseAfterFork();

  struct State;

 private:
  State* Current();
  const StoreKind kind_;  // a copy: the thread may outlive the caller's (static) kind
  std::function<void()> told_;
  std::atomic<State*> state_{nullptr};
};

}  // namespace qz::sqlite

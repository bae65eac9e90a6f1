// The platform's own SQLite files: owners, the error map and opening a store (see sqlitestore.h).
#include "sqlitestore/sqlitestore.h"

#include "base/statefiles.h"

#include "base/hresult.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace qz::sqlite {

DWORD Win32Error(int rc, DWORD io_error) {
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
      return io_error;
  }
}

void FinalizeStatement::operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }

void CloseDatabase::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

// ---- Connection -----------------------------------------------------------------------------------------------

int Connection::Open(const std::string& path, int flags) {
  Close();
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    Close();
    return rc;
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  return SQLITE_OK;
}

void Connection::Close() {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  read_only_ = snapshot_ = false;
  copy_path_.clear();
}

bool Connection::Replaced() const {
  struct stat st {};
  return ::stat(copy_path_.c_str(), &st) != 0 || st.st_dev != copy_dev_ || st.st_ino != copy_ino_;
}

void Connection::Fail(int rc, std::string_view step) const {
  throw Failure{Code(rc), std::string(step) + " (" + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)) + ")"};
}

void Connection::Exec(const char* sql) const {
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(rc, sql);
}

int Connection::TryExec(const char* sql) const { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

int64_t Connection::LastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

int Connection::Changes() const { return sqlite3_changes(db_); }

// ---- Statement ------------------------------------------------------------------------------------------------

Statement::Statement(const Connection& db, const char* sql) : db_(db) {
  int rc = sqlite3_prepare_v2(db.get(), sql, -1, &s_, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(s_);
    s_ = nullptr;
    db.Fail(rc, "prepare");
  }
}

Statement::~Statement() {
  if (owned_) {
    sqlite3_finalize(s_);
  } else {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
}

Statement& Statement::Check(int rc) {
  if (rc != SQLITE_OK) db_.Fail(rc, "bind");
  return *this;
}

Statement& Statement::Bind(int i, int64_t v) { return Check(sqlite3_bind_int64(s_, i, v)); }

Statement& Statement::Bind(int i, const std::string& text) {
  return Check(sqlite3_bind_text(s_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
}

Statement& Statement::BindBlob(int i, const void* data, size_t n) {
  return Check(n ? sqlite3_bind_blob(s_, i, data, static_cast<int>(n), SQLITE_TRANSIENT)
                 : sqlite3_bind_zeroblob(s_, i, 0));
}

Statement& Statement::BindNull(int i) { return Check(sqlite3_bind_null(s_, i)); }

bool Statement::Step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  db_.Fail(rc, "step");
}

void Statement::Run() {
  while (Step()) {
  }
}

void Statement::Reset() {
  sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
}

int64_t Statement::Int(int col) { return sqlite3_column_int64(s_, col); }

std::string Statement::Text(int col) {
  const unsigned char* t = sqlite3_column_text(s_, col);
  return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(s_, col)) : std::string();
}

std::vector<BYTE> Statement::Blob(int col) {
  const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(s_, col));
  const int n = sqlite3_column_bytes(s_, col);
  return p ? std::vector<BYTE>(p, p + n) : std::vector<BYTE>();
}

const void* Statement::BlobData(int col) { return sqlite3_column_blob(s_, col); }

int Statement::Bytes(int col) { return sqlite3_column_bytes(s_, col); }

// ---- StatementCache -------------------------------------------------------------------------------------------

sqlite3_stmt* StatementCache::Get(const Connection& db, const char* sql) {
  auto it = stmts_.find(sql);
  if (it != stmts_.end()) return it->second;
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v3(db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(s);
    db.Fail(rc, "prepare");
  }
  stmts_.emplace(sql, s);
  return s;
}

void StatementCache::Clear() {
  for (auto& [sql, s] : stmts_) sqlite3_finalize(s);
  stmts_.clear();
}

// ---- opening a store ------------------------------------------------------------------------------------------

DWORD RetryWhileBusy(const std::function<DWORD()>& body) {
  for (int waited = 0;; waited += kBusyRetryMs) {
    DWORD rc = body();
    if (rc != ERROR_BUSY || waited >= kBusyTimeoutMs) return rc;
    struct timespec ts {
      0, kBusyRetryMs * 1000000L
    };
    ::nanosleep(&ts, nullptr);
  }
}

DWORD MakeOwnDirectory(const std::filesystem::path& dir, std::string* detail) {
  if (dir.empty()) return ERROR_SUCCESS;
  const int err = MakeDirectories(dir.string(), 0770);
  if (err == 0) return ERROR_SUCCESS;
  *detail = "cannot make the directory " + dir.string() + " (" + std::strerror(err) + ")";
  return err == EACCES || err == EPERM ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
}

namespace {

std::string DirectoryOf(const std::string& path) {
  const std::string dir = std::filesystem::path(path).parent_path().string();
  return dir.empty() ? std::string(".") : dir;
}

// Takes the bits of `taken` (by default the group's and others' write bits) off a file this process may change.
void MendMode(int fd, const struct stat& st, mode_t taken = S_IWGRP | S_IWOTH) {
  if ((st.st_mode & taken) == 0) return;
  if (st.st_uid != ::geteuid() && ::geteuid() != 0) return;
  (void)::fchmod(fd, st.st_mode & 07777 & ~taken);
}

}  // namespace

int OpenOwnFile(const std::string& path, mode_t mode, bool owner_written) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd >= 0) {
    (void)::fchmod(fd, mode);
    // Root gives the file to the directory's owner; everybody gives it to the directory's group (the site's)
    // where it may.
    struct stat dir {};
    if (owner_written && ::stat(DirectoryOf(path).c_str(), &dir) == 0)
      (void)!::fchown(fd, ::geteuid() == 0 ? dir.st_uid : static_cast<uid_t>(-1), dir.st_gid);
    return fd;
  }
  if (errno != EEXIST) return -1;
  fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  // Mended only when it is the site's: one another account planted is left as it is, for the caller to refuse.
  struct stat st {}, dir {};
  if (fd >= 0 && owner_written && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      (st.st_uid == 0 || st.st_uid == ::geteuid() ||
       (::stat(DirectoryOf(path).c_str(), &dir) == 0 && st.st_uid == dir.st_uid)))
    MendMode(fd, st);
  return fd;
}

bool WritesStore(const std::string& path) {
  if (::geteuid() == 0) return true;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return st.st_uid == ::geteuid();
  return ::stat(DirectoryOf(path).c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

bool WrittenByOwnerOnly(const std::string& path, uid_t owner, std::string* why) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    *why = path + ": " + std::strerror(errno);
    return false;
  }
  return WrittenByOwnerOnly(st, path, owner, why);
}

bool WrittenByOwnerOnly(const struct stat& st, const std::string& path, uid_t owner, std::string* why) {
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    *why = path + " is not a plain file";
    return false;
  }
  if (st.st_uid != 0 && st.st_uid != owner) {
    *why = path + " belongs to another account (uid " + std::to_string(st.st_uid) + ")";
    return false;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    *why = path + " may be written by accounts besides its owner (mode " + mode + ")";
    return false;
  }
  return true;
}

Identity ReadIdentity(const Connection& db) {
  // One statement, so one snapshot: a store being set up by another process is seen before or after.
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

void CheckIdentity(const Identity& id, const StoreKind& kind) {
  if (id.objects > 0 && id.application_id != kind.application_id) throw Failure{ERROR_BADDB, kind.foreign};
  if (id.version > kind.schema_version) throw Failure{ERROR_BADDB, kind.newer};
}

namespace {

void CreateSchema(const Connection& db, const StoreKind& kind) {
  db.Exec("BEGIN IMMEDIATE");
  try {
    kind.create_schema(db);
    char pragma[96];
    std::snprintf(pragma, sizeof pragma, "PRAGMA application_id = %d; PRAGMA user_version = %d", kind.application_id,
                  kind.schema_version);
    db.Exec(pragma);
    db.Exec("COMMIT");
  } catch (...) {
    db.TryExec("ROLLBACK");
    throw;
  }
}

// One attempt at opening and setting up the file.
DWORD OpenOnce(const std::string& path, const StoreKind& kind, Connection* db, std::string* detail) {
  // A store is never reached through a symbolic link: one planted in its place would redirect every write.
  int rc = db->Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW);
  if (rc != SQLITE_OK) {
    *detail = std::string("cannot open the database (") + sqlite3_errstr(rc) + ")";
    return db->Code(rc);
  }
  if (kind.owner_written) {
    // The log and its index stay when the last connection closes: a reader that may not write the store
    // then never finds them missing, and nobody but the store's writers ever makes them.
    int persist = 1;
    sqlite3_file_control(db->get(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  }
  try {
    Identity id = ReadIdentity(*db);
    CheckIdentity(id, kind);
    db->Exec("PRAGMA journal_mode = WAL");
    db->Exec("PRAGMA synchronous = FULL");
    if (id.objects == 0 || id.version < kind.schema_version) CreateSchema(*db, kind);
  } catch (const Failure& f) {
    *detail = f.what;
    db->Close();
    return f.code;
  }
  return ERROR_SUCCESS;
}

}  // namespace

namespace {

// The URI of a file for SQLite's open with the parameters given ('?', '#' and '%' of the path escaped).
std::string FileUri(const std::string& path, const char* parameters) {
  std::string uri = "file:";
  for (char c : path) {
    if (c == '?' || c == '#' || c == '%') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      uri += hex;
    } else {
      uri += c;
    }
  }
  return uri + "?" + parameters;
}

// The size of the file, -1 when it is missing.
off_t SizeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A store file is root's, its directory owner's or this process's account's: one that another account planted at
// its name (before the site made it) is never used.
bool PlantedStore(const struct stat& st, const std::string& path, std::string* detail) {
  struct stat dir {};
  if (st.st_uid == 0 || st.st_uid == ::geteuid() ||
      (::stat(DirectoryOf(path).c_str(), &dir) == 0 && st.st_uid == dir.st_uid))
    return false;
  *detail = "refused: the file belongs to another account (uid " + std::to_string(st.st_uid) +
            "); only root and the owner of its directory make it";
  return true;
}

}  // namespace

// A store only its owner writes, opened by another account: read-only, never making a file.
DWORD OpenStoreForReading(const std::string& path, const StoreKind& kind, Connection* db, std::string* detail) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    const int err = errno;
    *detail = std::string("cannot open the file (") + std::strerror(err) + "); it is made by root or its owner";
    return err == ENOENT ? ERROR_FILE_NOT_FOUND : err == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
  }
  if (PlantedStore(st, path, detail)) return ERROR_ACCESS_DENIED;
  // The log and its index are never opened here: SQLite's readers lock bytes of the index, and a lock held by an
  // account that only reads would stop every writer. The copy the writers publish is read where there is one
  // (never changed in place, so read without locks); else the file itself, whole only while the log is empty.
  struct stat copy {};
  std::string why;
  const std::string copy_path = kind.published ? path + kind.published : std::string();
  const bool published = !copy_path.empty() && ::stat(copy_path.c_str(), &copy) == 0 &&
                         WrittenByOwnerOnly(copy_path, st.st_uid, &why);
  if (!published && !kind.readers_read_file && SizeOf(path + "-wal") > 0) {
    *detail = kind.published ? "its published copy cannot be read (" + (why.empty() ? copy_path + " is missing" : why) +
                                   "); root or the store's owner writes it again"
                             : std::string("its write-ahead log is not empty; readers see the file once it is copied back");
    return ERROR_ACCESS_DENIED;
  }
  const std::string uri = FileUri(published ? copy_path : path, "mode=ro&immutable=1");
  int rc = db->Open(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW);
  if (rc != SQLITE_OK) {
    *detail = std::string("cannot open the database for reading (") + sqlite3_errstr(rc) + ")";
    return db->Code(rc);
  }
  if (published) {
    db->MarkPublishedCopy(copy_path, copy);
  } else {
    db->MarkReadOnly(true);
  }
  try {
    CheckIdentity(ReadIdentity(*db), kind);
  } catch (const Failure& f) {
    *detail = f.what;
    db->Close();
    return f.code;
  }
  return ERROR_SUCCESS;
}

namespace {

// Before a writer opens the store: the log and its index are made (0600) when missing, and must be the store
// owner's (or root's); one the previous release left open to the group is made the owner's alone.
DWORD CheckCompanions(const std::string& path, int fd, std::string* detail) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return ERROR_SUCCESS;
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string companion = path + suffix;
    int cfd = ::open(companion.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // Made here for the store's writers alone before SQLite makes it with the store's mode. SQLite gives an
    // empty one it opens the store's mode too: the index is made with the few bytes SQLite's first connection
    // cuts it to, and so is never empty (nothing locks the log; it is made the writers' again once opened).
    if (cfd < 0 && errno == ENOENT) {
      cfd = OpenOwnFile(companion, 0600, true);
      if (cfd >= 0 && std::strcmp(suffix, "-shm") == 0) (void)!::ftruncate(cfd, 3);
    }
    if (cfd < 0) {
      *detail = "cannot open " + companion + " (" + std::strerror(errno) + ")";
      return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
    }
    struct stat cst {};
    if (::fstat(cfd, &cst) == 0 && S_ISREG(cst.st_mode) && (cst.st_uid == st.st_uid || cst.st_uid == 0))
      MendMode(cfd, cst, S_IRWXG | S_IRWXO);
    ::close(cfd);
    std::string why;
    if (!WrittenByOwnerOnly(companion, st.st_uid, &why)) {
      *detail = "refused: " + why + "; only root and the store's owner make it";
      return ERROR_ACCESS_DENIED;
    }
  }
  return ERROR_SUCCESS;
}

// SQLite makes the log and its index (and gives an empty one) the store's mode, and root gives them the store's
// owner and group; a writer of another account makes them its own, of its own group: they are given the store's
// group, and are kept the writers' alone.
void KeepCompanionsTheWriters(const std::string& path) {
  struct stat store {};
  if (::lstat(path.c_str(), &store) != 0) return;
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string companion = path + suffix;
    struct stat st {};
    if (::lstat(companion.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_uid != ::geteuid() && ::geteuid() != 0))
      continue;
    if (st.st_gid != store.st_gid) (void)!::lchown(companion.c_str(), static_cast<uid_t>(-1), store.st_gid);
    if (st.st_mode & (S_IRWXG | S_IRWXO)) (void)::chmod(companion.c_str(), st.st_mode & 0700);
  }
}

}  // namespace

DWORD PublishCopy(const Connection& db, const std::string& path, const StoreKind& kind, std::string* detail) {
  const std::string copy = path + kind.published;
  std::string temp = copy + ".XXXXXX";
  // The store's pages as one read transaction sees them, written out in one piece.
  sqlite3_int64 size = 0;
  unsigned char* image = sqlite3_serialize(db.get(), "main", &size, 0);
  if (!image) {
    *detail = std::string("cannot copy the store (") + sqlite3_errmsg(db.get()) + ")";
    return sqlite3_errcode(db.get()) == SQLITE_OK ? ERROR_OUTOFMEMORY : db.Code(sqlite3_errcode(db.get()));
  }
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    sqlite3_free(image);
    *detail = "cannot make " + temp + " (" + std::strerror(err) + ")";
    return err == EACCES || err == EPERM ? ERROR_ACCESS_DENIED : ERROR_WRITE_FAULT;
  }
  struct stat store {};
  (void)::fchmod(fd, 0640);
  if (::lstat(path.c_str(), &store) == 0)
    (void)!::fchown(fd, ::geteuid() == 0 ? store.st_uid : static_cast<uid_t>(-1), store.st_gid);
  DWORD rc = ERROR_SUCCESS;
  for (sqlite3_int64 done = 0; done < size;) {
    const ssize_t n = ::write(fd, image + done, static_cast<size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *detail = "cannot write " + temp + " (" + std::strerror(n < 0 ? errno : ENOSPC) + ")";
      rc = n < 0 && errno != ENOSPC ? ERROR_WRITE_FAULT : ERROR_DISK_FULL;
      break;
    }
    done += n;
  }
  sqlite3_free(image);
  ::close(fd);
  // A failed copy never takes the copy's name. The new copy and the one before change names in one step (a
  // plain rename over the old copy would have the file system write the new one out first), and the old one goes.
  if (rc == ERROR_SUCCESS && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, copy.c_str(), RENAME_EXCHANGE) != 0 &&
      ::rename(temp.c_str(), copy.c_str()) != 0) {
    *detail = "cannot rename " + temp + " to " + copy + " (" + std::strerror(errno) + ")";
    rc = ERROR_WRITE_FAULT;
  }
  ::unlink(temp.c_str());
  return rc;
}

DWORD OpenOwnStore(const std::string& path, const StoreKind& kind, Connection* db, std::string* detail) {
  if (kind.owner_written && !WritesStore(path)) return OpenStoreForReading(path, kind, db, detail);
  DWORD rc = MakeOwnDirectory(std::filesystem::path(path).parent_path(), detail);
  if (rc != ERROR_SUCCESS) return rc;
  // The file is made here rather than by SQLite, so that it is reachable only by the site's accounts.
  int fd = kind.owner_written ? OpenOwnFile(path, 0640, true) : OpenOwnFile(path);
  if (fd < 0) {
    const int err = errno;
    *detail = std::string("cannot open the file (") + std::strerror(err) + ")";
    return err == EACCES || err == EPERM ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
  }
  struct stat st {};
  if (kind.owner_written && ::fstat(fd, &st) == 0 && PlantedStore(st, path, detail)) rc = ERROR_ACCESS_DENIED;
  // SQLite deletes the log of a store that holds nothing yet and makes its log and index with the store's mode:
  // a new store is kept 0600 until it is set up, so that they are made the writers' alone.
  const bool unset = rc == ERROR_SUCCESS && kind.owner_written && st.st_size == 0 &&
                     (st.st_uid == ::geteuid() || ::geteuid() == 0) &&
                     ::fchmod(fd, 0600) == 0;
  if (rc == ERROR_SUCCESS && kind.owner_written) rc = CheckCompanions(path, fd, detail);
  ::close(fd);  // before SQLite opens the file: closing a descriptor of it would drop SQLite's locks
  if (rc == ERROR_SUCCESS) {
    rc = RetryWhileBusy([&] { return OpenOnce(path, kind, db, detail); });
    if (rc == ERROR_BUSY) *detail = "the file stayed locked by another process";
  }
  if (unset) (void)::chmod(path.c_str(), 0640);
  if (rc == ERROR_SUCCESS && kind.owner_written) KeepCompanionsTheWriters(path);
  return rc;
}

}  // namespace qz::sqlite

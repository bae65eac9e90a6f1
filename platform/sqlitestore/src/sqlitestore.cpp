// The platform's own SQLite files: owners, the error map and opening a store (see sqlitestore.h).
#include "sqlitestore/sqlitestore.h"

#include "pagedcopy.h"

#include "base/statefiles.h"

#include "base/hresult.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <set>
#include <csignal>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>
#include <vector>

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
  if (::stat(copy_path_.c_str(), &st) != 0 || st.st_dev != copy_dev_ || st.st_ino != copy_ino_) return true;
  // A commit appended to the page file, or a page file made anew.
  if (::stat((copy_path_ + "-pages").c_str(), &st) != 0) return pages_ino_ != 0;
  return st.st_ino != pages_ino_ || st.st_size != pages_seen_;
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

std::string NameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string Octal(mode_t mode) { return qz::OctalMode(mode); }
void Record(const std::string& text) { qz::RecordSiteState(text); }
void RecordOnce(const std::string& text) { qz::RecordSiteStateOnce(text); }

gid_t NoGroup() { return static_cast<gid_t>(-1); }

}  // namespace

bool MemberOfSiteAccountGroup(uid_t uid) {
  const gid_t group = SiteAccountGroup();
  if (group == NoGroup()) return false;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* entry = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &entry) != 0 || !entry) return false;
  if (entry->pw_gid == group) return true;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  if (::getgrouplist(entry->pw_name, entry->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (::getgrouplist(entry->pw_name, entry->pw_gid, groups.data(), &count) < 0) return false;
  }
  return std::find(groups.begin(), groups.begin() + count, group) != groups.begin() + count;
}

namespace {

// Whether no account outside root and the site-account group may write what st describes.
bool WritableOnlyBySite(const struct stat& st) {
  if (st.st_mode & S_IWOTH) return false;
  return (st.st_mode & S_IWGRP) == 0 || (SiteAccountGroup() != NoGroup() && st.st_gid == SiteAccountGroup());
}

// Whether the site made the file st describes in the directory dir: root, this process's account, the
// directory's owner or `owner` (the store file's) owns it, or it was given to the site-account group.
bool MadeBySite(const struct stat& st, const struct stat& dir, uid_t owner) {
  return st.st_uid == 0 || st.st_uid == ::geteuid() || st.st_uid == dir.st_uid || (owner != 0 && st.st_uid == owner) ||
         (SiteAccountGroup() != NoGroup() && st.st_gid == SiteAccountGroup());
}

// The mode of a file the site's accounts write together: without a site-account group (a tool's or a test's own
// store), the group's write bit goes.
mode_t SiteMode(mode_t mode) { return SiteAccountGroup() == NoGroup() ? mode & ~S_IWGRP : mode; }

// Gives the file of this process's account (or any, for root) the site-account group and the mode.
void MendFile(int fd, const struct stat& st, mode_t mode) {
  if (SiteAccountGroup() == NoGroup()) return;  // a process that does not know the group leaves the files be
  if (st.st_uid != ::geteuid() && ::geteuid() != 0) return;
  GiveToSiteAccountGroup(fd);
  if ((st.st_mode & 07777) != mode || (st.st_mode & (S_ISUID | S_ISGID))) (void)::fchmod(fd, mode);
}

// The same by path, for the files SQLite locks: a descriptor of them opened and closed here would drop the locks
// this process's connections hold on them. Only names the site made are mended (the store directory is the
// site's alone, so nothing is swapped in between the look and the change).
void MendPath(const std::string& path, const struct stat& st, mode_t mode) {
  if (SiteAccountGroup() == NoGroup() || !S_ISREG(st.st_mode)) return;
  if (st.st_uid != ::geteuid() && ::geteuid() != 0) return;
  if (st.st_gid != SiteAccountGroup()) (void)!::lchown(path.c_str(), static_cast<uid_t>(-1), SiteAccountGroup());
  if ((st.st_mode & 07777) != mode || st.st_gid != SiteAccountGroup()) (void)::chmod(path.c_str(), mode);
}

DWORD ErrnoCode(int err) {
  return err == EACCES || err == EPERM ? ERROR_ACCESS_DENIED : err == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT;
}

}  // namespace

int OpenOwnFile(const std::string& path, mode_t mode) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd >= 0) {
    (void)::fchmod(fd, mode);
    return fd;
  }
  if (errno != EEXIST) return -1;
  return ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
}

DWORD CheckStoreDirectory(const std::string& dir, bool make, std::string* detail) {
  const std::string parent = DirectoryOf(dir);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    int err = errno;
    if (err == ENOENT && make) {
      struct stat above {};
      err = ::stat(parent.c_str(), &above) == 0 ? 0 : MakeDirectories(parent, 0770);
      if (err == 0 && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) err = errno;
      const int fd = err == 0 ? ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
      if (fd >= 0) {
        struct stat made {};
        // Only the one this process made is given its mode, group and owner (it is still closed to others).
        if (::fstat(fd, &made) == 0 && made.st_uid == ::geteuid() && (made.st_mode & 07777) == 0700) {
          if (::geteuid() == 0 && ::stat(parent.c_str(), &above) == 0) (void)!::fchown(fd, above.st_uid, NoGroup());
          GiveToSiteAccountGroup(fd);
          // Without a site-account group (a tool's or a test's own store), only the owner writes to it.
          (void)::fchmod(fd, SiteAccountGroup() == NoGroup() ? 0755 : kStoreDirectoryMode);
        }
        ::close(fd);
      }
      if (err == 0 && ::lstat(dir.c_str(), &st) != 0) err = errno;
    }
    if (err != 0) {
      *detail = "cannot " + std::string(make ? "make" : "open") + " the directory " + dir + " (" +
                std::strerror(err) + ")";
      return err == EACCES || err == EPERM ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
    }
  }
  if (!S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) {
    *detail = "cannot make the directory " + dir + " (" + std::strerror(ENOTDIR) + ")";
    return ERROR_PATH_NOT_FOUND;
  }
  struct stat above {};
  const bool owner = st.st_uid == 0 || st.st_uid == ::geteuid() ||
                     (::stat(parent.c_str(), &above) == 0 && st.st_uid == above.st_uid) ||
                     MemberOfSiteAccountGroup(st.st_uid);
  if (S_ISLNK(st.st_mode) || !owner || !WritableOnlyBySite(st)) {
    *detail = "the store directory " + dir +
              (S_ISLNK(st.st_mode) ? std::string(" is a symbolic link")
                                   : " may be written by accounts besides root and the site's (owner " +
                                         std::to_string(st.st_uid) + ", group " + std::to_string(st.st_gid) +
                                         ", mode " + Octal(st.st_mode) + ")") +
              ": refused";
    RecordOnce(*detail);
    return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

namespace paged {
bool PublishedFileOk(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && WritableOnlyBySite(st);
}
}  // namespace paged

bool SitesFile(const struct stat& st, const struct stat& dir, uid_t owner) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && WritableOnlyBySite(st) && MadeBySite(st, dir, owner);
}

bool SetAside(const std::string& path, const std::string& what) {
  static std::atomic<unsigned> count{0};
  const std::string aside = DirectoryOf(path) + "/.set-aside-" + NameOf(path) + "-" + std::to_string(::getpid()) +
                            "-" + std::to_string(static_cast<long long>(::time(nullptr))) + "-" +
                            std::to_string(count++);
  if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) return errno == ENOENT;
  Record(what + ": " + path + " was set aside as " + aside);
  return true;
}

int OpenSiteFile(const std::string& path, mode_t mode, bool* writable) {
  mode = SiteMode(mode);
  struct stat dir {};
  (void)::stat(DirectoryOf(path).c_str(), &dir);
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) {
      (void)::fchmod(fd, mode);
      GiveToSiteAccountGroup(fd);
      if (writable) *writable = true;
      return fd;
    }
    if (errno != EEXIST) return -1;
    bool rw = true;
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0 && errno == EACCES) {
      rw = false;
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    }
    if (fd < 0 && errno != ELOOP && errno != ENXIO) return -1;
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && MadeBySite(st, dir, 0)) {
      MendFile(fd, st, mode);
      if (::fstat(fd, &st) == 0 && WritableOnlyBySite(st)) {
        (void)::fcntl(fd, F_SETFL, 0);
        if (writable) *writable = rw;
        return fd;
      }
    }
    if (fd >= 0) ::close(fd);
    if (!SetAside(path, "a file the site's accounts did not make (or that others may write) stood at its name"))
      break;
  }
  errno = EPERM;
  return -1;
}

bool WritesStore(const std::string& path) {
  if (::geteuid() == 0) return true;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return ::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
  // No store yet: made by the site's accounts, or in a directory of this account's own (a test's, a tool's).
  std::string dir = DirectoryOf(path);
  while (::lstat(dir.c_str(), &st) != 0 && dir != "/" && dir != ".") dir = DirectoryOf(dir);
  if (dir == DirectoryOf(path)) return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  return InSiteAccountGroup() || st.st_uid == ::geteuid();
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
  try {
    Identity id = ReadIdentity(*db);
    CheckIdentity(id, kind);
    db->Exec("PRAGMA journal_mode = WAL");
    db->Exec("PRAGMA synchronous = FULL");
    if (id.objects == 0 || id.version < kind.schema_version || (kind.schema_behind && kind.schema_behind(*db)))
      CreateSchema(*db, kind);
  } catch (const Failure& f) {
    *detail = f.what;
    db->Close();
    return f.code;
  }
  return ERROR_SUCCESS;
}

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

// The companions SQLite makes beside a store, and the files the earlier release kept there.
constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};
constexpr const char* kEarlierFiles[] = {"-copies", "-turn"};

// Before a writer opens the store (st, in the directory dir): what stands beside it that the site did not make
// is set aside, and what the site made is given the store's mode and group where this process may.
DWORD PrepareCompanions(const std::string& path, const struct stat& st, const struct stat& dir, std::string* detail) {
  for (const char* suffix : kCompanions) {
    const std::string companion = path + suffix;
    struct stat cst {};
    if (::lstat(companion.c_str(), &cst) != 0) continue;
    if (!S_ISREG(cst.st_mode) || cst.st_nlink != 1 || !MadeBySite(cst, dir, st.st_uid)) {
      if (!SetAside(companion, "a file another account made stood beside the store")) {
        *detail = "refused: " + companion + " belongs to another account (uid " + std::to_string(cst.st_uid) +
                  ") and cannot be set aside";
        return ERROR_ACCESS_DENIED;
      }
      continue;
    }
    MendPath(companion, cst, kStoreFileMode);
  }
  for (const char* suffix : kEarlierFiles) {
    struct stat est {};
    if (::lstat((path + suffix).c_str(), &est) == 0) SetAside(path + suffix, "a file of the earlier release");
  }
  // Before the first publication of this release (no publishing lock yet), a copy that neither root nor the
  // store's owner made is not the earlier release's.
  struct stat lock {}, copy {};
  const std::string copy_path = path + kCopySuffix;
  if (::lstat((path + kPublishLockSuffix).c_str(), &lock) != 0 && ::lstat(copy_path.c_str(), &copy) == 0 &&
      (!S_ISREG(copy.st_mode) || (copy.st_uid != 0 && copy.st_uid != st.st_uid)))
    SetAside(copy_path, "a copy the store's writers did not publish");
  return ERROR_SUCCESS;
}

// SQLite makes the log and its index with the store's mode (root: with its owner and group); a writer of another
// account makes them of its own group where the directory does not give them its group.
void KeepCompanionsTheSites(const std::string& path) {
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string companion = path + suffix;
    struct stat st {};
    if (::lstat(companion.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_uid != ::geteuid() && ::geteuid() != 0) continue;
    MendPath(companion, st, kStoreFileMode);
  }
}

DWORD OpenSharedStore(const std::string& path, const StoreKind& kind, Connection* db, std::string* detail) {
  const std::string dirname = DirectoryOf(path);
  DWORD rc = CheckStoreDirectory(dirname, true, detail);
  if (rc != ERROR_SUCCESS) return rc;
  struct stat dir {};
  if (::lstat(dirname.c_str(), &dir) != 0) return ERROR_PATH_NOT_FOUND;
  // The file is made here rather than by SQLite, so that it is the site's whatever the umask. One that is there
  // is looked at by name only: closing a descriptor of it would drop the locks this process's connections hold.
  struct stat st {};
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, SiteMode(kStoreFileMode));
  if (fd >= 0) {
    // Root gives a new store to the directory's owner (the service account), as the site's accounts make theirs.
    if (::geteuid() == 0) (void)!::fchown(fd, dir.st_uid, NoGroup());
    GiveToSiteAccountGroup(fd);
    (void)::fchmod(fd, SiteMode(kStoreFileMode));
    if (::fstat(fd, &st) != 0) st.st_uid = 0;
    ::close(fd);
  } else if (errno != EEXIST || ::lstat(path.c_str(), &st) != 0) {
    const int err = errno;
    *detail = std::string("cannot open the file (") + std::strerror(err) + ")";
    return err == EACCES || err == EPERM ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
  } else if (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)) {
    *detail = S_ISLNK(st.st_mode) ? "refused: the store is a symbolic link" : "the store is not a plain file";
    return S_ISLNK(st.st_mode) ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
  } else if (st.st_nlink != 1 || !MadeBySite(st, dir, 0)) {
    *detail = "refused: the file belongs to another account (uid " + std::to_string(st.st_uid) +
              "); only root and the site's accounts make it";
    return ERROR_ACCESS_DENIED;
  } else {
    MendPath(path, st, kStoreFileMode);  // the earlier release's 0640 of the site's group
    (void)::lstat(path.c_str(), &st);
  }
  rc = PrepareCompanions(path, st, dir, detail);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RetryWhileBusy([&] { return OpenOnce(path, kind, db, detail); });
  if (rc == ERROR_BUSY) *detail = "the file stayed locked by another process";
  if (rc == ERROR_SUCCESS) KeepCompanionsTheSites(path);
  return rc;
}

}  // namespace

DWORD OpenStoreForReading(const std::string& path, const StoreKind& kind, Connection* db, std::string* detail) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    const int err = errno;
    *detail = std::string("cannot find the store (") + std::strerror(err) + "); the site's accounts make it";
    return err == ENOENT ? ERROR_FILE_NOT_FOUND : err == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
  }
  DWORD rc = CheckStoreDirectory(DirectoryOf(path), false, detail);
  if (rc != ERROR_SUCCESS) return rc;
  // The store's files are never opened here: SQLite's readers lock bytes of its index, and a lock held by an
  // account that only reads would stop every writer. The copy the writers publish is never changed in place, so
  // it is read without locks.
  const std::string copy_path = path + kCopySuffix;
  struct stat copy {};
  if (::lstat(copy_path.c_str(), &copy) != 0 || !S_ISREG(copy.st_mode) || copy.st_nlink != 1 ||
      !WritableOnlyBySite(copy)) {
    *detail = "its published copy " + copy_path + " is missing or not the site's; a site account that opens the "
              "store publishes it";
    return ERROR_ACCESS_DENIED;
  }
  // Through the copies' own file system: the base and the whole commits of its page file, read as one file.
  const std::string uri = FileUri(copy_path, "mode=ro&immutable=1") + "&vfs=" + paged::CopyVfsName();
  const int orc = db->Open(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW);
  if (orc != SQLITE_OK) {
    *detail = std::string("cannot open the published copy (") + sqlite3_errstr(orc) + ")";
    return db->Code(orc);
  }
  paged::CopyState read{};
  if (sqlite3_file_control(db->get(), "main", paged::kCopyStateOp, &read) != SQLITE_OK) {
    *detail = "cannot open the published copy (not read through the copies' file system)";
    db->Close();
    return ERROR_ACCESS_DENIED;
  }
  db->MarkPublishedCopy(copy_path, static_cast<dev_t>(read.base_dev), static_cast<ino_t>(read.base_ino),
                        static_cast<ino_t>(read.pages_ino), read.pages_seen);
  try {
    CheckIdentity(ReadIdentity(*db), kind);
  } catch (const Failure& f) {
    *detail = f.what;
    db->Close();
    return f.code;
  }
  return ERROR_SUCCESS;
}

DWORD OpenOwnStore(const std::string& path, const StoreKind& kind, Connection* db, std::string* detail) {
  if (kind.shared) {
    if (!WritesStore(path)) return OpenStoreForReading(path, kind, db, detail);
    return OpenSharedStore(path, kind, db, detail);
  }
  DWORD rc = MakeOwnDirectory(std::filesystem::path(path).parent_path(), detail);
  if (rc != ERROR_SUCCESS) return rc;
  // The file is made here rather than by SQLite, so that it is reachable only by the site's accounts.
  const int fd = OpenOwnFile(path);
  if (fd < 0) {
    const int err = errno;
    *detail = std::string("cannot open the file (") + std::strerror(err) + ")";
    return err == EACCES || err == EPERM ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
  }
  ::close(fd);  // before SQLite opens the file: closing a descriptor of it would drop SQLite's locks
  rc = RetryWhileBusy([&] { return OpenOnce(path, kind, db, detail); });
  if (rc == ERROR_BUSY) *detail = "the file stayed locked by another process";
  return rc;
}

// ---- the published copy ----------------------------------------------------------------------------------------

namespace {

// How often a publisher publishes at most (and looks for a store changed since its copy): short enough that a
// publication and an operator's opening the copy again still fall within a second of the write.
constexpr std::chrono::milliseconds kPublishPeriod{750};
// How long before a publication the store must have been changed for its time to be taken as the copy's: more
// than a tick of the clock the file system stamps files with. A change within that time may share its time with
// one made after the copy was taken, so the copy is then given a time just before it (and made again).
constexpr long long kSettledNanos = 100'000'000;

long long Nanos(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// The latest modification time of the store and its log.
timespec StoreTime(const std::string& path) {
  struct stat st {};
  timespec t{};
  if (::lstat(path.c_str(), &st) == 0) t = st.st_mtim;
  if (::lstat((path + "-wal").c_str(), &st) == 0 && Nanos(st.st_mtim) > Nanos(t)) t = st.st_mtim;
  return t;
}

}  // namespace

uint64_t PageFileBytesScanned() { return paged::BytesScanned(); }

bool CopyIsStale(const std::string& path) {
  struct stat copy {}, pages {}, store {};
  if (::lstat(path.c_str(), &store) != 0) return false;
  if (::lstat((path + kCopySuffix).c_str(), &copy) != 0) return true;
  // Each publication stamps the page file (a new base, the page file made beside it after it); one that names
  // another base (the release before put a whole copy at the base's name) is not what the readers read.
  long long published = Nanos(copy.st_mtim);
  const int fd = ::open((path + kPagesSuffix).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd >= 0) {
    if (::fstat(fd, &pages) == 0 && S_ISREG(pages.st_mode) && paged::NamesBase(fd, paged::NameOfBase(copy)))
      published = std::max(published, Nanos(pages.st_mtim));
    ::close(fd);
  }
  return Nanos(StoreTime(path)) > published;
}

namespace {

// What a publisher knows of the page file from its last publication, so that the next one need not read it
// again: valid while the page file has the same inode, length and time (each publication stamps it; a write of
// anybody else's gives it the time of that write).
struct PagesSeen {
  ino_t ino = 0;
  long long mtime = 0;
  paged::Scan scan;
  // The mirror's connection (the store attached), kept between publications while the mirror and the store are
  // the files it opened and the mirror was written by nobody else since (its time as this publisher left it).
  Connection mirror{ERROR_WRITE_FAULT};
  ino_t mirror_ino = 0;
  long long mirror_mtime = 0;
  ino_t store_ino = 0;
};

// Gives a file written for the operators the site's group (the group of the state directory above the store
// directory, which only that group enters; taken from there, not from the site's settings, which are read from
// this very store).
void GiveToSitesGroup(int fd, const std::string& path) {
  struct stat state {};
  if (::stat(DirectoryOf(DirectoryOf(path)).c_str(), &state) == 0)
    (void)!::fchown(fd, static_cast<uid_t>(-1), state.st_gid);
}

[[noreturn]] void FailErrno(int err, const std::string& what) {
  throw Failure{ErrnoCode(err), what + " (" + std::strerror(err) + ")"};
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// The companions SQLite makes beside the mirror: one the site did not make is set aside before it is opened.
void PrepareMirrorCompanions(const std::string& mirror) {
  struct stat dir {};
  if (::lstat(DirectoryOf(mirror).c_str(), &dir) != 0) return;
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    struct stat st {};
    if (::lstat((mirror + suffix).c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || !MadeBySite(st, dir, 0) || !WritableOnlyBySite(st))
      SetAside(mirror + suffix, "a file another account made stood beside the operators' copy's mirror");
  }
}

// Opens the mirror (made when missing: 0660 of the site-account group), in write-ahead logging that only the
// publication empties, secure delete on, with the store attached read-only as "store". It is never synced: a
// mirror is trusted only within the boot it was written in (StoreSchema::boot), so a power cut cannot leave one
// half-written for the next publisher to go on from.
void OpenMirror(const std::string& path, Connection* m) {
  const std::string mirror = path + kMirrorSuffix;
  PrepareMirrorCompanions(mirror);
  {
    Fd fd(OpenSiteFile(mirror, kStoreFileMode));
    if (fd.fd < 0) FailErrno(errno, "cannot open " + mirror);
  }
  if (const int rc = m->Open(mirror, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW |
                                         SQLITE_OPEN_URI);
      rc != SQLITE_OK)
    m->Fail(rc, "cannot open " + mirror);
  // Its log holds what was not yet published: never emptied behind the publication's back.
  sqlite3_db_config(m->get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  m->Exec("PRAGMA main.secure_delete = ON; PRAGMA temp_store = MEMORY; PRAGMA main.journal_mode = WAL;"
          " PRAGMA main.synchronous = OFF; PRAGMA wal_autocheckpoint = 0");
  Statement attach(*m, "ATTACH DATABASE ?1 AS store");
  attach.Bind(1, FileUri(path, "mode=ro")).Run();
  for (const char* suffix : {"-wal", "-shm"}) {
    struct stat st {};
    if (::lstat((mirror + suffix).c_str(), &st) == 0) MendPath(mirror + suffix, st, kStoreFileMode);
  }
}

int64_t ReadInt(const Connection& db, const char* sql) {
  Statement s(db, sql);
  return s.Step() ? s.Int(0) : 0;
}

// The store as the mirror's state names it: its schema cookie and version, and its file (one put in its place
// numbers its rows anew).
struct StoreSchema {
  int64_t cookie = 0;
  int64_t version = 0;
  int64_t ino = 0;
  std::string boot;  // this boot of the machine
};
StoreSchema ReadStoreSchema(const Connection& m, const std::string& path) {
  StoreSchema schema{ReadInt(m, "PRAGMA store.schema_version"), ReadInt(m, "PRAGMA store.user_version"), 0};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) schema.ino = static_cast<int64_t>(st.st_ino);
  char boot[64] = {};
  if (std::FILE* f = std::fopen("/proc/sys/kernel/random/boot_id", "re")) {
    if (std::fgets(boot, sizeof boot, f) == nullptr) boot[0] = 0;
    std::fclose(f);
  }
  schema.boot = boot;
  return schema;
}

// Brings the mirror up to date from what changed (StoreKind::update_copy) in one transaction that reads the store
// as one snapshot. False when it must be made anew instead (no state or one of an earlier form, a schema changed,
// other rules of the scrub, the changes no longer kept, a damaged mirror); *generation is the mirror's, and
// *published where the page file's last whole commit ended after the last publication.
bool UpdateMirror(const Connection& m, const std::string& path, const StoreKind& kind, uint64_t* generation,
                  paged::Resume* published) {
  m.Exec("BEGIN");
  try {
    const StoreSchema now = ReadStoreSchema(m, path);  // the store's snapshot starts here
    int64_t cursor = 0;
    {
      Statement s(m,
                  "SELECT cursor, cookie, version, generation, store, boot, published, chain, pages, pages_file,"
                  " pages_mtime, scrub"
                  " FROM main.copy_state");
      // A mirror scrubbed by other rules may hold what the scrub now takes out: made anew, all of it scrubbed.
      if (!s.Step() || s.Int(1) != now.cookie || s.Int(2) != now.version || s.Int(4) != now.ino ||
          s.Text(5) != now.boot || s.Text(11) != kind.scrub_version) {
        m.TryExec("ROLLBACK");
        return false;
      }
      cursor = s.Int(0);
      *generation = static_cast<uint64_t>(s.Int(3));
      published->committed = static_cast<off_t>(s.Int(6));
      published->chain = static_cast<uint64_t>(s.Int(7));
      published->pages = static_cast<uint32_t>(s.Int(8));
      published->ino = static_cast<uint64_t>(s.Int(9));
      published->mtime_ns = s.Int(10);
    }
    const std::optional<int64_t> next = kind.update_copy(m, cursor, kind.scrub_copy);
    if (!next) {
      m.TryExec("ROLLBACK");
      return false;
    }
    if (*next != cursor) {
      Statement s(m, "UPDATE main.copy_state SET cursor = ?1");
      s.Bind(1, *next).Run();
    }
    m.Exec("COMMIT");
  } catch (const Failure& f) {
    m.TryExec("ROLLBACK");
    // A mirror without its state (or with one of an earlier form) or damaged is made anew; any other failure (a
    // full disk) is the publication's.
    if (f.code == ERROR_BADDB || f.what.find("no such table") != std::string::npos ||
        f.what.find("no such column") != std::string::npos)
      return false;
    throw;
  }
  return true;
}

// Makes the mirror anew: the store as one snapshot sees it, compacted, scrubbed. Its generation.
uint64_t RebuildMirror(const std::string& path, const StoreKind& kind, Connection* m) {
  const std::string mirror = path + kMirrorSuffix, temp = mirror + ".new";
  const StoreSchema schema = ReadStoreSchema(*m, path);  // before the copy: a change after it is seen next time
  ::unlink(temp.c_str());
  {
    Fd fd(OpenSiteFile(temp, kStoreFileMode));
    if (fd.fd < 0) FailErrno(errno, "cannot make " + temp);
  }
  try {
    Statement vacuum(*m, "VACUUM store INTO ?1");
    vacuum.Bind(1, temp).Run();
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  m->Close();
  // The old mirror's log must not be read as the new one's.
  for (const char* suffix : {"-wal", "-shm"}) ::unlink((mirror + suffix).c_str());
  if (::rename(temp.c_str(), mirror.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    FailErrno(err, "cannot rename " + temp);
  }
  OpenMirror(path, m);
  uint64_t generation = 0;
  sqlite3_randomness(sizeof generation, &generation);
  generation &= 0x7FFFFFFFFFFFFFFFull;
  m->Exec("BEGIN");
  try {
    if (kind.scrub_copy) kind.scrub_copy(*m);
    m->Exec("CREATE TABLE main.copy_state(cursor INTEGER NOT NULL, cookie INTEGER NOT NULL,"
            " version INTEGER NOT NULL, generation INTEGER NOT NULL, store INTEGER NOT NULL, boot TEXT NOT NULL,"
            " published INTEGER NOT NULL, chain INTEGER NOT NULL, pages INTEGER NOT NULL, pages_file INTEGER NOT NULL,"
            " pages_mtime INTEGER NOT NULL, scrub TEXT NOT NULL)");
    Statement s(*m, "INSERT INTO main.copy_state VALUES(?1, ?2, ?3, ?4, ?5, ?6, 0, 0, 0, 0, 0, ?7)");
    s.Bind(1, kind.copy_cursor ? kind.copy_cursor(*m) : 0).Bind(2, schema.cookie).Bind(3, schema.version);
    s.Bind(4, static_cast<int64_t>(generation)).Bind(5, schema.ino).Bind(6, schema.boot);
    s.Bind(7, kind.scrub_version).Run();
    m->Exec("COMMIT");
  } catch (...) {
    m->TryExec("ROLLBACK");
    throw;
  }
  return generation;
}

// Empties the mirror's log into its file: every page it held is published by then.
void Checkpoint(const Connection& m) {
  Statement s(m, "PRAGMA main.wal_checkpoint(TRUNCATE)");
  if (s.Step() && s.Int(0) != 0) throw Failure{ERROR_BUSY, "the mirror's log could not be emptied"};
}

void Stamp(int fd, const timespec& stamp) {
  const timespec times[2] = {{0, UTIME_OMIT}, stamp};
  (void)::futimens(fd, times);
}

// Writes a new file at temp (removed again when it cannot be written whole) with `write`, and puts it at name.
template <class Write>
void Replace(const std::string& temp, const std::string& name, mode_t mode, bool sites_group, const timespec& stamp,
             Write&& write) {
  ::unlink(temp.c_str());  // left by a publication that was killed (or failed to remove it)
  Fd fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.fd < 0) FailErrno(errno, "cannot make " + temp);
  (void)::fchmod(fd.fd, mode);
  if (sites_group) {
    GiveToSitesGroup(fd.fd, temp);
  } else {
    GiveToSiteAccountGroup(fd.fd);
  }
  int err = write(fd.fd);
  if (err == 0) Stamp(fd.fd, stamp);
  if (::close(fd.fd) != 0 && err == 0) err = errno;
  fd.fd = -1;
  // The new file and the one before change names in one step (a plain rename over the old one would have the
  // file system write the new one out first), and the old one goes.
  if (err == 0 && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, name.c_str(), RENAME_EXCHANGE) != 0 &&
      ::rename(temp.c_str(), name.c_str()) != 0)
    err = errno;
  ::unlink(temp.c_str());
  if (err != 0) FailErrno(err, "cannot write " + name);
}

// A new base: the mirror's file (its log emptied), read as a plain file; then a page file naming it. The chain at
// the page file's header's end.
uint64_t MakeBase(const std::string& path, uint64_t generation, const timespec& stamp, PagesSeen* seen) {
  const std::string mirror = path + kMirrorSuffix, base = path + kCopySuffix, pages = path + kPagesSuffix;
  Fd from(::open(mirror.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (from.fd < 0) FailErrno(errno, "cannot read " + mirror);
  uint32_t page_size = 0;
  Replace(path + kCopyTempSuffix, base, 0640, true, stamp, [&](int fd) {
    std::vector<unsigned char> buf(1 << 20);
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(from.fd, buf.data(), buf.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return 0;
      if (at == 0 && n >= 100) {
        buf[18] = buf[19] = 1;  // read as a plain file, never with a write-ahead log
        page_size = (static_cast<uint32_t>(buf[16]) << 8) | buf[17];
        if (page_size == 1) page_size = 65536;
      }
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::pwrite(fd, buf.data() + done, static_cast<size_t>(n - done), at + done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return w < 0 ? errno : ENOSPC;
        done += w;
      }
      at += n;
    }
  });
  struct stat st {};
  if (::lstat(base.c_str(), &st) != 0) FailErrno(errno, "cannot find " + base);
  const std::vector<unsigned char> header = paged::PageFileHeader(paged::NameOfBase(st), page_size, generation);
  // Every site account appends to it; the operators read it (through the state directory, the site's group's).
  Replace(path + kPagesTempSuffix, pages, SiteMode(0664), false, stamp, [&](int fd) {
    return ::pwrite(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size()) ? 0
           : errno                                                                           ? errno
                                                                                             : ENOSPC;
  });
  seen->ino = 0;  // read again next time
  uint64_t chain = 0;
  std::memcpy(&chain, header.data() + paged::kHeaderBytes - sizeof chain, sizeof chain);
  return chain;
}

// One publication, under the publishing lock (see Publisher).
DWORD PublishCopy(PagesSeen* seen, const std::string& path, const StoreKind& kind, std::string* detail) {
  // A store removed since it was written (a scratch directory taken away before the process ends) has nothing
  // left to publish.
  struct stat gone {};
  if (::lstat(path.c_str(), &gone) != 0 && errno == ENOENT) return ERROR_SUCCESS;
  const int lock = OpenSiteFile(path + kPublishLockSuffix, kStoreFileMode);
  if (lock < 0) {
    const int err = errno;
    *detail = "cannot open " + path + kPublishLockSuffix + " (" + std::strerror(err) + ")";
    return ErrnoCode(err);
  }
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock};
  while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  // The store's time before the mirror is brought up to date: any write it misses changes it after this.
  timespec stamp = StoreTime(path);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (Nanos(now) - Nanos(stamp) < kSettledNanos) {
    if (stamp.tv_nsec > 0) {
      --stamp.tv_nsec;
    } else {
      --stamp.tv_sec;
      stamp.tv_nsec = 999'999'999;
    }
  }
  try {
    Connection& m = seen->mirror;
    struct stat mst {}, sst {};
    if (!m || ::stat((path + kMirrorSuffix).c_str(), &mst) != 0 || mst.st_ino != seen->mirror_ino ||
        Nanos(mst.st_mtim) != seen->mirror_mtime || ::stat(path.c_str(), &sst) != 0 ||
        sst.st_ino != seen->store_ino) {
      m.Close();
      try {
        OpenMirror(path, &m);
      } catch (const Failure& f) {
        if (f.code != ERROR_BADDB) throw;
        // A mirror that is no database (damaged) is made anew.
        m.Close();
        for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((path + kMirrorSuffix + suffix).c_str());
        OpenMirror(path, &m);
      }
    }
    uint64_t generation = 0;
    paged::Resume published;  // where the page file's commits ended after the last publication
    const bool made = !kind.update_copy || !UpdateMirror(m, path, kind, &generation, &published);
    if (made) generation = RebuildMirror(path, kind, &m);
    const std::string base = path + kCopySuffix, pages = path + kPagesSuffix;
    // What is published: a base, and a page file naming it and the mirror it was made from, which only this
    // mirror's pages extend.
    struct stat bst {};
    bool extend = !made && ::lstat(base.c_str(), &bst) == 0 && S_ISREG(bst.st_mode) && bst.st_nlink == 1;
    Fd pfd(extend ? ::open(pages.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW) : -1);
    struct stat pst {};
    paged::Scan scan;
    if (pfd.fd >= 0 && ::fstat(pfd.fd, &pst) == 0 && S_ISREG(pst.st_mode) && pst.st_nlink == 1) {
      const paged::BaseName name = paged::NameOfBase(bst);
      const bool known = seen->ino == pst.st_ino && seen->mtime == Nanos(pst.st_mtim) &&
                         seen->scan.seen == pst.st_size && seen->scan.valid;
      // Another process's publication since this one's: its scan is taken up where that one recorded the end.
      if (known) {
        scan = seen->scan;
      } else {
        scan = paged::ResumePageFile(pfd.fd, name, published);
        if (!scan.valid) scan = paged::ScanPageFile(pfd.fd, name, false);
      }
      seen->ino = 0;
    }
    // A page file that lost commits the mirror's file already holds (cut short by hand, or a file system that
    // lost writes) no longer matches the mirror: a new base is made.
    extend = extend && scan.valid && scan.generation == generation && scan.committed >= published.committed;
    bool rebase = !extend;
    if (extend) {
      const std::string log = path + kMirrorSuffix + "-wal";
      Fd lfd(::open(log.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      const paged::LogPages pages_changed = lfd.fd >= 0 ? paged::ReadLogPages(lfd.fd) : paged::LogPages{};
      if (!pages_changed.where.empty()) {
        const off_t committed = scan.committed;
        if (!paged::AppendCommit(pfd.fd, &scan, lfd.fd, pages_changed)) {
          const int err = errno;
          (void)!::ftruncate(pfd.fd, committed);  // what readers take stays the last whole commit
          FailErrno(err, "cannot append to " + pages);
        }
        rebase = scan.committed > bst.st_size;  // past the base's size: a new base costs no more than the pages did
      }
      Stamp(pfd.fd, stamp);
    }
    Checkpoint(m);
    paged::Resume end{scan.committed, scan.chain, scan.pages, 0, 0};
    if (rebase) {
      end.chain = MakeBase(path, generation, stamp, seen);
      end.committed = static_cast<off_t>(paged::kHeaderBytes);
      end.pages = 0;
    } else if (::fstat(pfd.fd, &pst) == 0 && pst.st_size == scan.committed) {
      seen->ino = pst.st_ino;
      seen->mtime = Nanos(pst.st_mtim);
      seen->scan = std::move(scan);
    }
    // Where the page file now ends, for the next publication to check (a page of the mirror it publishes then)
    // and to take its scan up from, whichever process makes it, with the file as this one leaves it (a write by
    // anybody else after this changes its time or size, and that publication then reads it whole).
    if (struct stat now {}; ::lstat(pages.c_str(), &now) == 0 && now.st_size == end.committed) {
      end.ino = static_cast<uint64_t>(now.st_ino);
      end.mtime_ns = Nanos(now.st_mtim);
    }
    if (end.committed != published.committed || end.chain != published.chain || end.pages != published.pages ||
        end.ino != published.ino || end.mtime_ns != published.mtime_ns) {
      Statement s(m, "UPDATE main.copy_state SET published = ?1, chain = ?2, pages = ?3, pages_file = ?4,"
                     " pages_mtime = ?5");
      s.Bind(1, static_cast<int64_t>(end.committed)).Bind(2, static_cast<int64_t>(end.chain));
      s.Bind(3, static_cast<int64_t>(end.pages)).Bind(4, static_cast<int64_t>(end.ino)).Bind(5, end.mtime_ns).Run();
    }
    seen->mirror_ino = ::stat((path + kMirrorSuffix).c_str(), &mst) == 0 ? mst.st_ino : 0;
    seen->mirror_mtime = Nanos(mst.st_mtim);
    seen->store_ino = ::stat(path.c_str(), &sst) == 0 ? sst.st_ino : 0;
  } catch (const Failure& f) {
    seen->mirror.Close();  // opened anew next time (the store or the mirror may have been replaced or mended)
    *detail = f.what;
    return f.code;
  }
  return ERROR_SUCCESS;
}

// The publishers of this process, flushed when it ends.
std::mutex& ExitLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::vector<Publisher*>& ExitList() {  // guarded by ExitLock
  static auto* list = new std::vector<Publisher*>;
  return *list;
}

void FlushAtExit() {
  std::vector<Publisher*> publishers;
  {
    std::lock_guard guard(ExitLock());
    publishers = ExitList();
  }
  for (Publisher* p : publishers) p->Flush();
}

void HoldAllForFork() {
  ExitLock().lock();  // released after the fork, in both processes
  for (Publisher* p : ExitList()) p->HoldForFork();
}
void ReleaseAllAfterFork() {
  for (Publisher* p : ExitList()) p->ReleaseAfterFork();
  ExitLock().unlock();
}

void FlushWhenEnding(Publisher* p) {
  std::lock_guard guard(ExitLock());
  if (ExitList().empty()) {
    std::atexit(FlushAtExit);
    pthread_atfork(HoldAllForFork, ReleaseAllAfterFork, ReleaseAllAfterFork);
  }
  if (std::find(ExitList().begin(), ExitList().end(), p) == ExitList().end()) ExitList().push_back(p);
}

}  // namespace

// What a publisher keeps for one process. A child of fork makes a new one and leaves its parent's alone: its
// locks may be held by a thread the child does not have.
struct Publisher::State {
  explicit State(pid_t p) : pid(p) {}
  const pid_t pid;
  std::mutex mu;
  std::condition_variable wake;                      // Changed() tells the thread
  std::string path;                                  // guarded by mu
  bool dirty = false;                                // guarded by mu: writes committed since the last copy began
  bool running = false;                              // guarded by mu: the thread exists
  bool failing = false;                              // guarded by mu: the last publication failed (recorded)
  std::chrono::steady_clock::time_point last{};      // guarded by mu: when the last publication began
  std::mutex publishing;                             // held through each publication
  PagesSeen seen;                                    // guarded by publishing: the page file as last left
};

Publisher::Publisher(const StoreKind& kind) : kind_(kind) {}

Publisher::State* Publisher::Current() {
  State* s = state_.load();
  const pid_t pid = ::getpid();
  if (s && s->pid == pid) return s;
  auto* fresh = new State(pid);
  if (state_.compare_exchange_strong(s, fresh)) return fresh;
  delete fresh;
  return s;
}

namespace {

void Publish(Publisher::State* s, const std::string& path, const StoreKind& kind, const std::function<void()>& told,
             std::string* detail, DWORD* rc);

// A publication that failed, recorded; not when the store went meanwhile (a scratch store removed while its
// process ends), whose copy nobody reads any more.
void RecordUnpublished(const std::string& path, const std::string& detail) {
  if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) return;
  Record("the copy of " + path + " was not published: " + detail + "; the one before stays");
}

}  // namespace

void Publisher::Attach(const std::string& path) {
  // The locks go in one order: the exit list's, then a publication's, then the state's (a fork holds the first
  // two, the thread takes the state's while it publishes), so this publisher joins the exit list before it
  // takes the state's lock.
  FlushWhenEnding(this);
  State* s = Current();
  std::lock_guard guard(s->mu);
  s->path = path;
  if (s->running) return;
  s->running = true;
  // The thread takes no signal: a program that waits for its signals on a thread of its own (a service's stop)
  // must not have them delivered, and acted on by default, here.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  std::thread([this, s] {
    std::unique_lock l(s->mu);
    auto next_check = std::chrono::steady_clock::now() + kPublishPeriod;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      const auto due = s->dirty ? std::max(s->last + kPublishPeriod, now) : next_check;
      if (now < due) {
        s->wake.wait_until(l, due);
        continue;
      }
      const std::string path = s->path;
      bool go = s->dirty;
      if (!go) {
        l.unlock();
        go = CopyIsStale(path);
        l.lock();
        next_check = std::chrono::steady_clock::now() + kPublishPeriod;
        if (!go) continue;
      }
      // The publishing lock is taken before the writes are counted as published: a Flush at exit then waits for
      // this publication rather than finding nothing to publish while none is made.
      l.unlock();
      std::unique_lock publishing(s->publishing);
      l.lock();
      const bool was_dirty = s->dirty;
      s->dirty = false;
      s->last = std::chrono::steady_clock::now();
      l.unlock();
      std::string detail;
      DWORD rc = ERROR_SUCCESS;
      bool made = false;
      if (was_dirty || CopyIsStale(path)) {
        rc = PublishCopy(&s->seen, path, kind_, &detail);
        made = rc == ERROR_SUCCESS;
      }
      publishing.unlock();
      if (made && told_) told_();
      l.lock();
      if (rc != ERROR_SUCCESS) {
        s->dirty = true;  // tried again a second later
        if (!s->failing) RecordUnpublished(path, detail);
      }
      s->failing = rc != ERROR_SUCCESS;
      next_check = std::chrono::steady_clock::now() + kPublishPeriod;
    }
  }).detach();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void Publisher::HoldForFork() {
  State* s = state_.load();
  if (s && s->pid == ::getpid()) s->publishing.lock();
}

void Publisher::ReleaseAfterFork() {
  // In the child too: the state is its parent's, which the child leaves alone once it attaches.
  State* s = state_.load();
  if (s && s->pid == ::getpid()) s->publishing.unlock();
}

void Publisher::Changed() {
  State* s = Current();
  bool was_dirty = false;
  {
    std::lock_guard guard(s->mu);
    was_dirty = s->dirty;
    s->dirty = true;
  }
  if (!was_dirty) s->wake.notify_one();  // a thread that knows of a write already wakes for it
}

void Publisher::Flush() {
  State* s = state_.load();
  if (!s || s->pid != ::getpid()) return;
  // A publication under way (the thread's) ends first: it may have taken the last write.
  std::unique_lock publishing(s->publishing);
  std::string path;
  {
    std::lock_guard guard(s->mu);
    if (!s->dirty || s->path.empty()) return;
    s->dirty = false;
    path = s->path;
  }
  std::string detail;
  const DWORD rc = PublishCopy(&s->seen, path, kind_, &detail);
  publishing.unlock();
  if (rc != ERROR_SUCCESS) {
    RecordUnpublished(path, detail);
  } else if (told_) {
    told_();
  }
}

DWORD Publisher::PublishNow(std::string* detail) {
  State* s = Current();
  std::string path;
  {
    std::lock_guard guard(s->mu);
    path = s->path;
  }
  DWORD rc = ERROR_SUCCESS;
  Publish(s, path, kind_, told_, detail, &rc);
  return rc;
}

namespace {

void Publish(Publisher::State* s, const std::string& path, const StoreKind& kind, const std::function<void()>& told,
             std::string* detail, DWORD* rc) {
  {
    std::lock_guard guard(s->publishing);
    *rc = PublishCopy(&s->seen, path, kind, detail);
  }
  if (*rc == ERROR_SUCCESS && told) told();
}

}  // namespace

}  // namespace qz::sqlite

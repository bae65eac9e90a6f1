// A database file as its writers last committed it, read by an account that may not write it. Such an account
// cannot take part in SQLite's locking (the log's index is the writers'), and a reader's lock would hold up a
// writer's checkpoint anyway: the file and its write-ahead log are read with plain reads, SQLite replays the log
// over the file in a scratch directory of this process's own, and the result is served from memory.
#include "ado/dberror.h"
#include "ado/providers.h"
#include "base/utf.h"
#include "sqlitesession.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qz::ado {
namespace {

[[noreturn]] void CannotOpen(const std::string& path, const std::string& why, int rc = SQLITE_CANTOPEN) {
  throw DbError(E_FAIL, u"The database file '" + ToUtf16(path) + u"' cannot be opened: " + ToUtf16(why) + u".",
                u"08001", rc, kSqliteSource);
}

// The whole file, or nothing when it is not there. Other failures are thrown.
bool ReadWhole(const std::string& path, std::string* bytes) {
  bytes->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    CannotOpen(path, std::strerror(errno));
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    CannotOpen(path, "it is not a regular file");
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      CannotOpen(path, std::strerror(error));
    }
    if (n == 0) break;
    bytes->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0 && done == bytes.size();
}

// The header of a write-ahead log: its salts change when a writer starts the log again from its beginning.
constexpr size_t kLogHeader = 32;

// The file and its log read so that they belong together: the log's header the same before the file was read
// and after the log was. Frames a writer appended meanwhile are whole transactions or are passed over by the
// replay (their checksums), and pages a checkpoint wrote into the file meanwhile are in the log too.
void ReadCommitted(const std::string& path, std::string* file, std::string* log) {
  const std::string log_path = path + "-wal";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string before, after;
    ReadWhole(log_path, &before);
    before.resize(std::min(before.size(), kLogHeader));
    if (!ReadWhole(path, file)) {
      throw DbError(E_FAIL, u"The database file '" + ToUtf16(path) + u"' does not exist.", u"08001", SQLITE_CANTOPEN,
                    kSqliteSource);
    }
    ReadWhole(log_path, log);
    ReadWhole(log_path, &after);
    after.resize(std::min(after.size(), kLogHeader));
    if (log->compare(0, kLogHeader, before) == 0 && after == before) return;
  }
  CannotOpen(path, "its writers kept starting their log again while it was read", SQLITE_BUSY);
}

// The committed database as one image: the file alone, or the file with its log replayed by SQLite in a scratch
// directory that is removed again.
std::string CommittedImage(const std::string& path) {
  std::string file, log;
  ReadCommitted(path, &file, &log);
  if (log.size() <= kLogHeader) return file;
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qzdb-snapshot-XXXXXX";
  if (!mkdtemp(dir.data())) CannotOpen(path, std::string("no scratch directory: ") + std::strerror(errno));
  const std::string copy = dir + "/db";
  std::string image;
  std::string failure;
  if (WriteWhole(copy, file) && WriteWhole(copy + "-wal", log)) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_int64 size = 0;
      if (unsigned char* bytes = sqlite3_serialize(db, "main", &size, 0)) {
        image.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
        sqlite3_free(bytes);
      } else {
        failure = sqlite3_errmsg(db);
      }
    } else {
      failure = db ? sqlite3_errmsg(db) : "out of memory";
    }
    sqlite3_close_v2(db);
  } else {
    failure = std::string("cannot copy it: ") + std::strerror(errno);
  }
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((copy + suffix).c_str());
  ::rmdir(dir.c_str());
  if (image.empty()) CannotOpen(path, failure.empty() ? "it is not a database" : failure, SQLITE_NOTADB);
  return image;
}

}  // namespace

std::unique_ptr<Session> OpenSqliteScratch(int32_t timeoutSeconds) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    CannotOpen(":memory:", "out of memory", SQLITE_NOMEM);
  }
  auto session = std::make_unique<SqliteSession>(db);
  session->Initialise(timeoutSeconds);
  session->ExecuteText(u"PRAGMA query_only=1");
  return session;
}

std::unique_ptr<Session> OpenSqliteSnapshot(const std::string& path, int32_t timeoutSeconds) {
  std::string image = CommittedImage(path);
  // A copy in memory keeps no log: the header's read and write versions say so (1, not 2 for a log).
  if (image.size() >= 100) image[18] = image[19] = 1;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    CannotOpen(path, "out of memory", SQLITE_NOMEM);
  }
  auto* bytes = static_cast<unsigned char*>(sqlite3_malloc64(image.size() ? image.size() : 1));
  if (!bytes) {
    sqlite3_close_v2(db);
    CannotOpen(path, "out of memory", SQLITE_NOMEM);
  }
  std::memcpy(bytes, image.data(), image.size());
  const int rc = sqlite3_deserialize(db, "main", bytes, static_cast<sqlite3_int64>(image.size()),
                                     static_cast<sqlite3_int64>(image.size()),
                                     SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    CannotOpen(path, sqlite3_errstr(rc), rc);
  }
  auto session = std::make_unique<SqliteSession>(db);
  session->Initialise(timeoutSeconds);
  session->ExecuteText(u"PRAGMA query_only=1");
  return session;
}

}  // namespace qz::ado

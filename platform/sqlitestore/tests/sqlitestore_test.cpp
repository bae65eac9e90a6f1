// Opening one of our stores (modes whatever the umask, write-ahead logging, the schema stamped once, files
// of another kind or a newer version refused and left alone), the statement owners and the error map.
#include "base/hresult.h"
#include "base/statefiles.h"
#include "sqlitestore/sqlitestore.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using qz::sqlite::Connection;
using qz::sqlite::Statement;

// Counts the runs of kKind's schema callback in the whole process. Other tests open stores with
// the same kind, so a test that checks the count sets it to 0 first.
int g_schemaRuns = 0;

// The id and version 2 are what an opened file is compared with, and the two texts come back as
// the refusal detail. The UNIQUE on v is what the duplicate insert further down runs into.
const qz::sqlite::StoreKind kKind{0x51545354, 2, "not a test store", "a newer test store", [](const Connection& db) {
                                    ++g_schemaRuns;
                                    db.Exec("CREATE TABLE IF NOT EXISTS t(k INTEGER PRIMARY KEY, v TEXT UNIQUE)");
                                  }};

// Follows links and drops the setgid and sticky bits, so 02775 would read as 0775. If stat fails,
// the test is marked failed and the zeroed record gives 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
  return st.st_mode & 0777;
}

std::string Pragma(const Connection& db, const char* sql) {
  Statement s(db, sql);
  return s.Step() ? s.Text(0) : std::string();
}

TEST(OwnStore, ANewStoreIsMadeForTheSiteWhateverTheUmaskAndSetUpOnce) {
  // Mask 0 takes nothing away, so a mode that is too wide would show. Mask 077 would cut a plain
  // 0660 to 0600 and 0770 to 0700, so one that relies on the umask would show too.
  for (mode_t mask : {mode_t{0}, mode_t{077}}) {
    g_schemaRuns = 0;
    const std::string dir = qz::testing::SandboxDir() + "/umask" + std::to_string(mask);
    const std::string path = dir + "/state/store.db";
    // The umask belongs to the whole process and a failed ASSERT returns from the test, so the old
    // mask is put back before the result is checked.
    const mode_t old = ::umask(mask);
    Connection db(ERROR_WRITE_FAULT);
    std::string detail;
    const DWORD rc = qz::sqlite::OpenOwnStore(path, kKind, &db, &detail);
    ::umask(old);
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), rc) << detail;
    EXPECT_EQ(0770u, ModeOf(dir));
    EXPECT_EQ(0770u, ModeOf(dir + "/state"));
    EXPECT_EQ(0660u, ModeOf(path));
    EXPECT_EQ("wal", Pragma(db, "PRAGMA journal_mode"));
    // SQLite reports the id in decimal, here 1364480852.
    EXPECT_EQ(std::to_string(0x51545354), Pragma(db, "PRAGMA application_id"));
    EXPECT_EQ("2", Pragma(db, "PRAGMA user_version"));
    db.Close();

    // Opened again: recognised, and the schema is not made a second time.
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), qz::sqlite::OpenOwnStore(path, kKind, &db, &detail)) << detail;
    EXPECT_EQ(1, g_schemaRuns);
  }
}

TEST(OwnStore, AForeignOrNewerFileIsRefusedAndLeftAlone) {
  struct Case {
    const char* name;
    std::string setup;
    const char* reason;
  };
  // The first file has tables but no application id. The second has the right id and version 3,
  // one above the 2 of kKind, so each case reaches a different reason.
  const Case cases[] = {
      {"foreign", "CREATE TABLE other(x); INSERT INTO other VALUES(42);", "not a test store"},
      {"newer", "PRAGMA application_id = " + std::to_string(kKind.application_id) + "; PRAGMA user_version = 3;"
                " CREATE TABLE t(x);", "a newer test store"},
  };
  for (const Case& c : cases) {
    const std::string path = qz::testing::SandboxDir() + "/" + c.name + ".db";
    sqlite3* raw = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &raw));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(raw, c.setup.c_str(), nullptr, nullptr, nullptr)) << c.name;
    sqlite3_close(raw);

    Connection db(ERROR_WRITE_FAULT);
    std::string detail;
    EXPECT_EQ(static_cast<DWORD>(ERROR_BADDB), qz::sqlite::OpenOwnStore(path, kKind, &db, &detail)) << c.name;
    EXPECT_EQ(c.reason, detail);
    EXPECT_FALSE(db);
    // The journal mode is looked up through a read-only connection, so the check itself cannot
    // change the file. Write-ahead logging is recorded in the database file, so a switch made
    // before the refusal would still be seen here.
    ASSERT_EQ(SQLITE_OK, db.Open(path, SQLITE_OPEN_READONLY));
    EXPECT_EQ("delete", Pragma(db, "PRAGMA journal_mode")) << c.name;  // not switched to write-ahead logging
  }
}

TEST(OwnStore, ALinkInTheFilesPlaceIsRefusedAndItsTargetLeftAlone) {
  const std::string target = qz::testing::SandboxDir() + "/target.txt";
  const std::string path = qz::testing::SandboxDir() + "/linked.db";
  {
    std::FILE* f = std::fopen(target.c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fputs("root:x:0:0\n", f);
    std::fclose(f);
  }
  ASSERT_EQ(0, ::symlink(target.c_str(), path.c_str()));
  Connection db(ERROR_WRITE_FAULT);
  std::string detail;
  // Just a failure is required here; the exact error code is left open.
  EXPECT_NE(static_cast<DWORD>(ERROR_SUCCESS), qz::sqlite::OpenOwnStore(path, kKind, &db, &detail));
  EXPECT_FALSE(db);
  std::FILE* f = std::fopen(target.c_str(), "r");
  ASSERT_NE(nullptr, f);
  // fgets keeps the newline, so the 11 characters of the line and the terminator fit, and the
  // comparison covers the line end as well.
  char line[32] = {};
  EXPECT_NE(nullptr, std::fgets(line, sizeof line, f));
  std::fclose(f);
  EXPECT_STREQ("root:x:0:0\n", line);
}

TEST(OwnStore, ADirectoryInTheFilesPlaceCannotBeOpened) {
  const std::string path = qz::testing::SandboxDir() + "/isadir.db";
  ASSERT_EQ(0, ::mkdir(path.c_str(), 0700));
  Connection db(ERROR_WRITE_FAULT);
  std::string detail;
  EXPECT_EQ(static_cast<DWORD>(ERROR_CANTOPEN), qz::sqlite::OpenOwnStore(path, kKind, &db, &detail));
  EXPECT_FALSE(detail.empty());
}

// A store the site's accounts write together: its directory made 2775 of the site-account group and given to the
// owner of the directory above, its files 0660 of that group whoever makes them and whatever the umask; the
// earlier release's modes mended by the owner; a log another account made set aside, never used.
TEST(OwnStore, ASharedStoreIsTheSiteAccountGroupsWithItsDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the files to the site-account group";
  qz::SetSiteAccountGroupResolver([] { return gid_t{47410}; });
  // Works on a copy, so kKind stays unshared for the other tests while id, version and schema
  // remain the same.
  qz::sqlite::StoreKind kind = kKind;
  kind.shared = true;
  const std::string state = qz::testing::SandboxDir() + "/state";
  const std::string dir = state + "/store";
  const std::string path = dir + "/store.db";
  ASSERT_EQ(0, ::mkdir(state.c_str(), 01770));
  // The store's directory must take over the owner 47401 but not the group 47400; its group has to
  // be the resolver's 47410. Three different ids keep these apart.
  ASSERT_EQ(0, ::chown(state.c_str(), 47401, 47400));
  const mode_t old = ::umask(077);
  {
    Connection db(ERROR_WRITE_FAULT);
    std::string detail;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), qz::sqlite::OpenOwnStore(path, kind, &db, &detail)) << detail;
    EXPECT_FALSE(db.ReadOnly());
    db.Exec("INSERT INTO t(v) VALUES('kept')");
    struct stat st {};
    // Uses lstat and the mask 07777 in place of ModeOf, because the setgid bit (02000) is part of
    // what is checked.
    ASSERT_EQ(0, ::lstat(dir.c_str(), &st));
    EXPECT_EQ(02775u, st.st_mode & 07777);
    EXPECT_EQ(47401u, st.st_uid);
    EXPECT_EQ(47410u, st.st_gid);
    // The log and the shared-memory file are checked while the connection is open, since SQLite
    // normally removes both when the last connection closes.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      ASSERT_EQ(0, ::lstat((path + suffix).c_str(), &st)) << suffix;
      EXPECT_EQ(0660u, st.st_mode & 07777) << suffix;
      EXPECT_EQ(47410u, st.st_gid) << suffix;
    }
  }
  ::umask(old);
  // The earlier release's modes and group are mended; a log another account made is set aside.
  ASSERT_EQ(0, ::chmod(path.c_str(), 0640));
  ASSERT_EQ(0, ::chown(path.c_str(), 47401, 47400));
  {
    // Closing the store moved the row into the main file and removed the log, so this makes a new,
    // empty one. Its owner 47403 is neither the directory's owner nor root.
    const int fd = ::open((path + "-wal").c_str(), O_CREAT | O_WRONLY, 0666);
    ASSERT_LE(0, fd);
    ASSERT_EQ(0, ::fchown(fd, 47403, 47403));
    ::close(fd);
  }
  {
    Connection db(ERROR_WRITE_FAULT);
    std::string detail;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), qz::sqlite::OpenOwnStore(path, kind, &db, &detail)) << detail;
    Statement s(db, "SELECT v FROM t");
    ASSERT_TRUE(s.Step());
    EXPECT_EQ("kept", s.Text(0));
  }
  EXPECT_EQ(0660u, ModeOf(path));
  bool aside = false;
  // rfind from position 0 tests for a prefix, as the rest of the set-aside name is not fixed here.
  for (const auto& e : std::filesystem::directory_iterator(dir))
    aside = aside || e.path().filename().string().rfind(".set-aside-store.db-wal-", 0) == 0;
  EXPECT_TRUE(aside);
  // The resolver is process-wide, so it is taken out again for the tests that follow.
  qz::SetSiteAccountGroupResolver(nullptr);
}

TEST(SqliteStatements, CachedStatementsAreResetAndFailuresCarryTheConnectionsError) {
  const std::string path = qz::testing::SandboxDir() + "/statements.db";
  // The code given to the constructor is the one a failure carries when no closer match exists. It
  // differs from the other tests' code so that it can be recognised below.
  Connection db(ERROR_REGISTRY_IO_FAILED);
  std::string detail;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), qz::sqlite::OpenOwnStore(path, kKind, &db, &detail)) << detail;

  qz::sqlite::StatementCache cache;
  for (int i = 1; i <= 2; ++i) {
    // The second pass gets the same prepared statement again. SQLite refuses to bind to a
    // statement that has been stepped and not reset, so this works only if the first owner reset
    // it on leaving the loop body.
    Statement s(db, cache.Get(db, "INSERT INTO t(k, v) VALUES(?1, ?2)"));
    s.Bind(1, i).Bind(2, std::string("v") + std::to_string(i)).Run();
  }
  EXPECT_EQ(cache.Get(db, "INSERT INTO t(k, v) VALUES(?1, ?2)"), cache.Get(db, "INSERT INTO t(k, v) VALUES(?1, ?2)"));
  // k is an INTEGER PRIMARY KEY and therefore the row id itself, so the last insert gives 2.
  EXPECT_EQ(2, db.LastInsertRowId());
  {
    Statement s(db, "SELECT count(*), group_concat(v) FROM t");
    ASSERT_TRUE(s.Step());
    EXPECT_EQ(2, s.Int(0));
    EXPECT_EQ("v1,v2", s.Text(1));
  }

  // A failure without a closer match is the connection's own error; bad SQL fails where it is prepared.
  try {
    // Key 3 is free, so the one rule broken is the UNIQUE on v: 'v1' is already in row 1.
    Statement s(db, "INSERT INTO t(k, v) VALUES(3, 'v1')");
    s.Run();
    ADD_FAILURE() << "a duplicate was inserted";
  } catch (const qz::sqlite::Failure& f) {
    EXPECT_EQ(static_cast<DWORD>(ERROR_REGISTRY_IO_FAILED), f.code);
    EXPECT_NE(std::string::npos, f.what.find("UNIQUE")) << f.what;
  }
  // The constructor prepares the SQL, so the throw comes without any Step or Run.
  EXPECT_THROW(Statement(db, "SELECT nothing FROM nowhere"), qz::sqlite::Failure);
  cache.Clear();
}

TEST(SqliteErrors, ResultCodesMapToTheWin32Errors) {
  struct Case {
    int rc;
    DWORD code;
  };
  // Extended codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xFF is 5, SQLITE_BUSY. They must map like their primary code.
  const Case cases[] = {
      {SQLITE_NOTADB, ERROR_BADDB},         {SQLITE_CORRUPT_INDEX, ERROR_BADDB},  {SQLITE_FORMAT, ERROR_BADDB},
      {SQLITE_CANTOPEN, ERROR_CANTOPEN},    {SQLITE_PERM, ERROR_ACCESS_DENIED},  {SQLITE_READONLY, ERROR_ACCESS_DENIED},
      {SQLITE_AUTH, ERROR_ACCESS_DENIED},   {SQLITE_BUSY, ERROR_BUSY},           {SQLITE_BUSY_SNAPSHOT, ERROR_BUSY},
      {SQLITE_LOCKED, ERROR_BUSY},          {SQLITE_FULL, ERROR_DISK_FULL},      {SQLITE_NOMEM, ERROR_OUTOFMEMORY},
      {SQLITE_IOERR_WRITE, ERROR_WRITE_FAULT}, {SQLITE_CONSTRAINT, ERROR_WRITE_FAULT},
  };
  // The second argument is the fallback, which is what SQLITE_CONSTRAINT comes back as.
  for (const Case& c : cases) EXPECT_EQ(c.code, qz::sqlite::Win32Error(c.rc, ERROR_WRITE_FAULT)) << c.rc;
}

}  // namespace

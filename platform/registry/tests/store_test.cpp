// The store file: a damaged, foreign or unreachable file gives a clear error from every call and no crash;
// a new store is created with restricted permissions.
#include "base/statefiles.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/store.h"
#include "testing/sandbox.h"
#include "testing/files.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string StorePath() { return std::getenv("QZ_REGISTRY"); }

void WriteFile(const std::string& path, const std::string& bytes, std::ios::openmode mode = std::ios::trunc) {
  std::ofstream f(path, std::ios::binary | std::ios::out | mode);
  f << bytes;
}

// Every kind of call fails with `code` and the store's error names the file.
void ExpectUnusable(LONG code) {
  HKEY k = nullptr;
  EXPECT_EQ(code, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
  EXPECT_EQ(code, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &k));
  DWORD dw = 0;
  EXPECT_EQ(code, qz::RegReadDword(HKEY_LOCAL_MACHINE, u"v", &dw));
  EXPECT_EQ(code, qz::RegWriteDword(HKEY_LOCAL_MACHINE, u"v", 1));
  EXPECT_NE(std::string::npos, qz::RegistryStoreError().find(StorePath())) << qz::RegistryStoreError();
}

TEST(RegistryStore, GarbageFileIsReportedAsADamagedStore) {
  WriteFile(StorePath(), std::string(8192, '\x5A'));
  ExpectUnusable(ERROR_BADDB);
}

TEST(RegistryStore, DamagedPagesAreReportedAsADamagedStore) {
  // A child process builds a real store; then its schema page is overwritten.
  pid_t child = fork();
  if (child == 0) {
    HKEY k = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Y", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    _exit(rc == ERROR_SUCCESS ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_EQ(0, WEXITSTATUS(status));
  std::remove((StorePath() + "-wal").c_str());
  std::remove((StorePath() + "-shm").c_str());
  std::fstream f(StorePath(), std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(100);
  f << std::string(4000, '\xAB');
  f.close();
  ExpectUnusable(ERROR_BADDB);
}

TEST(RegistryStore, ForeignDatabaseIsRefusedAndLeftAlone) {
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(StorePath().c_str(), &db));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(42);", nullptr, nullptr, nullptr));
  sqlite3_close(db);
  ExpectUnusable(ERROR_BADDB);
  ASSERT_EQ(SQLITE_OK, sqlite3_open(StorePath().c_str(), &db));
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &s, nullptr));
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(s));
  EXPECT_EQ(1, sqlite3_column_int(s, 0));  // nothing was added to it
  sqlite3_finalize(s);
  sqlite3_close(db);
}

TEST(RegistryStore, UnreachableFileCannotBeOpened) {
  ASSERT_EQ(0, mkdir(StorePath().c_str(), 0700));  // a directory where the file should be
  ExpectUnusable(ERROR_CANTOPEN);
}

TEST(RegistryStore, NewStoreIsCreatedWithItsDirectoryForTheSiteOnly) {
  std::string path = qz::testing::SandboxDir() + "/var/lib/ventry/registry.db";
  setenv("QZ_REGISTRY", path.c_str(), 1);
  umask(0);  // the modes are set exactly, whatever the umask
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(HKEY_LOCAL_MACHINE, u"v", 7));
  struct stat st {};
  ASSERT_EQ(0, stat(path.c_str(), &st));
  // Without a site-account group on the machine, the store's files and directory are the owner's to write.
  EXPECT_EQ(qz::SiteAccountGroup() == static_cast<gid_t>(-1) ? 0640u : 0660u, st.st_mode & 0777);
  for (const char* dir : {"/var", "/var/lib"}) {
    ASSERT_EQ(0, stat((qz::testing::SandboxDir() + dir).c_str(), &st));
    EXPECT_EQ(0770u, st.st_mode & 07777) << dir;
  }
  ASSERT_EQ(0, stat((qz::testing::SandboxDir() + "/var/lib/ventry").c_str(), &st));
  EXPECT_EQ(qz::SiteAccountGroup() == static_cast<gid_t>(-1) ? 0755u : 02775u, st.st_mode & 07777);
  EXPECT_EQ(path, qz::RegistryStorePath());
}

// A link planted where the store keeps its change counter (-notify) is never followed: the file it points at
// is neither grown nor written, and the store still works.
TEST(RegistryStore, PlantedLinksBesideTheStoreAreLeftAlone) {
  const std::string victim = qz::testing::SandboxDir() + "/victim";
  const std::string content = "root:x:0:0:root:/root:/bin/sh\n";
  const struct {
    const char* what;
    int (*plant)(const char*, const char*);
  } cases[] = {{"symbolic link", &symlink}, {"hard link", &link}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(victim, content);
    std::remove((StorePath() + "-notify").c_str());
    ASSERT_EQ(0, c.plant(victim.c_str(), (StorePath() + "-notify").c_str()));
    // A new process opens the store (and its counter) afresh.
    pid_t child = fork();
    if (child == 0) {
      DWORD value = 0;
      const bool ok = qz::RegWriteDword(HKEY_LOCAL_MACHINE, u"v", 7) == ERROR_SUCCESS &&
                      qz::RegWriteDword(HKEY_LOCAL_MACHINE, u"v", 8) == ERROR_SUCCESS &&
                      qz::RegReadDword(HKEY_LOCAL_MACHINE, u"v", &value) == ERROR_SUCCESS && value == 8;
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(content, qz::testing::ReadWholeFile(victim));
  }
}

}  // namespace

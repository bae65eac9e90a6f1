// Registry writes put on the disk together (RegistryWriteBatch): each write of a batch answers and is seen at once,
// the disk is waited for once a batch, a failure of that wait is the batch's answer, and the writes of the other
// threads still wait for the disk each.
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace syncs_counted {

// The file system under SQLite with the syncs of every write-ahead log counted and, while `fail` is set, failed.
std::atomic<int> syncs{0};
std::atomic<bool> fail{false};
sqlite3_vfs* real = nullptr;

struct File {
  sqlite3_file base;
  sqlite3_file* inner;  // the real file, kept right after this one
  bool log;
};

sqlite3_file* Inner(sqlite3_file* f) { return reinterpret_cast<File*>(f)->inner; }

int Sync(sqlite3_file* f, int flags) {
  if (reinterpret_cast<File*>(f)->log) {
    ++syncs;
    if (fail) return SQLITE_IOERR_FSYNC;
  }
  return Inner(f)->pMethods->xSync(Inner(f), flags);
}

const sqlite3_io_methods kMethods = {
    3,
    [](sqlite3_file* f) { return Inner(f)->pMethods->xClose(Inner(f)); },
    [](sqlite3_file* f, void* p, int n, sqlite3_int64 at) { return Inner(f)->pMethods->xRead(Inner(f), p, n, at); },
    [](sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
      return Inner(f)->pMethods->xWrite(Inner(f), p, n, at);
    },
    [](sqlite3_file* f, sqlite3_int64 n) { return Inner(f)->pMethods->xTruncate(Inner(f), n); },
    Sync,
    [](sqlite3_file* f, sqlite3_int64* n) { return Inner(f)->pMethods->xFileSize(Inner(f), n); },
    [](sqlite3_file* f, int l) { return Inner(f)->pMethods->xLock(Inner(f), l); },
    [](sqlite3_file* f, int l) { return Inner(f)->pMethods->xUnlock(Inner(f), l); },
    [](sqlite3_file* f, int* out) { return Inner(f)->pMethods->xCheckReservedLock(Inner(f), out); },
    [](sqlite3_file* f, int op, void* arg) { return Inner(f)->pMethods->xFileControl(Inner(f), op, arg); },
    [](sqlite3_file* f) { return Inner(f)->pMethods->xSectorSize(Inner(f)); },
    [](sqlite3_file* f) { return Inner(f)->pMethods->xDeviceCharacteristics(Inner(f)); },
    [](sqlite3_file* f, int region, int size, int extend, void volatile** p) {
      return Inner(f)->pMethods->xShmMap(Inner(f), region, size, extend, p);
    },
    [](sqlite3_file* f, int offset, int n, int flags) { return Inner(f)->pMethods->xShmLock(Inner(f), offset, n, flags); },
    [](sqlite3_file* f) { Inner(f)->pMethods->xShmBarrier(Inner(f)); },
    [](sqlite3_file* f, int remove) { return Inner(f)->pMethods->xShmUnmap(Inner(f), remove); },
    [](sqlite3_file* f, sqlite3_int64 at, int n, void** p) { return Inner(f)->pMethods->xFetch(Inner(f), at, n, p); },
    [](sqlite3_file* f, sqlite3_int64 at, void* p) { return Inner(f)->pMethods->xUnfetch(Inner(f), at, p); },
};

int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out) {
  File* file = reinterpret_cast<File*>(f);
  file->inner = reinterpret_cast<sqlite3_file*>(file + 1);
  file->log = (flags & SQLITE_OPEN_WAL) != 0;
  const int rc = real->xOpen(real, name, file->inner, flags, out);
  file->base.pMethods = file->inner->pMethods ? &kMethods : nullptr;
  return rc;
}

}  // namespace syncs_counted

namespace {

using syncs_counted::fail;
using syncs_counted::syncs;

// Made the default before the store is first opened (each test runs in a process of its own).
class RegistryWriteBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static sqlite3_vfs counting = [] {
      using namespace syncs_counted;
      real = sqlite3_vfs_find(nullptr);
      sqlite3_vfs v = *real;
      v.zName = "counting-syncs";
      v.szOsFile = static_cast<int>(sizeof(File)) + real->szOsFile;
      v.xOpen = Open;
      return v;
    }();
    ASSERT_EQ(SQLITE_OK, sqlite3_vfs_register(&counting, 1));
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Batch", 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &key_, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key_, u"first", 1));  // the store and its log are there
  }
  void TearDown() override {
    fail = false;
    if (key_) RegCloseKey(key_);
  }

  static std::u16string Name(int i) { return u"n" + std::u16string(1, static_cast<char16_t>(u'a' + i)); }

  // What another process reads of the value.
  static DWORD ReadElsewhere(const std::u16string& name) {
    const pid_t child = fork();
    if (child == 0) {
      HKEY key = nullptr;
      DWORD value = 0;
      const bool read = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Batch", 0, KEY_READ, &key) == ERROR_SUCCESS &&
                        qz::RegReadDword(key, name.c_str(), &value) == ERROR_SUCCESS;
      _exit(read ? static_cast<int>(value) : 255);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status)) : 255;
  }

  HKEY key_ = nullptr;
};

TEST_F(RegistryWriteBatchTest, TheWritesAnswerAndAreSeenAtOnceAndTheDiskIsWaitedForOnce) {
  const int before = syncs;
  {
    qz::RegistryWriteBatch batch;
    for (int i = 0; i < 20; ++i) ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key_, Name(i).c_str(), i + 1));
    EXPECT_EQ(before, syncs.load()) << "a write of the batch waited for the disk";
    EXPECT_EQ(20u, batch.Pending());
    EXPECT_EQ(20u, ReadElsewhere(Name(19)));
    EXPECT_EQ(ERROR_SUCCESS, batch.Commit());
    EXPECT_EQ(before + 1, syncs.load());
    EXPECT_EQ(0u, batch.Pending());
    EXPECT_EQ(ERROR_SUCCESS, batch.Commit());  // nothing more to wait for
    EXPECT_EQ(before + 1, syncs.load());
  }
  // Outside a batch each write waits for the disk again.
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key_, u"after", 1));
  EXPECT_GT(syncs.load(), before + 1);
}

TEST_F(RegistryWriteBatchTest, AFailedWaitForTheDiskIsTheBatchsAnswer) {
  qz::RegistryWriteBatch batch;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key_, Name(i).c_str(), i + 1));
  fail = true;
  EXPECT_EQ(ERROR_REGISTRY_IO_FAILED, batch.Commit());
  EXPECT_EQ(0u, batch.Pending()) << "the failure answered for the writes it covered";
  fail = false;
  // The writes after it make a batch of their own, which the disk takes.
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key_, Name(3).c_str(), 4));
  EXPECT_EQ(1u, batch.Pending());
  EXPECT_EQ(ERROR_SUCCESS, batch.Commit());
}

TEST_F(RegistryWriteBatchTest, AnotherThreadsWritesStillWaitForTheDisk) {
  qz::RegistryWriteBatch batch;
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key_, Name(0).c_str(), 1));
  int during = 0;
  std::thread other([&] {
    const int before = syncs;
    EXPECT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key_, u"other", 1));
    during = syncs - before;
  });
  other.join();
  EXPECT_GE(during, 1) << "the other thread's write took the batch's synchronisation";
  // The batch's next write still does not wait.
  const int before = syncs;
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key_, Name(1).c_str(), 2));
  EXPECT_EQ(before, syncs.load());
  EXPECT_EQ(2u, batch.Pending());
  EXPECT_EQ(ERROR_SUCCESS, batch.Commit());
}

}  // namespace

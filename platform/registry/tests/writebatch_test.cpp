// Registry writes put on the disk together (RegistryWriteBatch): each write of a batch answers and is seen at once,
// the disk is waited for once a batch, a failure of that wait is the batch's answer, and the writes of the other
// threads still wait for the disk each.
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/store.h"
#include "testing/logsyncs.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using qz::testing::LogSyncs;

// Made the default before the store is first opened (each test runs in a process of its own).
class RegistryWriteBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogSyncs::Install();
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Batch", 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &key_, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key_, u"first", 1));  // the store and its log are there
  }
  void TearDown() override {
    LogSyncs::Fail(false);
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
  const int before = LogSyncs::Count();
  {
    qz::RegistryWriteBatch batch;
    for (int i = 0; i < 20; ++i) ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key_, Name(i).c_str(), i + 1));
    EXPECT_EQ(before, LogSyncs::Count()) << "a write of the batch waited for the disk";
    EXPECT_EQ(20u, batch.Pending());
    EXPECT_EQ(20u, ReadElsewhere(Name(19)));
    EXPECT_EQ(ERROR_SUCCESS, batch.Commit());
    EXPECT_EQ(before + 1, LogSyncs::Count());
    EXPECT_EQ(0u, batch.Pending());
    EXPECT_EQ(ERROR_SUCCESS, batch.Commit());  // nothing more to wait for
    EXPECT_EQ(before + 1, LogSyncs::Count());
  }
  // Outside a batch each write waits for the disk again.
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key_, u"after", 1));
  EXPECT_GT(LogSyncs::Count(), before + 1);
}

TEST_F(RegistryWriteBatchTest, AFailedWaitForTheDiskIsTheBatchsAnswer) {
  qz::RegistryWriteBatch batch;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key_, Name(i).c_str(), i + 1));
  LogSyncs::Fail(true);
  EXPECT_EQ(ERROR_REGISTRY_IO_FAILED, batch.Commit());
  EXPECT_EQ(0u, batch.Pending()) << "the failure answered for the writes it covered";
  LogSyncs::Fail(false);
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
    const int before = LogSyncs::Count();
    EXPECT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key_, u"other", 1));
    during = LogSyncs::Count() - before;
  });
  other.join();
  EXPECT_GE(during, 1) << "the other thread's write took the batch's synchronisation";
  // The batch's next write still does not wait.
  const int before = LogSyncs::Count();
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key_, Name(1).c_str(), 2));
  EXPECT_EQ(before, LogSyncs::Count());
  EXPECT_EQ(2u, batch.Pending());
  EXPECT_EQ(ERROR_SUCCESS, batch.Commit());
}

}  // namespace

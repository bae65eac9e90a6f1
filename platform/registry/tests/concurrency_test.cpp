// Several processes on one store: two writers rewrite their own values of one key many times while a third
// process reads them; every read must be whole and no write may be lost.
#include "base/utf.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "testing/sandbox.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

pid_t Spawn(std::vector<std::string> args) {
  std::string program = qz::testing::BinDir() + "/qzregstress";
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(0, posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ));
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(RegistryConcurrency, TwoWritersAndAReaderLoseNothingAndSeeNothingTorn) {
  constexpr int kCount = 300;
  const std::string key = "SOFTWARE\\Stress";
  pid_t reader = Spawn({"read", key, std::to_string(kCount), "A", "B"});
  pid_t a = Spawn({"write", key, "A", std::to_string(kCount)});
  pid_t b = Spawn({"write", key, "B", std::to_string(kCount)});
  EXPECT_EQ(0, Wait(a));
  EXPECT_EQ(0, Wait(b));
  EXPECT_EQ(0, Wait(reader));

  HKEY k = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, qz::ToUtf16(key).c_str(), 0, KEY_READ, &k));
  DWORD values = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                                            nullptr, nullptr, nullptr));
  EXPECT_EQ(2u + 2u * kCount, values);
  for (const char16_t* writer : {u"A", u"B"}) {
    for (int g = 1; g <= kCount; ++g) {
      DWORD v = 0;
      std::u16string name = std::u16string(writer) + u"-" + qz::ToUtf16(std::to_string(g));
      ASSERT_EQ(ERROR_SUCCESS, qz::RegReadDword(k, name.c_str(), &v)) << qz::ToUtf8(name);
      EXPECT_EQ(static_cast<DWORD>(g), v);
    }
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(ERROR_SUCCESS, qz::RegReadRaw(k, writer, &type, &data));
    EXPECT_EQ(64u + (kCount % 50) * 16, data.size());
  }
  RegCloseKey(k);
}

TEST(RegistryConcurrency, AWriterKilledMidStreamLosesAtMostItsLastWrite) {
  const std::string key = "SOFTWARE\\Crash";
  pid_t writer = Spawn({"write", key, "A", "100000"});
  // Let it commit a few dozen writes, then kill it without warning.
  HKEY k = nullptr;
  DWORD type = 0;
  std::vector<BYTE> data;
  for (int i = 0; i < 1000000; ++i) {
    if (!k && RegOpenKeyExW(HKEY_LOCAL_MACHINE, qz::ToUtf16(key).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) continue;
    if (qz::RegReadRaw(k, u"A", &type, &data) == ERROR_SUCCESS && data.size() >= 4 && data[0] >= 30) break;
  }
  ASSERT_NE(nullptr, k);
  kill(writer, SIGKILL);
  EXPECT_EQ(128 + SIGKILL, Wait(writer));

  // The store is whole: the last blob is one generation throughout, and every marker before it is there.
  ASSERT_EQ(ERROR_SUCCESS, qz::RegReadRaw(k, u"A", &type, &data));
  ASSERT_GE(data.size(), 64u);
  DWORD g = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<DWORD>(data[3]) << 24);
  EXPECT_EQ(64u + (g % 50) * 16, data.size());
  for (size_t i = 0; i + 4 <= data.size(); i += 4) ASSERT_EQ(data[0], data[i]);
  for (DWORD m = 1; m < g; ++m) {
    DWORD v = 0;
    ASSERT_EQ(ERROR_SUCCESS, qz::RegReadDword(k, (u"A-" + qz::ToUtf16(std::to_string(m))).c_str(), &v)) << m;
    EXPECT_EQ(m, v);
  }
  DWORD v = 0;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, qz::RegReadDword(k, (u"A-" + qz::ToUtf16(std::to_string(g + 1))).c_str(), &v));
  // And it takes new writes.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, qz::ToUtf16(key).c_str()));
  RegCloseKey(k);
}

// A program may end while threads of its own are still inside registry calls (a logger delivering an item as
// main returns). The registry's state, its statements' texts included, outlives the static destructors, so
// the process ends with its own exit status, neither reading freed memory nor hanging.
TEST(RegistryConcurrency, AProcessEndsWhileItsThreadsAreInsideRegistryCalls) {
  HKEY k = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ending", 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &k, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(k, u"v", 7));
  RegCloseKey(k);
  for (int run = 0; run < 5; ++run) {
    pid_t pid = Spawn({"exit", "SOFTWARE\\Ending", "4"});
    int status = 0;
    const bool ended = qz::testing::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                                              std::chrono::seconds(60));
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "run " << run << ": the process hung at its end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run " << run << ": status " << status;
  }
}

}  // namespace

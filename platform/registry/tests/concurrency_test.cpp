// Several processes on one store: two writers rewrite their own values of one key many times while a third
// process reads them; every read must be whole and no write may be lost.
#include "base/utf.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>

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

}  // namespace

// The debugger-present test: the TracerPid line it reads, the answer for an untraced test run, and the hook;
// and where the debugger output goes.
#include "kernel/debugger.h"

#include "testing/sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

TEST(Debugger, TracerPidLine) {
  struct Row {
    const char* status;
    long expected;
  } rows[] = {
      {"Name:\tqz\nTracerPid:\t0\nUid:\t0\n", 0},
      {"Name:\tqz\nTracerPid:\t4711\nUid:\t0\n", 4711},
      {"TracerPid:\t12", 12},          // last line without a newline
      {"Name:\tqz\nUid:\t0\n", 0},      // no such line
      {"TracerPid:\tx\n", 0},           // unreadable
      {"XTracerPid:\t9\n", 0},          // only a line that starts with the key counts
  };
  for (const Row& r : rows) EXPECT_EQ(r.expected, qz::TracerPidFromStatus(r.status)) << r.status;
}

TEST(Debugger, HookOverridesAndThenLooksAgain) {
  const BOOL real = IsDebuggerPresent();
  qz::SetDebuggerPresentForTesting(true);
  EXPECT_EQ(TRUE, IsDebuggerPresent());
  qz::SetDebuggerPresentForTesting(false);
  EXPECT_EQ(FALSE, IsDebuggerPresent());
  qz::SetDebuggerPresentForTesting(std::nullopt);
  EXPECT_EQ(real, IsDebuggerPresent());
}

// The output is appended to the file QZ_DEBUG_OUTPUT names, texts whole and in order, readable by the owner
// only; a symbolic link in its place is not followed.
TEST(Debugger, OutputGoesToTheNamedFile) {
  const std::string file = qz::testing::SandboxDir() + "/debug-output.txt";
  setenv("QZ_DEBUG_OUTPUT", file.c_str(), 1);
  OutputDebugStringA("first line\r\n");
  OutputDebugStringA(nullptr);
  OutputDebugStringA("");
  OutputDebugStringA("second line\r\n");
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ("first line\r\nsecond line\r\n", text.str());
  struct stat st {};
  ASSERT_EQ(0, stat(file.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777u);

  const std::string target = qz::testing::SandboxDir() + "/not-the-output.txt";
  const std::string link = qz::testing::SandboxDir() + "/debug-link.txt";
  std::ofstream(target) << "kept";
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
  setenv("QZ_DEBUG_OUTPUT", link.c_str(), 1);
  OutputDebugStringA("must not arrive\r\n");
  std::ifstream kept(target);
  std::string content;
  std::getline(kept, content);
  EXPECT_EQ("kept", content);
  unsetenv("QZ_DEBUG_OUTPUT");
}

}  // namespace

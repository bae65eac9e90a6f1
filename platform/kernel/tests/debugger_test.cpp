// The debugger-present test: the TracerPid line it reads, the answer for an untraced test run, and the hook.
#include "kernel/debugger.h"

#include <gtest/gtest.h>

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

}  // namespace

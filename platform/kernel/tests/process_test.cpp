// Child processes: started from an argument vector without a shell, waitable, their exit codes, ending them.
#include "testsupport.h"

#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <string>

using kernel_test::Handle;

namespace {

std::string Helper() { return qz::testing::BinDir() + "/qzkernel_helper"; }

DWORD ExitCodeOf(HANDLE process) {
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return code;
}

}  // namespace

TEST(Process, ExitCodeAfterTheEnd) {
  DWORD pid = 0;
  Handle p(qz::SpawnProcess({Helper(), "exit", "7"}, &pid));
  ASSERT_NE(nullptr, p.get());
  EXPECT_NE(0u, pid);
  EXPECT_EQ(pid, GetProcessId(p));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(p, 10000));
  EXPECT_EQ(7u, ExitCodeOf(p));
}

TEST(Process, ArgumentsArePassedAsGivenWithoutAShell) {
  // A shell would run "exit 9" after the semicolon; here the helper gets the text as one argument.
  Handle p(qz::SpawnProcess({Helper(), "exit", "3; exit 9"}));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(p, 10000));
  EXPECT_EQ(3u, ExitCodeOf(p));
  // Nor is the program name split at blanks.
  SetLastError(0);
  EXPECT_EQ(nullptr, qz::SpawnProcess({"/bin/sh -c true"}));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
}

TEST(Process, StartFailures) {
  struct Case {
    std::vector<std::string> argv;
    DWORD error;
  } cases[] = {
      {{}, ERROR_INVALID_PARAMETER},
      {{""}, ERROR_INVALID_PARAMETER},
      {{qz::testing::SandboxDir() + "/no-such-program"}, ERROR_FILE_NOT_FOUND},
      {{"qz-no-such-program-in-path"}, ERROR_FILE_NOT_FOUND},
      {{qz::testing::SandboxDir()}, ERROR_ACCESS_DENIED},  // a directory
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(nullptr, qz::SpawnProcess(c.argv)) << (c.argv.empty() ? "(empty)" : c.argv[0]);
    EXPECT_EQ(c.error, GetLastError()) << (c.argv.empty() ? "(empty)" : c.argv[0]);
  }
}

TEST(Process, TerminateGivesItsExitCode) {
  Handle p(qz::SpawnProcess({Helper(), "sleep"}));
  ASSERT_NE(nullptr, p.get());
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(p, 0));
  EXPECT_EQ(STILL_ACTIVE, ExitCodeOf(p));
  EXPECT_TRUE(TerminateProcess(p, 42));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(p, 10000));
  EXPECT_EQ(42u, ExitCodeOf(p));
  SetLastError(0);
  EXPECT_FALSE(TerminateProcess(p, 1));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
}

TEST(Process, EndedByAnotherSignal) {
  DWORD pid = 0;
  Handle p(qz::SpawnProcess({Helper(), "sleep"}, &pid));
  ASSERT_NE(nullptr, p.get());
  kill(static_cast<pid_t>(pid), SIGTERM);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(p, 10000));
  EXPECT_EQ(128u + SIGTERM, ExitCodeOf(p));
}

TEST(Process, ClosingTheHandleLeavesTheChildRunning) {
  Handle done(CreateEventW(nullptr, TRUE, FALSE, u"process-test-done"));
  Handle ready(CreateEventW(nullptr, TRUE, FALSE, u"process-test-ready"));
  HANDLE p = qz::SpawnProcess({Helper(), "wait", "process-test-done", "process-test-ready", "20000"});
  ASSERT_NE(nullptr, p);
  EXPECT_TRUE(CloseHandle(p));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 10000));  // it runs on and opens both names
  SetEvent(done);  // and now ends
}

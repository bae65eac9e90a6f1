// Child processes: started from an argument vector without a shell, waitable, their exit codes, ending them.
#include "testsupport.h"

#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

using kernel_test::ExitCodeOf;
using kernel_test::Handle;
using kernel_test::Helper;

namespace {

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

// What waits for a process's end hears once how it ended: its status, the signal, TerminateProcess's kill, and,
// for a process that has already ended, at once; the handle may be closed before the end.
TEST(Process, ItsEndIsToldOnceWithItsStatusOrSignal) {
  struct Heard {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<qz::ProcessEnd> ends;  // guarded by lock
    bool WaitFor(size_t count) {
      std::unique_lock held(lock);
      return changed.wait_for(held, std::chrono::seconds(10), [&] { return ends.size() >= count; });
    }
  };
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::function<void(HANDLE, DWORD pid)> then;  // after the end is asked for
    DWORD exit_status;
    int signal;
  } cases[] = {
      {"exits 0", {Helper(), "exit", "0"}, nullptr, 0, 0},
      {"exits 3", {Helper(), "exit", "3"}, nullptr, 3, 0},
      {"ended by SIGTERM", {Helper(), "sleep"}, [](HANDLE, DWORD pid) { kill(static_cast<pid_t>(pid), SIGTERM); },
       0, SIGTERM},
      {"terminated", {Helper(), "sleep"}, [](HANDLE p, DWORD) { TerminateProcess(p, 42); }, 0, SIGKILL},
      {"the handle closed first", {Helper(), "sleep"},
       [](HANDLE p, DWORD pid) {
         CloseHandle(p);
         kill(static_cast<pid_t>(pid), SIGKILL);
       },
       0, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto heard = std::make_shared<Heard>();
    DWORD pid = 0;
    HANDLE p = qz::SpawnProcess(c.argv, &pid);
    ASSERT_NE(nullptr, p);
    ASSERT_TRUE(qz::NotifyProcessEnd(p, [heard](const qz::ProcessEnd& end) {
      std::lock_guard held(heard->lock);
      heard->ends.push_back(end);
      heard->changed.notify_all();
    }));
    bool closed = false;
    if (c.then) {
      c.then(p, pid);
      closed = std::string(c.what) == "the handle closed first";
    }
    ASSERT_TRUE(heard->WaitFor(1));
    {
      std::lock_guard held(heard->lock);
      ASSERT_EQ(1u, heard->ends.size());
      EXPECT_EQ(c.exit_status, heard->ends[0].exit_status);
      EXPECT_EQ(c.signal, heard->ends[0].signal);
    }
    if (closed) continue;
    // Asked again after the end: told at once, on this thread.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(p, 10000));
    qz::ProcessEnd again{99, 99};
    EXPECT_TRUE(qz::NotifyProcessEnd(p, [&](const qz::ProcessEnd& end) { again = end; }));
    EXPECT_EQ(c.exit_status, again.exit_status);
    EXPECT_EQ(c.signal, again.signal);
    EXPECT_TRUE(CloseHandle(p));
  }
  SetLastError(0);
  EXPECT_FALSE(qz::NotifyProcessEnd(GetCurrentProcess(), [](const qz::ProcessEnd&) {}));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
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

// A service's unit gives it capabilities as ambient ones (the receive service's CAP_SYS_TIME and CAP_SYS_BOOT,
// for an account other than root): a program it starts gets none of them, and the service keeps its own.
TEST(Process, AStartedProgramInheritsNoCapabilityOfItsStarter) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a process of another account ambient capabilities";
  // Prepared before fork: the child makes system calls only.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("ASAN_OPTIONS=", 0) != 0) env_text.emplace_back(*e);
  env_text.emplace_back("ASAN_OPTIONS=detect_leaks=0");  // the leak check cannot inspect a changed account
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {Helper(), "run", "/bin/cat", "/proc/self/status"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  constexpr uid_t kAccount = 47331;  // a bare id, as a service account stands
  constexpr int kCaps[] = {CAP_SYS_TIME, CAP_SYS_BOOT};
  constexpr uint32_t kBits = (1u << CAP_SYS_TIME) | (1u << CAP_SYS_BOOT);

  int out[2];
  ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setgroups(0, nullptr) != 0 ||
        setresgid(kAccount, kAccount, kAccount) != 0 || setresuid(kAccount, kAccount, kAccount) != 0)
      _exit(70);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    data[0].effective = data[0].permitted = data[0].inheritable = kBits;
    if (syscall(SYS_capset, &header, data) != 0) _exit(77);
    for (int cap : kCaps)
      if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0, 0) != 0) _exit(77);
    execve(argv[0], argv.data(), envp.data());
    _exit(71);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "the kernel refused the ambient capabilities";
  ASSERT_EQ(0, WEXITSTATUS(status)) << text;

  // "before CapAmb:\t..." lines are the starter's, "CapAmb:\t..." lines the started program's.
  std::map<std::string, uint64_t> sets;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || line.find("Cap") == std::string::npos) continue;
    sets[line.substr(0, colon)] = std::stoull(line.substr(colon + 1), nullptr, 16);
  }
  if (sets["before CapAmb"] != kBits) GTEST_SKIP() << "the ambient capabilities did not survive exec: " << text;
  ASSERT_EQ(kBits, sets["before CapEff"]) << text;
  for (const char* set : {"CapEff", "CapPrm", "CapInh", "CapAmb"}) {
    ASSERT_TRUE(sets.count(set)) << text;
    EXPECT_EQ(0u, sets[set]) << set << " of the started program\n" << text;
  }
  // The starter keeps what it uses itself.
  EXPECT_EQ(kBits, sets["after CapEff"]) << text;
  EXPECT_EQ(kBits, sets["after CapPrm"]) << text;
}

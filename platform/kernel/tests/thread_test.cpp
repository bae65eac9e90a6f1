// Threads: start, waitable end, exit codes, ids, ExitThread, the order of the end against thread-local
// destructors, handles to threads the kernel did not start, and priorities and affinity.
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using kernel_test::Handle;

namespace {

// Runs threads through the Win32-style calls and compares what those report with what Linux itself
// says about nice values and CPU sets. Most tests park a thread on a manual-reset event, inspect
// it while it cannot end, then set the event and wait on the thread's handle; an exit code counts
// as final only after that wait. The priority and affinity tests also change the calling thread or
// the whole process and do not put the old settings back.
DWORD ReturnsItsParameter(LPVOID p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

// The parameter is the event handle itself, which must stay open until the thread has ended. The
// wait has no limit, so a test must set the event before it waits for the thread. The result 11
// differs from both 0 and STILL_ACTIVE.
DWORD WaitsForEvent(LPVOID event) {
  WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
  return 11;
}

// Linux keeps a nice value per thread, and PRIO_PROCESS with a thread id reads that one thread's
// value. This relies on the ids from CreateThread and GetCurrentThreadId being the Linux thread
// ids.
int NiceOf(DWORD tid) { return getpriority(PRIO_PROCESS, static_cast<id_t>(tid)); }

}  // namespace

TEST(Thread, HandleIsSignalledAtTheEndWithTheExitCode) {
  Handle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  DWORD tid = 0;
  Handle t(CreateThread(nullptr, 0, WaitsForEvent, go.get(), 0, &tid));
  ASSERT_NE(nullptr, t.get());
  EXPECT_NE(0u, tid);
  EXPECT_NE(GetCurrentThreadId(), tid);
  EXPECT_EQ(tid, GetThreadId(t));
  DWORD code = 0;
  // The thread is held until SetEvent, so this look at a running thread cannot race with its end.
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(STILL_ACTIVE, code);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(t, 0));
  SetEvent(go);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, INFINITE));
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(11u, code);
}

TEST(Thread, BeginThreadExGivesAWaitableHandle) {
  unsigned tid = 0;
  // Static, so the pointer stays valid for the new thread even if the test returns early.
  static unsigned parameter = 41;
  const uintptr_t h = _beginthreadex(nullptr, 64 * 1024, [](void* p) -> unsigned { return *static_cast<unsigned*>(p) + 1; },
                                     &parameter, 0, &tid);
  ASSERT_NE(0u, h);
  Handle t(reinterpret_cast<HANDLE>(h));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, INFINITE));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(42u, code);
  EXPECT_EQ(tid, GetThreadId(t));
}

namespace {

struct SetsFlagWhenDestroyed {
  std::atomic<bool>* flag = nullptr;
  ~SetsFlagWhenDestroyed() {
    if (flag) flag->store(true);
  }
};

// Globals, because destructors that run while the thread is ending write to them.
std::atomic<bool> g_local_destroyed{false};
std::atomic<bool> g_frame_destroyed{false};

DWORD EndsThroughExitThread(LPVOID) {
  thread_local SetsFlagWhenDestroyed local;
  local.flag = &g_local_destroyed;
  SetsFlagWhenDestroyed frame{&g_frame_destroyed};
  // Nothing is returned after this call, so ending the thread must itself destroy `frame` and then
  // `local`, and carry the 7 out as the exit code.
  ExitThread(7);
}

}  // namespace

// A waiter may unload code once the handle is signalled, so the thread's own clean-up (its stack frames and
// thread-local objects) must be over by then.
TEST(Thread, ExitThreadEndsAfterTheThreadsCleanUp) {
  Handle t(CreateThread(nullptr, 0, EndsThroughExitThread, nullptr, 0, nullptr));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, INFINITE));
  // Only the wait above orders this read after the destructors; a handle signalled too early could
  // show false here.
  EXPECT_TRUE(g_frame_destroyed.load());
  EXPECT_TRUE(g_local_destroyed.load());
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(7u, code);
}

TEST(Thread, AThreadStartedElsewhereCanBeWaitedOnThroughItsDuplicatedHandle) {
  HANDLE self = nullptr;
  Handle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::thread other([&] {
    // GetCurrentThread gives a pseudo-handle that means whichever thread uses it; duplicating it
    // makes a real handle the test thread can wait on.
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE, DUPLICATE_SAME_ACCESS);
    SetEvent(ready);
    WaitForSingleObject(go, INFINITE);
  });
  // `self` is written before `ready` is set, so it may be read only after this wait.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, INFINITE));
  Handle h(self);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(h, 0));
  SetEvent(go);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(h, INFINITE));
  // Waiting on the handle does not join the std::thread, and destroying it while joinable would
  // terminate the process.
  other.join();
}

TEST(Thread, CreateRefusesWhatItCannotDo) {
  SetLastError(0);
  EXPECT_EQ(nullptr, CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  // The start function is valid here, so the refusal comes from the flag alone.
  EXPECT_EQ(nullptr, CreateThread(nullptr, 0, ReturnsItsParameter, nullptr, CREATE_SUSPENDED, nullptr));
  EXPECT_EQ(ERROR_NOT_SUPPORTED, GetLastError());
  errno = 0;
  EXPECT_EQ(0u, _beginthreadex(nullptr, 0, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(EINVAL, errno);
  DWORD code;
  EXPECT_FALSE(GetExitCodeThread(nullptr, &code));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  EXPECT_EQ(THREAD_PRIORITY_ERROR_RETURN, GetThreadPriority(nullptr));
}

TEST(Thread, PriorityLevelsBecomeNiceValues) {
  Handle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  DWORD tid = 0;
  Handle t(CreateThread(nullptr, 0, WaitsForEvent, go.get(), 0, &tid));
  EXPECT_EQ(THREAD_PRIORITY_NORMAL, GetThreadPriority(t));
  // Lowering is always permitted, so these are applied.
  struct Case {
    int level;
    int nice;
  } cases[] = {{THREAD_PRIORITY_BELOW_NORMAL, 2}, {THREAD_PRIORITY_LOWEST, 4}, {THREAD_PRIORITY_IDLE, 19}};
  // The rows go up in nice value (2, 4, 19), because an unprivileged thread may be unable to come
  // back down.
  for (const Case& c : cases) {
    EXPECT_TRUE(SetThreadPriority(t, c.level));
    EXPECT_EQ(c.level, GetThreadPriority(t));
    EXPECT_EQ(c.nice, NiceOf(tid)) << c.level;
  }
  // Raising may be refused by Linux; the level is recorded and the call succeeds either way.
  EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_HIGHEST));
  EXPECT_EQ(THREAD_PRIORITY_HIGHEST, GetThreadPriority(t));
  SetLastError(0);
  // 3 falls between THREAD_PRIORITY_HIGHEST (2) and THREAD_PRIORITY_TIME_CRITICAL (15) and is no
  // level.
  EXPECT_FALSE(SetThreadPriority(t, 3));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL));
  EXPECT_EQ(THREAD_PRIORITY_BELOW_NORMAL, GetThreadPriority(GetCurrentThread()));
  EXPECT_EQ(2, NiceOf(GetCurrentThreadId()));
  SetEvent(go);
  WaitForSingleObject(t, INFINITE);
}

TEST(Thread, PriorityClassMovesEveryThread) {
  Handle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  DWORD tid = 0;
  Handle t(CreateThread(nullptr, 0, WaitsForEvent, go.get(), 0, &tid));
  ASSERT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_LOWEST));
  EXPECT_EQ(NORMAL_PRIORITY_CLASS, GetPriorityClass(GetCurrentProcess()));
  EXPECT_TRUE(SetPriorityClass(GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS));
  EXPECT_EQ(BELOW_NORMAL_PRIORITY_CLASS, GetPriorityClass(GetCurrentProcess()));
  EXPECT_EQ(10, NiceOf(GetCurrentThreadId()));
  EXPECT_EQ(14, NiceOf(tid));  // the class plus the thread's own level
  // A thread started now runs as a normal thread of the class.
  DWORD tid2 = 0;
  Handle t2(CreateThread(nullptr, 0, WaitsForEvent, go.get(), 0, &tid2));
  EXPECT_EQ(10, NiceOf(tid2));
  EXPECT_TRUE(SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS));  // recorded even where refused
  EXPECT_EQ(HIGH_PRIORITY_CLASS, GetPriorityClass(GetCurrentProcess()));
  EXPECT_FALSE(SetPriorityClass(GetCurrentProcess(), 0x12345));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  // The event is manual-reset, so one set frees both threads.
  SetEvent(go);
  WaitForSingleObject(t, INFINITE);
  WaitForSingleObject(t2, INFINITE);
}

TEST(Thread, ProcessAffinity) {
  DWORD_PTR process_mask = 0, system_mask = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
  ASSERT_NE(0u, system_mask);
  // Adding 1 to the complement gives the two's complement negative, so the AND keeps only the
  // lowest set bit: 1100 & 0100 = 0100. The mask must not be 0.
  const DWORD_PTR lowest = system_mask & (~system_mask + 1);
  EXPECT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), lowest));
  EXPECT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
  EXPECT_EQ(lowest, process_mask);
  // This thread and threads started afterwards keep to it.
  auto cpus = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 means the calling thread, so the same lambda measures whichever thread runs it.
    sched_getaffinity(0, sizeof(set), &set);
    return CPU_COUNT(&set);
  };
  EXPECT_EQ(1, cpus());
  int in_thread = 0;
  std::thread([&] { in_thread = cpus(); }).join();
  EXPECT_EQ(1, in_thread);
  // An empty mask, then one naming only CPUs outside the system mask; if the system mask has every
  // bit set, the second is 0 as well and is still refused.
  for (DWORD_PTR bad : {DWORD_PTR{0}, ~system_mask}) {
    if (bad == 0 || (bad & ~system_mask) != 0) {
      SetLastError(0);
      EXPECT_FALSE(SetProcessAffinityMask(GetCurrentProcess(), bad));
      EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    }
  }
}

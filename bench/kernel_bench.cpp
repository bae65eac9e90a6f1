// Kernel objects: the cost of an uncontended event set and wait, and of a wait on eight handles, so later
// changes to the wait engine can be compared. Each has its peer beside it (BM_X_Peer): the same exchange
// written directly on a mutex and condition variable, or on a futex word. The open of a named event another
// process holds is beside a plain open of its file (the check of the site's directory and the creation lock
// are what the platform adds), and a named event set across two site accounts beside the same within one.
#include "base/statefiles.h"
#include "kernel/kernel.h"

#include "scratchstore.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// The site's accounts and groups of the benchmark: ids of its own, installed as the site's settings before
// anything else of the program runs (so the processes it starts, this program again, have them as well).
constexpr uid_t kBenchSiteAccount = 47511;
constexpr gid_t kBenchServiceGroup = 47510;
constexpr gid_t kBenchSiteAccountGroup = 47512;

struct BenchSite {
  BenchSite() {
    if (geteuid() != 0) return;
    qz::SetSiteAccountsResolver([] { return std::vector<uid_t>{kBenchSiteAccount}; });
    qz::SetSiteGroupResolver([] { return kBenchServiceGroup; });
    qz::SetSiteAccountGroupResolver([] { return kBenchSiteAccountGroup; });
  }
} g_bench_site;

// An auto-reset event as a user would write it on a mutex and a condition variable.
class CondvarEvent {
 public:
  void Set() {
    {
      std::lock_guard lock(mutex_);
      signaled_ = true;
    }
    cv_.notify_one();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return signaled_; });
    signaled_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signaled_ = false;
};

// An auto-reset event on one futex word (0 clear, 1 set, 2 clear with a waiter asleep on it); private to the
// process or, in a shared mapping, not. Only a set that finds a sleeper makes a system call.
class FutexEvent {
 public:
  explicit FutexEvent(std::atomic<uint32_t>* word, bool shared) : word_(word), private_(shared ? 0 : FUTEX_PRIVATE_FLAG) {}
  void Set() {
    if (word_->exchange(1, std::memory_order_release) == 2) Futex(FUTEX_WAKE, 1);
  }
  void Wait() {
    uint32_t expected = 1;
    while (!word_->compare_exchange_weak(expected, 0, std::memory_order_acquire)) {
      if (expected == 0 && !word_->compare_exchange_weak(expected, 2)) continue;
      if (expected != 1) Futex(FUTEX_WAIT, 2);
      expected = 1;
    }
  }

 private:
  void Futex(int op, uint32_t value) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word_), op | private_, value, nullptr, nullptr, 0);
  }
  std::atomic<uint32_t>* word_;
  int private_;
};

// SetEvent then a wait that takes it, on one thread: the round trip through the handle table and the
// dispatcher with nobody else around.
void BM_EventSetWaitUncontended(benchmark::State& state) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  for (auto _ : state) {
    SetEvent(e);
    benchmark::DoNotOptimize(WaitForSingleObject(e, INFINITE));
  }
  CloseHandle(e);
}
BENCHMARK(BM_EventSetWaitUncontended);

void BM_EventSetWaitUncontended_Peer(benchmark::State& state) {
  CondvarEvent e;
  for (auto _ : state) {
    e.Set();
    e.Wait();
  }
}
BENCHMARK(BM_EventSetWaitUncontended_Peer);

void BM_EventSetWaitUncontended_PeerFutex(benchmark::State& state) {
  std::atomic<uint32_t> word{0};
  FutexEvent e(&word, false);
  for (auto _ : state) {
    e.Set();
    e.Wait();
  }
}
BENCHMARK(BM_EventSetWaitUncontended_PeerFutex);

// The same through a named event (the shared segment instead of process-local state).
void BM_NamedEventSetWaitUncontended(benchmark::State& state) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, u"kernel_bench_event");
  for (auto _ : state) {
    SetEvent(e);
    benchmark::DoNotOptimize(WaitForSingleObject(e, INFINITE));
  }
  CloseHandle(e);
}
BENCHMARK(BM_NamedEventSetWaitUncontended);

// A futex word in a shared mapping, which another process could map too.
void BM_NamedEventSetWaitUncontended_Peer(benchmark::State& state) {
  void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) {
    state.SkipWithError("mmap");
    return;
  }
  auto* word = new (page) std::atomic<uint32_t>(0);
  FutexEvent e(word, true);
  for (auto _ : state) {
    e.Set();
    e.Wait();
  }
  munmap(page, 4096);
}
BENCHMARK(BM_NamedEventSetWaitUncontended_Peer);

// Eight auto-reset flags under one mutex with a condition variable: a wait-any takes the first one set.
struct EightFlags {
  std::mutex mutex;
  std::condition_variable cv;
  std::array<bool, 8> set{};

  void Set(int i) {
    {
      std::lock_guard lock(mutex);
      set[i] = true;
    }
    cv.notify_all();
  }
  int WaitAny() {
    std::unique_lock lock(mutex);
    for (;;) {
      for (int i = 0; i < 8; ++i) {
        if (set[i]) {
          set[i] = false;
          return i;
        }
      }
      cv.wait(lock);
    }
  }
  void WaitAll() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] {
      for (bool b : set) {
        if (!b) return false;
      }
      return true;
    });
    set.fill(false);
  }
};

// A wait-any on eight auto-reset events of which only the last is set: the whole list is looked at.
void BM_WaitAnyOfEight(benchmark::State& state) {
  HANDLE events[8];
  for (HANDLE& e : events) e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  for (auto _ : state) {
    SetEvent(events[7]);
    benchmark::DoNotOptimize(WaitForMultipleObjects(8, events, FALSE, INFINITE));
  }
  for (HANDLE e : events) CloseHandle(e);
}
BENCHMARK(BM_WaitAnyOfEight);

void BM_WaitAnyOfEight_Peer(benchmark::State& state) {
  EightFlags flags;
  for (auto _ : state) {
    flags.Set(7);
    benchmark::DoNotOptimize(flags.WaitAny());
  }
}
BENCHMARK(BM_WaitAnyOfEight_Peer);

// A wait-all on eight events, all set before each wait.
void BM_WaitAllOfEight(benchmark::State& state) {
  HANDLE events[8];
  for (HANDLE& e : events) e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  for (auto _ : state) {
    for (HANDLE e : events) SetEvent(e);
    benchmark::DoNotOptimize(WaitForMultipleObjects(8, events, TRUE, INFINITE));
  }
  for (HANDLE e : events) CloseHandle(e);
}
BENCHMARK(BM_WaitAllOfEight);

void BM_WaitAllOfEight_Peer(benchmark::State& state) {
  EightFlags flags;
  for (auto _ : state) {
    for (int i = 0; i < 8; ++i) flags.Set(i);
    flags.WaitAll();
  }
}
BENCHMARK(BM_WaitAllOfEight_Peer);

// Two threads passing the turn through two auto-reset events: a set that wakes a blocked waiter.
void BM_EventPingPong(benchmark::State& state) {
  HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread partner([&] {
    const HANDLE handles[] = {stop, ping};
    while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) SetEvent(pong);
  });
  for (auto _ : state) {
    SetEvent(ping);
    WaitForSingleObject(pong, INFINITE);
  }
  SetEvent(stop);
  partner.join();
  for (HANDLE h : {ping, pong, stop}) CloseHandle(h);
}
BENCHMARK(BM_EventPingPong);

void BM_EventPingPong_Peer(benchmark::State& state) {
  CondvarEvent ping, pong;
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    for (;;) {
      ping.Wait();
      if (stop.load()) return;
      pong.Set();
    }
  });
  for (auto _ : state) {
    ping.Set();
    pong.Wait();
  }
  stop = true;
  ping.Set();
  partner.join();
}
BENCHMARK(BM_EventPingPong_Peer);

// Another process that holds a named event: this program run again with QZ_BENCH_HOLD_EVENT naming it. It makes
// the event, says so with one byte, and holds it until its standard input ends.
constexpr char kHeldEvent[] = "kernel_bench_held";

struct HoldEventWhenAsked {
  HoldEventWhenAsked() {
    if (!std::getenv("QZ_BENCH_HOLD_EVENT")) return;
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, u"kernel_bench_held");
    const char ready = e ? 'R' : 'F';
    if (write(STDOUT_FILENO, &ready, 1) != 1) _exit(1);
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
    _exit(0);
  }
} g_hold_event_when_asked;

class EventHolder {
 public:
  EventHolder() {
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    setenv("QZ_BENCH_HOLD_EVENT", "1", 1);
    char* argv[] = {const_cast<char*>("kernel_bench"), nullptr};
    const bool spawned = posix_spawn(&pid_, "/proc/self/exe", &actions, nullptr, argv, environ) == 0;
    unsetenv("QZ_BENCH_HOLD_EVENT");
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    input_ = to_child[1];
    char ready = 0;
    ok_ = spawned && read(from_child[0], &ready, 1) == 1 && ready == 'R';
    close(from_child[0]);
  }
  ~EventHolder() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool ok() const { return ok_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool ok_ = false;
};

// A named event's set and wait across two processes: this one and a partner, this program run again with
// QZ_BENCH_PARTNER naming the account it takes (when this one is root: a site account of the benchmark's own,
// a member of its site-account group; else this one's). The partner waits on "ping" and sets "pong", for ever
// (it is killed at the end). The site's accounts and groups are the benchmark's own ids (the benchmark's
// program installs them as the site's settings at its start), so a partner of another account maps the events
// in the site's directory as this one does.
struct PartnerWhenAsked {
  PartnerWhenAsked() {
    const char* account = std::getenv("QZ_BENCH_PARTNER");
    if (!account) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const auto uid = static_cast<uid_t>(std::strtoul(account, nullptr, 10));
    if (uid != geteuid()) {
      const gid_t groups[] = {kBenchServiceGroup, kBenchSiteAccountGroup};
      if (setgroups(2, groups) != 0 || setresgid(kBenchServiceGroup, kBenchServiceGroup, kBenchServiceGroup) != 0 ||
          setresuid(uid, uid, uid) != 0)
        _exit(1);
    }
    HANDLE ping = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"kernel_bench_ping");
    HANDLE pong = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"kernel_bench_pong");
    const char ready = ping && pong ? 'R' : 'F';
    if (write(STDOUT_FILENO, &ready, 1) != 1 || ready != 'R') _exit(1);
    for (;;) {
      WaitForSingleObject(ping, INFINITE);
      SetEvent(pong);
    }
  }
} g_partner_when_asked;

class Partner {
 public:
  explicit Partner(uid_t account) {
    // The partner of another account reaches the scratch state directory (this program's, 0700) by its search bit.
    struct stat st {};
    const std::string state = qz::StateDirectory();
    if (account != geteuid() && stat(state.c_str(), &st) == 0) chmod(state.c_str(), (st.st_mode & 07777) | 0711);
    int from_child[2];
    if (pipe2(from_child, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    setenv("QZ_BENCH_PARTNER", std::to_string(account).c_str(), 1);
    char* argv[] = {const_cast<char*>("kernel_bench"), nullptr};
    const bool spawned = posix_spawn(&pid_, "/proc/self/exe", &actions, nullptr, argv, environ) == 0;
    unsetenv("QZ_BENCH_PARTNER");
    posix_spawn_file_actions_destroy(&actions);
    close(from_child[1]);
    char ready = 0;
    ok_ = spawned && read(from_child[0], &ready, 1) == 1 && ready == 'R';
    close(from_child[0]);
  }
  ~Partner() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return ok_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

// SetEvent of "ping" and the wait for "pong" the partner sets: a set that wakes a process blocked on the event.
void PingPong(benchmark::State& state, uid_t account) {
  HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, u"kernel_bench_ping");
  HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, u"kernel_bench_pong");
  {
    Partner partner(account);
    if (!partner.ok()) {
      state.SkipWithError("the partner did not start");
    } else {
      for (auto _ : state) {
        SetEvent(ping);
        WaitForSingleObject(pong, INFINITE);
      }
    }
  }
  CloseHandle(ping);
  CloseHandle(pong);
}

// The partner is of another site account (when this program runs as root).
void BM_NamedEventPingPongAcrossAccounts(benchmark::State& state) {
  PingPong(state, geteuid() == 0 ? kBenchSiteAccount : geteuid());
}
BENCHMARK(BM_NamedEventPingPongAcrossAccounts)->UseRealTime();

// The same with a partner of this process's account.
void BM_NamedEventPingPongAcrossAccounts_Peer(benchmark::State& state) { PingPong(state, geteuid()); }
BENCHMARK(BM_NamedEventPingPongAcrossAccounts_Peer)->UseRealTime();

// OpenEvent of a name another process holds, and its close: the check of the site's directory, the file's
// checks and locks, its mapping.
bool OpenHeld() {
  HANDLE e = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"kernel_bench_held");
  if (!e) return false;
  CloseHandle(e);
  return true;
}

// The same file opened where it is known to be, with the steps of a held event's open: opened and checked, asked
// whether a process holds it, share-locked and mapped; then unmapped and closed.
bool OpenPlain(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  struct flock shared = probe;
  shared.l_type = F_RDLCK;
  const bool opened = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 4096 &&
                      fcntl(fd, F_OFD_GETLK, &probe) == 0 && fcntl(fd, F_OFD_SETLK, &shared) == 0;
  void* page = opened ? mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (page == MAP_FAILED) {
    if (fd >= 0) close(fd);
    return false;
  }
  benchmark::DoNotOptimize(static_cast<volatile uint32_t*>(page)[0]);
  munmap(page, 4096);
  close(fd);
  return true;
}

// Keeps the calling thread on the processor it runs on while it lives.
class PinnedHere {
 public:
  PinnedHere() {
    pinned_ = sched_getaffinity(0, sizeof before_, &before_) == 0;
    const int cpu = sched_getcpu();
    if (!pinned_ || cpu < 0) return;
    cpu_set_t here;
    CPU_ZERO(&here);
    CPU_SET(cpu, &here);
    pinned_ = sched_setaffinity(0, sizeof here, &here) == 0;
  }
  ~PinnedHere() {
    if (pinned_) sched_setaffinity(0, sizeof before_, &before_);
  }
  PinnedHere(const PinnedHere&) = delete;
  PinnedHere& operator=(const PinnedHere&) = delete;

 private:
  cpu_set_t before_{};
  bool pinned_ = false;
};

// Both benchmarks of the pair do the same work: the held open and the plain open in turns (which goes first
// alternates), on the processor the benchmark starts on. An iteration is kTurns turns of each and reports the
// median of its own kind's times: both kinds see the same caches, the same processor and the same moments of
// the machine's load, and a turn that another process's burst of work or an interrupt fell into moves neither
// median. Each benchmark also reports the held open's time over the plain open's within its own run
// (held_vs_plain), which no change of the machine's load between the two runs moves.
constexpr int kTurns = 15;

double MedianOf(std::array<double, kTurns>& times) {
  std::nth_element(times.begin(), times.begin() + kTurns / 2, times.end());
  return times[kTurns / 2];
}

void OpenHeldInTurns(benchmark::State& state, bool time_held) {
  EventHolder holder;
  if (!holder.ok()) {
    state.SkipWithError("no process holds the event");
    return;
  }
  const std::string objects = qz::StateDirectory() + "/objects";
  const std::string path = (qz::InSiteAccountGroup() ? qz::SiteAccountsDirectory(objects)
                                                     : qz::AccountDirectory(objects, geteuid())) +
                           "/event-" + kHeldEvent;
  const PinnedHere pinned;
  std::array<double, kTurns> held_times{}, plain_times{};
  double held_total = 0, plain_total = 0;
  for (auto _ : state) {
    bool ok = true;
    for (int turn = 0; turn < kTurns; ++turn) {
      const bool held_first = turn % 2 == 0;
      for (int step = 0; step < 2; ++step) {
        const bool held = (step == 0) == held_first;
        const auto start = std::chrono::steady_clock::now();
        ok &= held ? OpenHeld() : OpenPlain(path);
        (held ? held_times : plain_times)[turn] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      }
    }
    if (!ok) {
      state.SkipWithError("an open failed");
      break;
    }
    const double held = MedianOf(held_times), plain = MedianOf(plain_times);
    held_total += held;
    plain_total += plain;
    state.SetIterationTime(time_held ? held : plain);
  }
  if (plain_total > 0) state.counters["held_vs_plain"] = held_total / plain_total;
}

// The time measured is one open in each 2 * kTurns an iteration makes: the least time is set to match.
constexpr double kOpenMinTime = 0.5 / (2 * kTurns);

void BM_OpenHeldNamedEvent(benchmark::State& state) { OpenHeldInTurns(state, true); }
BENCHMARK(BM_OpenHeldNamedEvent)->UseManualTime()->MinTime(kOpenMinTime);

void BM_OpenHeldNamedEvent_Peer(benchmark::State& state) { OpenHeldInTurns(state, false); }
BENCHMARK(BM_OpenHeldNamedEvent_Peer)->UseManualTime()->MinTime(kOpenMinTime);

}  // namespace

QZ_BENCHMARK_MAIN_IN_SCRATCH("qzkernelbench")

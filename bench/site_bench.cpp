// The whole channel in one process, headless, as fast as the engine can compose it: the demo site (its
// listing grid scrolling in the lower half, its promotion in the upper half every minute for
// 20 s) on the engine host object, its stage device the card (QZSTBCard) on the simulated board, whose output
// the headless display shows each frame period.
//
// The process runs on a virtual clock that starts at the demo's own time. The benchmark moves it step by step
// and, after each step, waits only until every engine thread that sleeps on a time-out is back in its wait
// and no other thread of the process runs, i.e. the engine has done what that moment asked of it; so the
// wall time is the engine's own work (page builds, text and bitmap drawing, the target's copy to the back
// buffer and the flip) and the benchmark's look at its threads (tens of microseconds a step), never the
// engine's waiting. While the engine starts, the clock keeps pace with real time (see Channel::Start), so it
// then stands at some fraction of a second: it is moved on to the next whole second, where the site's events
// fall, and every step size plays whole minutes from there, so the steps land on those seconds as a live
// channel meets them (not a fraction of a second late, each late event an event-log record). One untimed
// minute is played before the first timed one, so every figure is of the channel's steady state. One
// iteration is one virtual minute: eight or nine grid pages and one promotion. Two step sizes:
//   step_us:1000000  whole seconds, the finest event of this site (the clocks' second; page pauses and the
//                    promotion's start and end fall on seconds): the engine's work back to back. The main
//                    figure.
//   step_us:33367    one NTSC frame period: every frame time visited; most steps have nothing to draw, so
//                    this one also weighs the stepping itself.
// The same frames_per_minute for both shows the coarse step loses no frame.
//
// The process is held to two processors (the first two it may use) so the figure reads "on two cores".
//
// How to read it (no peer: the yardstick is real time, and the floor below):
//   fps         frames the board presented (display flips) per wall-clock second;
//   x_realtime  fps / 29.97: how many NTSC channels' worth of frames the engine composes in real time. At
//               least 130 on two cores, and at least half of x_floor, is the goal. Above 1 the engine keeps up
//               with a live channel.
//   cores_busy  processor time of the whole process per wall-clock second (2 = both processors busy all along);
//   x_schedule  virtual seconds played per wall-clock second: how much faster than real time the site's
//               schedule (pages, clocks, promotions) runs through.
//   x_floor     the memory-bound floor measured in the same run, as a real-time factor: what the two processors
//               reach when a frame costs no more than its 720 x 480 pixels (1.38 MB) read and written once, by
//               memcpy, each processor copying frames between buffers too many for the caches to hold. It is
//               sampled after every timed minute, while the engine waits, outside the timed part.
//   of_floor    x_realtime / x_floor: the part of the memory-bound floor the channel reaches (1 would be a
//               channel whose only cost is writing its frames).
//
// The site is made afresh in the scratch directory (its generator, the site database, every component
// library registered, the registry settings), exactly as db/demo/run-demo does; QZ_REGISTRY and QZ_STATE_DIR
// point there before anything starts. Build it optimised: make bench, or a Release tree with the `site` and
// `site_bench` targets.
#include "base/clock.h"
#include "com/coinit.h"
#include "com/errorinfo.h"
#include "coqzhalvora.h"
#include "ddraw/display.h"
#include "framework/iqzservicemanagerimpl.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "scratchstore.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kRealTimeFps = 30000.0 / 1001.0;  // NTSC, 29.97
// The demo's time: a Thursday evening, inside the generated listing week (UTC).
constexpr char kNow[] = "2026-12-17T23:00:00Z";
constexpr int64_t kNowUnix = 1797548400;  // the same instant, seconds since 1970
constexpr char kZone[] = "America/New_York";

// The build tree's programs and libraries, found from this program (build/bin/site_bench).
fs::path BuildDir() { return fs::canonical("/proc/self/exe").parent_path().parent_path(); }

// Runs a program of the set-up to its end, its output to `log`; true when it exits with 0.
bool RunStep(const std::vector<std::string>& argv, const fs::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The demo site in `dir`: media, site database, registrations and registry settings.
bool MakeSite(const fs::path& dir) {
  const fs::path build = BuildDir();
  const fs::path bin = build / "bin";
  const fs::path log = dir / "setup.log";
  if (!RunStep({"/usr/bin/python3", QZ_DEMO_GENERATOR, "--out", dir, "--run-dir", dir, "--seed", "1", "--now", kNow,
                "--tz", kZone, "--promo-every", "1"},
               log)) {
    return false;
  }
  if (!RunStep({bin / "qzdb", "create", dir / "site.db"}, log)) return false;
  std::vector<fs::path> scripts;
  for (const auto& entry : fs::directory_iterator(dir / "sql"))
    if (entry.path().extension() == ".sql") scripts.push_back(entry.path());
  std::sort(scripts.begin(), scripts.end());
  for (const fs::path& sql : scripts)
    if (!RunStep({bin / "qzdb", "exec", dir / "site.db", sql}, log)) return false;
  std::vector<fs::path> libraries;
  for (const auto& entry : fs::directory_iterator(build / "lib")) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".so" && !name.empty() && name[0] >= 'A' && name[0] <= 'Z')
      libraries.push_back(entry.path());
  }
  std::sort(libraries.begin(), libraries.end());
  for (const fs::path& library : libraries)
    if (!RunStep({bin / "qzregsvr", library}, log)) return false;
  if (!RunStep({bin / "halvora", "-RegServer"}, log) || !RunStep({bin / "QZDataRelayService", "-RegServer"}, log) ||
      !RunStep({bin / "qzreg", "import", dir / "site.reg"}, log)) {
    return false;
  }
  // A step of the virtual clock is one long heartbeat to the producer's scheduler, which would report every
  // step as a late heartbeat (an event-log record each time, work a live channel never does): the bench
  // allows a heartbeat as long as a step. What stays in the event log of a run is the stepping's other mark:
  // now and then an event handler's time includes a step ("took too long", "missed", "in the past").
  const fs::path bench_reg = dir / "bench.reg";
  if (FILE* f = std::fopen(bench_reg.c_str(), "w")) {
    std::fputs("Windows Registry Editor Version 5.00\n\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Halvora\\Services\\Panora\\Scheduler]\n"
               "\"MaxHeartBeat\"=dword:00001388\n",  // 5 s
               f);
    std::fclose(f);
  }
  return RunStep({bin / "qzreg", "import", bench_reg}, log);
}

// Local servers the engine started (their endpoints in state/rpc name them "server.<pid>") end with the run.
void StopLocalServers(const fs::path& state) {
  std::error_code ec;
  std::vector<pid_t> pids;
  for (const auto& entry : fs::directory_iterator(state / "rpc", ec)) {
    if (!entry.is_symlink(ec)) continue;
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    if (target.rfind("server.", 0) != 0) continue;
    const pid_t pid = static_cast<pid_t>(std::strtol(target.c_str() + 7, nullptr, 10));
    if (pid > 0 && kill(pid, SIGTERM) == 0) pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    for (int i = 0; i < 100 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The process's own service manager, as the service program hands the logger: it accepts every report.
class CoQZBenchServiceManager
    : public qz::ComClass<CoQZBenchServiceManager, IQZServiceManagerImpl<CoQZBenchServiceManager>> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = APPID_Halvora};
};

// The channel: the engine host started on the demo site, as the service program starts it (logger, pool,
// host), with the virtual clock in force from before the first thread.
class Channel {
 public:
  bool Start() {
    const fs::path dir = std::getenv("QZ_STATE_DIR");
    state_ = dir;
    setenv("TZ", kZone, 1);
    tzset();
    if (!MakeSite(dir)) {
      error_ = "the demo site could not be made (see " + (dir / "setup.log").string() + ")";
      return false;
    }
    clock_ = std::make_unique<qz::VirtualClock>(qz::TicksToFileTime(kNowUnix * 10000000ull + 116444736000000000ull));
    source_ = std::make_unique<qz::ScopedTimeSource>(*clock_);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
      error_ = "CoInitializeEx failed";
      return false;
    }
    CQZMethodContext ctx(APPID_Halvora, u"Start");
    const HRESULT hr = qz::FunctionFrame(ctx, [&] {
      qz::ChainIfFailed(CoQZBenchServiceManager::CreateObject(&manager_), ctx, u"Create the service manager");
      qz::CreateInstanceOrRaise(ctx, CLSID_QZLogger, &logger_, u"CoCreate CLSID_QZLogger Object");
      std::u16string key = CoQZHalvora::kHalvoraKey;
      qz::ChainIfFailed(logger_->Create(manager_.Get(), key.data()), logger_, ctx, u"Create Logger");
      qz::CreateInstanceOrRaise(ctx, CLSID_QZDBConnectionPool, &pool_, u"CoCreate CLSID_QZDBConnectionPool Object");
      qz::ChainIfFailed(logger_->Start(), logger_, ctx, u"Start Logger");
      qz::ChainIfFailed(CoQZHalvora::CreateInstance(nullptr, IID_IQZHalvora, host_.ReleaseAndGetVoidAddress()), ctx,
                        u"Create the engine host");
      // The card's bring-up sleeps and waits on the clock (its board's reset, its monitor's first rounds), and
      // the start's own time-outs run on it while the services it starts come up in real time. So until the
      // host has started the clock keeps pace with real time, never ahead of it: a time-out lasts as long as on
      // a live site, and the clock stands only the start's own duration past the demo's time once it is up.
      std::atomic<bool> up{false};
      std::thread driver([&] {
        const auto began = Clock::now();
        std::chrono::nanoseconds moved{0};
        while (!up) {
          const auto behind = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - began) - moved;
          if (behind >= std::chrono::milliseconds(1)) {
            clock_->Advance(behind);
            moved += behind;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
      const HRESULT started = host_->Start();
      up = true;
      driver.join();
      qz::ChainIfFailed(started, host_, ctx, u"Starting Halvora");
    });
    if (FAILED(hr)) {
      char text[64];
      std::snprintf(text, sizeof text, "the engine did not start (0x%08X)", static_cast<unsigned>(hr));
      error_ = text;
      return false;
    }
    // Let the engine build its first scenes (in real time), then learn how many of its threads wait on a
    // time-out when it has nothing to do: after each step the benchmark waits for that many again.
    Settle(std::chrono::seconds(3));
    LearnIdleWaiters();
    // One virtual minute not measured: the frame periods of the start (as many as it took in real time) and
    // the first page builds are behind the channel before the first timed minute.
    AlignToSecond();
    Play(std::chrono::minutes(1), std::chrono::seconds(1));
    return true;
  }

  // Plays `duration` of virtual time in steps of `step` (the last one shortened to end at `duration`, so a
  // clock on a whole second stays on whole seconds); each step waits for the engine's threads.
  void Play(std::chrono::nanoseconds duration, std::chrono::nanoseconds step) {
    for (std::chrono::nanoseconds played{0}; played < duration; played += step) Step(std::min(step, duration - played));
  }

  void Stop() {
    if (host_) host_->Stop();
    host_ = nullptr;
    if (logger_) {
      logger_->Stop();
      logger_->Destroy();
    }
    if (pool_) pool_->Destroy();
    qz::DiscardErrorInfo();
    logger_ = nullptr;
    pool_ = nullptr;
    manager_ = nullptr;
    if (!state_.empty()) StopLocalServers(state_);
    for (const auto& [tid, fd] : task_stats_) close(fd);
    task_stats_.clear();
    running_fd_ = -1;
    CoUninitialize();
    source_.reset();
    clock_.reset();
  }

  const std::string& Error() const { return error_; }

 private:
  // Moves the clock by `step` and waits until the engine has done what the new moment asks of it.
  void Step(std::chrono::nanoseconds step) {
    clock_->Advance(step);
    // A thread that has ended (or now waits without a time-out) lowers the count for good: learn it anew.
    if (!clock_->WaitForTimedWaiters(idle_waiters_, std::chrono::milliseconds(500))) LearnIdleWaiters();
    // Threads woken by others (a drawing thread a timer's thread signalled) wait without a time-out: the
    // step is done once no other thread of the process runs.
    WaitUntilOthersSleep(std::chrono::milliseconds(500));
  }

  // Moves the clock on to the next whole second of the wall clock, if it stands between two (the site's
  // events fall on whole seconds), and waits for the engine as after a step.
  void AlignToSecond() {
    constexpr uint64_t kTicksPerSecond = 10000000;  // 100-ns wall-clock ticks
    const uint64_t into = clock_->WallTicks() % kTicksPerSecond;
    if (into != 0) Step(std::chrono::nanoseconds((kTicksPerSecond - into) * 100));
  }

  // Waits (in real time, at most `limit`) until no thread of the process but this one is running or
  // runnable, as /proc tells; false when one still runs at the limit. Between looks it sleeps a little, so
  // that on two processors the look costs the engine next to nothing.
  bool WaitUntilOthersSleep(std::chrono::milliseconds limit) {
    const auto give_up = Clock::now() + limit;
    for (;;) {
      if (!AnotherThreadRuns()) return true;
      if (Clock::now() >= give_up) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }

  // Whether the thread whose open /proc stat file is `fd` is running or runnable (or in an uninterruptible
  // wait: I/O); false once it has ended.
  static bool Runs(int fd) {
    char text[512];
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return false;
    text[n] = 0;
    const char* paren = std::strrchr(text, ')');  // the state follows the name's closing parenthesis
    return paren && paren[1] == ' ' && (paren[2] == 'R' || paren[2] == 'D');
  }

  // Whether a thread other than this one runs. The thread seen running at the last look mostly still does (the
  // presenter through its frames): one read tells, without listing the process's threads again. Otherwise
  // every thread is looked at.
  bool AnotherThreadRuns() {
    if (running_fd_ >= 0 && Runs(running_fd_)) return true;
    running_fd_ = -1;
    const std::string self = std::to_string(gettid());
    std::error_code ec;
    std::map<std::string, int> seen;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
      const std::string tid = task.path().filename().string();
      if (tid == self) continue;
      auto known = task_stats_.find(tid);
      int fd = known != task_stats_.end() ? known->second : open((task.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
      if (known != task_stats_.end()) task_stats_.erase(known);
      if (fd < 0) continue;  // the thread has ended
      seen.emplace(tid, fd);
      if (running_fd_ < 0 && Runs(fd)) running_fd_ = fd;
    }
    for (const auto& [tid, fd] : task_stats_) close(fd);  // threads that have ended
    task_stats_ = std::move(seen);
    return running_fd_ >= 0;
  }

  // How many threads wait on a time-out once the engine has nothing left to do at this moment.
  void LearnIdleWaiters() {
    for (idle_waiters_ = 0; clock_->WaitForTimedWaiters(idle_waiters_ + 1, std::chrono::milliseconds(50));)
      ++idle_waiters_;
  }

  // Waits (in real time) until the engine presents no more frames for a while (set-up only).
  void Settle(std::chrono::seconds limit) {
    const auto give_up = Clock::now() + limit;
    uint64_t flips = qz::ddraw::Display::Get().FlipCount();
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const uint64_t now = qz::ddraw::Display::Get().FlipCount();
      if (now == flips && now > 0) break;
      flips = now;
    } while (Clock::now() < give_up);
  }

  fs::path state_;
  std::string error_;
  std::unique_ptr<qz::VirtualClock> clock_;
  std::unique_ptr<qz::ScopedTimeSource> source_;
  qz::ComPtr<CoQZBenchServiceManager> manager_;
  qz::ComPtr<IQZService> logger_;
  qz::ComPtr<IQZDBConnectionPool> pool_;
  qz::ComPtr<IQZHalvora> host_;
  size_t idle_waiters_ = 0;
  std::map<std::string, int> task_stats_;  // thread id -> its open /proc stat file
  int running_fd_ = -1;                    // of task_stats_: the thread the last look found running, or -1
};

// Processor time of the whole process (every thread), user and system, in seconds.
double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The memory-bound floor (see x_floor): one thread on each processor the process may use, each copying
// frame-sized buffers with memcpy, one to the next round a ring of its own; the rings together are twice the
// processor's last-level cache (32 MB here), so every copy reads and writes memory.
class FrameCopyFloor {
 public:
  static constexpr size_t kFrameBytes = size_t{720} * 480 * 4;
  static constexpr size_t kRingFrames = 24;  // 33 MB a thread

  FrameCopyFloor() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    threads_ = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? std::max(CPU_COUNT(&allowed), 1) : 1;
    rings_.resize(static_cast<size_t>(threads_));
    for (auto& ring : rings_) {
      for (size_t i = 0; i < kRingFrames; ++i) ring.emplace_back(kFrameBytes, static_cast<char>(i));  // paged in
    }
  }

  // Copies for `length` of wall-clock time on every thread and adds what they did to the totals.
  void Sample(std::chrono::milliseconds length) {
    std::atomic<bool> go{false};
    std::atomic<uint64_t> copies{0};
    std::vector<std::thread> threads;
    Clock::time_point end;
    for (int t = 0; t < threads_; ++t) {
      threads.emplace_back([&, t] {
        while (!go.load(std::memory_order_acquire)) {
        }
        std::vector<std::vector<char>>& ring = rings_[static_cast<size_t>(t)];
        uint64_t done = 0;
        for (size_t i = 0; Clock::now() < end; ++i, ++done) {
          std::memcpy(ring[(i + 1) % kRingFrames].data(), ring[i % kRingFrames].data(), kFrameBytes);
          benchmark::ClobberMemory();
        }
        copies += done;
      });
    }
    const auto began = Clock::now();
    end = began + length;
    go.store(true, std::memory_order_release);
    for (std::thread& t : threads) t.join();
    seconds_ += std::chrono::duration<double>(Clock::now() - began).count();
    copies_ += copies.load();
  }

  // Frames copied per wall-clock second over every sample.
  double FramesPerSecond() const { return seconds_ > 0 ? static_cast<double>(copies_) / seconds_ : 0; }

 private:
  int threads_ = 1;
  std::vector<std::vector<std::vector<char>>> rings_;  // per thread
  double seconds_ = 0;
  uint64_t copies_ = 0;
};

Channel* g_channel = nullptr;  // made by the first run, stopped when the program ends

// One iteration: one virtual minute of the channel (grid pages back to back, one 20-second promotion), played
// in steps of the argument (microseconds).
void BM_SiteChannel(benchmark::State& state) {
  if (!g_channel) {
    g_channel = new Channel;
    if (!g_channel->Start()) {
      state.SkipWithError(g_channel->Error().c_str());
      return;
    }
  } else if (!g_channel->Error().empty()) {
    state.SkipWithError(g_channel->Error().c_str());
    return;
  }
  const qz::ddraw::Display& display = qz::ddraw::Display::Get();
  FrameCopyFloor floor;
  double seconds = 0, cpu = 0, frames = 0;
  const std::chrono::microseconds step{state.range(0)};
  for (auto _ : state) {
    const uint64_t first = display.FlipCount();
    const auto started = Clock::now();
    const double cpu_before = ProcessCpuSeconds();
    g_channel->Play(std::chrono::minutes(1), step);
    seconds += std::chrono::duration<double>(Clock::now() - started).count();
    cpu += ProcessCpuSeconds() - cpu_before;
    frames += static_cast<double>(display.FlipCount() - first);
    state.PauseTiming();
    floor.Sample(std::chrono::milliseconds(100));  // the engine waits for the next step meanwhile
    state.ResumeTiming();
  }
  const double fps = seconds > 0 ? frames / seconds : 0;
  const double floor_x = floor.FramesPerSecond() / kRealTimeFps;
  state.counters["frames"] = frames;
  state.counters["fps"] = fps;
  state.counters["x_realtime"] = fps / kRealTimeFps;
  state.counters["x_floor"] = floor_x;
  state.counters["of_floor"] = floor_x > 0 ? fps / kRealTimeFps / floor_x : 0;
  state.counters["x_schedule"] = seconds > 0 ? 60.0 * static_cast<double>(state.iterations()) / seconds : 0;
  state.counters["cores_busy"] = seconds > 0 ? cpu / seconds : 0;
  state.counters["frames_per_minute"] = frames / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SiteChannel)
    ->ArgName("step_us")
    ->Arg(1000000)  // whole seconds: the site's finest event (its clocks' second)
    ->Arg(33367)    // one NTSC frame period
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(10.0);

}  // namespace

int main(int argc, char** argv) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 2) {
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &two);
        ++taken;
      }
    }
    sched_setaffinity(0, sizeof two, &two);  // before any thread starts, so every thread inherits it
  }
  return qzbench::RunInScratchStore(argc, argv, "qzsitebench", [] {
    if (g_channel) g_channel->Stop();
    delete g_channel;
    g_channel = nullptr;
  });
}

// The receiving site through a soak: its services driven for a given time as a busy site's day drives them, with
// every service's resident set printed each minute, so that memory that keeps rising shows (and what levels off
// after the first minutes does not count against it).
//
// The site is the demo receiving site (db/demo/run-receive: catchbay and its event log), in a network namespace of
// the program's own (needs root), with the logger service (QZLoggerService, started on demand by the program's
// logger client) beside it, and the event log bounded at 1 MiB. This program is the head end and the clients:
//   - 90 registry commands a second (each sets a value below the site's command roots), 10 exec commands a
//     second (/bin/true, which the site's ExecAllow lists), a time-zone command every 10 s (two zones in turn)
//     and a clock command every 30 s (the site's clock a second ahead; the demo records the step in its machine
//     log rather than stepping this machine's clock);
//   - a logger client logging 50 items a second through the logger service, each a new item (one more held
//     throughout keeps the service running).
//
// - BM_SiteSoak/M: M minutes of it (QZ_SOAK_MINUTES overrides M; QZ_SOAK_VALUES, default 16, is how many values
//   the registry commands set in turn: a large number makes the registry store grow through the soak). Each
//   minute a line on standard error with every service's resident set (MB) and the event log's size. The
//   counters: each service's resident set at the end of the first three minutes and at the end (MB), and its rise
//   per minute over the minutes after the third (MB/min, the trend a leak shows); the commands sent and the items
//   logged.
//
// Goal: every service's rise per minute after its first minutes is about zero (well under 0.1 MB/min).
#include "base/clock.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/coinit.h"
#include "com/timeconv.h"
#include "com/variant.h"
#include "idl/qzloggerservice.h"
#include "idl/transvyn.h"
#include "scratchstore.h"
#include "testing/privatenetwork.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using qzbench::Check;
using Clock = std::chrono::steady_clock;

std::string BuildDir() { return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string(); }

// Runs a program with arguments, the environment as it stands, standard output and error into `output` (appended);
// its pid. In a process group of its own when `group`.
pid_t Spawn(const std::vector<std::string>& args, const std::string& output, bool group) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

int RunToEnd(const std::vector<std::string>& args, const std::string& output) {
  const pid_t pid = Spawn(args, output, false);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The processes running `program` now with the state directory `state` (another site's beside this one left out).
std::vector<pid_t> ProcessesOf(const std::string& program, const std::string& state) {
  std::vector<pid_t> pids;
  const std::string variable = "QZ_STATE_DIR=" + state;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
    if (ec || exe.string() != program) continue;
    std::ifstream environ_file(entry.path() / "environ");
    bool ours = false;
    for (std::string line; std::getline(environ_file, line, '\0');) ours = ours || line == variable;
    if (ours) pids.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return pids;
}

// The resident set of a process in MB (VmRSS); 0 when it is gone.
double ResidentMb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

// The head end's sending side: one command transmitter on the site's channel, open for the whole soak.
class HeadEnd {
 public:
  HeadEnd() {
    Check(SUCCEEDED(qz::CreateInstance(CLSID_QZCmdTransmitter, &transmitter_, CLSCTX_INPROC_SERVER)), "transmitter");
    qz::ComPtr<IQZSocketProperties> socket;
    Check(SUCCEEDED(transmitter_->QueryInterface(&socket)), "transmitter's socket");
    Check(SUCCEEDED(socket->put_LocalAddress(qz::Bstr(u"127.0.0.1"))) &&
              SUCCEEDED(socket->put_RemoteAddress(qz::Bstr(u"239.192.42.1"))) &&
              SUCCEEDED(socket->put_RemotePort(8001)),
          "aiming the transmitter");
    Check(SUCCEEDED(transmitter_->Run()), "opening the command channel");
  }
  ~HeadEnd() { transmitter_->Stop(); }

  bool Send(IUnknown* command) {
    qz::ComPtr<IQZCommand> cmd;
    if (FAILED(command->QueryInterface(&cmd)) || FAILED(transmitter_->put_Command(cmd.Get()))) return false;
    return SUCCEEDED(transmitter_->Send());
  }

  // Sets value n % values of the soak's key (so the store grows only when `values` is large).
  bool Registry(DWORD n, DWORD values) {
    qz::ComPtr<IQZRegistryCmd> command;
    if (FAILED(qz::CreateInstance(CLSID_QZRegistryCmd, &command, CLSCTX_INPROC_SERVER))) return false;
    command->put_RegistryCommand(RC_SetDWORDValue);
    command->put_Key(qz::Bstr(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Site\\Commands\\Soak"));
    command->put_Value(qz::Bstr(qz::ToUtf16("Value" + std::to_string(n % values))));
    command->put_AllowCreateKey(VARIANT_TRUE);
    command->put_AllowCreateValue(VARIANT_TRUE);
    command->put_DWORDData(static_cast<LONG>(n));
    return Send(command.Get());
  }

  bool Exec() {
    qz::ComPtr<IQZExecCmd> command;
    if (FAILED(qz::CreateInstance(CLSID_QZExecCmd, &command, CLSCTX_INPROC_SERVER))) return false;
    command->put_CommandLine(qz::Bstr(u"/bin/true"));
    return Send(command.Get());
  }

  // A zone without daylight time: six hours west of UTC, or UTC.
  bool Zone(bool west) {
    qz::ComPtr<IQZTimeZoneCmd> command;
    if (FAILED(qz::CreateInstance(CLSID_QZTimeZoneCmd, &command, CLSCTX_INPROC_SERVER))) return false;
    command->put_OverallBias(west ? 360 : 0);
    command->put_StandardNameOfZone(qz::Bstr(west ? u"CST" : u"UTC"));
    command->put_StandardBias(0);
    command->put_DaylightNameOfZone(qz::Bstr(west ? u"CST" : u"UTC"));
    command->put_DaylightBias(0);
    command->put_StandardMonth(0);
    command->put_DaylightMonth(0);
    return Send(command.Get());
  }

  // The site's clock a second ahead of this machine's local time.
  bool ClockStep() {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    FILETIME now{};
    if (!SystemTimeToFileTime(&st, &now)) return false;
    const FILETIME ahead = qz::TicksToFileTime(qz::FileTimeToTicks(now) + 10000000u);
    SYSTEMTIME fields{};
    DATE date = 0;
    if (!FileTimeToSystemTime(&ahead, &fields) || !SystemTimeToVariantTime(&fields, &date)) return false;
    qz::ComPtr<IQZClockUpdateCmd> command;
    if (FAILED(qz::CreateInstance(CLSID_QZClockUpdateCmd, &command, CLSCTX_INPROC_SERVER))) return false;
    command->put_Time(date);
    return Send(command.Get());
  }

 private:
  qz::ComPtr<IQZCmdTransmitter> transmitter_;
};

void BM_SiteSoak(benchmark::State& state) {
  int64_t minutes = state.range(0);
  if (const char* m = std::getenv("QZ_SOAK_MINUTES")) minutes = std::max(1L, std::strtol(m, nullptr, 10));
  DWORD values = 16;  // the registry commands' values, each set again and again
  if (const char* v = std::getenv("QZ_SOAK_VALUES"))
    values = static_cast<DWORD>(std::max(1L, std::strtol(v, nullptr, 10)));
  if (geteuid() != 0) {
    state.SkipWithError("needs root (a network namespace of its own)");
    return;
  }
  if (const std::string failed = qz::testing::EnterPrivateNetwork(qz::testing::Multicast::kOn); !failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  const std::string build = BuildDir();
  std::string scratch = (std::filesystem::temp_directory_path() / "qzsoak-XXXXXX").string();
  Check(mkdtemp(scratch.data()) != nullptr, "scratch directory");
  const std::string run = scratch + "/receive", out = scratch + "/site.out";
  const pid_t site = Spawn({"/bin/bash", std::string(QZ_SOURCE_TOP) + "/db/demo/run-receive", build, "--interface",
                            "127.0.0.1", "--sender", "127.0.0.1", "--run-dir", run},
                           out, true);
  Check(site > 0, "starting the receiving site");
  const std::string catchbay_program = build + "/bin/catchbay", logger_program = build + "/bin/QZLoggerService";
  pid_t catchbay = 0;
  for (auto until = Clock::now() + std::chrono::minutes(3); !catchbay && Clock::now() < until;) {
    for (pid_t pid : ProcessesOf(catchbay_program, run + "/state")) catchbay = pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  auto end_site = [&] {
    for (pid_t pid : ProcessesOf(logger_program, run + "/state")) kill(pid, SIGTERM);
    kill(-site, SIGINT);  // Ctrl-C to the site's job
    waitpid(site, nullptr, 0);
  };
  if (catchbay <= 0) {
    end_site();
    state.SkipWithError("the receive service did not start (see site.out in the scratch directory)");
    return;
  }

  // From here on this program uses the site's store and state directory, as its head end and logger client.
  setenv("QZ_REGISTRY", (run + "/registry.db").c_str(), 1);
  setenv("QZ_STATE_DIR", (run + "/state").c_str(), 1);
  {
    std::ofstream reg(scratch + "/soak.reg");
    reg << "Windows Registry Editor Version 5.00\n\n"
           "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application]\n"
           "\"MaxSize\"=dword:00100000\n\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Transvyn\\CmdRx]\n"
           "\"ExecAllow\"=hex(7):2f,00,62,00,69,00,6e,00,2f,00,74,00,72,00,75,00,65,00,00,00,00,00\n\n"
           "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\QZLoggerService\\Logger\\Sinks\\EventLog]\n"
           "\"CLSID\"=\"{DABAC04D-1998-11D1-B9E5-00805FCD9693}\"\n"
           "\"EventSource\"=\"QZLoggerService\"\n";
  }
  if (RunToEnd({build + "/bin/qzreg", "import", scratch + "/soak.reg"}, out) != 0 ||
      RunToEnd({logger_program, "-RegServer"}, out) != 0 || FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
    end_site();
    state.SkipWithError("the soak's settings or the logger service's registration failed (see site.out)");
    return;
  }

  std::atomic<bool> stop{false};
  std::atomic<int64_t> commands{0}, failed_commands{0}, items{0}, failed_items{0};
  std::thread head_end([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    try {
      HeadEnd send;
      auto next = Clock::now();
      for (int64_t tick = 0; !stop; ++tick) {  // a tick is 10 ms: 100 commands a second, one in ten an exec
        bool ok = tick % 10 == 9 ? send.Exec() : send.Registry(static_cast<DWORD>(tick), values);
        if (tick % 1000 == 500) ok = send.Zone(tick % 2000 == 500) && ok;
        if (tick % 3000 == 1500) ok = send.ClockStep() && ok;
        ++(ok ? commands : failed_commands);
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "the head end cannot send: %s\n", e.what());
      failed_commands = -1;
    }
    CoUninitialize();
  });
  std::thread logger_client([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
      // One item held throughout, as a component that keeps its logger keeps the service; every item logged is a
      // new one, filled in and let go, as a process without a logger of its own logs.
      qz::ComPtr<IQZLogItemDisp> held;
      auto next = Clock::now();
      for (int64_t n = 0; !stop; ++n) {
        if (!held) CoCreateInstance(CLSID_QZLogItem, nullptr, CLSCTX_LOCAL_SERVER, IID_IQZLogItemDisp,
                                    held.ReleaseAndGetVoidAddress());
        qz::ComPtr<IQZLogItemDisp> item;
        HRESULT hr = CoCreateInstance(CLSID_QZLogItem, nullptr, CLSCTX_LOCAL_SERVER, IID_IQZLogItemDisp,
                                      item.ReleaseAndGetVoidAddress());
        if (SUCCEEDED(hr)) hr = item->put_Code(0x40004890);
        if (SUCCEEDED(hr)) hr = item->put_Description(qz::Bstr(u"Soak item"));
        if (SUCCEEDED(hr)) hr = item->put_Parameter(qz::Bstr(u"N"), qz::Variant(static_cast<int32_t>(n)));
        if (SUCCEEDED(hr)) hr = item->Log();
        if (FAILED(hr)) held.Reset();  // the service may have gone: the next item starts it again
        ++(SUCCEEDED(hr) ? items : failed_items);
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
      }
    }
    CoUninitialize();
  });

  // Each minute, every service's resident set.
  std::map<std::string, std::vector<double>> rss;  // by service, one figure a minute
  const std::string log_file = run + "/state/store/eventlog.db";
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int64_t minute = 1; minute <= minutes; ++minute) {
      std::this_thread::sleep_until(start + std::chrono::minutes(minute));
      // Looked up each time: the service that runs now (not, say, its registration run when the site was made).
      double receiver = 0, logger = 0;
      for (pid_t pid : ProcessesOf(catchbay_program, run + "/state")) receiver += ResidentMb(pid);
      for (pid_t pid : ProcessesOf(logger_program, run + "/state")) logger += ResidentMb(pid);
      rss["catchbay"].push_back(receiver);
      rss["QZLoggerService"].push_back(logger);
      std::fprintf(stderr, "minute %3lld: catchbay %6.1f MB  QZLoggerService %6.1f MB  event log %5.2f MB  "
                           "commands %lld (%lld failed)  items %lld (%lld failed)\n",
                   static_cast<long long>(minute), rss["catchbay"].back(), logger,
                   static_cast<double>(qzbench::FileBytes(log_file)) / (1 << 20),
                   static_cast<long long>(commands.load()),
                   static_cast<long long>(failed_commands.load()), static_cast<long long>(items.load()),
                   static_cast<long long>(failed_items.load()));
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  stop = true;
  head_end.join();
  logger_client.join();
  CoUninitialize();

  constexpr size_t kSettled = 3;  // the first minutes: caches and pools fill
  for (const auto& [service, figures] : rss) {
    if (figures.empty()) continue;
    const size_t settled = std::min(kSettled, figures.size()) - 1;
    state.counters[service + "_settled_MB"] = figures[settled];
    state.counters[service + "_end_MB"] = figures.back();
    const size_t span = figures.size() - 1 - settled;
    state.counters[service + "_MB_per_min"] =
        span ? (figures.back() - figures[settled]) / static_cast<double>(span) : 0;
  }
  state.counters["commands"] = static_cast<double>(commands);
  state.counters["items"] = static_cast<double>(items);

  end_site();
  {
    // What the site's programs said of failures as they ended (a sanitizer's summary among them) before it goes.
    std::ifstream said(out);
    for (std::string line; std::getline(said, line);)
      if (line.find("ERROR") != std::string::npos || line.find("SUMMARY") != std::string::npos)
        std::fprintf(stderr, "site: %s\n", line.c_str());
  }
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
}
BENCHMARK(BM_SiteSoak)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

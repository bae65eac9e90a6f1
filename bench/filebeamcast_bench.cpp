// Multicast file transfer between two network namespaces of the benchmark's own, joined by a veth pair and
// holding nothing else: the sender in one, the receiver (a process of its own, this program started with
// --receiver) in the other. Loss is chosen per mille of the datagrams that reach the receiving namespace
// (an iptables `statistic` rule inside it).
//
// - BM_RawRate/L: a plain receive loop on the group and port, the rate it keeps up with at L per mille loss.
// - BM_ReceiverGoodput/L: the whole file into place, the sender resending what each pass's list marks missing;
//   the receiver's CPU time (user + system) per 200 MB beside the goodput.
// - BM_ReceiverGoodput_Peer/L: the same file with uftp to uftpd, its goodput and uftpd's CPU time.
// - BM_ReceiverRestart/K: the sender paced at 16 MiB/s, the receiver killed (SIGKILL) 5 s into the reception
//   (K = 0) or when half the file was sent (K = 50), started again: how much of what had been sent before the
//   kill its list asks for again, and whether the file then completes intact.
//
// Goal: goodput at least uftp's at 0 and 1 % loss with at most uftpd's CPU time, and a restart asking again for
// a bounded share only. Needs root (namespaces, veth, iptables); the lossy runs need iptables and the peers
// uftp and uftpd, and are left out without them.
#include "qzfilebeamcast/qzcompoundfile.h"
#include "qzfilebeamcast/qzfilereceiver.h"
#include "qzfilebeamcast/qzfiletransmitter.h"
#include "qzfilebeamcast/qzinbound.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "scratchstore.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

constexpr uint64_t kFileSize = 256ull << 20;
constexpr uint32_t kFragment = 1024;
constexpr uint32_t kFragments = kFileSize / kFragment;
constexpr uint16_t kPort = 47123;
constexpr char16_t kGroup[] = u"239.9.9.9";
constexpr char16_t kSenderAddress[] = u"192.0.2.1";
constexpr char16_t kReceiverAddress[] = u"192.0.2.2";
constexpr double kPacedBytesPerSecond = 16.0 * (1 << 20);

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool Installed(const char* program) { return access(program, X_OK) == 0; }

// The two namespaces and their link, made once per run and removed by main.
struct Network {
  std::string tx, rx, tx_link, rx_link;
  std::string failure;
};

bool network_made = false;

Network& Net() {
  static Network net = [] {
    Network n;
    const std::string id = std::to_string(getpid());
    n.tx = "qzbeamtx" + id;
    n.rx = "qzbeamrx" + id;
    n.tx_link = "qzbt" + id;
    n.rx_link = "qzbr" + id;
    const std::string in_tx = "ip netns exec " + n.tx + " ";
    const std::string in_rx = "ip netns exec " + n.rx + " ";
    // The pair is made inside the sender's namespace with its peer put straight into the receiver's.
    const bool made = Shell("ip netns add " + n.tx) && Shell("ip netns add " + n.rx) &&
                      Shell(in_tx + "ip link add " + n.tx_link + " type veth peer name " + n.rx_link + " netns " + n.rx) &&
                      Shell(in_tx + "ip link set lo up") && Shell(in_rx + "ip link set lo up") &&
                      Shell(in_tx + "ip addr add 192.0.2.1/24 dev " + n.tx_link) &&
                      Shell(in_rx + "ip addr add 192.0.2.2/24 dev " + n.rx_link) &&
                      Shell(in_tx + "ip link set " + n.tx_link + " up") &&
                      Shell(in_rx + "ip link set " + n.rx_link + " up") &&
                      Shell(in_tx + "ip route add 224.0.0.0/4 dev " + n.tx_link) &&
                      Shell(in_rx + "ip route add 224.0.0.0/4 dev " + n.rx_link);
    network_made = true;
    if (!made) n.failure = "no network namespaces with a veth pair could be made (needs root and ip)";
    return n;
  }();
  return net;
}

void RemoveNetwork() {
  Network& n = Net();
  Shell("ip netns del " + n.tx);
  Shell("ip netns del " + n.rx);
}

// Drops `per_mille` of the UDP datagrams entering the receiving namespace (none for 0).
bool SetLoss(int per_mille) {
  const std::string in_rx = "ip netns exec " + Net().rx + " ";
  Shell(in_rx + "iptables -F INPUT");
  if (per_mille == 0) return true;
  char probability[16];
  std::snprintf(probability, sizeof probability, "%.4f", per_mille / 1000.0);
  return Shell(in_rx + "iptables -A INPUT -p udp -m statistic --mode random --probability " + probability + " -j DROP");
}

// Moves the calling thread into the named namespace (sockets it makes from then on live there).
bool EnterNamespace(const std::string& name) {
  const int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  const bool entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
  if (fd >= 0) close(fd);
  return entered;
}

std::string Dir() { return std::string(getenv("QZ_STATE_DIR")) + "/d"; }

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  std::filesystem::create_directories(Dir() + "/inbound");
  std::filesystem::create_directories(Dir() + "/peer");
  qzbench::WriteNoiseFile(Dir() + "/source.bin", kFileSize, 3);
  qz::ScopedRegKey key;
  key.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Path Mapping", KEY_ALL_ACCESS);
  const std::string root = Dir();
  qz::RegWriteString(key.Get(), u"D", std::u16string(root.begin(), root.end()));
  qz::ScopedRegKey rx;
  rx.Create(HKEY_LOCAL_MACHINE, u"Software\\Ventry Networks\\Transvyn\\FileRx", KEY_ALL_ACCESS);
  qz::RegWriteDword(rx.Get(), u"Buffers", 512);
  qz::RegWriteDword(rx.Get(), u"IterationBitmasks", 1);  // the per-pass lists are the sender's feedback here
  qz::RegWriteString(rx.Get(), u"Inbound", u"D:\\inbound");
  qz::RegWriteMultiString(rx.Get(), u"AllowedSenders", {kSenderAddress});
  qz::ScopedRegKey tx;
  tx.Create(HKEY_LOCAL_MACHINE, u"Software\\Ventry Networks\\Transvyn\\FileTx", KEY_ALL_ACCESS);
  qz::RegWriteDword(tx.Get(), u"Buffers", 64);
}

// The sender, in the sending namespace on a thread of its own for as long as it lives.
class Sender {
 public:
  Sender() {
    thread_ = std::thread([this] {
      ok_ = EnterNamespace(Net().tx);
      if (ok_) {
        tx_.local_address.SetAddress(kSenderAddress);
        tx_.remote_address.SetAddress(kGroup);
        tx_.remote_address.SetPort(kPort);
        tx_.source_path = u"D:\\source.bin";
        tx_.fragment_size = kFragment;
        tx_.transmission_id = 9;
        uint32_t count = 0;
        ok_ = SUCCEEDED(tx_.Run()) && SUCCEEDED(tx_.GetFragmentCount(&count)) && count == kFragments;
      }
      std::unique_lock lock(lock_);
      ready_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return done_; });
      tx_.Stop();
    });
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return ready_; });
  }
  ~Sender() {
    {
      std::lock_guard lock(lock_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  bool ok() const { return ok_; }
  // Sends the fragments in order; with a rate, no faster than that many bytes a second. Stops early when
  // stop() turns true; returns how many were sent.
  size_t Send(const std::vector<uint32_t>& fragments, double bytes_per_second = 0,
              const std::function<bool()>& stop = {}) {
    const auto start = Clock::now();
    size_t sent = 0;
    for (uint32_t n : fragments) {
      if (stop && sent % 64 == 0 && stop()) break;
      while (tx_.SendFragment(n, 1000) == qz::beam::kPoolEmpty) {
      }
      ++sent;
      if (bytes_per_second > 0 && sent % 64 == 0) {
        const double due = static_cast<double>(sent) * kFragment / bytes_per_second;
        const double now = Since(start);
        if (due > now) std::this_thread::sleep_for(std::chrono::duration<double>(due - now));
      }
    }
    return sent;
  }

 private:
  qz::beam::QZFileTransmitter tx_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool ready_ = false;  // guarded by lock_
  bool done_ = false;   // guarded by lock_
  bool ok_ = false;
};

std::vector<uint32_t> AllFragments() {
  std::vector<uint32_t> all(kFragments);
  for (uint32_t i = 0; i < kFragments; ++i) all[i] = i;
  return all;
}

// A plain receive loop on the same group and port: the bytes it takes in.
void BM_RawRate(benchmark::State& state) {
  if (!Net().failure.empty()) return state.SkipWithError(Net().failure.c_str());
  Setup();
  if (!SetLoss(static_cast<int>(state.range(0)))) return state.SkipWithError("iptables rule refused");
  for (auto _ : state) {
    std::atomic<uint64_t> bytes{0};
    std::atomic<bool> listening{false}, done{false};
    std::thread loop([&] {
      if (!EnterNamespace(Net().rx)) return;
      int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      const int one = 1, size = 512 * 2048 + 65536;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_port = htons(kPort);
      inet_pton(AF_INET, "239.9.9.9", &at.sin_addr);
      bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
      ip_mreq join{};
      join.imr_multiaddr = at.sin_addr;
      inet_pton(AF_INET, "192.0.2.2", &join.imr_interface);
      setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join);
      listening = true;
      char datagram[2048];
      while (!done) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        const ssize_t n = recv(fd, datagram, sizeof datagram, 0);
        if (n > 16) bytes += static_cast<uint64_t>(n - 16);
      }
      close(fd);
    });
    while (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Sender sender;
    if (!sender.ok()) {
      done = true;
      loop.join();
      return state.SkipWithError("the sender did not start");
    }
    const auto start = Clock::now();
    sender.Send(AllFragments());
    const double seconds = Since(start);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    done = true;
    loop.join();
    state.SetIterationTime(seconds);
    state.counters["MiB_per_s"] = static_cast<double>(bytes.load()) / (1 << 20) / seconds;
    state.counters["delivered"] = static_cast<double>(bytes.load()) / kFileSize;
  }
  SetLoss(0);
}

// The receiver as the command channel hands it over, persisted to a file for the receiver process.
std::string PersistReceiver(qz::beam::QZFileReceiver& rx) {
  rx.local_address.SetAddress(kReceiverAddress);
  rx.local_address.SetPort(kPort);
  rx.remote_address.SetAddress(kGroup);
  rx.destination_path = u"D:\\arrived.bin";
  rx.file_size = kFileSize;
  rx.fragment_size = kFragment;
  rx.transmission_id = 9;
  const std::string path = Dir() + "/receiver.bin";
  const std::vector<uint8_t> bytes = rx.Save();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string ListName(const qz::beam::QZFileReceiver& rx) {
  qz::beam::InboundNames names;
  qz::beam::LogReport failure;
  qz::beam::NameInboundFile(u"D:\\inbound", rx.destination_path, rx.registry_key, rx.file_version, rx.TransferTag(),
                          &names, &failure);
  return names.inbound_file + ".frags";
}

std::string InterimList(const std::string& list, int pass) {
  const std::filesystem::path path(list);
  return (path.parent_path() / (std::to_string(pass) + "." + path.filename().string())).string();
}

// Fragments a list file marks missing; nullopt while it cannot be read.
std::optional<std::vector<uint32_t>> Missing(const std::string& list) {
  std::vector<uint8_t> stream;
  qz::beam::FragmentMask mask;
  if (FAILED(qz::beam::ReadCompoundFile(list, u"Frags", &stream)) || !mask.Load(stream, kFragments)) return {};
  return mask.Missing();
}

// The receiver process, in the receiving namespace; waits until it wrote its ready file.
pid_t StartReceiver(const std::string& persisted) {
  std::filesystem::remove(persisted + ".ready");
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string ns = Net().rx;
  std::vector<const char*> argv = {"ip", "netns", "exec", ns.c_str(), self.c_str(), "--receiver", persisted.c_str(),
                                   nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "ip", nullptr, nullptr, const_cast<char* const*>(argv.data()), environ) != 0) return -1;
  const auto start = Clock::now();
  while (!std::filesystem::exists(persisted + ".ready")) {
    if (waitpid(pid, nullptr, WNOHANG) == pid || Since(start) > 20) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pid;
}

double CpuSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One transfer of the file: its time, goodput and the receiving process's processor time per 200 MB.
void ReportTransfer(benchmark::State& state, double seconds, const rusage& receiver) {
  state.SetIterationTime(seconds);
  state.counters["MiB_per_s"] = static_cast<double>(kFileSize) / (1 << 20) / seconds;
  state.counters["cpu_s_per_200MB"] = CpuSeconds(receiver) * 200e6 / kFileSize;
}

// Later passes until the file is in place: fragment 0 starts a pass (the receiver writes the list of the
// one that ended), then what that list marks missing follows. False when it does not complete.
bool FinishPasses(Sender& sender, const std::string& list, const std::string& arrived, int first_pass) {
  for (int pass = first_pass; pass < first_pass + 40; ++pass) {
    const std::string interim = InterimList(list, pass);
    std::optional<std::vector<uint32_t>> missing;
    // The list follows the flush of what the pass wrote, which may take a while on a busy disk.
    for (int tries = 0; tries < 15000 && !missing && !std::filesystem::exists(arrived); ++tries) {
      if (tries % 100 == 0) sender.Send({0});  // again when the start of the pass was lost
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (std::filesystem::exists(interim)) missing = Missing(interim);
    }
    if (std::filesystem::exists(arrived)) return true;
    if (!missing) return false;
    sender.Send(*missing);
  }
  return std::filesystem::exists(arrived);
}

void ClearInbound() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(Dir() + "/inbound", error)) {
    std::filesystem::remove(entry.path(), error);
  }
  std::filesystem::remove(Dir() + "/arrived.bin", error);
}

// One reception: the receiver persisted for its process, the list and the file it writes, the sender, and
// the receiver's process once Start has started it.
struct Reception {
  qz::beam::QZFileReceiver rx{nullptr};
  const std::string persisted = PersistReceiver(rx);
  const std::string list = ListName(rx);
  const std::string arrived = Dir() + "/arrived.bin";
  Sender sender;
  pid_t child = -1;

  // Null once both ends run, else what did not start.
  const char* Start() {
    if (!sender.ok()) return "the sender did not start";
    child = StartReceiver(persisted);
    return child < 0 ? "the receiver did not start" : nullptr;
  }
};

// The receiver's goodput and CPU time: the whole file into place at state.range(0) per mille loss.
void BM_ReceiverGoodput(benchmark::State& state) {
  if (!Net().failure.empty()) return state.SkipWithError(Net().failure.c_str());
  Setup();
  if (!SetLoss(static_cast<int>(state.range(0)))) return state.SkipWithError("iptables rule refused");
  for (auto _ : state) {
    ClearInbound();
    Reception r;
    if (const char* failure = r.Start()) return state.SkipWithError(failure);
    const auto start = Clock::now();
    r.sender.Send(AllFragments());
    const bool complete = FinishPasses(r.sender, r.list, r.arrived, 1);
    const double seconds = Since(start);
    int status = 0;
    rusage usage{};
    if (!complete) kill(r.child, SIGKILL);
    wait4(r.child, &status, 0, &usage);
    if (!complete) return state.SkipWithError("the file did not complete");
    ReportTransfer(state, seconds, usage);
  }
  SetLoss(0);
}

// The peer: uftp sends the same file to uftpd (started for the run, in the receiving namespace).
void BM_ReceiverGoodput_Peer(benchmark::State& state) {
  if (!Net().failure.empty()) return state.SkipWithError(Net().failure.c_str());
  Setup();
  if (!SetLoss(static_cast<int>(state.range(0)))) return state.SkipWithError("iptables rule refused");
  const Network& n = Net();
  for (auto _ : state) {
    std::error_code error;
    std::filesystem::remove(Dir() + "/peer/source.bin", error);
    const std::string dest = Dir() + "/peer";
    const std::string log = Dir() + "/uftpd.log";
    std::vector<const char*> argv = {"ip", "netns", "exec", n.rx.c_str(), "uftpd", "-d", "-q", "-D", dest.c_str(),
                                     "-I", n.rx_link.c_str(), "-U", "0x00000002", "-B", "104857600", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t daemon = -1;
    const int spawned =
        posix_spawnp(&daemon, "ip", &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return state.SkipWithError("uftpd did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string status_file = Dir() + "/uftp.status";
    std::filesystem::remove(status_file, error);
    Shell("cd " + Dir() + " && ip netns exec " + n.tx + " uftp -I " + n.tx_link +
                            " -H 0x00000002 -R -1 -b 1024 -B 104857600 -S " + status_file + " source.bin");
    kill(daemon, SIGTERM);
    int status = 0;
    rusage usage{};
    wait4(daemon, &status, 0, &usage);
    // STATS;<client>;<copied>;<overwritten>;<skipped>;<MB>;<seconds>;<speed>
    double seconds = 0;
    std::ifstream in(status_file);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("STATS;", 0) != 0) continue;
      std::stringstream fields(line);
      std::string field;
      for (int i = 0; i <= 6 && std::getline(fields, field, ';'); ++i) {
        if (i == 6) seconds = std::atof(field.c_str());
      }
    }
    if (seconds <= 0 || std::filesystem::file_size(Dir() + "/peer/source.bin", error) != kFileSize) {
      return state.SkipWithError("uftp did not deliver the file");
    }
    ReportTransfer(state, seconds, usage);
  }
  SetLoss(0);
}

// A receiver killed mid-reception and started again: how much of what it had been sent it asks for again.
void BM_ReceiverRestart(benchmark::State& state) {
  if (!Net().failure.empty()) return state.SkipWithError(Net().failure.c_str());
  Setup();
  SetLoss(0);
  const int at_percent = static_cast<int>(state.range(0));
  for (auto _ : state) {
    ClearInbound();
    Reception r;
    if (const char* failure = r.Start()) return state.SkipWithError(failure);
    const auto start = Clock::now();
    size_t sent_so_far = 0;
    const size_t sent = r.sender.Send(AllFragments(), kPacedBytesPerSecond, [&] {
      sent_so_far += 64;
      return at_percent == 0 ? Since(start) >= 5.0 : sent_so_far >= kFragments * static_cast<size_t>(at_percent) / 100;
    });
    kill(r.child, SIGKILL);
    waitpid(r.child, nullptr, 0);
    const double killed_at = Since(start);
    r.child = StartReceiver(r.persisted);
    if (r.child < 0) return state.SkipWithError("the receiver did not start again");
    const std::vector<uint32_t> asked = Missing(r.list).value_or(AllFragments());
    // Of the fragments sent before the kill, those the restarted receiver still misses.
    const size_t asked_again = static_cast<size_t>(
        std::count_if(asked.begin(), asked.end(), [&](uint32_t n) { return n < sent; }));
    const auto resume = Clock::now();
    r.sender.Send(asked);
    const bool complete = FinishPasses(r.sender, r.list, r.arrived, 1);
    const double seconds = Since(resume);
    if (!complete) kill(r.child, SIGKILL);
    waitpid(r.child, nullptr, 0);
    if (!complete) return state.SkipWithError("the resumed file did not complete");
    state.SetIterationTime(seconds);
    state.counters["killed_at_s"] = killed_at;
    state.counters["sent_share"] = static_cast<double>(sent) / kFragments;
    state.counters["resent_share"] = static_cast<double>(asked_again) / kFragments;
    state.counters["intact"] = ReadAll(r.arrived) == ReadAll(Dir() + "/source.bin") ? 1 : 0;
  }
}

// The receiver process: loads the persisted receiver, runs it, writes "<file>.ready", and stays until the file
// is complete.
class ChildSite : public qz::beam::ReceiverSite {
 public:
  std::atomic<bool> finished{false};
  void CommandFinished(const std::u16string&) override { finished = true; }
  HRESULT DeletePendingRequest(const std::u16string&) override { return S_OK; }
  HRESULT AddPacketData(const std::u16string&, int32_t, const std::u16string&, int32_t,
                        const std::vector<uint8_t>&) override {
    return S_OK;
  }
  HRESULT DecompressFile(const std::string&, const std::string&) override { return E_NOTIMPL; }
  HRESULT RunArrivalCall(const qz::ado::ExecCall&) override { return S_OK; }
};

// Its log goes nowhere (unless QZ_BENCH_RECEIVER_LOG is set): a lossy run is not slowed down by writing it.
class QuietReceiver : public qz::beam::QZFileReceiver {
 public:
  using QZFileReceiver::QZFileReceiver;
  ~QuietReceiver() override { Stop(); }

 protected:
  void Log(const qz::beam::LogReport& report) override {
    if (getenv("QZ_BENCH_RECEIVER_LOG")) QZFileReceiver::Log(report);
  }
};

int ReceiverMain(const std::string& persisted) {
  const std::vector<uint8_t> bytes = ReadAll(persisted);
  auto site = std::make_shared<ChildSite>();
  QuietReceiver receiver(site);
  if (FAILED(receiver.Load(bytes)) || FAILED(receiver.Run())) return 1;
  std::ofstream(persisted + ".ready") << "ready\n";
  while (!site->finished) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  receiver.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--receiver") == 0) return ReceiverMain(argv[2]);
  const bool lossy = Installed("/usr/sbin/iptables") || Installed("/sbin/iptables");
  const bool peer = Installed("/usr/bin/uftp") && Installed("/usr/bin/uftpd");
  for (int loss : {0, 10}) {
    if (loss && !lossy) continue;
    benchmark::RegisterBenchmark("BM_RawRate", BM_RawRate)->Arg(loss)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("BM_ReceiverGoodput", BM_ReceiverGoodput)
        ->Arg(loss)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
    if (peer) {
      benchmark::RegisterBenchmark("BM_ReceiverGoodput_Peer", BM_ReceiverGoodput_Peer)
          ->Arg(loss)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
    }
  }
  benchmark::RegisterBenchmark("BM_ReceiverRestart", BM_ReceiverRestart)
      ->Arg(0)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
  return ::qzbench::RunInScratchStore(argc, argv, "filebeamcast_bench", [] {
    if (network_made) RemoveNetwork();
  });
}

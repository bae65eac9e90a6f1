// Multicast file transfer rates, inside a network namespace of the benchmark's own (loopback only): the raw
// rate of a plain receive loop on the group and port, against the receiver's goodput for the same file from
// the same sender, without loss and with 1% chosen loss that a second pass resends. Goal: goodput at least
// half the raw rate, and the lossy run at most 1.1 times the lossless one. Needs the right to make a network
// namespace (root); skipped otherwise.
#include "qzfilebeamcast/qzfilereceiver.h"
#include "qzfilebeamcast/qzfiletransmitter.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "scratchstore.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace {

constexpr uint64_t kFileSize = 256ull << 20;
constexpr uint32_t kFragment = 1024;
constexpr uint32_t kFragments = kFileSize / kFragment;
constexpr uint16_t kPort = 47123;

std::string& Failure() {
  static std::string failure = [] {
    if (unshare(CLONE_NEWNET) != 0) return std::string("no network namespace: ") + std::strerror(errno);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    ioctl(fd, SIOCGIFFLAGS, &request);
    request.ifr_flags |= IFF_UP | IFF_MULTICAST;
    const bool up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return up ? std::string() : std::string("loopback cannot be brought up");
  }();
  return failure;
}

std::string Dir() { return std::string(getenv("QZ_STATE_DIR")) + "/d"; }

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  std::filesystem::create_directories(Dir() + "/inbound");
  std::vector<char> block(1 << 20);
  std::mt19937 random(3);
  for (auto& c : block) c = static_cast<char>(random());
  std::ofstream out(Dir() + "/source.bin", std::ios::binary);
  for (uint64_t i = 0; i < kFileSize / block.size(); ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  qz::ScopedRegKey key;
  key.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Path Mapping", KEY_ALL_ACCESS);
  const std::string root = Dir();
  qz::RegWriteString(key.Get(), u"D", std::u16string(root.begin(), root.end()));
  qz::ScopedRegKey rx;
  rx.Create(HKEY_LOCAL_MACHINE, u"Software\\Ventry Networks\\Transvyn\\FileRx", KEY_ALL_ACCESS);
  qz::RegWriteDword(rx.Get(), u"Buffers", 512);
  qz::RegWriteString(rx.Get(), u"Inbound", u"D:\\inbound");
  qz::RegWriteMultiString(rx.Get(), u"AllowedSenders", {u"127.0.0.1"});
  qz::ScopedRegKey tx;
  tx.Create(HKEY_LOCAL_MACHINE, u"Software\\Ventry Networks\\Transvyn\\FileTx", KEY_ALL_ACCESS);
  qz::RegWriteDword(tx.Get(), u"Buffers", 64);
}

void Aim(qzbeam::QZFileTransmitter& tx) {
  tx.local_address.SetAddress(u"127.0.0.1");
  tx.remote_address.SetAddress(u"239.9.9.9");
  tx.remote_address.SetPort(kPort);
  tx.source_path = u"D:\\source.bin";
  tx.fragment_size = kFragment;
}

void SendAll(qzbeam::QZFileTransmitter& tx, const std::vector<uint32_t>& fragments) {
  for (uint32_t n : fragments) {
    while (tx.SendFragment(n, 1000) == qzbeam::kPoolEmpty) {
    }
  }
}

// A plain receive loop on the same group and port: datagrams per second it keeps up with.
void BM_RawRate(benchmark::State& state) {
  if (!Failure().empty()) return state.SkipWithError(Failure().c_str());
  Setup();
  for (auto _ : state) {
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
    inet_pton(AF_INET, "127.0.0.1", &join.imr_interface);
    setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join);
    std::atomic<uint64_t> bytes{0};
    std::atomic<bool> done{false};
    std::thread loop([&] {
      char datagram[2048];
      while (!done) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        const ssize_t n = recv(fd, datagram, sizeof datagram, 0);
        if (n > 16) bytes += static_cast<uint64_t>(n - 16);
      }
    });
    qzbeam::QZFileTransmitter tx;
    Aim(tx);
    tx.Run();
    uint32_t count = 0;
    tx.GetFragmentCount(&count);
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint32_t> all(count);
    for (uint32_t i = 0; i < count; ++i) all[i] = i;
    SendAll(tx, all);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    done = true;
    loop.join();
    tx.Stop();
    close(fd);
    state.SetIterationTime(seconds);
    state.counters["MiB_per_s"] = static_cast<double>(bytes.load()) / (1 << 20) / seconds;
    state.counters["delivered"] = static_cast<double>(bytes.load()) / kFileSize;
  }
}

class BenchSite : public qzbeam::ReceiverSite {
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

// The receiver's goodput: the whole file into place, pass 1 skipping state.range(0) per mille of the
// fragments, later passes resending what is still missing.
void BM_ReceiverGoodput(benchmark::State& state) {
  if (!Failure().empty()) return state.SkipWithError(Failure().c_str());
  Setup();
  const int per_mille = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto site = std::make_shared<BenchSite>();
    qzbeam::QZFileReceiver rx(site);
    rx.local_address.SetAddress(u"127.0.0.1");
    rx.local_address.SetPort(kPort);
    rx.remote_address.SetAddress(u"239.9.9.9");
    rx.destination_path = u"D:\\arrived.bin";
    rx.file_size = kFileSize;
    rx.fragment_size = kFragment;
    if (FAILED(rx.Run())) return state.SkipWithError("the receiver did not start");
    qzbeam::QZFileTransmitter tx;
    Aim(tx);
    tx.Run();
    uint32_t count = 0;
    tx.GetFragmentCount(&count);
    std::vector<uint32_t> first;
    std::mt19937 random(11);
    for (uint32_t i = 0; i < count; ++i) {
      if (static_cast<int>(random() % 1000) >= per_mille) first.push_back(i);
    }
    const auto start = std::chrono::steady_clock::now();
    SendAll(tx, first);
    for (int pass = 2; pass < 20 && !site->finished; ++pass) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::vector<uint32_t> missing = rx.MissingFragments();
      if (missing.empty()) break;
      SendAll(tx, std::vector<uint32_t>{0});  // a new pass starts at fragment 0
      SendAll(tx, missing);
    }
    while (!site->finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    tx.Stop();
    rx.Stop();
    std::filesystem::remove(Dir() + "/arrived.bin");
    state.SetIterationTime(seconds);
    state.counters["MiB_per_s"] = static_cast<double>(kFileSize) / (1 << 20) / seconds;
  }
}

}  // namespace

BENCHMARK(BM_RawRate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReceiverGoodput)->Arg(0)->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

QZ_BENCHMARK_MAIN_IN_SCRATCH("filebeamcast_bench")

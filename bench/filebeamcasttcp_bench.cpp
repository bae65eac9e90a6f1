// The TCP file transfer over loopback: a 128 MiB file from the TCP file transmitter, chunk by chunk, to the TCP
// file receiver, which writes it to its inbound file and moves it into place (BM_TcpFileTransfer), beside
// socat moving the same file from one process listening and writing it to another reading and sending it
// (BM_TcpFileTransfer_Peer, left out when socat is not installed), its file then synced to the disk as the
// receiver syncs its own before moving it into place. Each iteration runs from the offer to the file in place
// (the command finished; for the peer, both processes ended and the file synced); the rate is the file's size
// over that time.
#include "qzfilebeamcast/qzfilereceiver.h"
#include "qzfilebeamcasttcp/qzfilebeamcasttcp.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "scratchstore.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr uint64_t kFileSize = 128ull << 20;
constexpr char kSocat[] = "/usr/bin/socat";

using Clock = std::chrono::steady_clock;

std::string Dir() { return std::string(getenv("QZ_STATE_DIR")) + "/d"; }

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  std::filesystem::create_directories(Dir() + "/inbound");
  std::filesystem::create_directories(Dir() + "/media");
  qzbench::WriteNoiseFile(Dir() + "/media/source.bin", kFileSize, 5);
  qz::ScopedRegKey key;
  key.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Path Mapping", KEY_ALL_ACCESS);
  const std::string root = Dir();
  qz::RegWriteString(key.Get(), u"D", std::u16string(root.begin(), root.end()));
  qz::ScopedRegKey rx;
  rx.Create(HKEY_LOCAL_MACHINE, u"Software\\Ventry Networks\\Transvyn\\FileRx", KEY_ALL_ACCESS);
  qz::RegWriteString(rx.Get(), u"Inbound", u"D:\\inbound");
  qz::RegWriteMultiString(rx.Get(), u"AllowedSenders", {u"127.0.0.0/8"});
}

// The site of the receiver: tells the iteration when the command has finished.
class Site : public qz::beam::ReceiverSite {
 public:
  void CommandFinished(const std::u16string&) override {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
  }
  bool WaitFinished(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, limit, [&] { return finished_; });
  }
  HRESULT DeletePendingRequest(const std::u16string&) override { return S_OK; }
  HRESULT AddPacketData(const std::u16string&, int32_t, const std::u16string&, int32_t,
                        const std::vector<uint8_t>&) override {
    return S_OK;
  }
  HRESULT DecompressFile(const std::string&, const std::string&) override { return E_NOTIMPL; }
  HRESULT RunArrivalCall(const qz::ado::ExecCall&) override { return S_OK; }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
};

// Both ends keep their log to themselves: the run is not slowed down by writing it.
class QuietTransmitter : public qz::beam::QZFileTransmitterTCP {
 public:
  ~QuietTransmitter() override { Stop(); }

 protected:
  void Log(const qz::beam::LogReport&) override {}
};
class QuietReceiver : public qz::beam::QZFileReceiverTCP {
 public:
  using QZFileReceiverTCP::QZFileReceiverTCP;
  ~QuietReceiver() override { Stop(); }

 protected:
  void Log(const qz::beam::LogReport&) override {}
};

void BM_TcpFileTransfer(benchmark::State& state) {
  Setup();
  const std::string arrived = Dir() + "/media/arrived.bin";
  for (auto _ : state) {
    std::filesystem::remove(arrived);
    const auto start = Clock::now();
    auto site = std::make_shared<Site>();
    QuietTransmitter tx;
    tx.local_address = u"127.0.0.1";
    tx.remote_address = u"127.0.0.1";
    if (FAILED(tx.PutSourcePath(u"D:\\media\\source.bin")) || FAILED(tx.InitiateSocket()) || FAILED(tx.Run()))
      return state.SkipWithError("the transmitter did not offer the file");
    QuietReceiver rx(site);
    rx.destination_path = u"D:\\media\\arrived.bin";
    rx.file_size = kFileSize;
    rx.remote_address = u"127.0.0.1";
    rx.remote_port = tx.local_port;
    if (FAILED(rx.Run())) return state.SkipWithError("the receiver did not start");
    const uint32_t chunks = tx.FragmentCount();
    for (uint32_t n = 0; n < chunks; ++n)
      if (FAILED(tx.SendFragment(n))) return state.SkipWithError("a chunk was not sent");
    tx.Stop();
    if (!site->WaitFinished(std::chrono::seconds(60))) return state.SkipWithError("the receiver never finished");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    std::error_code ec;
    if (std::filesystem::file_size(arrived, ec) != kFileSize) return state.SkipWithError("the file did not arrive whole");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

bool Ended(pid_t pid) {
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// socat listening on loopback and writing what comes to the file, and socat sending the file to it (trying
// again until the listener is up).
void BM_TcpFileTransfer_Peer(benchmark::State& state) {
  Setup();
  const std::string arrived = Dir() + "/media/peer.bin";
  const std::string port = std::to_string(40000 + getpid() % 20000);
  for (auto _ : state) {
    std::filesystem::remove(arrived);
    const auto start = Clock::now();
    const pid_t listener = Spawn({kSocat, "-u", "TCP-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr",
                                  "OPEN:" + arrived + ",creat,trunc"});
    const pid_t sender = Spawn({kSocat, "-u", "OPEN:" + Dir() + "/media/source.bin",
                                "TCP:127.0.0.1:" + port + ",retry=500,interval=0.002"});
    const bool sent = Ended(sender);
    const bool written = Ended(listener);
    if (!sent || !written) return state.SkipWithError("socat did not move the file");
    // The receiver syncs its file to the disk before moving it into place; so does the peer.
    const int fd = open(arrived.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    if (!synced) return state.SkipWithError("the peer's file was not synced");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    std::error_code ec;
    if (std::filesystem::file_size(arrived, ec) != kFileSize) return state.SkipWithError("the file did not arrive whole");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("BM_TcpFileTransfer", BM_TcpFileTransfer)
      ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
  if (access(kSocat, X_OK) == 0) {
    benchmark::RegisterBenchmark("BM_TcpFileTransfer_Peer", BM_TcpFileTransfer_Peer)
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
  }
  return ::qzbench::RunInScratchStore(argc, argv, "filebeamcasttcp_bench", [] {});
}

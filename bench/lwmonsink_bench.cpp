// The cost of the live-monitor sink: items per second through the process logger into the live-monitor sink
// with two monitors reading every message (threads of this program on the sink's data socket).
//   BM_LWMonThroughput  from the first LogItem of a batch until both monitors have received the whole batch
// Compare it with BM_Throughput of logger_bench (the same logger into a sink that records nothing): the ratio
// is what forwarding to live monitors costs over the logger itself. The run uses a scratch registry store and
// state directory of its own.
#include "loggerbench.h"

#include "base/statefiles.h"
#include "com/activation.h"
#include "com/guid.h"
#include "framework/coqzerrorinfo.h"
#include "idl/lwmonitor.h"
#include "idl/qzcommon.h"
#include "registry/regvalue.h"

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using qzbench::Check;
using qzbench::WriteString;

constexpr int64_t kBatch = 200;  // fits the monitors' socket buffers, so none misses a message

// A live monitor: reads whole messages from the data socket and counts them.
class ReadingMonitor {
 public:
  explicit ReadingMonitor(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    Check(connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0, "connect");
    reader_ = std::thread([this] {
      std::vector<char> buffer(1 << 16);
      while (recv(fd_, buffer.data(), buffer.size(), 0) > 0) {
        {
          std::lock_guard lock(mutex_);
          ++received_;
        }
        arrived_.notify_all();
      }
    });
  }
  ~ReadingMonitor() {
    shutdown(fd_, SHUT_RDWR);
    reader_.join();
    close(fd_);
  }
  uint64_t Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // Waits until `target` messages have arrived in all; false when `limit` passed first.
  bool WaitFor(uint64_t target, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return received_ >= target; });
  }

 private:
  int fd_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  uint64_t received_ = 0;  // mutex_
};

struct Setup {
  Setup() {
    for (const char* library : {"QZLogger.so", "QZLWMonSink.so", "QZLWMonLogItem.so", "QZStreamUtils.so"})
      qzbench::RegisterLibrary(library);
    const std::u16string sink = u"SOFTWARE\\Ventry Networks\\Bench\\Logger\\Sinks\\Monitor";
    WriteString(sink, u"CLSID", qz::GuidToString(CLSID_QZLWMonSink));
    WriteString(sink, u"FilterMethod", u"Block");
    {
      qz::ScopedRegKey key;
      Check(key.Open(HKEY_LOCAL_MACHINE, sink.c_str(), KEY_ALL_ACCESS) == ERROR_SUCCESS, "sink key");
      qz::RegWriteDword(key.Get(), u"BufferSize", 1 << 20);
    }
    qzbench::StartLogger(logger, service);
    const std::string path = qz::AccountDirectory(qz::StateDirectory() + "/lwmon", geteuid()) + "/QZLWMon_Bench";
    for (auto& m : monitors) m = std::make_unique<ReadingMonitor>(path);

    qz::ComPtr<IQZErrorInfo> made;
    CreateQZErrorInfo(&made);
    made->SetInfo(1, static_cast<LONG>(0xC000100D), E_INVALIDARG);
    made->AddContext(&CLSID_QZLWMonSink, &IID_IQZLogItemSink, u"LogItem", u"bench.cpp", 1, u"Checking Parameter");
    made->AddParam(u"PARAM", u"pBench");
    item = made.As<IQZLogItem>();
    // Until both monitors are served, items go to fewer than two: one item at a time until each has one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (monitors[0]->Received() == 0 || monitors[1]->Received() == 0) {
      Check(std::chrono::steady_clock::now() < deadline, "both monitors served");
      logger->LogItem(item);
      for (auto& m : monitors) m->WaitFor(1, std::chrono::milliseconds(20));
    }
  }

  qz::ComPtr<IQZLogger> logger;
  qz::ComPtr<IQZService> service;
  qz::ComPtr<IQZLogItem> item;
  std::unique_ptr<ReadingMonitor> monitors[2];
};

Setup& Bench() {
  static Setup setup;
  return setup;
}

void BM_LWMonThroughput(benchmark::State& state) {
  Setup& s = Bench();
  for (auto _ : state) {
    const uint64_t first = s.monitors[0]->Received() + kBatch;
    const uint64_t second = s.monitors[1]->Received() + kBatch;
    for (int64_t i = 0; i < kBatch; ++i) s.logger->LogItem(s.item);
    if (!s.monitors[0]->WaitFor(first, std::chrono::seconds(30)) ||
        !s.monitors[1]->WaitFor(second, std::chrono::seconds(30))) {
      state.SkipWithError("a monitor missed items of the batch");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_LWMonThroughput)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return qzbench::RunInScratchStore(argc, argv, "qzlwmonbench", [] {
    Setup& s = Bench();
    s.service->Stop();
    s.service->Destroy();
    for (auto& m : s.monitors) m.reset();
  });
}

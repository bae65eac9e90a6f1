// The cost of logging: items per second through the process logger (queue, lowest-priority thread, one sink
// with one filter) into a sink that records nothing, so the queue and the thread are what is measured.
//   BM_LogItemCall   the caller's side only: LogItem on a running logger (delivery runs meanwhile; between
//                    batches the run waits, outside the timing, until the sink has the batch)
//   BM_Throughput    from the first LogItem of a batch until the sink has received the whole batch
// The run uses a scratch registry store of its own. The peers (BM_X_Peer) do the same through spdlog's
// asynchronous logger (a queue and one worker thread) into a sink that only counts: the caller hands over a
// message made once beforehand, as the project's caller hands over an item made once, so neither side formats.
#include "loggerbench.h"

#include "com/activation.h"
#include "com/classfactory.h"
#include "com/guid.h"
#include "com/object.h"
#include "framework/iqzserviceimpl.h"
#include "framework/iqzservicemanagerimpl.h"
#include "framework/qzerrors.h"
#include "framework/qzlogfilterconsumer.h"
#include "idl/qzcommon.h"
#include "idl/qzloggerclasses.h"
#include "registry/regvalue.h"

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>

extern "C" HRESULT DllRegisterServer();  // QZLogger's

namespace {

constexpr CLSID kNullSinkClsid = QZ_GUID("5A7EF201-0000-4000-8000-00000000B001");
constexpr int64_t kBatch = 1000;

// Counts what reaches it after its filters; a waiter is woken when the count reaches its target.
class NullSink : public qz::ComClass<NullSink, IQZLogItemSink, IQZServiceImpl<NullSink>, IQZServiceManagerImpl<NullSink>>,
                 public QZLogFilterConsumer<NullSink> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = kNullSinkClsid};
  static HRESULT Make(IUnknown* outer, REFIID iid, void** ppv) { return CreateInstance(outer, iid, ppv); }

  static std::atomic<uint64_t> delivered;
  static std::atomic<uint64_t> target;
  static std::mutex mutex;
  static std::condition_variable reached;

  HRESULT LogItem(IQZLogItem* item) override {
    if (Filter(item) != S_OK) return S_FALSE;
    if (delivered.fetch_add(1) + 1 >= target.load()) {
      std::lock_guard guard(mutex);
      reached.notify_all();
    }
    return S_OK;
  }

  static void WaitFor(uint64_t count) {
    target = count;
    std::unique_lock lock(mutex);
    reached.wait(lock, [&] { return delivered.load() >= count; });
  }

 protected:
  HRESULT OnServiceCreate(IQZServiceManager*, LPCWSTR key) override {
    DWORD count = 0;
    return CreateServices((std::u16string(key) + u"\\Filters").c_str(), &count);
  }
  HRESULT OnServiceDestroy() override {
    DestroyServices();
    return S_OK;
  }
};
std::atomic<uint64_t> NullSink::delivered{0};
std::atomic<uint64_t> NullSink::target{UINT64_MAX};
std::mutex NullSink::mutex;
std::condition_variable NullSink::reached;

using qzbench::Check;
using qzbench::WriteString;

// A running logger with one null sink and one category filter (which lets every item of the run pass).
struct Setup {
  Setup() {
    Check(SUCCEEDED(DllRegisterServer()), "register QZLogger");
    qzbench::PublishSink(kNullSinkClsid, &NullSink::Make);
    const std::u16string sink = u"SOFTWARE\\Ventry Networks\\Bench\\Logger\\Sinks\\Null";
    WriteString(sink, u"CLSID", qz::GuidToString(kNullSinkClsid));
    WriteString(sink + u"\\Filters\\Category", u"CLSID", qz::GuidToString(CLSID_QZLogFilter));
    WriteString(sink + u"\\Filters\\Category", u"Category", u"7");

    qzbench::StartLogger(logger, service);
    NullSink::WaitFor(2);  // the logger's own "Service Created" and "Sink Created"

    qz::ComPtr<IQZErrorInfo> made;
    CreateQZErrorInfo(&made);
    made->SetInfo(1, static_cast<LONG>(0xC000100D), E_INVALIDARG);
    made->AddParam(u"PARAM", u"pBench");
    item = made.As<IQZLogItem>();
  }

  qz::ComPtr<IQZLogger> logger;
  qz::ComPtr<IQZService> service;
  qz::ComPtr<IQZLogItem> item;
};

Setup& Bench() {
  static Setup setup;
  return setup;
}

void BM_LogItemCall(benchmark::State& state) {
  Setup& s = Bench();
  uint64_t logged = NullSink::delivered.load();
  int64_t in_batch = 0;
  for (auto _ : state) {
    s.logger->LogItem(s.item);
    ++logged;
    if (++in_batch == kBatch) {
      state.PauseTiming();
      NullSink::WaitFor(logged);  // the queue never reaches its bound
      in_batch = 0;
      state.ResumeTiming();
    }
  }
  NullSink::WaitFor(logged);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogItemCall);

void BM_Throughput(benchmark::State& state) {
  Setup& s = Bench();
  for (auto _ : state) {
    const uint64_t target = NullSink::delivered.load() + kBatch;
    for (int64_t i = 0; i < kBatch; ++i) s.logger->LogItem(s.item);
    NullSink::WaitFor(target);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Throughput)->UseRealTime();

// spdlog's side: a sink that counts what reaches it, and an asynchronous logger writing to it.
class CountingSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::atomic<uint64_t> delivered{0};
  std::atomic<uint64_t> target{UINT64_MAX};
  std::mutex mutex;
  std::condition_variable reached;

  void WaitFor(uint64_t count) {
    target = count;
    std::unique_lock lock(mutex);
    reached.wait(lock, [&] { return delivered.load() >= count; });
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    benchmark::DoNotOptimize(msg.payload.size());
    if (delivered.fetch_add(1) + 1 >= target.load()) {
      std::lock_guard guard(mutex);
      reached.notify_all();
    }
  }
  void flush_() override {}
};

struct PeerSetup {
  PeerSetup() {
    spdlog::init_thread_pool(8192, 1);
    sink = std::make_shared<CountingSink>();
    logger = std::make_shared<spdlog::async_logger>("bench", sink, spdlog::thread_pool(),
                                                    spdlog::async_overflow_policy::block);
    message = fmt::format("source {} code 0x{:08X} hr 0x{:08X} PARAM={}", 1, 0xC000100Du, 0x80070057u, "pBench");
  }
  // The message as it is, without a format pass.
  void Log() { logger->log(spdlog::level::err, spdlog::string_view_t(message)); }

  std::string message;
  std::shared_ptr<CountingSink> sink;
  std::shared_ptr<spdlog::async_logger> logger;
};

PeerSetup& Peer() {
  static PeerSetup setup;
  return setup;
}

void BM_LogItemCall_Peer(benchmark::State& state) {
  PeerSetup& s = Peer();
  uint64_t logged = s.sink->delivered.load();
  int64_t in_batch = 0;
  for (auto _ : state) {
    s.Log();
    ++logged;
    if (++in_batch == kBatch) {
      state.PauseTiming();
      s.sink->WaitFor(logged);
      in_batch = 0;
      state.ResumeTiming();
    }
  }
  s.sink->WaitFor(logged);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogItemCall_Peer);

void BM_Throughput_Peer(benchmark::State& state) {
  PeerSetup& s = Peer();
  for (auto _ : state) {
    const uint64_t target = s.sink->delivered.load() + kBatch;
    for (int64_t i = 0; i < kBatch; ++i) s.Log();
    s.sink->WaitFor(target);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Throughput_Peer)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return qzbench::RunInScratchStore(argc, argv, "qzloggerbench", [] {
    Setup& s = Bench();
    s.service->Stop();
    s.service->Destroy();
    spdlog::shutdown();
  });
}

// The cost of the event log: items per second through the process logger (queue, lowest-priority thread)
// into the event-log sink with one filter, and what one record costs the event log itself.
//   BM_LoggerToEventLog  from the first LogItem of a batch until the event-log sink has written the whole
//                        batch (a counting sink named after it receives each item once the record is written)
//   BM_ReportEvent       one ReportEventW of a record like the sink's (time, detail and two values, 4 bytes)
// Records go to an event log in a scratch state directory of the run, with its own registry store.
#include "loggerbench.h"

#include "com/activation.h"
#include "com/classfactory.h"
#include "com/guid.h"
#include "com/object.h"
#include "eventlog/eventlog.h"
#include "framework/iqzserviceimpl.h"
#include "framework/iqzservicemanagerimpl.h"
#include "framework/qzerrors.h"
#include "idl/qzcommon.h"
#include "idl/qzloggerclasses.h"
#include "registry/regvalue.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>

extern "C" HRESULT DllRegisterServer();  // QZLogger's

namespace {

constexpr CLSID kCountingSinkClsid = QZ_GUID("5A7EF201-0000-4000-8000-00000000B011");
constexpr int64_t kBatch = 100;

// Counts the run's items it receives (the logger's own items are not counted); sinks receive each item in
// name order, so the count says how many of them the sinks before it have finished.
class CountingSink : public qz::ComClass<CountingSink, IQZLogItemSink, IQZServiceImpl<CountingSink>> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = kCountingSinkClsid};
  static HRESULT Make(IUnknown* outer, REFIID iid, void** ppv) { return CreateInstance(outer, iid, ppv); }

  static std::atomic<IQZLogItem*> counted;  // the run's item
  static std::atomic<uint64_t> delivered;
  static std::mutex mutex;
  static std::condition_variable reached;

  HRESULT LogItem(IQZLogItem* item) override {
    if (item != counted.load()) return S_OK;
    {
      std::lock_guard guard(mutex);
      ++delivered;
    }
    reached.notify_all();
    return S_OK;
  }

  static void WaitFor(uint64_t count) {
    std::unique_lock lock(mutex);
    reached.wait(lock, [&] { return delivered.load() >= count; });
  }

 protected:
  HRESULT OnServiceCreate(IQZServiceManager*, LPCWSTR) override { return S_OK; }
  HRESULT OnServiceDestroy() override { return S_OK; }
};
std::atomic<IQZLogItem*> CountingSink::counted{nullptr};
std::atomic<uint64_t> CountingSink::delivered{0};
std::mutex CountingSink::mutex;
std::condition_variable CountingSink::reached;

using qzbench::Check;
using qzbench::WriteString;

// A running logger with the event-log sink (one category filter that lets the run's items pass) and the
// counting sink after it.
struct Setup {
  Setup() {
    Check(SUCCEEDED(DllRegisterServer()), "register QZLogger");
    qzbench::PublishSink(kCountingSinkClsid, &CountingSink::Make);
    const std::u16string sinks = u"SOFTWARE\\Ventry Networks\\Bench\\Logger\\Sinks\\";
    WriteString(sinks + u"EventLog", u"CLSID", qz::GuidToString(CLSID_QZNTEventLog));
    WriteString(sinks + u"EventLog", u"EventSource", u"QZLoggerBench");
    WriteString(sinks + u"EventLog\\Filters\\Category", u"CLSID", qz::GuidToString(CLSID_QZLogFilter));
    WriteString(sinks + u"EventLog\\Filters\\Category", u"Category", u"7");
    WriteString(sinks + u"ZCount", u"CLSID", qz::GuidToString(kCountingSinkClsid));

    qzbench::StartLogger(logger, service);

    qz::ComPtr<IQZErrorInfo> made;
    CreateQZErrorInfo(&made);
    made->SetInfo(1, static_cast<LONG>(0xC000100D), E_INVALIDARG);
    const CLSID where = CLSID_QZNTEventLog;
    made->AddContext(&where, &IID_IQZLogItemSink, u"LogItem", u"coqznteventlog.cpp", 210, u"Checking Parameter");
    made->AddParam(u"PARAM", u"pBench");
    item = made.As<IQZLogItem>();
    CountingSink::counted = item.Get();
  }

  qz::ComPtr<IQZLogger> logger;
  qz::ComPtr<IQZService> service;
  qz::ComPtr<IQZLogItem> item;
};

Setup& Bench() {
  static Setup setup;
  return setup;
}

void BM_LoggerToEventLog(benchmark::State& state) {
  Setup& s = Bench();
  for (auto _ : state) {
    const uint64_t target = CountingSink::delivered.load() + kBatch;
    for (int64_t i = 0; i < kBatch; ++i) s.logger->LogItem(s.item);
    CountingSink::WaitFor(target);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_LoggerToEventLog)->UseRealTime();

void BM_ReportEvent(benchmark::State& state) {
  HANDLE log = RegisterEventSourceW(nullptr, u"QZEventLogBench");
  Check(log != nullptr, "RegisterEventSourceW");
  LPCWSTR strings[] = {u"03/01/2026 12:00:00.000",
                       u"\r\n  QZCommon.QZNTEventLog : LogItem : coqznteventlog.cpp(210) : Checking Parameter"
                       u"\r\n  Product: 1.0.0.0\r\n  File: 1.0.0.0",
                       u"pBench", u"SOFTWARE\\Ventry Networks"};
  BYTE data[4] = {0x57, 0x00, 0x07, 0x80};
  for (auto _ : state) {
    Check(ReportEventW(log, EVENTLOG_ERROR_TYPE, 1, 0xC000100D, nullptr, 4, sizeof data, strings, data), "ReportEventW");
  }
  DeregisterEventSource(log);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReportEvent);

}  // namespace

int main(int argc, char** argv) {
  return qzbench::RunInScratchStore(argc, argv, "qzeventlogbench", [] {
    Setup& s = Bench();
    s.service->Stop();
    s.service->Destroy();
  });
}

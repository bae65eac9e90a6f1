// The cost of the event log: items per second through the process logger (queue, lowest-priority thread)
// into the event-log sink with one filter, and what one record costs the event log itself.
//   BM_LoggerToEventLog  from the first LogItem of a batch until the event-log sink has written the whole
//                        batch (the counting wrapper around it counts each item once its record is written)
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

constexpr int64_t kBatch = 100;

using qzbench::Check;
using qzbench::WriteString;

// A running logger with the event-log sink (one category filter that lets the run's items pass) inside the
// counting wrapper, its settings under SOFTWARE\Ventry Networks\Bench\EventLogSink.
struct Setup {
  Setup() {
    Check(SUCCEEDED(DllRegisterServer()), "register QZLogger");
    qzbench::PublishSink(qzbench::CountingWrapper::kClassInfo.clsid, &qzbench::CountingWrapper::Make);
    const std::u16string settings = u"SOFTWARE\\Ventry Networks\\Bench\\EventLogSink";
    WriteString(settings, u"EventSource", u"QZLoggerBench");
    WriteString(settings + u"\\Filters\\Category", u"CLSID", qz::GuidToString(CLSID_QZLogFilter));
    WriteString(settings + u"\\Filters\\Category", u"Category", u"7");
    const std::u16string sink = u"SOFTWARE\\Ventry Networks\\Bench\\Logger\\Sinks\\EventLog";
    WriteString(sink, u"CLSID", qz::GuidToString(qzbench::CountingWrapper::kClassInfo.clsid));
    WriteString(sink, u"Inner", qz::GuidToString(CLSID_QZNTEventLog));
    WriteString(sink, u"InnerKey", settings);

    qzbench::StartLogger(logger, service);

    qz::ComPtr<IQZErrorInfo> made;
    CreateQZErrorInfo(&made);
    made->SetInfo(1, static_cast<LONG>(0xC000100D), E_INVALIDARG);
    const CLSID where = CLSID_QZNTEventLog;
    made->AddContext(&where, &IID_IQZLogItemSink, u"LogItem", u"coqznteventlog.cpp", 210, u"Checking Parameter");
    made->AddParam(u"PARAM", u"pBench");
    item = made.As<IQZLogItem>();
    qzbench::CountingWrapper::counted = item.Get();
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
    const uint64_t target = qzbench::CountingWrapper::Done() + kBatch;
    for (int64_t i = 0; i < kBatch; ++i) s.logger->LogItem(s.item);
    qzbench::CountingWrapper::WaitDone(target);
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

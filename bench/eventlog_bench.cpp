// The cost of the event log: items per second through the process logger (queue, lowest-priority thread)
// into the event-log sink with one filter, and what one record costs the event log itself.
//   BM_LoggerToEventLog  from the first LogItem of a batch until the event-log sink has written the whole
//                        batch (the counting wrapper around it counts each item once its record is written)
//   BM_ReportEvent       one ReportEventW of a record like the sink's (time, detail and two values, 4 bytes)
//   BM_ReportEvent_Peer  the same record by plain SQLite with the same synchronisation, one transaction
//   BM_ReportEvents/N    one ReportEventsW of N such records (what the sink writes for a run of items)
//   BM_ReportEvents_Peer/N  the same N records by plain SQLite in one transaction
// Records go to an event log in a scratch state directory of the run, with its own registry store, and its bound
// (MaxSize) set far above what a run writes: these are appends below the bound. What the deletions cost once the
// log is full is measured in eventlogbound_bench.
#include "loggerbench.h"
#include "plaineventlog.h"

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
#include <mutex>
#include <string>
#include <vector>

extern "C" HRESULT DllRegisterServer();  // QZLogger's

namespace {

constexpr int64_t kBatch = 100;

using qzbench::Check;
using qzbench::WriteString;

// The log's bound, set before the first record is written (a writer reads it with its first append).
void SetTheBound() {
  static const bool set = [] {
    qz::ScopedRegKey key;
    Check(key.Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application",
                     KEY_ALL_ACCESS) == ERROR_SUCCESS, "event log settings");
    return qz::RegWriteDword(key.Get(), u"MaxSize", 1024u << 20) == ERROR_SUCCESS;
  }();
  Check(set, "MaxSize");
}

// A running logger with the event-log sink (one category filter that lets the run's items pass) inside the
// counting wrapper, its settings under SOFTWARE\Ventry Networks\Bench\EventLogSink.
struct Setup {
  Setup() {
    SetTheBound();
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
  SetTheBound();
  HANDLE log = RegisterEventSourceW(nullptr, u"QZEventLogBench");
  Check(log != nullptr, "RegisterEventSourceW");
  for (auto _ : state) {
    Check(ReportEventW(log, EVENTLOG_ERROR_TYPE, 1, 0xC000100D, nullptr, 4, sizeof qzbench::kEventData,
                      qzbench::kEventStrings, qzbench::kEventData),
          "ReportEventW");
  }
  DeregisterEventSource(log);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReportEvent);

void BM_ReportEvents(benchmark::State& state) {
  SetTheBound();
  HANDLE log = RegisterEventSourceW(nullptr, u"QZEventLogBench");
  Check(log != nullptr, "RegisterEventSourceW");
  const std::vector<EVENTREPORT> reports(static_cast<size_t>(state.range(0)),
                                         EVENTREPORT{EVENTLOG_ERROR_TYPE, 1, 0xC000100D, 4, qzbench::kEventStrings,
                                                     sizeof qzbench::kEventData, qzbench::kEventData});
  for (auto _ : state) {
    Check(ReportEventsW(log, static_cast<DWORD>(reports.size()), reports.data()), "ReportEventsW");
  }
  DeregisterEventSource(log);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReportEvents)->Arg(kBatch);

void BM_ReportEvent_Peer(benchmark::State& state) {
  qzbench::PlainLog plain;
  for (auto _ : state) plain.Append(1);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReportEvent_Peer);

void BM_ReportEvents_Peer(benchmark::State& state) {
  qzbench::PlainLog plain;
  for (auto _ : state) plain.Append(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReportEvents_Peer)->Arg(kBatch);

}  // namespace

int main(int argc, char** argv) {
  return qzbench::RunInScratchStore(argc, argv, "qzeventlogbench", [] {
    Setup& s = Bench();
    s.service->Stop();
    s.service->Destroy();
  });
}

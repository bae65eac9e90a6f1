// The cost of the event log once it is full: at its bound (MaxSize, the default 20 MB) every append also deletes
// the oldest records, so that the log keeps to it. Beside it, plain SQLite doing the same work the same way.
//   BM_ReportEventAtTheBound           one ReportEventW of the benchmarks' record into a full log
//   BM_ReportEventAtTheBound_Peer      that record inserted by plain SQLite, with the same synchronisation, into a
//                                      file of the same tables and size, and the oldest record deleted, in one
//                                      transaction
//   BM_ReportEventsAtTheBound/N        one ReportEventsW of N such records into the full log
//   BM_ReportEventsAtTheBound_Peer/N   the N records inserted and the N oldest deleted, in one transaction
//   BM_ReportEventForAnOperatorAtTheBound       one ReportEventsW of that record for an operator (a service writing
//                                               for one) into the full log whose operators' share is full as well
//   BM_ReportEventForAnOperatorAtTheBound_Peer  one ReportEventW of the site's into that same log: an operator's
//                                               append costs about what the site's does, however many records
//                                               the operators' share holds
// The event log is filled to its bound before the first of them runs, the plain file to as many bytes.
#include "eventlog/eventlog.h"
#include "plaineventlog.h"
#include "scratchstore.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

constexpr int64_t kBatch = 100;
// The bound's share for the records: three quarters of the default 20 MB.
constexpr uint64_t kRecordShare = 15u << 20;

constexpr char16_t kOperator[] = u"uid 47406";

using qzbench::Check;
using qzbench::FileBytes;

std::vector<EVENTREPORT> Reports(int64_t count) {
  return std::vector<EVENTREPORT>(static_cast<size_t>(count),
                                  EVENTREPORT{EVENTLOG_ERROR_TYPE, 1, 0xC000100D, 4, qzbench::kEventStrings,
                                              sizeof qzbench::kEventData, qzbench::kEventData});
}

// The event source, its log filled to the bound (and written past it) the first time it is asked for.
HANDLE FullLog() {
  static HANDLE log = [] {
    HANDLE h = RegisterEventSourceW(nullptr, u"QZEventLogBench");
    Check(h != nullptr, "RegisterEventSourceW");
    const std::string path = std::string(std::getenv("QZ_STATE_DIR")) + "/store/eventlog.db";
    const std::vector<EVENTREPORT> fill = Reports(1000);
    auto append = [&] { Check(ReportEventsW(h, static_cast<DWORD>(fill.size()), fill.data()), "ReportEventsW"); };
    while (FileBytes(path) + FileBytes(path + "-wal") < kRecordShare) append();
    for (int i = 0; i < 10; ++i) append();  // some 4 MB more: the log has deleted its oldest records
    return h;
  }();
  return log;
}

// The full log, its operators' share (an eighth of the bound) filled with the operator's records as well: at
// least 128 bytes each as the share counts them, so 25,000 more than it holds.
HANDLE FullLogWithOperators() {
  static HANDLE log = [] {
    HANDLE h = FullLog();
    std::vector<EVENTREPORT> fill = Reports(1000);
    for (auto& report : fill) report.lpOperatorAccount = kOperator;
    for (int i = 0; i < 25; ++i) Check(ReportEventsW(h, static_cast<DWORD>(fill.size()), fill.data()), "ReportEventsW");
    return h;
  }();
  return log;
}

// The plain file, filled to the bytes of the full log.
qzbench::PlainLog& FullPlainLog() {
  static qzbench::PlainLog* plain = [] {
    auto* p = new qzbench::PlainLog("plain-bounded-eventlog.db");
    while (static_cast<uint64_t>(p->UsedBytes()) < kRecordShare) p->Append(1000);
    return p;
  }();
  return *plain;
}

void BM_ReportEventAtTheBound(benchmark::State& state) {
  HANDLE log = FullLog();
  for (auto _ : state) {
    Check(ReportEventW(log, EVENTLOG_ERROR_TYPE, 1, 0xC000100D, nullptr, 4, sizeof qzbench::kEventData,
                       qzbench::kEventStrings, qzbench::kEventData),
          "ReportEventW");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReportEventAtTheBound);

void BM_ReportEventsAtTheBound(benchmark::State& state) {
  HANDLE log = FullLog();
  const std::vector<EVENTREPORT> reports = Reports(state.range(0));
  for (auto _ : state) {
    Check(ReportEventsW(log, static_cast<DWORD>(reports.size()), reports.data()), "ReportEventsW");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReportEventsAtTheBound)->Arg(kBatch);

void BM_ReportEventAtTheBound_Peer(benchmark::State& state) {
  qzbench::PlainLog& plain = FullPlainLog();
  for (auto _ : state) plain.Append(1, 1);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReportEventAtTheBound_Peer);

void BM_ReportEventsAtTheBound_Peer(benchmark::State& state) {
  qzbench::PlainLog& plain = FullPlainLog();
  for (auto _ : state) plain.Append(state.range(0), state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReportEventsAtTheBound_Peer)->Arg(kBatch);

void BM_ReportEventForAnOperatorAtTheBound(benchmark::State& state) {
  HANDLE log = FullLogWithOperators();
  std::vector<EVENTREPORT> report = Reports(1);
  report[0].lpOperatorAccount = kOperator;
  for (auto _ : state) Check(ReportEventsW(log, 1, report.data()), "ReportEventsW");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReportEventForAnOperatorAtTheBound);

void BM_ReportEventForAnOperatorAtTheBound_Peer(benchmark::State& state) {
  HANDLE log = FullLogWithOperators();
  for (auto _ : state) {
    Check(ReportEventW(log, EVENTLOG_ERROR_TYPE, 1, 0xC000100D, nullptr, 4, sizeof qzbench::kEventData,
                       qzbench::kEventStrings, qzbench::kEventData),
          "ReportEventW");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReportEventForAnOperatorAtTheBound_Peer);

}  // namespace

QZ_BENCHMARK_MAIN_IN_SCRATCH("qzeventlogboundbench")

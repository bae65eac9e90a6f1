// The cost of the event log: items per second through the process logger (queue, lowest-priority thread)
// into the event-log sink with one filter, and what one record costs the event log itself.
//   BM_LoggerToEventLog  from the first LogItem of a batch until the event-log sink has written the whole
//                        batch (the counting wrapper around it counts each item once its record is written)
//   BM_ReportEvent       one ReportEventW of a record like the sink's (time, detail and two values, 4 bytes)
//   BM_ReportEvent_Peer  the same record by plain SQLite with the same synchronisation, one transaction
//   BM_ReportEvents/N    one ReportEventsW of N such records (what the sink writes for a run of items)
//   BM_ReportEvents_Peer/N  the same N records by plain SQLite in one transaction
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
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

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

// The record both sides write: what the sink makes of the benchmark's item.
LPCWSTR kStrings[] = {u"03/01/2026 12:00:00.000",
                      u"\r\n  QZCommon.QZNTEventLog : LogItem : coqznteventlog.cpp(210) : Checking Parameter"
                      u"\r\n  Product: 1.0.0.0\r\n  File: 1.0.0.0",
                      u"pBench", u"SOFTWARE\\Ventry Networks"};
const char* kStringsUtf8[] = {"03/01/2026 12:00:00.000",
                           "\r\n  QZCommon.QZNTEventLog : LogItem : coqznteventlog.cpp(210) : Checking Parameter"
                           "\r\n  Product: 1.0.0.0\r\n  File: 1.0.0.0",
                           "pBench", "SOFTWARE\\Ventry Networks"};
BYTE kData[4] = {0x57, 0x00, 0x07, 0x80};

void BM_ReportEvent(benchmark::State& state) {
  HANDLE log = RegisterEventSourceW(nullptr, u"QZEventLogBench");
  Check(log != nullptr, "RegisterEventSourceW");
  for (auto _ : state) {
    Check(ReportEventW(log, EVENTLOG_ERROR_TYPE, 1, 0xC000100D, nullptr, 4, sizeof kData, kStrings, kData),
          "ReportEventW");
  }
  DeregisterEventSource(log);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReportEvent);

void BM_ReportEvents(benchmark::State& state) {
  HANDLE log = RegisterEventSourceW(nullptr, u"QZEventLogBench");
  Check(log != nullptr, "RegisterEventSourceW");
  const std::vector<EVENTREPORT> reports(static_cast<size_t>(state.range(0)),
                                         EVENTREPORT{EVENTLOG_ERROR_TYPE, 1, 0xC000100D, 4, kStrings, sizeof kData, kData});
  for (auto _ : state) {
    Check(ReportEventsW(log, static_cast<DWORD>(reports.size()), reports.data()), "ReportEventsW");
  }
  DeregisterEventSource(log);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReportEvents)->Arg(kBatch);

// Plain SQLite with the same synchronisation as the event log (write-ahead log, full synchronisation), into a file
// of the same tables beside it: each record's row and its four strings' rows, `records` of them in one transaction.
class PlainLog {
 public:
  PlainLog() {
    const std::string path = std::string(std::getenv("QZ_STATE_DIR")) + "/plain-eventlog.db";
    Check(sqlite3_open(path.c_str(), &db_) == SQLITE_OK, "sqlite3_open");
    sqlite3_exec(db_,
                 "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
                 "CREATE TABLE IF NOT EXISTS records(record_number INTEGER PRIMARY KEY AUTOINCREMENT,"
                 " time_generated INTEGER NOT NULL, source TEXT NOT NULL, event_type INTEGER NOT NULL,"
                 " category INTEGER NOT NULL, event_id INTEGER NOT NULL, data BLOB NOT NULL);"
                 "CREATE INDEX IF NOT EXISTS records_by_time ON records(time_generated);"
                 "CREATE INDEX IF NOT EXISTS records_by_source ON records(source COLLATE NOCASE);"
                 "CREATE TABLE IF NOT EXISTS strings(record_number INTEGER NOT NULL, position INTEGER NOT NULL,"
                 " text TEXT NOT NULL, PRIMARY KEY(record_number, position)) WITHOUT ROWID;",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_, "INSERT INTO records(time_generated, source, event_type, category, event_id, data)"
                            " VALUES(?1, ?2, ?3, ?4, ?5, ?6)", -1, &add_, nullptr);
    sqlite3_prepare_v2(db_, "INSERT INTO strings(record_number, position, text) VALUES(?1, ?2, ?3)", -1, &text_,
                       nullptr);
  }
  ~PlainLog() {
    sqlite3_finalize(add_);
    sqlite3_finalize(text_);
    sqlite3_close(db_);
  }

  void Append(int64_t records) {
    sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int64_t r = 0; r < records; ++r) {
      sqlite3_bind_int64(add_, 1, ++time_);
      sqlite3_bind_text(add_, 2, "QZEventLogBench", -1, SQLITE_STATIC);
      sqlite3_bind_int(add_, 3, EVENTLOG_ERROR_TYPE);
      sqlite3_bind_int(add_, 4, 1);
      sqlite3_bind_int64(add_, 5, 0xC000100D);
      sqlite3_bind_blob(add_, 6, kData, sizeof kData, SQLITE_STATIC);
      Check(sqlite3_step(add_) == SQLITE_DONE, "insert");
      sqlite3_reset(add_);
      const int64_t id = sqlite3_last_insert_rowid(db_);
      for (int i = 0; i < 4; ++i) {
        sqlite3_bind_int64(text_, 1, id);
        sqlite3_bind_int(text_, 2, i);
        sqlite3_bind_text(text_, 3, kStringsUtf8[i], -1, SQLITE_STATIC);
        Check(sqlite3_step(text_) == SQLITE_DONE, "insert");
        sqlite3_reset(text_);
      }
    }
    Check(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* add_ = nullptr;
  sqlite3_stmt* text_ = nullptr;
  int64_t time_ = 0;
};

void BM_ReportEvent_Peer(benchmark::State& state) {
  PlainLog plain;
  for (auto _ : state) plain.Append(1);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReportEvent_Peer);

void BM_ReportEvents_Peer(benchmark::State& state) {
  PlainLog plain;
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

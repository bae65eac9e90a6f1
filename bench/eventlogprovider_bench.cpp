// The cost of reading the event log as a table: a query of 10,000 records through ADO and the event-log
// provider (Connection.Execute of "COUNT=10000", then every field of every row read as a VARIANT), beside
// reading the same records with ReadEventRecords.
//   BM_EventLogQuery       the ADO query and the walk over its recordset
//   BM_EventLogQuery_Peer  ReadEventRecords of the whole log, each record's strings touched
// The log of a scratch state directory holds 10,000 records of three sources before the first run.
#include "ado/ado.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "eventlog/eventlog.h"
#include "eventlog/reader.h"
#include "scratchstore.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

extern "C" HRESULT DllRegisterServer();  // QZEventLogProvider's

namespace {

constexpr int kRecords = 10000;

void FillLog() {
  static bool filled = false;
  if (filled) return;
  filled = true;
  DllRegisterServer();
  const char16_t* sources[] = {u"Catchbay", u"QZLoggerService", u"QZDataRelayService"};
  HANDLE handles[3];
  for (int s = 0; s < 3; ++s) handles[s] = RegisterEventSourceW(nullptr, sources[s]);
  for (int i = 0; i < kRecords; ++i) {
    const std::u16string detail = u"Item " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                  u" was handled by the service's worker thread";
    LPCWSTR strings[] = {detail.c_str(), u"second insertion string"};
    ReportEventW(handles[i % 3], EVENTLOG_INFORMATION_TYPE, static_cast<WORD>(i % 4), 0x40001000u + i % 7, nullptr,
                 2, 0, strings, nullptr);
  }
  for (HANDLE h : handles) DeregisterEventSource(h);
}

void BM_EventLogQuery(benchmark::State& state) {
  FillLog();
  qz::ComPtr<_Connection> conn;
  if (qz::CreateInstance(CLSID_Connection, &conn, CLSCTX_INPROC_SERVER) != S_OK ||
      conn->Open(qz::Bstr(u"Provider=QZEVENTLOGDB"), nullptr, nullptr, adConnectUnspecified) != S_OK) {
    state.SkipWithError("the event-log provider cannot be opened");
    return;
  }
  for (auto _ : state) {
    qz::ComPtr<_Recordset> rs;
    if (conn->Execute(qz::Bstr(u"COUNT=10000"), nullptr, adCmdText, &rs) != S_OK) {
      state.SkipWithError("the query failed");
      return;
    }
    qz::ComPtr<Fields> fields;
    rs->get_Fields(&fields);
    LONG count = 0;
    fields->get_Count(&count);
    std::vector<qz::ComPtr<Field>> columns(static_cast<size_t>(count));
    for (LONG i = 0; i < count; ++i)
      fields->get_Item(qz::Variant(static_cast<int32_t>(i)), &columns[static_cast<size_t>(i)]);
    int64_t rows = 0;
    for (VARIANT_BOOL eof = VARIANT_FALSE; rs->get_EOF(&eof) == S_OK && !eof; rs->MoveNext()) {
      for (auto& f : columns) {
        qz::Variant v;
        f->get_Value(&v);
        benchmark::DoNotOptimize(v.vt);
      }
      ++rows;
    }
    if (rows != kRecords) state.SkipWithError("the query gave another number of rows");
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_EventLogQuery)->Unit(benchmark::kMillisecond);

void BM_EventLogQuery_Peer(benchmark::State& state) {
  FillLog();
  for (auto _ : state) {
    std::vector<qz::eventlog::EventRecord> records;
    qz::eventlog::ReadEventRecords({}, &records);
    size_t chars = 0;
    for (const auto& r : records)
      for (const auto& s : r.strings) chars += s.size();
    benchmark::DoNotOptimize(chars);
    if (records.size() != kRecords) state.SkipWithError("the log holds another number of records");
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_EventLogQuery_Peer)->Unit(benchmark::kMillisecond);

}  // namespace

QZ_BENCHMARK_MAIN_IN_SCRATCH("qzeventlogproviderbench")

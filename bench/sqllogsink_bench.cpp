// The SQL log sink on the SQLite site database: items stored per second through the process logger (its queue
// and thread) into the SQL sink (three stored procedures an item, the logger's runs stored in batches).
//   BM_SqlSinkStore/N       from the first LogItem of N items (one context, two parameters) until the sink has
//                           committed them all (the counting wrapper around it sees the end of its run)
//   BM_SqlSinkStore_Peer/N  the same rows inserted with sqlite3 statements prepared once, as many items a
//                           transaction as the sink's batches hold and a passive checkpoint at most once a second
//   BM_SqlSinkTwoClients/R  two threads each making and logging items for a second, R items a second in all
//                           (0: as fast as they can): stored_per_s counts the items the sink committed within
//                           the second, lost the share of the logged items that the queue dropped
//   BM_ServiceTwoClients/N  the logger service itself (its program, started as a local server) with its
//                           event-log, SQL and live-monitor sinks (no monitor connected), two clients each
//                           logging N/2 times through QZLogItem as fast as they can, until both the SQL tables
//                           and the event log hold every item: stored_per_s counts the items stored in both a
//                           second, lost the share missing from either after a minute
//   BM_ServiceSinksTwoThreads/N  the same logger and sinks in this process, two threads each logging N/2 items,
//                           until every sink is done with them (the Stop that drains each sink's queue
//                           returns): what the sinks take a second past the calls between processes
//   ..._Peer/N              the same N items' rows inserted by sqlite3 alone, as BM_SqlSinkStore_Peer does
// Both databases are site databases made from db/ in the run's scratch state directory, each holding
// kPrefilled items first, opened as the provider opens them (write-ahead log, synchronous commits, foreign
// keys); the process's connection pool lends the sink its connection. The run uses a scratch registry store
// of its own.
#include "loggerbench.h"

#include "ado/sitedatabase.h"
#include "eventlog/reader.h"
#include "com/activation.h"
#include "com/guid.h"
#include "com/object.h"
#include "framework/coqzerrorinfo.h"
#include "framework/iqzlogitemrun.h"
#include "framework/iqzserviceimpl.h"
#include "idl/qzcommon.h"
#include "idl/lwmonitor.h"
#include "idl/qzloggerclasses.h"
#include "idl/qzloggerservice.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "testing/database.h"
#include "testing/wait.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using qzbench::Check;
using qzbench::WriteString;

constexpr CLSID kCountingSinkClsid = QZ_GUID("5A7EF201-0000-4000-8000-00000000B021");
// The sink's batch bound (CoQZSQLLogSink::kMaxBatchItems), for the peer's transactions.
constexpr int kPeerBatch = 500;
// The items both databases hold before the benchmarks, under random identifiers as a site's log written before
// identifiers were time-ordered holds them (the harder case for the indexes: each new row goes into the middle
// of a tree of that size); both sides start alike.
constexpr int64_t kPrefilled = 20000;

// The item every benchmark stores, as a component raises it: its origin context and two parameters.
struct ItemValues {
  static constexpr DWORD kCode = 0xC000100D;
  static constexpr LONG kCategory = 1;
  static constexpr HRESULT kHr = E_INVALIDARG;
  static constexpr const char16_t* kFunction = u"LogItem";
  static constexpr const char16_t* kFile = u"sqllogsink_bench.cpp";
  static constexpr LONG kLine = 42;
  static constexpr const char16_t* kDescription = u"Checking Parameter";
};

qz::ComPtr<IQZLogItem> MakeBenchItem() {
  qz::ComPtr<IQZErrorInfo> made;
  CreateQZErrorInfo(&made);
  made->SetInfo(ItemValues::kCategory, static_cast<LONG>(ItemValues::kCode), ItemValues::kHr);
  made->AddContext(&kCountingSinkClsid, &IID_IQZLogItemSink, ItemValues::kFunction, ItemValues::kFile,
                   ItemValues::kLine, ItemValues::kDescription);
  made->AddParam(u"PARAM", u"pBench");
  made->AddParam(u"KEY", u"SOFTWARE\\Ventry Networks\\Bench");
  return made.As<IQZLogItem>();
}

// A site database opened through sqlite3 as the provider opens it.
sqlite3* OpenSiteDatabase(const std::string& file) {
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK, "open the database");
  Check(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr) == SQLITE_OK,
        "set the database up");
  sqlite3_busy_timeout(db, 60000);
  return db;
}

// The bench's items stored (the logger's own items have other codes).
int64_t CountBenchItems(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT count(*) FROM logitem WHERE code = ?1", -1, &st, nullptr) == SQLITE_OK,
        "count");
  sqlite3_bind_int(st, 1, static_cast<int>(ItemValues::kCode & 0xFFFF));
  Check(sqlite3_step(st) == SQLITE_ROW, "count");
  const int64_t n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return n;
}

// Writes the rows the sink's procedures write for the bench's item, directly, on its own connection.
class RowWriter {
 public:
  explicit RowWriter(const std::string& file) : db(OpenSiteDatabase(file)) {
    Prepare(&item, "INSERT INTO logitem (logitem_id, code, type, category, item_time, hresult, source)"
                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    Prepare(&context, "INSERT INTO logitem_context (logitem_id, context_index, object_guid, object_iid,"
                      " function_name, file_name, line_number, description) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    Prepare(&param, "INSERT INTO logitem_param (logitem_id, param_name, param_value) VALUES (?1, ?2, ?3)");
    Prepare(&begin, "BEGIN IMMEDIATE");
    Prepare(&commit, "COMMIT");
    clsid = qz::ToUtf8(qz::GuidToString(kCountingSinkClsid));
    iid = qz::ToUtf8(qz::GuidToString(IID_IQZLogItemSink));
  }
  ~RowWriter() {
    for (sqlite3_stmt* st : {item, context, param, begin, commit}) sqlite3_finalize(st);
    sqlite3_close(db);
  }
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;

  // Stores n items, as many a transaction as the sink's batches hold, checkpointing at most once a second;
  // with ordered false under random identifiers.
  void Store(int64_t n, bool ordered = true) {
    for (int64_t done = 0; done < n;) {
      Run(begin);
      for (int i = 0; i < kPeerBatch && done < n; ++i, ++done) StoreOne(ordered);
      Run(commit);
      const auto now = std::chrono::steady_clock::now();
      if (now < next_checkpoint) continue;
      next_checkpoint = now + std::chrono::seconds(1);
      sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
  }

 private:
  void Prepare(sqlite3_stmt** st, const char* sql) {
    Check(sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, st, nullptr) == SQLITE_OK, sql);
  }
  static void Run(sqlite3_stmt* st) {
    Check(sqlite3_step(st) == SQLITE_DONE, sqlite3_sql(st));
    sqlite3_reset(st);
  }
  static void Text(sqlite3_stmt* st, int i, const std::string& text) {
    sqlite3_bind_text(st, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  // A new identifier as the database makes one for a log item: braced, time-ordered (milliseconds since
  // 1970 and a counter within the millisecond first, random bits after); with ordered false a random one, as
  // the logs that sites kept before held.
  std::string NewId(bool ordered) {
    uint8_t b[16];
    sqlite3_randomness(sizeof b, b);
    if (!ordered) return GuidText(b);
    const uint64_t ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    last_stamp = std::max(ms << 12, last_stamp + 1);
    for (int i = 0; i < 6; ++i) b[i] = static_cast<uint8_t>((last_stamp >> 12) >> (40 - 8 * i));
    b[6] = static_cast<uint8_t>(0x70 | ((last_stamp >> 8) & 0x0F));
    b[7] = static_cast<uint8_t>(last_stamp & 0xFF);
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
    return GuidText(b);
  }
  static std::string GuidText(const uint8_t (&b)[16]) {
    static const char hex[] = "0123456789ABCDEF";
    std::string text = "{";
    for (int i = 0; i < 16; ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
      text += hex[b[i] >> 4];
      text += hex[b[i] & 15];
    }
    return text + "}";
  }
  void StoreOne(bool ordered) {
    const std::string id = NewId(ordered);
    Text(item, 1, id);
    sqlite3_bind_int(item, 2, static_cast<int>(ItemValues::kCode & 0xFFFF));
    sqlite3_bind_int(item, 3, static_cast<int>(ItemValues::kCode >> 30));
    sqlite3_bind_int(item, 4, ItemValues::kCategory);
    Text(item, 5, "2026-03-01 12:00:00.000");
    sqlite3_bind_int(item, 6, ItemValues::kHr);
    Text(item, 7, "SinkBench");
    Run(item);
    Text(context, 1, id);
    sqlite3_bind_int(context, 2, 1);
    Text(context, 3, clsid);
    Text(context, 4, iid);
    Text(context, 5, qz::ToUtf8(ItemValues::kFunction));
    Text(context, 6, qz::ToUtf8(ItemValues::kFile));
    sqlite3_bind_int(context, 7, ItemValues::kLine);
    Text(context, 8, qz::ToUtf8(ItemValues::kDescription));
    Run(context);
    for (const auto& [name, value] : {std::pair{"PARAM", "pBench"}, {"KEY", "SOFTWARE\\Ventry Networks\\Bench"}}) {
      Text(param, 1, id);
      Text(param, 2, name);
      Text(param, 3, value);
      Run(param);
    }
  }

  sqlite3* db = nullptr;
  sqlite3_stmt *item = nullptr, *context = nullptr, *param = nullptr, *begin = nullptr, *commit = nullptr;
  std::string clsid, iid;
  std::chrono::steady_clock::time_point next_checkpoint{};
  uint64_t last_stamp = 0;  // of the last identifier NewId made
};

// The process logger with the SQL sink inside the counting wrapper ("Database", the sink's settings under
// SOFTWARE\Ventry Networks\Bench\SqlSink).
struct Setup {
  Setup() {
    for (const char* library :
         {"QZLogger.so", "QZDBConnectionPool.so", "QZLWMonSink.so", "QZLWMonLogItem.so", "QZStreamUtils.so"})
      qzbench::RegisterLibrary(library);
    qzbench::PublishSink(qzbench::CountingWrapper::kClassInfo.clsid, &qzbench::CountingWrapper::Make);
    const std::string state = std::getenv("QZ_STATE_DIR");
    file = state + "/sinkbench.db";
    qz::ado::CreateOrUpgradeSiteDatabase(file, qz::ado::DefaultSqlDirectory());
    RowWriter(file).Store(kPrefilled, false);
    qz::testing::RegisterSqliteDsn(u"SinkBenchDB", file);
    const std::u16string settings = u"SOFTWARE\\Ventry Networks\\Bench\\SqlSink";
    WriteString(settings, u"DSN", u"SinkBenchDB");
    WriteString(settings, u"UID", u"logwriter");
    WriteString(settings, u"PWD", u"bench");
    WriteString(settings, u"EventSource", u"SinkBench");
    const std::u16string sink = u"SOFTWARE\\Ventry Networks\\Bench\\Logger\\Sinks\\Database";
    WriteString(sink, u"CLSID", qz::GuidToString(qzbench::CountingWrapper::kClassInfo.clsid));
    WriteString(sink, u"Inner", qz::GuidToString(CLSID_QZSQLLogSink));
    WriteString(sink, u"InnerKey", settings);
    // The logger service's sinks, under its own key (the live-monitor sink's endpoints get its name).
    const std::u16string service_sinks = std::u16string(kServiceKey) + u"\\Logger\\Sinks";
    WriteString(service_sinks + u"\\EventLog", u"CLSID", qz::GuidToString(CLSID_QZNTEventLog));
    WriteString(service_sinks + u"\\EventLog", u"EventSource", u"QZLoggerService");
    WriteString(service_sinks + u"\\Database", u"CLSID", qz::GuidToString(CLSID_QZSQLLogSink));
    for (const auto& [name, value] : {std::pair{u"DSN", u"SinkBenchDB"}, {u"UID", u"logwriter"}, {u"PWD", u"bench"},
                                      {u"EventSource", u"QZLoggerService"}})
      WriteString(service_sinks + u"\\Database", name, value);
    WriteString(service_sinks + u"\\Monitor", u"CLSID", qz::GuidToString(CLSID_QZLWMonSink));
    {
      // An event log that keeps every record of the run, so that counting them counts what the sink wrote.
      qz::ScopedRegKey key;
      Check(key.Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application",
                       KEY_ALL_ACCESS) == ERROR_SUCCESS,
            "event log key");
      qz::RegWriteDword(key.Get(), u"MaxSize", 0xFFFFFFFF);
    }
    item = MakeBenchItem();
    qzbench::CountingWrapper::counted = item.Get();
    Use(kBenchKey);
    reader = OpenSiteDatabase(file);
  }

  // Runs the process logger under the host key (the one logger of the process, set up anew when the key
  // changes between benchmarks).
  void Use(const char16_t* key) {
    if (host == key) return;
    if (service) {
      Check(SUCCEEDED(service->Stop()) && SUCCEEDED(service->Destroy()), "logger down");
      qz::ComPtr<qzbench::BenchManager> manager;
      qzbench::BenchManager::CreateObject(&manager);
      Check(SUCCEEDED(service->Create(manager.Get(), key)) && SUCCEEDED(service->Start()), "logger up");
    } else {
      qzbench::StartLogger(logger, service, key);
    }
    host = key;
  }

  static constexpr const char16_t* kBenchKey = u"SOFTWARE\\Ventry Networks\\Bench";
  static constexpr const char16_t* kServiceKey = u"Software\\Ventry Networks\\QZLoggerService";
  std::u16string host;

  std::string file;
  qz::ComPtr<IQZLogger> logger;
  qz::ComPtr<IQZService> service;
  qz::ComPtr<IQZLogItem> item;
  sqlite3* reader = nullptr;
};

Setup& Bench() {
  static Setup setup;
  return setup;
}

void BM_SqlSinkStore(benchmark::State& state) {
  Setup& s = Bench();
  s.Use(Setup::kBenchKey);
  const int64_t n = state.range(0);
  for (auto _ : state) {
    const uint64_t target = qzbench::CountingWrapper::Done() + static_cast<uint64_t>(n);
    for (int64_t i = 0; i < n; ++i) s.logger->LogItem(s.item);
    qzbench::CountingWrapper::WaitDone(target);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SqlSinkStore)->Arg(2000)->UseRealTime()->Unit(benchmark::kMillisecond);

// The peer's own site database, holding as many items as the sink's.
RowWriter& Peer() {
  static RowWriter* peer = [] {
    const std::string file = std::string(std::getenv("QZ_STATE_DIR")) + "/sinkpeer.db";
    qz::ado::CreateOrUpgradeSiteDatabase(file, qz::ado::DefaultSqlDirectory());
    auto* writer = new RowWriter(file);
    writer->Store(kPrefilled, false);
    return writer;
  }();
  return *peer;
}

void BM_SqlSinkStore_Peer(benchmark::State& state) {
  RowWriter& peer = Peer();
  const int64_t n = state.range(0);
  for (auto _ : state) peer.Store(n);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SqlSinkStore_Peer)->Arg(2000)->UseRealTime()->Unit(benchmark::kMillisecond);

// Two clients, each making its items and logging them at rate/2 a second (0: as fast as it can), for a second.
void BM_SqlSinkTwoClients(benchmark::State& state) {
  Setup& s = Bench();
  s.Use(Setup::kBenchKey);
  const int64_t rate = state.range(0);
  double stored = 0, logged = 0, kept = 0, seconds = 0;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> made{0};
    const int64_t before = CountBenchItems(s.reader);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < 2; ++c) {
      clients.emplace_back([&] {
        const auto period = rate > 0 ? std::chrono::nanoseconds(2000000000 / rate) : std::chrono::nanoseconds(0);
        auto next = std::chrono::steady_clock::now();
        uint64_t mine = 0;
        while (!stop.load(std::memory_order_relaxed)) {
          s.logger->LogItem(MakeBenchItem());
          ++mine;
          if (rate > 0) std::this_thread::sleep_until(next += period);
        }
        made += mine;
      });
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int64_t during = CountBenchItems(s.reader);
    const auto end = std::chrono::steady_clock::now();
    stop = true;
    for (auto& t : clients) t.join();
    state.PauseTiming();
    // What is still queued is stored before the next round.
    Check(SUCCEEDED(s.service->Stop()) && SUCCEEDED(s.service->Start()), "drain the queue");
    const int64_t after = CountBenchItems(s.reader);
    state.ResumeTiming();
    stored += static_cast<double>(during - before);
    kept += static_cast<double>(after - before);
    logged += static_cast<double>(made.load());
    seconds += std::chrono::duration<double>(end - start).count();
  }
  state.counters["stored_per_s"] = stored / seconds;  // committed within the second
  state.counters["logged_per_s"] = logged / seconds;
  state.counters["lost"] = logged > 0 ? 1 - kept / logged : 0;  // the share the queue dropped
}
BENCHMARK(BM_SqlSinkTwoClients)->Arg(4500)->Arg(0)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The bench's records in the event log.
int64_t CountBenchRecords(sqlite3* log) {
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(log, "SELECT count(*) FROM records WHERE event_id = ?1", -1, &st, nullptr) == SQLITE_OK,
        "count records");
  sqlite3_bind_int64(st, 1, ItemValues::kCode);
  Check(sqlite3_step(st) == SQLITE_ROW, "count records");
  const int64_t n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return n;
}

void BM_ServiceSinksTwoThreads(benchmark::State& state) {
  Setup& s = Bench();
  s.Use(Setup::kServiceKey);
  const std::string log_file = qz::eventlog::EventLogPath();
  qz::testing::WaitUntil([&] { return std::filesystem::exists(log_file); });  // made by the sink's first record
  sqlite3* log = OpenSiteDatabase(log_file);
  const int64_t n = state.range(0);
  double stored = 0, sql = 0, events = 0, seconds = 0;
  for (auto _ : state) {
    const int64_t rows_before = CountBenchItems(s.reader), records_before = CountBenchRecords(log);
    std::vector<qz::ComPtr<IQZLogItem>> items[2];  // each client's, made beforehand as the service's callers make theirs
    for (auto& mine : items) {
      for (int64_t i = 0; i < n / 2; ++i) mine.push_back(MakeBenchItem());
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (auto& mine : items) {
      clients.emplace_back([&s, &mine] {
        for (const auto& item : mine) s.logger->LogItem(item);
      });
    }
    for (auto& t : clients) t.join();
    Check(SUCCEEDED(s.service->Stop()), "drain the queues");  // every sink is done with what it was given
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(took);
    Check(SUCCEEDED(s.service->Start()), "start again");
    const double rows = static_cast<double>(CountBenchItems(s.reader) - rows_before);
    const double records = static_cast<double>(CountBenchRecords(log) - records_before);
    sql += rows;
    events += records;
    stored += std::min(rows, records);
    seconds += took;
  }
  sqlite3_close(log);
  state.counters["stored_per_s"] = stored / seconds;
  state.counters["sql_per_s"] = sql / seconds;
  state.counters["eventlog_per_s"] = events / seconds;
  const double logged = static_cast<double>(n) * static_cast<double>(state.iterations());
  state.counters["lost"] = logged > 0 ? 1 - stored / logged : 0;
}
BENCHMARK(BM_ServiceSinksTwoThreads)->Arg(8000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The rows of N items inserted by sqlite3 alone, with the items stored a second.
void BM_ServicePeer(benchmark::State& state) {
  RowWriter& peer = Peer();
  const int64_t n = state.range(0);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    peer.Store(n);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(took);
    seconds += took;
  }
  state.counters["stored_per_s"] = static_cast<double>(n) * static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(BM_ServicePeer)->Name("BM_ServiceSinksTwoThreads_Peer")->Arg(8000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServicePeer)->Name("BM_ServiceTwoClients_Peer")->Arg(8000)->UseManualTime()->Unit(benchmark::kMillisecond);

// Runs a program of the build tree's bin directory (beside this one) and waits for it; its exit status.
int RunBuiltProgram(const std::string& name, const std::string& arg) {
  char self[4096] = {};
  Check(readlink("/proc/self/exe", self, sizeof(self) - 1) > 0, "program path");
  std::string dir(self);
  dir = dir.substr(0, dir.rfind('/'));
  const std::string path = dir + "/" + name;
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(arg.c_str()), nullptr};
  pid_t pid = 0;
  Check(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) == 0, name.c_str());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The pid of the logger service serving QZLogItem now (0: none), from its endpoint link in the state directory.
pid_t ServicePid() {
  const std::string link = std::string(std::getenv("QZ_STATE_DIR")) + "/rpc/" + qz::ToUtf8(qz::GuidToString(CLSID_QZLogItem));
  char target[64] = {};
  const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
  if (n <= 7 || std::string(target, 7) != "server.") return 0;
  return static_cast<pid_t>(std::atoi(target + 7));
}

void BM_ServiceTwoClients(benchmark::State& state) {
  Setup& s = Bench();
  s.Use(Setup::kBenchKey);  // the live-monitor endpoints stay the service's own
  static const bool registered = [] {
    Check(RunBuiltProgram("QZLoggerService", "-RegServer") == 0, "register the logger service");
    return true;
  }();
  (void)registered;
  const std::string log_file = qz::eventlog::EventLogPath();
  const int64_t n = state.range(0);
  // Each client's item, created in the service (which starts it); each client logs its own again and again.
  qz::ComPtr<IQZLogItemDisp> items[2];
  for (auto& item : items) {
    Check(SUCCEEDED(CoCreateInstance(CLSID_QZLogItem, nullptr, CLSCTX_LOCAL_SERVER, IID_IQZLogItemDisp,
                                     item.ReleaseAndGetVoidAddress())),
          "create QZLogItem");
    Check(SUCCEEDED(item->put_Code(ItemValues::kCode)) && SUCCEEDED(item->put_Category(ItemValues::kCategory)) &&
              SUCCEEDED(item->put_Description(qz::Bstr(ItemValues::kDescription))) &&
              SUCCEEDED(item->put_Parameter(qz::Bstr(u"PARAM"), qz::Variant(u"pBench"))) &&
              SUCCEEDED(item->put_Parameter(qz::Bstr(u"KEY"), qz::Variant(u"SOFTWARE\\Ventry Networks\\Bench"))),
          "fill QZLogItem");
  }
  qz::testing::WaitUntil([&] { return std::filesystem::exists(log_file); });  // made by the service's first record
  sqlite3* log = OpenSiteDatabase(log_file);
  double stored = 0, sql = 0, events = 0, seconds = 0, answered = 0;
  for (auto _ : state) {
    const int64_t rows_before = CountBenchItems(s.reader), records_before = CountBenchRecords(log);
    const auto start = std::chrono::steady_clock::now();
    std::atomic<int64_t> ok{0};
    std::vector<std::thread> clients;
    for (auto& item : items) {
      clients.emplace_back([&item, &ok, n] {
        for (int64_t i = 0; i < n / 2; ++i) {
          if (SUCCEEDED(item->Log())) ++ok;
        }
      });
    }
    for (auto& t : clients) t.join();
    int64_t rows = 0, records = 0;
    auto done = start;
    qz::testing::WaitUntil(
        [&] {
          rows = CountBenchItems(s.reader) - rows_before;
          records = CountBenchRecords(log) - records_before;
          done = std::chrono::steady_clock::now();
          return rows >= ok && records >= ok;
        },
        std::chrono::minutes(1));
    const double took = std::chrono::duration<double>(done - start).count();
    state.SetIterationTime(took);
    sql += static_cast<double>(rows);
    events += static_cast<double>(records);
    stored += static_cast<double>(std::min(rows, records));
    answered += static_cast<double>(ok.load());
    seconds += took;
  }
  sqlite3_close(log);
  for (auto& item : items) item.Reset();  // the service, idle, writes out its queue and ends
  qz::testing::WaitUntil([] { return ServicePid() == 0; });
  state.counters["stored_per_s"] = stored / seconds;
  state.counters["sql_per_s"] = sql / seconds;
  state.counters["eventlog_per_s"] = events / seconds;
  state.counters["answered_per_s"] = answered / seconds;
  const double logged = static_cast<double>(n) * static_cast<double>(state.iterations());
  state.counters["lost"] = logged > 0 ? 1 - stored / logged : 0;
}
BENCHMARK(BM_ServiceTwoClients)->Arg(8000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qzbench::RunInScratchStore(argc, argv, "qzsqllogsinkbench", [] {
    Setup& s = Bench();
    s.service->Stop();
    s.service->Destroy();
    sqlite3_close(s.reader);
  });
}

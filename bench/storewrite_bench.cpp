// What one committed write costs the site's shared stores, beside the same row written by plain SQLite with the
// same synchronisation (write-ahead log, full synchronisation: one sync a transaction).
//   BM_RegSetValue/KB              one RegSetValueExW of a 64-byte value into a store of KB kilobytes
//   BM_RegSetValue_Peer/KB         one transaction writing that row into a plain SQLite file of the same size
//   BM_RegSetValueIn16MB           the write into the 16 MB store ...
//   BM_RegSetValueIn16MB_PeerIn256KB  ... beside the same write into the 256 KB one: the write's cost does not
//                                  grow with the store (the copy for the operators is made apart from it)
//   BM_PublishedWrites/N           RegSetValueExW N times a second into the 16 MB store, its copy for the operators
//                                  published as usual, an operator's process reading the copy meanwhile
//   BM_PublishedWrites_Peer/N      the same writes unpublished (the publishing lock held, so the publisher waits)
//                                  Their time is the writing process's processor time a write (its publishing
//                                  thread's included); counters: bytes_per_s the process writes (to its files,
//                                  the store's and the copy's), cpu_share of a core, writes_per_s reached, and
//                                  for the published writes age_max_ms and age_p99_ms, how old what the operator
//                                  read was (the time of the newest write it saw, at each of its reads)
// The registry store is brought to each size before it is measured (values of padding added, or taken away and the
// file compacted), whatever order the benchmarks run in; the plain file of each size is its own.
#include "registry/registry.h"
#include "scratchstore.h"
#include "sqlitestore/sqlitestore.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kSmallKB = 256;
constexpr int64_t kLargeKB = 16384;
constexpr DWORD kPadBytes = 32 << 10;

std::string StorePath() { return std::getenv("QZ_REGISTRY"); }

std::string PlainPath(int64_t kb) {
  return std::filesystem::path(StorePath()).parent_path().string() + "/plain-" + std::to_string(kb) + ".db";
}

HKEY BenchKey() {
  static HKEY key = [] {
    HKEY k = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bench\\Writes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                    nullptr);
    return k;
  }();
  return key;
}

// Brings the registry store to about `kb` kilobytes: values of padding are added until the file and its log hold
// that much; a store far larger loses its padding and is compacted first (by a connection of its own).
bool SizeRegistry(int64_t kb) {
  const uint64_t want = static_cast<uint64_t>(kb) * 1024;
  if (qzbench::FileBytes(StorePath()) > 2 * want) {
    if (RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bench\\Padding") != ERROR_SUCCESS) return false;
    sqlite3* db = nullptr;
    if (sqlite3_open(StorePath().c_str(), &db) != SQLITE_OK) return false;
    sqlite3_busy_timeout(db, 30000);
    const bool compacted = sqlite3_exec(db, "VACUUM; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    if (!compacted) return false;
  }
  HKEY pad = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bench\\Padding", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &pad,
                      nullptr) != ERROR_SUCCESS)
    return false;
  const std::vector<BYTE> blob(kPadBytes, 0x5A);
  static int next = 0;
  bool ok = true;
  while (ok && qzbench::FileBytes(StorePath()) + qzbench::FileBytes(StorePath() + "-wal") < want) {
    const std::string n = "pad " + std::to_string(next++);
    const std::u16string wide(n.begin(), n.end());
    ok = RegSetValueExW(pad, wide.c_str(), 0, REG_BINARY, blob.data(), kPadBytes) == ERROR_SUCCESS;
  }
  RegCloseKey(pad);
  return ok;
}

void WriteRegistry(benchmark::State& state, int64_t kb) {
  if (!SizeRegistry(kb)) {
    state.SkipWithError("the store cannot be grown");
    return;
  }
  std::vector<BYTE> value(64, 0x11);
  DWORD n = 0;
  for (auto _ : state) {
    value[0] = static_cast<BYTE>(++n);
    if (RegSetValueExW(BenchKey(), u"Counter", 0, REG_BINARY, value.data(), static_cast<DWORD>(value.size())) !=
        ERROR_SUCCESS) {
      state.SkipWithError("RegSetValueExW failed");
      return;
    }
  }
  state.counters["store_kb"] = static_cast<double>(qzbench::FileBytes(StorePath()) / 1024);
}

void BM_RegSetValue(benchmark::State& state) { WriteRegistry(state, state.range(0)); }
void BM_RegSetValueIn16MB(benchmark::State& state) { WriteRegistry(state, kLargeKB); }
void BM_RegSetValueIn16MB_PeerIn256KB(benchmark::State& state) { WriteRegistry(state, kSmallKB); }
BENCHMARK(BM_RegSetValue)->Arg(kSmallKB)->UseRealTime();
BENCHMARK(BM_RegSetValueIn16MB_PeerIn256KB)->UseRealTime();
BENCHMARK(BM_RegSetValue)->Arg(kLargeKB)->UseRealTime();
BENCHMARK(BM_RegSetValueIn16MB)->UseRealTime();

// ---- the writes with and without their copy -----------------------------------------------------------------

int64_t MonotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The process's processor time (all its threads), in seconds.
double ProcessCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The bytes the process has passed to write calls (its files on any file system, tmpfs included).
uint64_t ProcessWrittenBytes() {
  std::ifstream io("/proc/self/io");
  std::string name;
  uint64_t value = 0;
  while (io >> name >> value) {
    if (name == "wchar:") return value;
  }
  return 0;
}

// An operator's process reading the copy as the registry's readers do (opened again whenever it was replaced),
// a read every few milliseconds, each read noting how old the newest write it saw is. It ends when its stop pipe
// closes and answers the largest age and the 99th percentile, in milliseconds.
class Operator {
 public:
  Operator() {
    int stop[2], answer[2];
    qzbench::Check(pipe(stop) == 0 && pipe(answer) == 0, "pipes for the operator");
    pid_ = fork();
    qzbench::Check(pid_ >= 0, "fork the operator");
    if (pid_ == 0) {
      close(stop[1]);
      close(answer[0]);
      Read(stop[0], answer[1]);
      _exit(0);
    }
    close(stop[0]);
    close(answer[1]);
    stop_ = stop[1];
    answer_ = answer[0];
  }

  // Ends the operator: its largest age and 99th percentile.
  std::pair<double, double> End() {
    close(stop_);
    double ages[2] = {-1, -1};
    if (read(answer_, ages, sizeof ages) != static_cast<ssize_t>(sizeof ages)) ages[0] = ages[1] = -1;
    close(answer_);
    int status = 0;
    waitpid(pid_, &status, 0);
    return {ages[0], ages[1]};
  }

 private:
  static void Read(int stop, int answer) {
    const qz::sqlite::StoreKind kind{0x515A5247, 4, "not a registry store", "a newer registry store", nullptr,
                                     /*shared=*/true};
    qz::sqlite::Connection db(ERROR_READ_FAULT);
    std::vector<double> ages;
    fcntl(stop, F_SETFL, O_NONBLOCK);
    char c = 0;
    while (read(stop, &c, 1) < 0 && errno == EAGAIN) {
      std::string detail;
      if ((!db || db.Replaced()) && (db.Close(), qz::sqlite::OpenStoreForReading(StorePath(), kind, &db, &detail)) !=
                                        ERROR_SUCCESS) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      try {
        qz::sqlite::Statement s(db,
                                "SELECT v.data FROM vals AS v JOIN keys AS k ON k.id = v.key"
                                " WHERE k.path = 'HKEY_LOCAL_MACHINE\\SOFTWARE\\BENCH\\WRITES' AND v.fold = 'COUNTER'");
        if (s.Step() && s.Bytes(0) >= 8) {
          int64_t written = 0;
          std::memcpy(&written, s.BlobData(0), 8);
          if (written > 0) ages.push_back(static_cast<double>(MonotonicNs() - written) / 1e6);
        }
      } catch (const qz::sqlite::Failure&) {
        db.Close();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    double out[2] = {0, 0};
    if (!ages.empty()) {
      std::sort(ages.begin(), ages.end());
      out[0] = ages.back();
      out[1] = ages[std::min(ages.size() - 1, ages.size() * 99 / 100)];
    }
    (void)!write(answer, out, sizeof out);
  }

  pid_t pid_ = -1;
  int stop_ = -1;
  int answer_ = -1;
};

// Waits (at most a minute) until the copy holds what the store does.
void WaitForTheCopy() {
  for (int i = 0; i < 6000 && qz::sqlite::CopyIsStale(StorePath()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// `rate` writes a second of the value (the time of each write in its first bytes) into the 16 MB store. Published:
// as the store's writers always do; else the publishing lock is held meanwhile, so the publisher waits.
void PacedWrites(benchmark::State& state, bool published) {
  if (!SizeRegistry(kLargeKB)) {
    state.SkipWithError("the store cannot be grown");
    return;
  }
  std::vector<BYTE> value(64, 0x11);
  qzbench::Check(RegSetValueExW(BenchKey(), u"Counter", 0, REG_BINARY, value.data(), 64) == ERROR_SUCCESS,
                 "write the value");
  WaitForTheCopy();
  int held = -1;
  if (!published) {
    held = open((StorePath() + qz::sqlite::kPublishLockSuffix).c_str(), O_RDWR | O_CLOEXEC);
    qzbench::Check(held >= 0 && flock(held, LOCK_EX) == 0, "hold the publishing lock");
  }
  Operator* reader = published ? new Operator() : nullptr;
  const int64_t step = 1'000'000'000 / state.range(0);
  const uint64_t bytes_before = ProcessWrittenBytes();
  const double cpu_start = ProcessCpu();
  const int64_t start = MonotonicNs();
  int64_t next = start;
  for (auto _ : state) {
    const double cpu_before = ProcessCpu();
    const int64_t now = MonotonicNs();
    std::memcpy(value.data(), &now, 8);
    if (RegSetValueExW(BenchKey(), u"Counter", 0, REG_BINARY, value.data(), static_cast<DWORD>(value.size())) !=
        ERROR_SUCCESS) {
      state.SkipWithError("RegSetValueExW failed");
      break;
    }
    next += step;
    const int64_t wait = next - MonotonicNs();
    if (wait > 0) {
      const timespec ts{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
      nanosleep(&ts, nullptr);
    }
    state.SetIterationTime(ProcessCpu() - cpu_before);
  }
  const double seconds = static_cast<double>(MonotonicNs() - start) / 1e9;
  state.counters["bytes_per_s"] = static_cast<double>(ProcessWrittenBytes() - bytes_before) / seconds;
  state.counters["cpu_share"] = (ProcessCpu() - cpu_start) / seconds;
  state.counters["writes_per_s"] = static_cast<double>(state.iterations()) / seconds;
  if (reader) {
    const auto [max_ms, p99_ms] = reader->End();
    delete reader;
    state.counters["age_max_ms"] = max_ms;
    state.counters["age_p99_ms"] = p99_ms;
  }
  if (held >= 0) close(held);  // the publisher goes on (and publishes what the writes changed)
  WaitForTheCopy();
}

void BM_PublishedWrites(benchmark::State& state) { PacedWrites(state, true); }
void BM_PublishedWrites_Peer(benchmark::State& state) { PacedWrites(state, false); }
// Five seconds of writes at each rate.
BENCHMARK(BM_PublishedWrites)->Arg(100)->Iterations(500)->UseManualTime();
BENCHMARK(BM_PublishedWrites_Peer)->Arg(100)->Iterations(500)->UseManualTime();
BENCHMARK(BM_PublishedWrites)->Arg(1000)->Iterations(5000)->UseManualTime();
BENCHMARK(BM_PublishedWrites_Peer)->Arg(1000)->Iterations(5000)->UseManualTime();

// The plain SQLite file of the peer of each size: one table of rows, grown as the registry store is.
struct Plain {
  sqlite3* db = nullptr;
  sqlite3_stmt* put = nullptr;
  int next = 0;
};

Plain& PlainStore(int64_t kb) {
  static std::map<int64_t, Plain> plains;
  Plain& p = plains[kb];
  if (p.db) return p;
  const std::string path = PlainPath(kb);
  sqlite3_open(path.c_str(), &p.db);
  sqlite3_exec(p.db,
               "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
               "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name BLOB NOT NULL, type INTEGER NOT NULL,"
               " data BLOB NOT NULL, PRIMARY KEY(key, name))",
               nullptr, nullptr, nullptr);
  sqlite3_prepare_v2(p.db, "INSERT INTO vals(key, name, type, data) VALUES(?1, ?2, 3, ?3)"
                           " ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data",
                     -1, &p.put, nullptr);
  return p;
}

bool PlainWrite(Plain& p, int64_t key, const std::string& name, const void* data, int size) {
  if (sqlite3_exec(p.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  sqlite3_bind_int64(p.put, 1, key);
  sqlite3_bind_blob(p.put, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  sqlite3_bind_blob(p.put, 3, data, size, SQLITE_TRANSIENT);
  const bool ok = sqlite3_step(p.put) == SQLITE_DONE;
  sqlite3_reset(p.put);
  return sqlite3_exec(p.db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
}

void BM_RegSetValue_Peer(benchmark::State& state) {
  Plain& p = PlainStore(state.range(0));
  const std::string path = PlainPath(state.range(0));
  const std::vector<BYTE> blob(kPadBytes, 0x5A);
  while (qzbench::FileBytes(path) + qzbench::FileBytes(path + "-wal") <
         static_cast<uint64_t>(state.range(0)) * 1024) {
    if (!PlainWrite(p, 1, "pad " + std::to_string(p.next++), blob.data(), kPadBytes)) {
      state.SkipWithError("the plain file cannot be grown");
      return;
    }
  }
  std::vector<BYTE> value(64, 0x11);
  BYTE n = 0;
  for (auto _ : state) {
    value[0] = ++n;
    if (!PlainWrite(p, 2, "Counter", value.data(), static_cast<int>(value.size()))) {
      state.SkipWithError("the plain write failed");
      return;
    }
  }
}
BENCHMARK(BM_RegSetValue_Peer)->Arg(kSmallKB)->Arg(kLargeKB)->UseRealTime();


}  // namespace

QZ_BENCHMARK_MAIN_IN_SCRATCH("qzstorewritebench")

// What one committed write costs the site's shared stores, beside the same row written by plain SQLite with the
// same synchronisation (write-ahead log, full synchronisation: one sync a transaction).
//   BM_RegSetValue/KB              one RegSetValueExW of a 64-byte value into a store of KB kilobytes
//   BM_RegSetValue_Peer/KB         one transaction writing that row into a plain SQLite file of the same size
//   BM_RegSetValueIn16MB           the write into the 16 MB store ...
//   BM_RegSetValueIn16MB_PeerIn256KB  ... beside the same write into the 256 KB one: the write's cost does not
//                                  grow with the store (the copy for the operators is made apart from it)
// The registry store is brought to each size before it is measured (values of padding added, or taken away and the
// file compacted), whatever order the benchmarks run in; the plain file of each size is its own.
#include "registry/registry.h"
#include "scratchstore.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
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

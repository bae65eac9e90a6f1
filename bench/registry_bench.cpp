// The cost of listing a key of many values: every value of a key of N values (10,000, and the 158,000 a head
// end's registry commands can leave in a key) through RegEnumValueW, index after index, name, type and data
// each time, beside reading the same rows straight from the store with SQLite.
//   BM_RegEnumValue       RegEnumValueW of index 0, 1, 2, ... until ERROR_NO_MORE_ITEMS
//   BM_RegEnumValue_Peer  one prepared statement stepping the key's rows in creation order, each name and
//                         data copied out as the call copies them
// The keys are written to a scratch store once, by one import of the registry text form.
#include "registry/regfile.h"
#include "registry/registry.h"
#include "scratchstore.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

// The path of the key of n values below HKEY_LOCAL_MACHINE.
std::string KeyPath(int64_t n) { return "SOFTWARE\\Bench\\Values " + std::to_string(n); }

// Makes the key of n values on first use; false when the import failed.
bool MakeKey(int64_t n) {
  static std::set<int64_t> made;
  if (made.count(n)) return true;
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\" + KeyPath(n) + "]\r\n";
  char line[64];
  for (int64_t i = 0; i < n; ++i) {
    std::snprintf(line, sizeof line, "\"Setting %06lld\"=dword:%08llx\r\n", static_cast<long long>(i),
                  static_cast<unsigned long long>(i));
    text += line;
  }
  qz::RegTextError error;
  if (qz::ImportRegText(text, &error) != ERROR_SUCCESS) return false;
  made.insert(n);
  return true;
}

void BM_RegEnumValue(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::string path = KeyPath(n);
  const std::u16string wide(path.begin(), path.end());
  HKEY key = nullptr;
  if (!MakeKey(n) || RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    state.SkipWithError("the key cannot be made");
    return;
  }
  for (auto _ : state) {
    DWORD index = 0;
    for (;; ++index) {
      char16_t name[QZ_REG_MAX_VALUE_NAME + 1];
      BYTE data[64];
      DWORD chars = QZ_REG_MAX_VALUE_NAME + 1, type = 0, size = sizeof data;
      if (RegEnumValueW(key, index, name, &chars, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
      benchmark::DoNotOptimize(name);
      benchmark::DoNotOptimize(data);
    }
    if (index != n) state.SkipWithError("the key listed another number of values");
  }
  RegCloseKey(key);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RegEnumValue)->Arg(10000)->Arg(158000)->Unit(benchmark::kMillisecond);

void BM_RegEnumValue_Peer(benchmark::State& state) {
  const int64_t n = state.range(0);
  sqlite3* db = nullptr;
  sqlite3_stmt* s = nullptr;
  // The key's path as the store keeps it, upper-cased.
  std::string path = "HKEY_LOCAL_MACHINE\\" + KeyPath(n);
  for (char& c : path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!MakeKey(n) || sqlite3_open_v2(getenv("QZ_REGISTRY"), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db,
                         "SELECT name, type, data FROM vals WHERE key = (SELECT id FROM keys WHERE path = ?1) "
                         "AND origin = 0 ORDER BY id",
                         -1, &s, nullptr) != SQLITE_OK) {
    state.SkipWithError("the store cannot be read");
    sqlite3_close(db);
    return;
  }
  sqlite3_bind_text(s, 1, path.c_str(), -1, SQLITE_STATIC);
  for (auto _ : state) {
    int64_t rows = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      char16_t name[QZ_REG_MAX_VALUE_NAME + 1];
      BYTE data[64];
      const size_t chars = std::min<size_t>(sqlite3_column_bytes(s, 0) / 2, QZ_REG_MAX_VALUE_NAME);
      std::memcpy(name, sqlite3_column_blob(s, 0), chars * 2);
      name[chars] = 0;
      const DWORD type = static_cast<DWORD>(sqlite3_column_int64(s, 1));
      std::memcpy(data, sqlite3_column_blob(s, 2), std::min<size_t>(sqlite3_column_bytes(s, 2), sizeof data));
      benchmark::DoNotOptimize(name);
      benchmark::DoNotOptimize(type);
      benchmark::DoNotOptimize(data);
      ++rows;
    }
    sqlite3_reset(s);
    if (rows != n) state.SkipWithError("the store held another number of values");
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RegEnumValue_Peer)->Arg(10000)->Arg(158000)->Unit(benchmark::kMillisecond);

}  // namespace

QZ_BENCHMARK_MAIN_IN_SCRATCH("qzregistrybench")

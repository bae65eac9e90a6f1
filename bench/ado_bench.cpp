// The cost of the database access layer: a stored-procedure call with three parameters through the ADO
// objects (Command, Parameters, Execute, reading the result) against the same statement prepared once and
// run through the sqlite3 C API. Two shapes: a procedure that reads a row (one result row back) and one that
// writes a row (the file's synchronous writes switched off on both sides, so that the disk does not hide
// the layer's own cost). The sqlite3 side of each is its peer (BM_X_Peer).
#include "ado/ado.h"
#include "ado/sitedatabase.h"
#include "base/utf.h"
#include "com/activation.h"

#include "scratchstore.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
using qz::Bstr;
using qz::ComPtr;
using qz::Variant;

// The scratch directory of the run, removed when the program ends.
struct ScratchDir {
  ScratchDir() {
    char templ[] = "/tmp/qzadobench.XXXXXX";
    if (!mkdtemp(templ)) throw std::runtime_error("no scratch directory");
    path = templ;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// A scratch site database with the two procedures, made once per process.
const std::string& BenchDatabase() {
  static ScratchDir scratch;
  static const std::string file = [] {
    const fs::path& root = scratch.path;
    fs::create_directories(root / "sql/schema");
    fs::create_directories(root / "sql/procedures");
    std::ofstream(root / "sql/schema/0001_bench.sql")
        << "CREATE TABLE bench (a INT, b VARCHAR(32), c REAL);\n"
           "CREATE TABLE bench_factor (id INTEGER PRIMARY KEY, f INT);\n"
           "INSERT INTO bench_factor VALUES (1, 1);\n";
    std::ofstream(root / "sql/procedures/usp_bench_get.sql")
        << "CREATE PROCEDURE usp_bench_get @a int, @b varchar(32), @c float AS\n"
           "SELECT @a + f AS a, @b AS b, @c * 2 AS c FROM bench_factor WHERE id = 1;\n";
    std::ofstream(root / "sql/procedures/usp_bench_add.sql")
        << "CREATE PROCEDURE usp_bench_add @a int, @b varchar(32), @c float AS\n"
           "INSERT INTO bench (a, b, c) VALUES (@a, @b, @c);\n";
    const std::string db = (root / "bench.db").string();
    qz::ado::CreateOrUpgradeSiteDatabase(db, (root / "sql").string());
    return db;
  }();
  return file;
}

// The layer: one connection and one command with three parameters, run again and again with new values.
class LayerCall {
 public:
  explicit LayerCall(const char16_t* procedure) {
    if (FAILED(qz::CreateInstance(CLSID_Connection, &conn_, CLSCTX_INPROC_SERVER)) ||
        FAILED(conn_->Open(Bstr(u"Driver={QZ SQLite};Database=" + qz::ToUtf16(BenchDatabase())), nullptr, nullptr, -1)))
      throw std::runtime_error("cannot open the bench database");
    conn_->Execute(Bstr(u"PRAGMA synchronous=OFF"), nullptr, static_cast<LONG>(adCmdText) | adExecuteNoRecords, nullptr);
    qz::CreateInstance(CLSID_Command, &cmd_, CLSCTX_INPROC_SERVER);
    cmd_->putref_ActiveConnection(conn_.Get());
    cmd_->put_CommandText(Bstr(procedure));
    ComPtr<Parameters> params;
    cmd_->get_Parameters(&params);
    const struct {
      const char16_t* name;
      DataTypeEnum type;
    } defs[] = {{u"@a", adInteger}, {u"@b", adVarChar}, {u"@c", adDouble}};
    for (int i = 0; i < 3; ++i) {
      cmd_->CreateParameter(Bstr(defs[i].name), defs[i].type, adParamInput, -1, Variant(), &p_[i]);
      params->Append(p_[i].Get());
    }
  }

  // Runs the procedure; returns the first field of the result (0 when there is none).
  int32_t Run(int32_t a) {
    p_[0]->put_Value(Variant(a));
    p_[1]->put_Value(Variant(u"bench text"));
    p_[2]->put_Value(Variant(1.5));
    ComPtr<_Recordset> rs;
    if (FAILED(cmd_->Execute(nullptr, nullptr, adCmdStoredProc, &rs))) throw std::runtime_error("execute failed");
    LONG state = adStateClosed;
    rs->get_State(&state);
    if (state != adStateOpen) return 0;
    ComPtr<Fields> fields;
    rs->get_Fields(&fields);
    ComPtr<Field> field;
    fields->get_Item(Variant(int32_t{0}), &field);
    Variant v;
    field->get_Value(&v);
    return v.lVal;
  }

 private:
  ComPtr<_Connection> conn_;
  ComPtr<_Command> cmd_;
  ComPtr<_Parameter> p_[3];
};

// The same statement through the C API, prepared once.
class DirectCall {
 public:
  explicit DirectCall(const char* sql) {
    if (sqlite3_open_v2(BenchDatabase().c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open the bench database");
    sqlite3_busy_timeout(db_, 30000);
    sqlite3_exec(db_, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_, sql, -1, &st_, nullptr);
  }
  ~DirectCall() {
    sqlite3_finalize(st_);
    sqlite3_close_v2(db_);
  }

  int32_t Run(int32_t a) {
    sqlite3_bind_int(st_, 1, a);
    sqlite3_bind_text(st_, 2, "bench text", -1, SQLITE_STATIC);
    sqlite3_bind_double(st_, 3, 1.5);
    int32_t first = 0;
    if (sqlite3_step(st_) == SQLITE_ROW) first = sqlite3_column_int(st_, 0);
    sqlite3_reset(st_);
    return first;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
};

void BM_ProcedureRead(benchmark::State& state) {
  LayerCall call(u"usp_bench_get");
  int32_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(call.Run(++i));
}
BENCHMARK(BM_ProcedureRead);

void BM_ProcedureRead_Peer(benchmark::State& state) {
  DirectCall call("SELECT ?1 + f AS a, ?2 AS b, ?3 * 2 AS c FROM bench_factor WHERE id = 1");
  int32_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(call.Run(++i));
}
BENCHMARK(BM_ProcedureRead_Peer);

void BM_ProcedureWrite(benchmark::State& state) {
  LayerCall call(u"usp_bench_add");
  int32_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(call.Run(++i));
}
BENCHMARK(BM_ProcedureWrite);

void BM_ProcedureWrite_Peer(benchmark::State& state) {
  DirectCall call("INSERT INTO bench (a, b, c) VALUES (?1, ?2, ?3)");
  int32_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(call.Run(++i));
}
BENCHMARK(BM_ProcedureWrite_Peer);

}  // namespace

QZ_BENCHMARK_MAIN_IN_SCRATCH("qzadobench")

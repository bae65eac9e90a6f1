// The blob mover's extraction of a 32 MB image to a file, the whole call as a site's caller has it made
// (value store, connection, query, block-wise read, temporary file renamed over the target, its log messages
// through usp_log_message), against reading the same value whole through the database layer's ODBC session
// (a session opened, the query run, the value in memory) as its peer. Both run on a throw-away PostgreSQL
// server through psqlODBC; without PostgreSQL the benchmarks report an error.
#include "ado/providers.h"
#include "ado/session.h"
#include "base/utf.h"
#include "blobmover.h"
#include "testing/pgcluster.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include "scratchstore.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace qz::testing {

// The cluster's home: a directory of this run (the benchmark has no test sandbox).
const std::string& SandboxDir() {
  static const std::string dir = [] {
    std::string d = "/tmp/qzquillonbench.XXXXXX";
    return mkdtemp(d.data()) ? d : std::string("/tmp");
  }();
  return dir;
}

}  // namespace qz::testing

namespace {

namespace fs = std::filesystem;
using qz::testing::PgCluster;

constexpr size_t kBlobBytes = 32u << 20;
constexpr char kDriver[] = "PostgreSQL Unicode";

struct Site {
  std::unique_ptr<PgCluster> cluster;
  std::string server, out, error;

  Site() {
    cluster = std::make_unique<PgCluster>();
    if (!cluster->Available()) {
      error = "no PostgreSQL server: " + cluster->Reason();
      return;
    }
    server = qz::testing::SandboxDir() + "/pg";
    out = qz::testing::SandboxDir() + "/out";
    fs::create_directories(out);
    qz::ScopedRegKey settings;
    settings.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Halvora\\Quillon", KEY_ALL_ACCESS);
    qz::RegWriteString(settings.Get(), u"add_dsn", u"Database=postgres;ByteaAsLongVarBinary=1;");
    qz::RegWriteMultiString(settings.Get(), u"FileRoots", {qz::ToUtf16(out)});
    auto db = Session();
    db->ExecuteText(u"CREATE TABLE images (id integer PRIMARY KEY, dir varchar(200), name varchar(200), img bytea)");
    db->ExecuteText(u"CREATE TABLE quillon_log (id serial PRIMARY KEY, message varchar(4000), severity integer)");
    db->ExecuteText(
        u"CREATE FUNCTION usp_log_message(p_message varchar, p_severity integer) RETURNS integer LANGUAGE sql AS "
        u"$$ INSERT INTO quillon_log (message, severity) VALUES (p_message, p_severity) RETURNING id $$");
    db->ExecuteText(u"INSERT INTO images SELECT 1, '" + qz::ToUtf16(out) +
                    u"', 'blob.bin', decode(repeat(md5('quillon'), " + qz::ToUtf16(std::to_string(kBlobBytes / 16)) +
                    u"), 'hex')");
  }

  static std::unique_ptr<qz::ado::Session> Session() {
    return qz::ado::OpenOdbcSession(u"DSN=" + qz::ToUtf16(PgCluster::kDsn) + u";UID=" +
                                        qz::ToUtf16(PgCluster::kUser) + u";PWD=" + qz::ToUtf16(PgCluster::kPassword),
                                    30);
  }
};

Site& TheSite() {
  static Site* site = new Site;
  return *site;
}

void BM_ExtractBlob32MB(benchmark::State& state) {
  Site& site = TheSite();
  if (!site.error.empty()) {
    state.SkipWithError(site.error.c_str());
    return;
  }
  const std::u16string server = qz::ToUtf16(site.server);
  const std::u16string user = qz::ToUtf16(PgCluster::kUser);
  const std::u16string password = qz::ToUtf16(PgCluster::kPassword);
  for (auto _ : state) {
    const HRESULT hr = qz::quillon::ExtractDataToFile(
        {u"PostgreSQL Unicode", server, user, password, u"select dir, name, img from images where id = 1", 0});
    if (hr != S_OK || fs::file_size(site.out + "/blob.bin") != kBlobBytes) {
      state.SkipWithError("the extraction failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlobBytes));
}
BENCHMARK(BM_ExtractBlob32MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExtractBlob32MB_Peer(benchmark::State& state) {
  Site& site = TheSite();
  if (!site.error.empty()) {
    state.SkipWithError(site.error.c_str());
    return;
  }
  for (auto _ : state) {
    auto db = Site::Session();
    const auto result = db->ExecuteText(u"select img from images where id = 1");
    if (result.sets.empty() || result.sets[0].rows.empty() || result.sets[0].rows[0][0].AsBlob().size() != kBlobBytes) {
      state.SkipWithError("the read failed");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlobBytes));
}
BENCHMARK(BM_ExtractBlob32MB_Peer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return qzbench::RunInScratchStore(argc, argv, "qzquillonbench", [] {
    delete &TheSite();
    std::error_code ec;
    fs::remove_all(qz::testing::SandboxDir(), ec);
  });
}

// The site database's PostgreSQL functions on a throw-away server, reached through unixODBC as a site reaches
// its server: the same calls, columns, types and rows as on the embedded provider, and the same rotation.
#include "ado/dberror.h"
#include "ado/providers.h"
#include "ado/sitedatabase.h"
#include "pgcluster.h"
#include "proceduretable.h"
#include "siterows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>

namespace qz::sitedb::testing {
namespace {

class SiteProceduresOnPostgres : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cluster_ = new ado::testing::PgCluster; }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }

  void SetUp() override {
    if (!cluster_->Available()) GTEST_SKIP() << "no PostgreSQL server: " << cluster_->Reason();
    // The driver fetches a returned cursor as the result set, and gives booleans as bits.
    db_ = ado::OpenOdbcSession(u"DSN=" + ToUtf16(ado::testing::PgCluster::kDsn) + u";UID=" +
                                   ToUtf16(ado::testing::PgCluster::kUser) + u";PWD=" +
                                   ToUtf16(ado::testing::PgCluster::kPassword) + u";FetchRefcursors=1;BoolsAsChar=0",
                               30);
    db_->ExecuteText(u"DROP SCHEMA public CASCADE; CREATE SCHEMA public;");
    for (const char* name : {"0001_logging.sql", "0002_configuration.sql", "0003_site.sql"}) {
      std::ifstream in(ado::DefaultSqlDirectory() + "/postgres/" + name);
      ASSERT_TRUE(in) << name;
      std::stringstream text;
      text << in.rdbuf();
      db_->ExecuteText(ToUtf16(text.str()));
    }
    const auto now = std::chrono::system_clock::now();
    db_->ExecuteText(ToUtf16(SiteRowsAround(now)));
  }

  static ado::testing::PgCluster* cluster_;
  std::unique_ptr<ado::Session> db_;
};

ado::testing::PgCluster* SiteProceduresOnPostgres::cluster_ = nullptr;

TEST_F(SiteProceduresOnPostgres, CallsGiveTheColumnsAndRowsTheirCallersRead) {
  for (const auto& c : ProcedureCases()) {
    SCOPED_TRACE(ToUtf8(c.text));
    try {
      ExpectResult(db_->ExecuteText(c.text), c);
    } catch (const ado::DbError& e) {
      ADD_FAILURE() << ToUtf8(e.description());
    }
  }
}

TEST_F(SiteProceduresOnPostgres, RotationAdvancesPerActAndRestartsOnReset) {
  ExpectRotation(*db_);
}

}  // namespace
}  // namespace qz::sitedb::testing

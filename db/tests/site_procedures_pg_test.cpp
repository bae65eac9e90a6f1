// The site database's PostgreSQL functions on a throw-away server, reached through unixODBC as a site reaches
// its server: the same calls, columns, types and rows as on the embedded provider, and the same rotation.
#include "ado/dberror.h"
#include "ado/providers.h"
#include "ado/sitedatabase.h"
#include "testing/pgcluster.h"
#include "proceduretable.h"
#include "siterows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>

namespace qz::sitedb::testing {
namespace {

// One server serves the whole suite, while each test gets its own session on a rebuilt schema.
// SetUp goes in order: connect, empty the schema, run the scripts, then load the site rows into
// the tables they made.
class SiteProceduresOnPostgres : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cluster_ = new qz::testing::PgCluster; }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }

  void SetUp() override {
    // The skip leaves SetUp before a session is opened, and the test body doesn't run, so db_
    // stays null only where nobody uses it.
    if (!cluster_->Available()) GTEST_SKIP() << "no PostgreSQL server: " << cluster_->Reason();
    // The driver fetches a returned cursor as the result set, and gives booleans as bits.
    db_ = ado::OpenOdbcSession(u"DSN=" + ToUtf16(qz::testing::PgCluster::kDsn) + u";UID=" +
                                   ToUtf16(qz::testing::PgCluster::kUser) + u";PWD=" +
                                   ToUtf16(qz::testing::PgCluster::kPassword) + u";FetchRefcursors=1;BoolsAsChar=0",
                               30);
    // The server outlives each test, so whatever the previous one created goes first. The exact
    // row counts checked below rely on this.
    db_->ExecuteText(u"DROP SCHEMA public CASCADE; CREATE SCHEMA public;");
    // The list is fixed and run as written, not read from the directory: a script that a new test
    // needs has to be added here.
    for (const char* name : {"0001_logging.sql", "0002_configuration.sql", "0003_site.sql", "0004_file_transfer.sql",
                             "0005_receive_channels.sql", "0006_backhaul.sql", "0011_local_media.sql",
                             "0012_message_log.sql"}) {
      std::ifstream in(ado::DefaultSqlDirectory() + "/postgres/" + name);
      // A script that can't be opened ends SetUp with a fatal failure, and the test body is then
      // not run on a half-built schema.
      ASSERT_TRUE(in) << name;
      std::stringstream text;
      text << in.rdbuf();
      db_->ExecuteText(ToUtf16(text.str()));
    }
    // The rows are built around the current time because usp_get_current_screenplay_act is sent
    // without a time and answers for the act on air now.
    const auto now = std::chrono::system_clock::now();
    db_->ExecuteText(ToUtf16(SiteRowsAround(now)));
  }

  // Static because googletest makes a new fixture object for each test. db_ belongs to that
  // object, so each session is gone before TearDownTestSuite deletes the server.
  static qz::testing::PgCluster* cluster_;
  std::unique_ptr<ado::Session> db_;
};

qz::testing::PgCluster* SiteProceduresOnPostgres::cluster_ = nullptr;

TEST_F(SiteProceduresOnPostgres, CallsGiveTheColumnsAndRowsTheirCallersRead) {
  for (const auto& c : ProcedureCases()) {
    SCOPED_TRACE(ToUtf8(c.text));
    // Caught inside the loop, so a call the server refuses is reported with its error text and the
    // remaining cases still run.
    try {
      ExpectResult(db_->ExecuteText(c.text), c);
    } catch (const ado::DbError& e) {
      ADD_FAILURE() << ToUtf8(e.description());
    }
  }
}

TEST_F(SiteProceduresOnPostgres, RotationAdvancesPerActAndRestartsOnReset) {
  // The steps share state and only work in sequence. Act 1207 gives scene 20, then 21; the call
  // for act 1300 in between doesn't move it, so its next call wraps to 20.
  ExpectRotation(*db_);
}

// The file receivers' procedures: a pending request cleared, a missing-fragment list kept (bytes intact, the
// count of lists returned), an arrival recorded with a value that looks like SQL kept as a value.
TEST_F(SiteProceduresOnPostgres, FileTransferProcedures) {
  db_->ExecuteText(u"INSERT INTO pending_request (file_name) VALUES ('grid.dat.7')");
  std::vector<ado::ProcArg> del{{u"@file_name", adParamInput, adVarWChar, 260, ado::DbValue::Text(u"grid.dat.7")}};
  db_->CallProcedure(u"usp_delete_pending_request", del);
  EXPECT_TRUE(db_->ExecuteText(u"SELECT file_name FROM pending_request").sets.at(0).rows.empty());
  // The zero byte and the bytes above 0x7F would show a value cut short or converted as text on
  // its way.
  const std::vector<uint8_t> bits = {0x11, 0xC0, 0x00, 0xFF};
  // The same list is sent twice and kept twice, so the returned count goes from 1 to 2. The
  // arguments are rebuilt on each pass, which gives the return slot a fresh null.
  for (int expected : {1, 2}) {
    std::vector<ado::ProcArg> add{{u"RETURN_VALUE", adParamReturnValue, adInteger, 0, ado::DbValue::Null()},
                                  {u"@file_name", adParamInput, adVarWChar, 260, ado::DbValue::Text(u"grid.dat.7")},
                                  {u"@version_no", adParamInput, adInteger, 0, ado::DbValue::Integer(7)},
                                  {u"@system_id", adParamInput, adVarWChar, 15, ado::DbValue::Text(u"SITE1")},
                                  {u"@tx_id", adParamInput, adInteger, 0, ado::DbValue::Integer(-1)},
                                  {u"@bitmask", adParamInput, adLongVarBinary, 4, ado::DbValue::Blob(bits)}};
    db_->CallProcedure(u"usp_add_packet_data", add);
    // The return value comes back in the argument vector itself, in the slot declared
    // adParamReturnValue.
    EXPECT_EQ(add[0].value.AsInteger(), expected);
  }
  auto kept = db_->ExecuteText(u"SELECT bitmask FROM packet_data").sets.at(0).rows;
  ASSERT_EQ(kept.size(), 2u);
  // Both rows were sent the same bytes, so the query needs no ORDER BY.
  EXPECT_EQ(kept[0][0].AsBlob(), bits);
  // The doubled quote stands for one quote inside the literal, so the stored path reads D:\x'
  // followed by the rest as plain text.
  db_->ExecuteText(u"exec usp_file_arrived 'D:\\x''; drop table file_arrival; --', 'n'");
  auto arrived = db_->ExecuteText(u"SELECT file_path FROM file_arrival").sets.at(0).rows;
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0][0].AsText(), u"D:\\x'; drop table file_arrival; --");
}

TEST_F(SiteProceduresOnPostgres, ReceiveChannelsComeInEntryOrder) {
  db_->ExecuteText(kReceiveChannelRows);
  const ProcedureCase c = ReceiveChannelsCase();
  try {
    ExpectResult(db_->ExecuteText(c.text), c);
  } catch (const ado::DbError& e) {
    ADD_FAILURE() << ToUtf8(e.description());
  }
}

TEST_F(SiteProceduresOnPostgres, BackhaulJobsAreRecordedInCallOrder) {
  // The last name closes a quote and a parenthesis, as if to end an INSERT. Reading three rows
  // back shows that the table survived and the name was stored unchanged.
  for (const char16_t* name : {u"Scheduled", u"Service Monitor", u"x'); DROP TABLE backhaul_job; --"}) {
    std::vector<ado::ProcArg> args{{u"@job_name", adParamInput, adVarChar, 64, ado::DbValue::Text(name)}};
    db_->CallProcedure(u"usp_backhaul_insert_job", args);
  }
  auto rows = db_->ExecuteText(u"SELECT job_name FROM backhaul_job ORDER BY job_id").sets.at(0).rows;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0].AsText(), u"Scheduled");
  EXPECT_EQ(rows[1][0].AsText(), u"Service Monitor");
  EXPECT_EQ(rows[2][0].AsText(), u"x'); DROP TABLE backhaul_job; --");
}

TEST_F(SiteProceduresOnPostgres, LocalMediaRowsAndTexts) {
  for (const char16_t* name : {u"LMAIC00001.png", u"x'); DROP TABLE graphic_ads; --"}) {
    std::vector<ado::ProcArg> args{{u"@file_name", adParamInput, adVarChar, 64, ado::DbValue::Text(name)}};
    db_->CallProcedure(u"usp_lma_add_graphic_ad", args);
  }
  auto rows = db_->ExecuteText(u"SELECT file_name, play_list_name FROM graphic_ads ORDER BY graphic_ad_id").sets.at(0).rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0].AsText(), u"LMAIC00001.png");
  // The call passes only the file name; the play list name is filled in on the database side.
  EXPECT_EQ(rows[0][1].AsText(), u"lma_playlist");
  EXPECT_EQ(rows[1][0].AsText(), u"x'); DROP TABLE graphic_ads; --");

  std::vector<ado::ProcArg> english{{u"@language_id", adParamInput, adInteger, -1, ado::DbValue::Integer(1033)}};
  EXPECT_FALSE(db_->CallProcedure(u"usp_lma_language_text", english).sets.at(0).rows.empty());
  // An unknown language still gives a result set, just one without rows: at(0) would throw if
  // there were no set at all.
  std::vector<ado::ProcArg> missing{{u"@language_id", adParamInput, adInteger, -1, ado::DbValue::Integer(4242)}};
  EXPECT_TRUE(db_->CallProcedure(u"usp_lma_language_text", missing).sets.at(0).rows.empty());
}

TEST_F(SiteProceduresOnPostgres, LogMessagesAreRecordedAndNumbered) {
  try {
    // The first two calls pass three arguments, counting the return slot, and the last passes
    // five, so both forms of the procedure have to resolve here.
    ExpectLogMessages(*db_);
  } catch (const ado::DbError& e) {
    ADD_FAILURE() << ToUtf8(e.description());
  }
}

}  // namespace
}  // namespace qz::sitedb::testing

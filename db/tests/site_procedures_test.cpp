// The site database's procedures on the embedded SQLite provider, as their callers send them: every row kind
// of the storyboard, the screenplay, the listing and the rotation, with the columns' names and types and the
// rows; the rotation's advance and reset; windows at minute boundaries.
#include "ado/providers.h"
#include "proceduretable.h"
#include "siterows.h"
#include "kernel/event.h"
#include "kernel/wait.h"
#include "testing/database.h"
#include "testing/libraries.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

namespace qz::sitedb::testing {
namespace {

class SiteProcedures : public ::testing::Test {
 protected:
  // The agent's job procedure sets the agent's trigger through the site's event notifier.
  static void SetUpTestSuite() { qz::testing::RegisterLibrary("QZDBNotification"); }

  void SetUp() override {
    const std::string file = qz::testing::CreateSiteDatabase(u"SiteDB");
    db_ = ado::OpenSqliteSession(file, 30);
    const auto now = std::chrono::system_clock::now();
    db_->ExecuteText(ToUtf16(SiteRowsAround(now)));
  }
  std::unique_ptr<ado::Session> db_;
};

TEST_F(SiteProcedures, CallsGiveTheColumnsAndRowsTheirCallersRead) {
  for (const auto& c : ProcedureCases()) {
    SCOPED_TRACE(ToUtf8(c.text));
    ExpectResult(db_->ExecuteText(c.text), c);
  }
}

TEST_F(SiteProcedures, RotationAdvancesPerActAndRestartsOnReset) {
  ExpectRotation(*db_);
  // The first call of a new rotation gives the listing rows in full.
  ProcedureCase first{u"usp_scroll_schedule '03/05/2024 10:30', '03/05/2024 12:00', '1207', 1", ListingColumns(),
                      ListingRows1030()};
  ExpectResult(db_->ExecuteText(first.text), first);
}

TEST_F(SiteProcedures, BadCallsFailWithoutChangingTheRotation) {
  db_->ExecuteText(u"usp_scroll_schedule '03/05/2024 10:30', '03/05/2024 12:00', '1207', 1");
  for (std::u16string text : {u"usp_scroll_schedule 'not a date', '03/05/2024 12:00', '1207', 0",
                              u"usp_nodes_to_memory 1", u"usp_read_screenplay '07/04/2005 18:00:00.000'"}) {
    SCOPED_TRACE(ToUtf8(text));
    EXPECT_THROW(db_->ExecuteText(text), ado::DbError);
  }
  auto r = db_->ExecuteText(u"usp_scroll_schedule '03/05/2024 10:30', '03/05/2024 12:00', '1207', 0");
  ASSERT_EQ(r.sets.at(0).rows.size(), 1u);
  EXPECT_EQ(r.sets[0].rows[0][0].AsInteger(), 21);
}

TEST_F(SiteProcedures, ReceiveChannelsComeInEntryOrderAndRepeatsAreRefused) {
  ExpectResult(db_->ExecuteText(u"EXEC now_showing..usp_get_address_descriptions"),
               ProcedureCase{u"", {{u"ip", adEmpty}, {u"port", adEmpty}}, {}});
  db_->ExecuteText(kReceiveChannelRows);
  const ProcedureCase c = ReceiveChannelsCase();
  ExpectResult(db_->ExecuteText(c.text), c);
  for (std::u16string text : {u"INSERT INTO address_description (ip, port) VALUES ('239.0.0.9', 5000)",
                              u"INSERT INTO address_description (ip, port) VALUES ('239.0.0.10', 0)"}) {
    SCOPED_TRACE(ToUtf8(text));
    EXPECT_THROW(db_->ExecuteText(text), ado::DbError);
  }
}

// The agent's job requests: each call adds one row of its kind, in call order, and sets the agent's trigger; a
// kind that looks like SQL is kept as a value; a call without the kind is refused, adds nothing and wakes
// nobody.
TEST_F(SiteProcedures, BackhaulJobsAreRecordedInCallOrderAndSetTheTrigger) {
  HANDLE trigger = CreateEventW(nullptr, FALSE, FALSE, u"qz_backhaul_trigger");
  ASSERT_NE(nullptr, trigger);
  for (const char16_t* name : {u"Scheduled", u"Service Monitor", u"x'); DROP TABLE backhaul_job; --"}) {
    std::vector<ado::ProcArg> args{{u"@job_name", adParamInput, adVarChar, 64, ado::DbValue::Text(name)}};
    db_->CallProcedure(u"usp_backhaul_insert_job", args);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(trigger, 0)) << ToUtf8(name);
  }
  EXPECT_THROW(db_->ExecuteText(u"exec usp_backhaul_insert_job"), ado::DbError);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(trigger, 0));
  CloseHandle(trigger);
  auto rows = db_->ExecuteText(u"SELECT job_name, requested FROM backhaul_job ORDER BY job_id").sets.at(0).rows;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0].AsText(), u"Scheduled");
  EXPECT_EQ(rows[1][0].AsText(), u"Service Monitor");
  EXPECT_EQ(rows[2][0].AsText(), u"x'); DROP TABLE backhaul_job; --");
  EXPECT_FALSE(rows[0][1].IsNull());
}

TEST_F(SiteProcedures, LogMessagesAreRecordedAndNumbered) { ExpectLogMessages(*db_); }

}  // namespace
}  // namespace qz::sitedb::testing

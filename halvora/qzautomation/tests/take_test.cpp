// Take.Insert through the channel on a SQLite site database with fixture procedures, the real connection
// pool (counted on its way) and recordset table, the take class of the take pipeline and the executive
// director double: rows become takes in row order, a row that fails is logged and the next follows, and only
// a call of a procedure the database defines runs, its values bound.
#include "automationsite.h"
#include "takesite.h"
#include "com/bstr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

using autotest::CountingPool;
using autotest::Site;

// Fixture that runs Take.Insert texts through a real channel. SetUp gives each test its own site
// database, counted pool and channel. Run drives a text to its end and returns what it caused, and
// TearDown checks that no connection is still lent.
class TakeInsert : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* library : {"QZDBConnectionPool", "QZTelePrompter", "QZExecutiveDirector"}) {
      autotest::RegisterLibrary(library);
    }
  }
  // The procedures and the Take class key are written before Create, so the channel finds them
  // when it loads its command classes.
  void SetUp() override {
    // The counter outlives the fixture objects, so tests in one process get AutomationSite1,
    // AutomationSite2 and so on, and none sees another's tables.
    static int databases = 0;
    const std::string dsn = "AutomationSite" + std::to_string(++databases);
    database_ = qz::testing::CreateSiteDatabase(qz::ToUtf16(dsn), dsn + ".db");
    qz::ado::OpenSqliteSession(database_, 5)->ExecuteText(autotest::kProcedures);
    qz::testing::LoadRegistry(autotest::ChannelRegistry("") + "[" + autotest::kChannelKeyText +
                              "\\Command Classes\\Take]\n\"CLSID\"=\"" +
                              qz::GuidToUtf8(CLSID_QZAutomationTakeCommands) + "\"\n\"ConnectionString\"=\"" + dsn +
                              "\"\n");
    qz::ComPtr<IQZDBConnectionPool> pool;
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZDBConnectionPool, &pool, CLSCTX_INPROC_SERVER));
    pool->Create(nullptr);
    // The producer is given the counting wrapper rather than the pool itself, so that loans made
    // through it show up in lent and requests.
    CountingPool::CreateObject(&pool_, pool.Get());
    site_.producer->SetPool(pool_.Get());
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZAutomationChannel, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IQZAutomationChannel2, channel_.ReleaseAndGetVoidAddress()));
    ASSERT_EQ(S_OK, channel_->Create(site_.Target(), autotest::kProducerKey));
    // Drops what was logged during setup, so the first Run returns only its own items.
    site_.NewItems();
  }
  void TearDown() override {
    if (channel_) {
      EXPECT_EQ(S_OK, channel_->Destroy());
    }
    // Checked after Destroy, when the channel has finished its work.
    EXPECT_EQ(0, pool_->lent.load()) << "every connection goes back";
  }

  struct Outcome {
    std::vector<std::string> calls, items;
  };
  // Texts run in order on the channel's own thread, so a Stage text is queued behind the tested
  // one as an end mark. Once its call is recorded, everything the tested text did is recorded too.
  // The mark's own call and log item are the last ones and are taken off; the empty checks keep
  // that valid when the wait has failed.
  Outcome Run(const std::u16string& text) {
    site_.calls.Clear();
    EXPECT_EQ(S_OK, channel_->ExecuteCommand(qz::Variant(text)));
    EXPECT_EQ(S_OK, channel_->ExecuteCommand(qz::Variant(u"Stage.SetDefVidFmt \"end\"")));
    EXPECT_TRUE(site_.calls.WaitFor("stage SetDefVidFmt S:end", 1));
    Outcome o{site_.calls.Calls(), site_.NewItems()};
    if (!o.calls.empty()) o.calls.pop_back();
    if (!o.items.empty()) o.items.pop_back();
    return o;
  }
  // Looks through a session of its own, outside the counted pool. The SELECT gives one result set
  // whatever the row count, so this tells that the table still exists.
  bool ScreenplayIntact() {
    return qz::ado::OpenSqliteSession(database_, 5)->ExecuteText(u"SELECT count(*) FROM screenplay").sets.size() == 1;
  }

  // Members are destroyed in reverse order, so the channel and pool references go before the site
  // they work with.
  Site site_;
  std::string database_;
  qz::ComPtr<CountingPool> pool_;
  qz::ComPtr<IQZAutomationChannel2> channel_;
};

TEST_F(TakeInsert, EveryRowBecomesATakeInRowOrderWithTrackCommandsAndStopInTheSameText) {
  const auto o = Run(u"Take.Insert \"exec usp_test_takes 3\"|Track.Hide 1, 2|screenplay.STOP");
  // Row i has Track i, ActID 100 + i and Priority 10 - i; its Duration of 30 * i arrives as i *
  // 1000. Stop makes two calls, on the reader and then the director, but logs one item.
  EXPECT_EQ((std::vector<std::string>{
                "director ProcessTake 1 101 9 01/01/2099 01:00:00.000 1000 ",
                "director ProcessTake 2 102 8 01/01/2099 02:00:00.000 2000 ",
                "director ProcessTake 3 103 7 01/01/2099 03:00:00.000 3000 ",
                "director HideTrack I4:1", "director HideTrack I4:2", "reader Stop -", "director FlushAllTracks -"}),
            o.calls);
  EXPECT_EQ((std::vector<std::string>{
                "0x00002086 Inserting a take. {PromoTime=01/01/2099 01:00:00.000,Track=1,ActID=101}",
                "0x00002086 Inserting a take. {PromoTime=01/01/2099 02:00:00.000,Track=2,ActID=102}",
                "0x00002086 Inserting a take. {PromoTime=01/01/2099 03:00:00.000,Track=3,ActID=103}",
                "0x000021BD Hiding a track. {Track=1}", "0x000021BD Hiding a track. {Track=2}",
                "0x000021C7 Stopping the screenplay."}),
            o.items);
  // One loan serves the whole insert, not one per row.
  EXPECT_EQ(1, pool_->requests.load());
}

TEST_F(TakeInsert, ValuesAreBoundNeverRunAsSql) {
  const auto o = Run(u"Take.Insert \"exec usp_test_takes 1, 'x''); drop table screenplay --'\"");
  // The doubled quote is an escape inside the literal, so @tag is the whole text from x to the
  // dashes. It comes back unchanged as the take's Parameters.
  EXPECT_EQ((std::vector<std::string>{"director ProcessTake 1 101 9 01/01/2099 01:00:00.000 1000 x'); drop table screenplay --"}),
            o.calls);
  EXPECT_TRUE(ScreenplayIntact());
  // A named value and no rows at all.
  const auto none = Run(u"take.insert \"EXEC usp_test_takes @n = 0\"");
  // The procedure's first row needs @n > 0, so zero gives an empty result, which causes neither a
  // call nor a log item.
  EXPECT_TRUE(none.calls.empty());
  EXPECT_TRUE(none.items.empty());
}

TEST_F(TakeInsert, TextsThatAreNoCallOfADefinedProcedureAreRefusedAndNoTakeIsMade) {
  constexpr char kChain[] = " < Execute Insert command < Execute command object < Process received command";
  struct Case {
    std::u16string text;
    std::string item;
    int requests;  // connections borrowed: none for what the text alone refuses
  } cases[] = {
      {u"Take.Insert \"select * from screenplay\"", "0xC000100D Checking Parameter", 0},
      {u"Take.Insert \"exec usp_test_takes 1; delete from screenplay\"", "0xC000100D Checking Parameter", 0},
      {u"Take.Insert \"delete from screenplay\"", "0xC000100D Checking Parameter", 0},
      {u"Take.Insert \"\"", "0xC000100D Checking Parameter", 0},
      {u"Take.Insert \"exec usp_missing\"", "0xC000100D Checking Parameter", 1},
      {u"Take.Insert 5", "0xC00021C5 Check parameter type.", 0},
      {u"Take.Insert", "0xC00021C5 Check parameter type.", 0},
      {u"Take.Insert \"exec usp_test_takes 1\", \"x\"", "0xC00021C5 Check parameter type.", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.text));
    // The counter runs on through the whole test, so it is cleared for each case.
    pool_->requests = 0;
    const auto o = Run(c.text);
    EXPECT_TRUE(o.calls.empty());
    ASSERT_EQ(1u, o.items.size());
    EXPECT_EQ(0u, o.items[0].rfind(c.item + kChain, 0)) << o.items[0];
    if (c.item.find("Checking Parameter") != std::string::npos) {
      EXPECT_NE(std::string::npos, o.items[0].find("Query=")) << o.items[0];
    }
    // Only usp_missing costs a loan: its text is a well-formed call, and whether the procedure
    // exists is known only to the database.
    EXPECT_EQ(c.requests, pool_->requests.load());
    EXPECT_EQ(0, pool_->lent.load());
  }
  EXPECT_TRUE(ScreenplayIntact());
  const auto other = Run(u"Take.Delete 1");
  EXPECT_EQ((std::vector<std::string>{
                "0xC0002087 Method not found. < Execute command object < Process received command {Method=Delete}"}),
            other.items);
}

TEST_F(TakeInsert, EachRowIsGuardedByItselfAndInsertStillSucceeds) {
  site_.director->FailTakesOn(7);
  site_.director->ThrowOnTakesOn(8);
  const auto o = Run(u"Take.Insert \"exec usp_test_rows\"");
  EXPECT_EQ((std::vector<std::string>{"director ProcessTake 1 11 5 01/01/2099 00:00:00.000 1000 a",
                                      "director ProcessTake 10 20 5 01/01/2099 12:30:00.000 0 last"}),
            o.calls);
  // Rows 2 to 5 and 9 each fail at a column and log one item. Rows 6 to 8 are logged as inserted,
  // then dropped as late, refused or thrown on, giving two items each. With one each for rows 1
  // and 10 that makes 13, and only those two rows reach the recorded calls.
  const std::vector<std::string> expected = {
      "0x00002086 Inserting a take. {PromoTime=01/01/2099 00:00:00.000,Track=1,ActID=11}",
      "0xC0001057 Get Track {Column=Track}",
      "0xC0001057 Get Play_Time {Column=Play_Time}",
      "0xC0001057 Get Play_Time {Column=Play_Time}",
      "0xC0001057 Get Play_Time {Column=Play_Time}",
      "0x00002086 Inserting a take. {PromoTime=01/01/2000 00:00:00.000,Track=6,ActID=16}",
      "0x40002065  {Scheduled=01/01/2000 00:00:00.000,Current=",
      "0x00002086 Inserting a take. {PromoTime=01/01/2099 00:00:00.000,Track=7,ActID=17}",
      "0xC0002066 Refused take < Process take",
      "0x00002086 Inserting a take. {PromoTime=01/01/2099 00:00:00.000,Track=8,ActID=18}",
      "0x00000000 Unexpected Exception",
      "0xC0001057 Get Parameters {Column=Parameters}",
      "0x00002086 Inserting a take. {PromoTime=01/01/2099 12:30:00.000,Track=10,ActID=20}",
  };
  ASSERT_EQ(expected.size(), o.items.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    // Only the start is compared, since the late item goes on with the current time and the errors
    // with their context.
    EXPECT_EQ(0u, o.items[i].rfind(expected[i], 0)) << i << ": " << o.items[i];
  }
}

TEST_F(TakeInsert, AResultWithoutPriorityFailsEveryRowAtThatColumn) {
  const auto o = Run(u"Take.Insert \"exec usp_test_nopriority\"");
  EXPECT_TRUE(o.calls.empty());
  // The missing column is met row by row, so the two rows log one item each.
  ASSERT_EQ(2u, o.items.size());
  for (const auto& item : o.items) EXPECT_NE(std::string::npos, item.find("< Get Priority")) << item;
}

}  // namespace

// The automation channel onto the real take pipeline: texts a publisher process sends through the data relay
// service reach the channel, whose commands act on the real executive director, its screenplay reader and the
// directors of the tracks, over a SQLite site database on the virtual clock. The act factory and the green
// room (which also stands in for the stage manager) are the doubles that record what arrives.
#include "automationsite.h"
#include "takesite.h"

#include "ado/session.h"
#include "base/clock.h"
#include "com/bstr.h"
#include "framework/qzdatetime.h"
#include "idl/halvora/takepipeline.h"
#include "testing/itemreader.h"
#include "testing/program.h"
#include "halvora/testing/recordingactfactory.h"
#include "halvora/testing/testgreenroom.h"
#include "halvora/testing/testpropertymanager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

using autotest::CountingPool;

const std::string kProducerKeyText = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Halvora\\Producer";

class AutomationPipeline : public ::testing::Test {
 protected:
  AutomationPipeline()
      : clock_(CQZDateTime(std::u16string_view(u"12/17/2026 18:00:00.000")).GetValue()), source_(clock_) {}

  static void SetUpTestSuite() {
    for (const char* library : {"QZAutomation", "QZDiagnostics", "QZDBConnectionPool", "QZTelePrompter",
                                "QZExecutiveDirector", "QZScreenPlayReader", "QZDirector"}) {
      autotest::RegisterLibrary(library);
    }
  }

  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(0, qz::testing::RunProgram("QZDataRelayService", {"-RegServer"}).status);
    // A database of its own for each test: the process's pool may still hold connections to an earlier one.
    static int databases = 0;
    const std::string dsn = "AutomationPipeline" + std::to_string(++databases);
    database_ = qz::testing::CreateSiteDatabase(qz::ToUtf16(dsn), dsn + ".db");
    Sql(autotest::kProcedures);
    Sql(u"INSERT INTO qz_procedures (name, params, body) VALUES ('usp_take_rows', '@label varchar(255), @n int = 1', "
        u"'SELECT @label AS label, n FROM (SELECT 1 AS n UNION SELECT 2 UNION SELECT 3) WHERE n <= @n ORDER BY n;')");
    const std::string director = qz::GuidToUtf8(CLSID_QZDirector);
    qz::testing::LoadRegistry(
        "[-" + std::string(autotest::kChannelKeyText) + "]\n" + autotest::ChannelRegistry("Automation") + "[" +
        autotest::kChannelKeyText + "\\Command Classes\\Take]\n\"CLSID\"=\"" +
        qz::GuidToUtf8(CLSID_QZAutomationTakeCommands) + "\"\n\"ConnectionString\"=\"" + dsn + "\"\n" +
        "[" + kProducerKeyText + "\\Screen Play\\Database]\n\"DSN\"=\"" + dsn + "\"\n\"UserId\"=\"site\"\n\"Password\"=\"\"\n" +
        "[" + kProducerKeyText + "\\Directors\\Director]\n\"CLSID\"=\"" + director + "\"\n" +
        "[HKEY_CLASSES_ROOT\\CLSID\\" + director + "\\Implemented Categories\\" +
        qz::GuidToUtf8(CATID_HalvoraObjects) + "]\n");

    qz::ComPtr<IQZDBConnectionPool> pool;
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZDBConnectionPool, &pool, CLSCTX_INPROC_SERVER));
    pool->Create(nullptr);
    CountingPool::CreateObject(&pool_, pool.Get());
    ASSERT_EQ(S_OK, qz::testing::TestPropertyManager::CreateObject(&properties_));
    properties_->Set(u"gen_starting_node", u"-5");
    ASSERT_EQ(S_OK, qz::testing::RecordingActFactory::CreateObject(&factory_, &acts_));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZDiagnostics, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDiagnostics,
                                     diagnostics_.ReleaseAndGetVoidAddress()));
    ASSERT_EQ(S_OK, qz::testing::TestProducer::CreateObject(&producer_));
    producer_->SetPool(pool_.Get());
    producer_->SetPropertyManager(properties_.Get());
    producer_->SetFactory(QZFID_Act, factory_->GetUnknown());
    producer_->SetDiagnostics(diagnostics_.Get());
    qz::ComPtr<IUnknown> green_room;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZGreenRoom, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     green_room.ReleaseAndGetVoidAddress()));
    producer_->SetStageManager(green_room.Get());
  }

  void TearDown() override {
    if (channel_) {
      EXPECT_EQ(S_OK, channel_->Destroy());
    }
    channel_.Reset();
    if (director_) {
      EXPECT_EQ(S_OK, director_->Destroy());
    }
    director_.Reset();
    if (diagnostics_) diagnostics_->ReleaseAllObjects();
    if (pid_t pid = autotest::ServerPid()) {
      EXPECT_TRUE(autotest::StopServer(pid));
    }
    EXPECT_EQ(0, pool_ ? pool_->lent.load() : 0) << "every connection goes back";
    CoUninitialize();
  }

  void Sql(const std::u16string& text) { qz::ado::OpenSqliteSession(database_, 5)->ExecuteText(text); }
  size_t CountRows(const std::u16string& table) {
    return qz::ado::OpenSqliteSession(database_, 5)->ExecuteText(u"SELECT * FROM " + table).sets.at(0).rows.size();
  }
  void ScreenplayRow(LONG track, LONG act, const char* at, const char* parameters) {
    const std::string sql = "INSERT INTO screenplay (Track, ActID, Priority, Play_Time, Duration, Parameters, Edit_ID, "
                            "National_Local, Plot_ID, Alternate_ID, Paging) VALUES (" +
                            std::to_string(track) + ", " + std::to_string(act) + ", 1, qz_datetime('" + at +
                            "'), 30, '" + parameters + "', 0, 0, 0, 0, 0)";
    Sql(qz::ToUtf16(sql));
  }

  // The real executive director (which starts its screenplay reader) under the producer's registry, then the
  // channel.
  void StartSite() {
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZExecutiveDirector, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IQZExecutiveDirector, director_.ReleaseAndGetVoidAddress()));
    const HRESULT created = director_->Create(producer_.Get(), const_cast<LPWSTR>(autotest::kProducerKey));
    if (FAILED(created)) {
      const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
      std::string chain;
      for (const auto& context : item.contexts) chain += qz::ToUtf8(context.description) + " < ";
      for (const auto& [name, value] : item.params) chain += qz::ToUtf8(name) + "=" + qz::ToUtf8(value) + " ";
      FAIL() << "the executive director's Create: " << chain;
    }
    ASSERT_EQ(S_OK, diagnostics_->AddObject(u"Executive Director", director_.Get()));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZAutomationChannel, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IQZAutomationChannel2, channel_.ReleaseAndGetVoidAddress()));
    ASSERT_EQ(S_OK, channel_->Create(static_cast<IQZProducer*>(producer_.Get()), autotest::kProducerKey));
  }

  // Publishes the texts from another process on the relay "Automation", then a closing stage command, and
  // waits until the channel has run that one: everything published before it has run by then.
  void Publish(std::vector<std::string> texts) {
    const std::string end = "Stage.SetDefVidFmt \"end" + std::to_string(++publications_) + "\"";
    texts.push_back(end);
    texts.insert(texts.begin(), "Automation");
    const auto published = qz::testing::RunProgramApart("qzautomation_publisher", texts);
    ASSERT_EQ(0, published.status) << published.err;
    EXPECT_EQ(std::string::npos, published.out.find("0x8")) << published.out;
    const size_t before = stage_calls_;
    ASSERT_TRUE(green_room_.Calls().WaitFor("Execute SetDefVidFmt", before + 1));
    stage_calls_ = before + 1;
  }

  std::vector<std::string> NewGreenRoomCalls() {
    const std::vector<std::string> all = green_room_.Calls().Calls();
    std::vector<std::string> out(all.begin() + static_cast<long>(std::min(green_room_seen_, all.size())), all.end());
    green_room_seen_ = all.size();
    return out;
  }
  std::vector<std::string> NewActs() {
    const std::vector<std::string> all = acts_.Calls();
    std::vector<std::string> out(all.begin() + static_cast<long>(std::min(acts_seen_, all.size())), all.end());
    acts_seen_ = all.size();
    return out;
  }
  std::vector<std::string> NewItems() {
    const auto items = logger_.Items();
    std::vector<std::string> out;
    for (size_t i = items_seen_; i < items.size(); ++i) out.push_back(autotest::DescribeItem(items[i].Get()));
    items_seen_ = items.size();
    return out;
  }
  static bool Holds(const std::vector<std::string>& items, const std::string& start) {
    for (const auto& item : items) {
      if (item.rfind(start, 0) == 0) return true;
    }
    return false;
  }

  qz::VirtualClock clock_;
  qz::ScopedTimeSource source_;
  qz::testing::ScopedFakeLogger logger_;
  qz::testing::ScopedTestGreenRoom green_room_;
  qz::testing::CallRecorder acts_;
  std::string database_;
  qz::ComPtr<CountingPool> pool_;
  qz::ComPtr<qz::testing::TestPropertyManager> properties_;
  qz::ComPtr<qz::testing::RecordingActFactory> factory_;
  qz::ComPtr<IQZDiagnostics> diagnostics_;
  qz::ComPtr<qz::testing::TestProducer> producer_;
  qz::ComPtr<IQZExecutiveDirector> director_;
  qz::ComPtr<IQZAutomationChannel2> channel_;
  size_t publications_ = 0, stage_calls_ = 0, green_room_seen_ = 0, acts_seen_ = 0, items_seen_ = 0;
};

TEST_F(AutomationPipeline, PublishedCommandsReachTheDirectorsOfTheirTracks) {
  StartSite();
  // Takes of a procedure go, in row order, to the directors of their tracks, which make and queue the acts;
  // track commands reach the green room through the track's director; stage commands the stage manager.
  Publish({"Take.Insert \"exec usp_test_takes 2, 'exec usp_take_rows ''two'''\"|Track.Hide 1, 2",
           "Track.Show 2\r\nTrack.ShowAll\r\n"});
  EXPECT_EQ((std::vector<std::string>{"CreateInstance 101", "ProcessTake rows=1 label=two", "CreateInstance 102",
                                      "ProcessTake rows=1 label=two"}),
            NewActs());
  std::vector<std::string> room = NewGreenRoomCalls();
  const std::vector<std::string> expected_room = {"Queue", "Queue", "Execute HideTrack", "Execute HideTrack",
                                                  "Execute ShowTrack", "Execute ShowTrack", "Execute ShowTrack",
                                                  "Execute SetDefVidFmt"};
  ASSERT_EQ(expected_room.size(), room.size()) << ::testing::PrintToString(room);
  for (size_t i = 0; i < room.size(); ++i) EXPECT_EQ(0u, room[i].rfind(expected_room[i], 0)) << room[i];
  qz::ComPtr<IQZDiagnostics> directors;
  ASSERT_EQ(S_OK, director_->QueryInterface(IID_IQZDiagnostics, directors.ReleaseAndGetVoidAddress()));
  for (const char16_t* name : {u"Director1", u"Director2"}) {
    qz::ComPtr<IUnknown> object;
    EXPECT_EQ(S_OK, directors->GetObject(name, IID_IUnknown, object.ReleaseAndGetVoidAddress())) << qz::ToUtf8(name);
  }
  std::vector<std::string> items = NewItems();
  EXPECT_TRUE(Holds(items, "0x00002086 Inserting a take. {PromoTime=01/01/2099 01:00:00.000,Track=1,ActID=101}"))
      << ::testing::PrintToString(items);
  EXPECT_TRUE(Holds(items, "0x00002086 Inserting a take. {PromoTime=01/01/2099 02:00:00.000,Track=2,ActID=102}"));

  // A track without a director: the executive director refuses it, nothing reaches the green room.
  Publish({"Track.Hide 3"});
  EXPECT_EQ(std::vector<std::string>{"Execute SetDefVidFmt"}, NewGreenRoomCalls());
  items = NewItems();
  bool refused = false;
  for (const auto& item : items) refused |= item.find("Couldn't find a Director for the specified track.") != std::string::npos;
  EXPECT_TRUE(refused) << ::testing::PrintToString(items);

  // What the take's rows carry is checked by the director: a value that is no procedure call never runs, a
  // text that is no call is refused by the channel before a take is made, and the screenplay stays whole.
  const size_t screenplay_rows = CountRows(u"screenplay");
  Publish({"Take.Insert \"exec usp_test_takes 1, 'x''); drop table screenplay --'\"",
           "Take.Insert \"select * from screenplay\"", "Take.Insert \"exec usp_missing\""});
  EXPECT_TRUE(NewActs().empty());
  EXPECT_EQ(std::vector<std::string>{"Execute SetDefVidFmt"}, NewGreenRoomCalls());
  EXPECT_EQ(screenplay_rows, CountRows(u"screenplay"));
  items = NewItems();
  size_t checks = 0;
  for (const auto& item : items) checks += item.rfind("0xC000100D", 0) == 0 ? 1 : 0;
  EXPECT_EQ(3u, checks) << ::testing::PrintToString(items);

  // A take already past when it arrives is dropped by the executive director as late.
  Publish({"Take.Insert \"exec usp_test_past\""});
  EXPECT_TRUE(NewActs().empty());
  items = NewItems();
  EXPECT_TRUE(Holds(items, "0x40002065  {Scheduled=02/03/2001 04:05:06.000,Current=12/17/2026 18:00:"))
      << ::testing::PrintToString(items);
}

TEST_F(AutomationPipeline, TheScreenplayStopsFlushesAndReadsAgainOnStart) {
  ScreenplayRow(1, 7, "12/17/2026 18:01:00.000", "exec usp_take_rows ''one''");
  StartSite();
  // The reader's first poll makes the row an act on track 1.
  ASSERT_TRUE(acts_.WaitFor("ProcessTake rows=1 label=one", 1)) << ::testing::PrintToString(NewItems());
  EXPECT_EQ((std::vector<std::string>{"CreateInstance 7", "ProcessTake rows=1 label=one"}), NewActs());
  // The director queues the act in the green room after the act took its rows.
  ASSERT_TRUE(green_room_.Calls().WaitFor("Queue", 1)) << ::testing::PrintToString(NewGreenRoomCalls());
  NewGreenRoomCalls();

  // Stop: the reader ends and every track is flushed.
  Publish({"Screenplay.Stop"});
  const std::vector<std::string> flushed = NewGreenRoomCalls();
  ASSERT_EQ(2u, flushed.size()) << ::testing::PrintToString(flushed);
  EXPECT_EQ(0u, flushed[0].rfind("Execute FlushTrack", 0)) << flushed[0];  // the one track with a director
  EXPECT_EQ(0u, flushed[1].rfind("Execute SetDefVidFmt", 0)) << flushed[1];

  // While stopped no poll reads the row added meanwhile.
  ScreenplayRow(2, 9, "12/17/2026 18:04:00.000", "exec usp_take_rows ''nine'', 2");
  clock_.Advance(2min);
  Publish({"Screenplay.Pause"});  // a stopped reader stays stopped
  EXPECT_TRUE(NewActs().empty());

  // Start: the reader reads the screenplay again; the new row becomes an act on track 2.
  Publish({"Screenplay.Start"});
  clock_.Advance(2min);
  ASSERT_TRUE(acts_.WaitFor("ProcessTake rows=2 label=nine", 1));
  const std::vector<std::string> acts = NewActs();
  EXPECT_NE(acts.end(), std::find(acts.begin(), acts.end(), "CreateInstance 9")) << ::testing::PrintToString(acts);
  // Each screenplay command left its item, in the order the texts were sent.
  std::vector<size_t> order;
  const std::vector<std::string> items = NewItems();
  for (const char* text : {"Stopping the screenplay.", "Pausing the screenplay.", "Starting the screenplay."}) {
    size_t at = 0;
    while (at < items.size() && items[at].find(text) == std::string::npos) ++at;
    EXPECT_LT(at, items.size()) << text << " " << ::testing::PrintToString(items);
    order.push_back(at);
  }
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

}  // namespace

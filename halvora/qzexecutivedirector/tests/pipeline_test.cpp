// The take pipeline in one process on the virtual clock: the executive director with its real screenplay
// reader and real directors (Directors\Director and Directors\Director2), takes, the recordset table and the
// test pool over a SQLite site database built from db/, and the act factory and green room as doubles. The
// screenplay's rows become acts queued per track, proxy acts included, each row once however many polls see
// the window.
#include "ado/ado.h"
#include "base/clock.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/guid.h"
#include "com/variant.h"
#include "framework/qzdatetime.h"
#include "testing/connectionpool.h"
#include "testing/database.h"
#include "testing/fakelogger.h"
#include "halvora/testing/recordingactfactory.h"
#include "testing/registry.h"
#include "halvora/testing/testgreenroom.h"
#include "halvora/testing/testproducer.h"
#include "halvora/testing/testpropertymanager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The same key twice, narrow for the registry script and wide for Create. The two must stay equal,
// or the director looks where nothing was written.
constexpr char kProducerKeyText[] = "SOFTWARE\\Ventry Networks\\Halvora\\Producer";
constexpr char16_t kKey16[] = u"SOFTWARE\\Ventry Networks\\Halvora\\Producer";

std::string Narrow(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out.push_back(static_cast<char>(c));
  return out;
}

class TakePipelineTest : public ::testing::Test {
 protected:
  // The clock starts at 18:00 and moves when the test advances it; the play times below are set
  // against that.
  TakePipelineTest()
      : clock_(CQZDateTime(std::u16string_view(u"12/17/2026 18:00:00.000")).GetValue()), source_(clock_) {}

  void SetUp() override {
    qz::testing::CreateSiteDatabase(u"SiteDB");
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Connection, nullptr, CLSCTX_INPROC_SERVER, IID__Connection,
                                     db_.ReleaseAndGetVoidAddress()));
    ASSERT_EQ(S_OK, db_->Open(qz::Bstr(u"SiteDB"), qz::Bstr(u""), qz::Bstr(u""), -1));
    Sql(u"CREATE TABLE read_log (seq INTEGER PRIMARY KEY, o INT)");
    // Puts an insert in front of the procedure that reads the screenplay, so a poll leaves one row
    // in read_log holding the @out_of_data value it was called with. Counting the rows counts the
    // polls.
    Sql(u"UPDATE qz_procedures SET body = 'INSERT INTO read_log (o) VALUES (@out_of_data); ' || body "
        u"WHERE name = 'usp_read_screenplay'");
    // Returns the label with rows 1 to @n, at most three and one by default: 'two', 2 gives two
    // rows. Row count and label later tell which take's data an act received.
    Sql(u"INSERT INTO qz_procedures (name, params, body) VALUES ('usp_take_rows', '@label varchar(255), @n int = 1', "
        u"'SELECT @label AS label, n FROM (SELECT 1 AS n UNION SELECT 2 UNION SELECT 3) WHERE n <= @n ORDER BY n;')");
    // Lists act 77 as a proxy act, which sends it down the other creation path of the factory.
    Sql(u"INSERT INTO proxy_act (act_id) VALUES (77)");
    const std::string director = Narrow(qz::GuidToString(CLSID_QZDirector));
    // The default key and the one for track 2 name the same class, so both routes are used.
    // Without the category entry the class would not be admitted as a director.
    qz::testing::LoadRegistry(std::string("[HKEY_LOCAL_MACHINE\\") + kProducerKeyText +
                              "\\Screen Play\\Database]\n\"DSN\"=\"SiteDB\"\n"
                              "\"UserId\"=\"site\"\n\"Password\"=\"pw\"\n"
                              "[HKEY_LOCAL_MACHINE\\" +
                              kProducerKeyText + "\\Directors\\Director]\n\"CLSID\"=\"" + director +
                              "\"\n"
                              "[HKEY_LOCAL_MACHINE\\" +
                              kProducerKeyText + "\\Directors\\Director2]\n\"CLSID\"=\"" + director +
                              "\"\n"
                              "[HKEY_CLASSES_ROOT\\CLSID\\" +
                              director + "\\Implemented Categories\\" + Narrow(qz::GuidToString(CATID_HalvoraObjects)) +
                              "]\n");
    ASSERT_EQ(S_OK, qz::testing::TestProducer::CreateObject(&producer_));
    ASSERT_EQ(S_OK, qz::testing::TestConnectionPool::CreateObject(&pool_));
    ASSERT_EQ(S_OK, qz::testing::TestPropertyManager::CreateObject(&properties_));
    ASSERT_EQ(S_OK, qz::testing::RecordingActFactory::CreateObject(&factory_, &acts_));
    properties_->Set(u"gen_starting_node", u"-5");
    producer_->SetPool(pool_.Get());
    producer_->SetPropertyManager(properties_.Get());
    producer_->SetFactory(QZFID_Act, factory_->GetUnknown());
    qz::ComPtr<IUnknown> green_room;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZGreenRoom, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     green_room.ReleaseAndGetVoidAddress()));
    // Set before the executive director is created, like the pool and the factories, because its
    // directors and reader draw on the producer once Create has run.
    producer_->SetStageManager(green_room.Get());
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZExecutiveDirector, nullptr, CLSCTX_INPROC_SERVER, IID_IQZExecutiveDirector,
                                     ed_.ReleaseAndGetVoidAddress()));
  }
  void TearDown() override {
    if (ed_) {
      EXPECT_EQ(S_OK, ed_->Destroy());
    }
  }

  void Sql(const std::u16string& text) {
    ASSERT_EQ(S_OK, db_->Execute(qz::Bstr(text), nullptr, static_cast<LONG>(adCmdText) | adExecuteNoRecords, nullptr));
  }
  // The parameters go into a quoted SQL literal as they are, so callers double the quotes inside:
  // ''one'' is stored as 'one'.
  void Row(LONG track, LONG act, const char* at, LONG duration, const char* parameters) {
    const std::string sql = "INSERT INTO screenplay (Track, ActID, Priority, Play_Time, Duration, Parameters, Edit_ID, "
                            "National_Local, Plot_ID, Alternate_ID, Paging) VALUES (" +
                            std::to_string(track) + ", " + std::to_string(act) + ", 1, qz_datetime('" + at + "'), " +
                            std::to_string(duration) + ", '" + parameters + "', 0, 0, 0, 0, 0)";
    Sql(std::u16string(sql.begin(), sql.end()));
  }
  std::vector<LONG> OutOfDataMarks() {
    qz::ComPtr<_Recordset> rs;
    std::vector<LONG> out;
    EXPECT_EQ(S_OK, db_->Execute(qz::Bstr(u"SELECT o FROM read_log ORDER BY seq"), nullptr, adCmdText, &rs));
    // Starts as true so that the loop does not run on a value that was never set; a failed Execute
    // leaves rs null and ends it as well.
    VARIANT_BOOL eof = VARIANT_TRUE;
    while (rs && rs->get_EOF(&eof) == S_OK && !eof) {
      qz::ComPtr<Fields> fields;
      rs->get_Fields(&fields);
      qz::ComPtr<Field> f;
      fields->get_Item(qz::Variant(0), &f);
      qz::Variant v;
      f->get_Value(&v);
      // Anything but a 32-bit integer becomes -1, which cannot be mistaken for a mark of 0 or 1.
      out.push_back(v.vt == VT_I4 ? v.lVal : -1);
      rs->MoveNext();
    }
    return out;
  }
  // Waits until the reader has sent n statements and its poll has ended (it holds its connection throughout).
  void WaitForPolls(size_t n) {
    // Measured on the real clock, since the virtual one stands still while the test waits.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    // The log row is written at the start of the statement, so the count alone would be reached
    // before the rows had become acts. No connection on loan means that the poll is over.
    while (OutOfDataMarks().size() < n || pool_->Lent() != 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "poll " << n;
      std::this_thread::sleep_for(1ms);
    }
  }

  // Comes before source_, which refers to it, and before ed_, so the time source is still in place
  // when the director is released.
  qz::VirtualClock clock_;
  qz::ScopedTimeSource source_;
  qz::testing::ScopedFakeLogger logger_;
  qz::testing::ScopedTestGreenRoom green_room_;
  qz::testing::CallRecorder acts_;
  qz::ComPtr<_Connection> db_;
  qz::ComPtr<qz::testing::TestProducer> producer_;
  qz::ComPtr<qz::testing::TestConnectionPool> pool_;
  qz::ComPtr<qz::testing::TestPropertyManager> properties_;
  qz::ComPtr<qz::testing::RecordingActFactory> factory_;
  qz::ComPtr<IQZExecutiveDirector> ed_;
};

TEST_F(TakePipelineTest, ScreenplayRowsBecomeQueuedActsPerTrackOnce) {
  Row(1, 7, "12/17/2026 18:01:00.000", 90, "exec usp_take_rows ''one''");
  Row(2, 77, "12/17/2026 18:01:00.000", 60, "exec usp_take_rows ''two'', 2");
  Row(1, 8, "12/17/2026 18:03:00.000", 30, "exec usp_take_rows ''three''");
  // At 18:11 this lies past the first window, which ends about 18:10, so a later poll has to bring
  // it.
  Row(2, 9, "12/17/2026 18:11:00.000", 30, "exec usp_take_rows ''four'', 3");
  Row(1, 6, "12/17/2026 18:02:00.000", 30, "select * from screenplay");  // refused: never an act
  ASSERT_EQ(S_OK, ed_->Create(producer_.Get(), const_cast<LPWSTR>(kKey16)));

  // The first window runs from ten seconds after the start to ten minutes on.
  WaitForPolls(1);
  // Acts 7, 77 and 8 are inside the window. The refused row at 18:02 falls between them and leaves
  // no trace, nor does it stop act 8 after it.
  EXPECT_EQ(3u, green_room_.Calls().CallsOf("Queue").size());
  // An ordinary act is created and then handed its rows in ProcessTake; the proxy act gets rows
  // and connection in the creating call, so no second entry follows it.
  EXPECT_EQ((std::vector<std::string>{"CreateInstance 7", "ProcessTake rows=1 label=one",
                                      "CreateProxyActInstance 77 rows=2 connection", "CreateInstance 8",
                                      "ProcessTake rows=1 label=three"}),
            acts_.Calls());

  // Later polls see the rest once.
  for (size_t poll = 2; poll <= 4; ++poll) {
    // The first step makes it 18:02: act 9 at 18:11 is now within ten minutes, while act 8 at
    // 18:03 is still ahead and must not be queued again.
    clock_.Advance(2min);
    WaitForPolls(poll);
  }
  EXPECT_EQ(4u, green_room_.Calls().CallsOf("Queue").size());
  const std::vector<std::string> calls = acts_.Calls();
  // Five entries from the first window and two for act 9. The assertion also protects the begin()
  // + 5 below.
  ASSERT_EQ(7u, calls.size());
  EXPECT_EQ((std::vector<std::string>{"CreateInstance 9", "ProcessTake rows=3 label=four"}),
            std::vector<std::string>(calls.begin() + 5, calls.end()));

  // Out of data at the start, in data after the first take.
  const std::vector<LONG> marks = OutOfDataMarks();
  // Stops the test before the two marks are indexed.
  ASSERT_GE(marks.size(), 2u);
  EXPECT_EQ(1, marks[0]);
  EXPECT_EQ(0, marks[1]);

  // One director per track, registered as Director<n>.
  qz::ComPtr<IQZDiagnostics> diagnostics;
  ASSERT_EQ(S_OK, ed_->QueryInterface(IID_IQZDiagnostics, diagnostics.ReleaseAndGetVoidAddress()));
  for (const char16_t* name : {u"Director1", u"Director2", u"ScreenPlay Reader"}) {
    qz::ComPtr<IUnknown> object;
    EXPECT_EQ(S_OK, diagnostics->GetObject(name, IID_IUnknown, object.ReleaseAndGetVoidAddress())) << Narrow(name);
  }
  // With the polls over and the acts made, no connection may still be out on loan.
  EXPECT_EQ(0u, pool_->Lent());
}

}  // namespace

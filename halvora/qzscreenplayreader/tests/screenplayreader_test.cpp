// The screenplay reader on the virtual clock over a SQLite site database built from db/, with the real
// recordset table, the test pool and an executive director that records the takes it is handed: the query
// windows and the statement's out-of-data mark, the takes' values, the out-of-data reports, NULL columns,
// the settings (TBO, retry interval 0, minutes out of range), "x52_reload" set by another process, a pool
// outage and its recovery, the Start, Stop and Pause windows, and the site's clock set back and forward.
#include "ado/ado.h"
#include "base/clock.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "framework/qzdatetime.h"
#include "kernel/event.h"
#include "kernel/handle.h"
#include "kernel/wait.h"
#include "testing/connectionpool.h"
#include "testing/database.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "testing/program.h"
#include "testing/registry.h"
#include "halvora/testing/testproducer.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr char kKey[] = "SOFTWARE\\Ventry Networks\\Halvora\\Producer";
constexpr char16_t kKey16[] = u"SOFTWARE\\Ventry Networks\\Halvora\\Producer";

// Waits, in real time, for the reader's thread to have done something.
using qz::testing::WaitUntil;

// The executive director as the reader sees it: the producer, and the takes handed to it.
class RecordingExecutive : public qz::ComClass<RecordingExecutive, IQZExecutiveDirector> {
 public:
  explicit RecordingExecutive(IQZProducer* producer) : producer_(producer) {}
  HRESULT Create(IQZProducer*, LPWSTR) override { return E_NOTIMPL; }
  HRESULT Destroy() override { return E_NOTIMPL; }
  HRESULT GetProducer(REFIID riid, void** ppv) override { return producer_->QueryInterface(riid, ppv); }
  HRESULT ProcessTake(IQZTake* take) override {
    LONG track = 0, act = 0, priority = 0, duration = 0, paging = 0;
    FILETIME promo{};
    qz::Bstr sp;
    take->GetTrack(&track);
    take->GetActID(&act);
    take->GetPriority(&priority);
    take->GetPromoTime(&promo);
    take->GetDuration(&duration);
    take->GetPaging(&paging);
    take->GetStoredProcedure(&sp);
    std::lock_guard lock(mutex_);
    takes_.push_back(std::to_string(track) + " " + std::to_string(act) + " " + std::to_string(priority) + " " +
                     qz::ToUtf8(CQZDateTime(promo).Format()) + " " + std::to_string(duration) + " [" +
                     qz::ToUtf8(sp.View()) + "] " + std::to_string(paging));
    return answer_;
  }
  std::vector<std::string> Takes() {
    std::lock_guard lock(mutex_);
    return takes_;
  }
  void Answer(HRESULT hr) {
    std::lock_guard lock(mutex_);
    answer_ = hr;
  }

 private:
  qz::ComPtr<IQZProducer> producer_;
  std::mutex mutex_;
  std::vector<std::string> takes_;  // guarded by mutex_
  HRESULT answer_ = S_OK;           // guarded by mutex_
};

FILETIME Evening() { return CQZDateTime(std::u16string_view(u"12/17/2026 18:00:00.000")).GetValue(); }

class ScreenPlayReaderTest : public ::testing::Test {
 protected:
  ScreenPlayReaderTest() : clock_(Evening()), source_(clock_) {}

  void SetUp() override {
    qz::testing::CreateSiteDatabase(u"SiteDB");
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Connection, nullptr, CLSCTX_INPROC_SERVER, IID__Connection,
                                     db_.ReleaseAndGetVoidAddress()));
    ASSERT_EQ(S_OK, db_->Open(qz::Bstr(u"SiteDB"), qz::Bstr(u""), qz::Bstr(u""), -1));
    // Every statement the reader sends is kept: its window and its out-of-data mark.
    Sql(u"CREATE TABLE read_log (seq INTEGER PRIMARY KEY, s TEXT, e TEXT, o INT)");
    Sql(u"UPDATE qz_procedures SET body = 'INSERT INTO read_log (s, e, o) VALUES (@start, @end, @out_of_data); ' "
        u"|| body WHERE name = 'usp_read_screenplay'");
    qz::testing::LoadRegistry(std::string("[HKEY_LOCAL_MACHINE\\") + kKey + "\\Screen Play\\Database]\n"
                              "\"DSN\"=\"SiteDB\"\n\"UserId\"=\"site\"\n\"Password\"=\"reader-pw\"\n");
    ASSERT_EQ(S_OK, qz::testing::TestProducer::CreateObject(&producer_));
    ASSERT_EQ(S_OK, qz::testing::TestConnectionPool::CreateObject(&pool_));
    producer_->SetPool(pool_.Get());
    ASSERT_EQ(S_OK, RecordingExecutive::CreateObject(&executive_, producer_.Get()));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZScreenPlayReader, nullptr, CLSCTX_INPROC_SERVER, IID_IQZScreenPlayReader,
                                     reader_.ReleaseAndGetVoidAddress()));
  }
  void TearDown() override {
    if (reader_) reader_->Destroy();
  }

  void Settings(const std::string& values) {
    qz::testing::LoadRegistry(std::string("[HKEY_LOCAL_MACHINE\\") + kKey + "\\Screen Play]\n" + values);
  }
  void Sql(const std::u16string& text) {
    ASSERT_EQ(S_OK, db_->Execute(qz::Bstr(text), nullptr, static_cast<LONG>(adCmdText) | adExecuteNoRecords, nullptr));
  }
  // A screenplay row; `at` in the fixed text form.
  void Row(LONG track, LONG act, const std::string& at, LONG duration, const std::string& parameters = "'exec usp_x'",
           const std::string& edit = "0", int paging = 0) {
    const std::string sql = "INSERT INTO screenplay (Track, ActID, Priority, Play_Time, Duration, Parameters, File_Name, "
                            "Edit_ID, National_Local, Plot_ID, Alternate_ID, Paging) VALUES (" +
                            std::to_string(track) + ", " + std::to_string(act) + ", 2, qz_datetime('" + at + "'), " +
                            std::to_string(duration) + ", " + parameters + ", NULL, " + edit + ", 0, 0, 0, " +
                            std::to_string(paging) + ")";
    Sql(std::u16string(sql.begin(), sql.end()));
  }
  std::vector<std::string> Statements() {
    qz::ComPtr<_Recordset> rs;
    std::vector<std::string> out;
    EXPECT_EQ(S_OK, db_->Execute(qz::Bstr(u"SELECT s || ' ' || e || ' ' || o AS t FROM read_log ORDER BY seq"), nullptr,
                                 adCmdText, &rs));
    VARIANT_BOOL eof = VARIANT_TRUE;
    while (rs && rs->get_EOF(&eof) == S_OK && !eof) {
      qz::ComPtr<Fields> fields;
      rs->get_Fields(&fields);
      qz::ComPtr<Field> f;
      fields->get_Item(qz::Variant(0), &f);
      qz::Variant v;
      f->get_Value(&v);
      out.push_back(v.vt == VT_BSTR ? qz::ToUtf8(v.bstrVal) : "?");
      rs->MoveNext();
    }
    return out;
  }

  void Start() {
    ASSERT_EQ(S_OK, reader_->Create(0, executive_.Get(), const_cast<LPWSTR>(kKey16)));
    ASSERT_EQ(S_OK, reader_->Start());
  }
  // Waits for the n-th request of a connection since the start (each poll asks once).
  void WaitForPolls(int n) { ASSERT_TRUE(WaitUntil([&] { return pool_->Requests() + pool_->FailedAttempts() >= n; })); }
  // Waits until the poll in progress gave its connection back and the reader's thread is back at its wait, its
  // timers set for the next poll (it answers a liveness probe only from there): the clock moved before that would
  // move the next poll with it.
  void WaitForIdle() {
    ASSERT_TRUE(WaitUntil([&] { return pool_->Lent() == 0; }));
    LONG status = -1;
    DWORD elapsed = 0;
    ASSERT_EQ(S_OK, reader_.As<IQZMonitor>()->QueryStatus(1, 10000, &status, &elapsed));
  }
  void Advance(std::chrono::minutes m) { clock_.Advance(m); }


  qz::VirtualClock clock_;
  qz::ScopedTimeSource source_;
  qz::testing::ScopedFakeLogger logger_;
  qz::ComPtr<_Connection> db_;
  qz::ComPtr<qz::testing::TestProducer> producer_;
  qz::ComPtr<qz::testing::TestConnectionPool> pool_;
  qz::ComPtr<RecordingExecutive> executive_;
  qz::ComPtr<IQZScreenPlayReader> reader_;
};

TEST_F(ScreenPlayReaderTest, EveningRowsBecomeTakesOnceAndTheReportsCarryTheirTimes) {
  Row(1, 10, "12/17/2026 18:01:00.000", 90, "'exec usp_x ''a'''", "0", 1);
  Row(2, 20, "12/17/2026 18:01:00.000", 60);
  Row(0, 30, "12/17/2026 18:03:00.000", -1, "NULL");
  Row(1, 11, "12/17/2026 18:04:00.000", 45);
  Start();
  WaitForPolls(1);
  WaitForIdle();
  EXPECT_EQ((std::vector<std::string>{"1 10 2 12/17/2026 18:01:00.000 3000 [exec usp_x 'a'] 1",
                                      "2 20 2 12/17/2026 18:01:00.000 2000 [exec usp_x] 0",
                                      "0 30 2 12/17/2026 18:03:00.000 -1 [] 0",
                                      "1 11 2 12/17/2026 18:04:00.000 1500 [exec usp_x] 0"}),
            executive_->Takes());
  const auto resumed = logger_.Records(0x40002064);
  ASSERT_EQ(1u, resumed.size());
  EXPECT_EQ(u"12/17/2026 18:01:00.000", resumed[0].Param(u"TIME"));
  // The first track-0 row is measured against the reader's construction.
  const auto lapse = logger_.Records(0x80002187);
  ASSERT_EQ(1u, lapse.size());
  EXPECT_EQ(u"180", lapse[0].Param(u"Difference(sec)"));
  EXPECT_EQ(u"12/17/2026 18:03:00.000", lapse[0].Param(u"PlayTime"));

  // Later polls start at the last play time handed over: nothing twice. The end mark is 18:04:01.5 (the
  // track-0 row without end adds nothing), so the screenplay runs dry only after it.
  Advance(2min);
  WaitForPolls(2);
  WaitForIdle();
  EXPECT_TRUE(logger_.Records(0x80002063).empty());
  Advance(2min);
  WaitForPolls(3);
  WaitForIdle();
  Advance(2min);
  WaitForPolls(4);
  WaitForIdle();
  EXPECT_EQ(4u, executive_->Takes().size());
  const auto ran_out = logger_.Records(0x80002063);
  ASSERT_EQ(1u, ran_out.size());
  EXPECT_EQ(u"12/17/2026 18:04:01.500", ran_out[0].Param(u"TIME"));
  EXPECT_TRUE(logger_.Records(0x8000202F).empty());

  const auto statements = Statements();
  ASSERT_EQ(4u, statements.size());
  EXPECT_EQ("12/17/2026 18:00:00.000 12/17/2026 18:10:00.000 1", statements[0]);  // out of data at the start
  EXPECT_EQ("12/17/2026 18:04:00.000 12/17/2026 18:12:00.000 0", statements[1]);  // in data: no mark
  EXPECT_EQ("12/17/2026 18:06:00.000 12/17/2026 18:16:00.000 0", statements[3]);
}

TEST_F(ScreenPlayReaderTest, EmptyScreenplayReportsOutAtStartOnceThenAtTheInterval) {
  Settings("\"OutOfDataMsgInterval\"=dword:00000005\n");
  Start();
  WaitForPolls(1);
  WaitForIdle();
  ASSERT_EQ(1u, logger_.Records(0x8000202F).size());
  for (int poll = 2; poll <= 4; ++poll) {  // 18:02, 18:04, 18:06: the interval has passed at 18:06
    Advance(2min);
    WaitForPolls(poll);
    WaitForIdle();
  }
  EXPECT_EQ(1u, logger_.Records(0x8000202F).size());
  EXPECT_EQ(1u, logger_.Records(0x80002030).size());
  for (const auto& s : Statements()) EXPECT_EQ('1', s.back());
  EXPECT_TRUE(executive_->Takes().empty());
}

TEST_F(ScreenPlayReaderTest, RowsWithANullRequiredColumnAreSkippedAndAcceptedTakesMoveTheMarkOnly) {
  Row(1, 10, "12/17/2026 18:01:00.000", 30, "'exec usp_x'", "NULL");  // no Edit_ID
  Row(1, 11, "12/17/2026 18:02:00.000", 30);
  Start();
  WaitForPolls(1);
  WaitForIdle();
  ASSERT_EQ(1u, executive_->Takes().size());
  EXPECT_EQ(0, executive_->Takes()[0].find("1 11 "));
  bool skipped = false;
  for (const auto& item : logger_.Items()) {
    for (const auto& c : qz::testing::ReadItem(item.As<IQZErrorInfo>()).contexts) skipped = skipped || c.description == u"Get Edit_ID";
  }
  EXPECT_TRUE(skipped);

}

TEST_F(ScreenPlayReaderTest, DroppedTakesLeaveTheOutOfDataStateAndTheEndMarkAlone) {
  executive_->Answer(S_FALSE);
  Row(1, 10, "12/17/2026 18:01:00.000", 30);
  Start();
  WaitForPolls(1);
  WaitForIdle();
  EXPECT_EQ(1u, executive_->Takes().size());
  EXPECT_TRUE(logger_.Records(0x40002064).empty());
  Advance(2min);
  WaitForPolls(2);
  WaitForIdle();
  const auto statements = Statements();
  ASSERT_EQ(2u, statements.size());
  EXPECT_EQ('1', statements[1].back());  // still out of data
  EXPECT_TRUE(logger_.Records(0x80002063).empty());
}

TEST_F(ScreenPlayReaderTest, SettingsRetryIntervalZeroTboAndMinutesOutOfRange) {
  struct Case {
    const char* name;
    std::string settings;
    int initial;  // polls at the start: the initial load and, with interval 0, the single tick after it
    int period;   // minutes between later polls; 0: none
  } cases[] = {
      {"retry interval 0", "\"Retry Interval\"=dword:00000000\n", 2, 0},
      {"retry interval 5 minutes", "\"Retry Interval\"=dword:00000005\n", 1, 5},
      {"minutes beyond 32 bits of milliseconds: the default stays", "\"Retry Interval\"=dword:00100000\n", 1, 2},
      {"TBO", "\"TBO\"=dword:00000001\n", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reader_->Destroy();
    reader_ = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZScreenPlayReader, nullptr, CLSCTX_INPROC_SERVER, IID_IQZScreenPlayReader,
                                     reader_.ReleaseAndGetVoidAddress()));
    Settings("\"Retry Interval\"=-\n\"TBO\"=-\n" + c.settings);
    const int before = pool_->Requests();
    Start();
    WaitForPolls(before + c.initial);
    WaitForIdle();
    for (int minute = 1; minute <= 10; ++minute) {
      Advance(1min);
      WaitForPolls(before + c.initial + (c.period ? minute / c.period : 0));
      WaitForIdle();
    }
    EXPECT_EQ(before + c.initial + (c.period ? 10 / c.period : 0), pool_->Requests());
  }
  EXPECT_FALSE(logger_.Records(0x80002188).empty());  // the out-of-range minutes were reported
}

TEST_F(ScreenPlayReaderTest, ReloadEventFromAnotherProcessOnlyWakesTheThread) {
  Start();
  WaitForPolls(1);
  WaitForIdle();
  const qz::testing::ProgramResult result = qz::testing::RunProgram("qzscreenplay_reload", {});
  ASSERT_EQ(0, result.status) << result.output;
  HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, kQZScreenPlayReloadEventName);
  ASSERT_NE(nullptr, event);
  EXPECT_TRUE(WaitUntil([&] { return WaitForSingleObject(event, 0) == WAIT_TIMEOUT; }));  // reset by the thread
  CloseHandle(event);
  EXPECT_EQ(1, pool_->Requests());  // and no query
  Advance(2min);
  WaitForPolls(2);
}

TEST_F(ScreenPlayReaderTest, PoolOutageFailsOnePollAndTheNextTickRecovers) {
  Row(3, 40, "12/17/2026 18:05:00.000", 30);
  pool_->SetUnreachable(true);
  Start();
  ASSERT_TRUE(WaitUntil([&] { return pool_->FailedAttempts() >= 1; }));
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& item : logger_.Items())
      for (const auto& c : qz::testing::ReadItem(item.As<IQZErrorInfo>()).contexts)
        if (c.description == u"LoadData") return true;
    return false;
  }));
  EXPECT_TRUE(executive_->Takes().empty());
  pool_->SetUnreachable(false);
  // The failed poll's thread may still be on its way back to its wait when the clock first moves: the clock
  // moves on again each half second until a tick after the outage hands the take over.
  auto moved = std::chrono::steady_clock::now();
  Advance(2min);
  ASSERT_TRUE(WaitUntil([&] {
    if (executive_->Takes().size() == 1) return true;
    if (std::chrono::steady_clock::now() - moved > 500ms) {
      moved = std::chrono::steady_clock::now();
      Advance(2min);
    }
    return false;
  }));
  WaitForIdle();
  for (const auto& item : logger_.Items()) {
    const qz::testing::ItemRecord r = qz::testing::ReadItem(item.As<IQZErrorInfo>());
    for (const auto& [name, value] : r.params) EXPECT_EQ(std::u16string::npos, value.find(u"reader-pw"));
  }
}

TEST_F(ScreenPlayReaderTest, StopRereadsTheWindowFromNowPauseKeepsIt) {
  Row(1, 10, "12/17/2026 18:05:00.000", 30);
  Start();
  WaitForPolls(1);
  WaitForIdle();
  ASSERT_EQ(1u, executive_->Takes().size());
  qz::ComPtr<IQZAutomationDispatch> dispatch;
  ASSERT_EQ(S_OK, reader_->QueryInterface(IID_IQZAutomationDispatch, dispatch.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(S_OK, dispatch->Execute(const_cast<LPWSTR>(u"pause"), nullptr));
  EXPECT_EQ(S_OK, dispatch->Execute(const_cast<LPWSTR>(u"Start"), nullptr));
  WaitForPolls(2);
  WaitForIdle();
  EXPECT_EQ(1u, executive_->Takes().size());
  EXPECT_EQ(S_OK, dispatch->Execute(const_cast<LPWSTR>(u"Start"), nullptr));  // already running: nothing
  EXPECT_EQ(S_OK, dispatch->Execute(const_cast<LPWSTR>(u"STOP"), nullptr));
  EXPECT_EQ(S_OK, dispatch->Execute(const_cast<LPWSTR>(u"Start"), nullptr));
  WaitForPolls(3);
  WaitForIdle();
  EXPECT_EQ(2u, executive_->Takes().size());  // the window began at the stop: the take came again

  qz::Variant argument(int32_t{1});
  EXPECT_EQ(E_INVALIDARG, dispatch->Execute(const_cast<LPWSTR>(u"Stop"), &argument));
  EXPECT_EQ(u"pvarArgs", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(E_NOTIMPL, dispatch->Execute(const_cast<LPWSTR>(u"Reload"), nullptr));
  EXPECT_EQ(u"QZScreenPlayReader", qz::testing::TakeThreadItem().Param(u"Target"));
  EXPECT_EQ(S_OK, reader_->Destroy());
  EXPECT_EQ(S_OK, reader_->Destroy());
}

TEST_F(ScreenPlayReaderTest, CreateChecksItsArgumentsAndTheDatabaseKey) {
  EXPECT_EQ(E_INVALIDARG, reader_->Create(0, nullptr, const_cast<LPWSTR>(kKey16)));
  EXPECT_EQ(u"pIQZExecutiveDirector", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(E_INVALIDARG, reader_->Create(0, executive_.Get(), nullptr));
  EXPECT_EQ(u"pwszRegistryKey", qz::testing::TakeThreadItem().Param(u"PARAM"));
  qz::testing::LoadRegistry(std::string("[HKEY_LOCAL_MACHINE\\") + kKey + "\\Screen Play\\Database]\n\"UserId\"=-\n");
  EXPECT_TRUE(FAILED(reader_->Create(0, executive_.Get(), const_cast<LPWSTR>(kKey16))));
  const qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
  bool user = false, load = false;
  for (const auto& c : r.contexts) {
    user = user || c.description == u"UserId";
    load = load || c.description == u"LoadReg";
  }
  EXPECT_TRUE(user && load);
}

// The site's clock set while takes are handed over ten minutes ahead (a take every minute, at half past): after a
// step back the window starts at now again and the takes that come are handed over, but none already handed over
// comes twice; after a step forward the reader polls once the site's clock shows the time of day of its next tick
// (at once when the step passed it) and reads on from the latest take handed over. Each case polls at the start,
// is stepped a minute later and is followed for a minute after that, in halves (some step twice, a minute apart).
TEST_F(ScreenPlayReaderTest, ASteppedClockHandsEveryTakeOverOnceByTheSitesClock) {
  struct Case {
    const char* name;
    std::vector<const char*> steps;       // the wall clock set to these, one a minute from the first minute on
    std::vector<int> polls;               // the polls at the last step, 30 s after it and a minute after it
    std::vector<std::string> after_step;  // the play times the polls after the last step hand over
  };
  auto minutes = [](int from_h, int from_m, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
      char text[32];
      std::snprintf(text, sizeof text, "12/17/2026 %02d:%02d:30.000", from_h + (from_m + i) / 60, (from_m + i) % 60);
      out.push_back(text);
    }
    return out;
  };
  const Case cases[] = {
      // Polled by the tick at 18:01:30: what lies up to 18:09:30 was handed over at the start; the rest is new.
      {"back 30 s", {"12/17/2026 18:00:30.000"}, {0, 0, 1}, minutes(18, 10, 2)},
      // Polled by the tick at 17:02: the hour before the start is new, all of it.
      {"back an hour", {"12/17/2026 17:01:00.000"}, {0, 0, 1}, minutes(17, 2, 10)},
      // Polled at the landing, 19:01 (the step passed the tick's time of day), and by the tick at 19:02: what the
      // step passed over is not handed over, what starts after the landing is.
      {"forward an hour", {"12/17/2026 19:01:00.000"}, {1, 0, 1}, minutes(19, 1, 11)},
      // Polled when the site's clock shows the tick's time of day, 18:02, and by the tick at 18:02:30: the window
      // goes on from the latest take handed over.
      {"forward 30 s", {"12/17/2026 18:01:30.000"}, {0, 1, 1}, minutes(18, 10, 3)},
      // Back an hour, polled by the tick at 17:02, and forward again at 18:03, polled at once: the takes up to
      // 18:09:30 handed over at the start are not handed over again.
      {"back an hour and forward again", {"12/17/2026 17:01:00.000", "12/17/2026 18:03:00.000"}, {1, 0, 1},
       minutes(18, 10, 4)},
  };
  auto playTimes = [&] {
    std::vector<std::string> out;
    for (const std::string& take : executive_->Takes()) out.push_back(take.substr(take.find("12/17"), 23));
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    clock_.SetWallTime(Evening());
    for (const std::string& at : minutes(16, 55, 145)) Row(1, 10, at, 30);
    Start();
    int polls = 1;
    WaitForPolls(polls);
    WaitForIdle();
    ASSERT_EQ(minutes(18, 0, 10), playTimes());
    size_t before = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      Advance(1min);
      before = playTimes().size();
      clock_.SetWallTime(CQZDateTime(std::u16string_view(qz::ToUtf16(c.steps[i]))).GetValue());
      if (i + 1 < c.steps.size()) {
        Advance(1min);
        WaitForPolls(++polls);
        WaitForIdle();
      }
    }
    for (size_t half = 0; half < c.polls.size(); ++half) {
      SCOPED_TRACE(half);
      if (half > 0) clock_.Advance(30s);
      polls += c.polls[half];
      WaitForPolls(polls);
      WaitForIdle();
    }
    EXPECT_EQ(polls, pool_->Requests());
    const std::vector<std::string> all = playTimes();
    EXPECT_EQ(c.after_step, std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()));
    std::vector<std::string> sorted = all;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted.end(), std::adjacent_find(sorted.begin(), sorted.end())) << "a take handed over twice";
    reader_->Destroy();
  }
}

// The site's clock set forward a minute after the start, by about the query window (the ten minutes the start's
// poll read), by a day and by three days, over rows of known spans (20 s each, the promotion and its clip 30 s).
// The reader polls at the landing: a row still to come before the step whose start and end the step passed is
// recorded once (track, act, time, duration and the step) and not handed over; one running at the landing is
// handed over late; one starting at or after it (the promotion 10 s after it) is handed over then, in time for
// its start, and the window reaches ten minutes beyond the landing. What the step passed is read back a day, no
// further. The tick a minute after the step reads on from there: nothing comes twice.
TEST_F(ScreenPlayReaderTest, AStepForwardRecordsTheRowsItPassedAndHandsOverWhatStartsAfterTheLanding) {
  struct Case {
    const char* name;
    int64_t step;        // seconds, at 18:01
    bool reads_the_evening;  // the row of 18:10:20 (a day before the landing or later) is read and recorded
  };
  const Case cases[] = {
      {"forward 599 s", 599, true},
      {"forward 600 s, the query window", 600, true},
      {"forward 601 s", 601, true},
      {"forward a day", 86400, true},
      {"forward three days", 3 * 86400, false},
  };
  constexpr uint64_t kSecondTicks = 10'000'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    clock_.SetWallTime(Evening());
    const uint64_t landing = qz::FileTimeToTicks(Evening()) + static_cast<uint64_t>(60 + c.step) * kSecondTicks;
    auto at = [&](int64_t seconds) {  // the text of a time `seconds` from the landing
      return qz::ToUtf8(CQZDateTime::FromTicks(landing + static_cast<uint64_t>(seconds * 10'000'000)).Format());
    };
    Row(1, 11, "12/17/2026 18:05:00.000", 600);  // handed over at the start: the green room's, whatever comes
    Row(1, 12, "12/17/2026 18:10:20.000", 600);  // beyond the start's window: passed by the step
    Row(1, 13, at(-20), 600);                    // ends at the landing: passed
    Row(1, 14, at(-5), 600);                     // runs at the landing: handed over late
    Row(1, 15, at(0), 600);                      // starts at the landing
    Row(1, 16, at(10), 900);                     // the promotion
    Row(2, 17, at(10), 900);                     // and its clip
    Row(1, 18, at(590), 600);                    // within ten minutes of the landing
    Row(1, 19, at(610), 600);                    // beyond: the next tick's
    const size_t logged = logger_.Items().size();
    Start();
    WaitForPolls(1);
    WaitForIdle();
    ASSERT_EQ(1u, executive_->Takes().size());
    Advance(1min);
    clock_.SetWallTime(qz::TicksToFileTime(landing));
    WaitForPolls(2);
    WaitForIdle();
    ASSERT_EQ(landing, qz::WallTicks()) << "handed over before the clock moved on";
    auto acts = [&] {
      std::vector<std::string> out;
      for (const std::string& take : executive_->Takes()) out.push_back(take.substr(2, 2));
      return out;
    };
    EXPECT_EQ((std::vector<std::string>{"11", "14", "15", "16", "17", "18"}), acts());
    auto records = [&] {
      std::vector<std::string> out;
      const auto items = logger_.Items();
      for (size_t n = logged; n < items.size(); ++n) {
        const qz::testing::ItemRecord r = qz::testing::ReadItem(items[n].As<IQZErrorInfo>());
        if (r.code != 0x800021E0) continue;
        EXPECT_EQ(u"Take stepped over by a clock step; not played.", r.contexts.at(0).description);
        EXPECT_EQ(u"1", r.Param(u"Track"));
        EXPECT_EQ(u"20000", r.Param(u"Duration(ms)"));
        out.push_back(qz::ToUtf8(r.Param(u"ActID") + u" " + r.Param(u"PlayTime") + u" " + r.Param(u"Step(sec)")));
      }
      return out;
    };
    const std::string step = std::to_string(c.step);
    std::vector<std::string> recorded;
    if (c.reads_the_evening) recorded.push_back("12 12/17/2026 18:10:20.000 " + step);
    recorded.push_back("13 " + at(-20) + " " + step);
    EXPECT_EQ(recorded, records());
    Advance(1min);
    WaitForPolls(3);
    WaitForIdle();
    EXPECT_EQ((std::vector<std::string>{"11", "14", "15", "16", "17", "18", "19"}), acts());
    EXPECT_EQ(recorded, records());
    reader_->Destroy();
  }
}

}  // namespace

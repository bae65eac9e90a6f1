// The process logger with recording sinks: a sink that fails to load, start or stop left out with a record
// while the others run, the order in which sinks get items and lifecycle calls, delivery of items queued
// before Create or while stopped, the bounded queue, a Start with no sink, the runs it brackets its drains with, the
// once-a-second report of drops, and the calls it refuses.
#include "base/clock.h"
#include "base/utf.h"
#include "com/activation.h"
#include "coqzlogger.h"
#include "testing/itemreader.h"
#include "logitems.h"
#include "recorders.h"
#include "testing/registry.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <string>
#include <vector>

namespace {

using qz::testing::MakeItem;
using Lines = std::vector<std::string>;

const std::u16string kHostKey = u"SOFTWARE\\Ventry Networks\\Test";
const std::string kSinksKey = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Test\\Logger\\Sinks";

// Registry lines for a recording sink called name, with extra values.
std::string SinkEntry(const std::string& name, const std::string& values = "") {
  return kSinksKey + "\\" + name + "]\n\"CLSID\"=\"" + qz::GuidToUtf8(qz::testing::CLSID_RecordingSink) + "\"\n" + values + "\n";
}

// What the reports that reader recorded say sink lost, added up, and how many reports they were.
struct Reported {
  size_t lost = 0;
  size_t reports = 0;
};
Reported ReportedLost(const std::string& reader, const std::string& sink) {
  Reported r;
  const std::string prefix = reader + " item 8000102D sink=" + sink + " ";
  for (const std::string& line : qz::testing::ProcessJournal().CallsOf(prefix)) {
    r.lost += std::stoul(line.substr(prefix.size()));
    ++r.reports;
  }
  return r;
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZLogger, &logger_, CLSCTX_INPROC_SERVER));
    service_ = logger_.As<IQZService>();
  }
  // Takes the logger to Destroyed, so its sinks (which hold it as their manager) let it go.
  void TearDown() override {
    qz::testing::HeldSinks().Open();  // a test that failed while a sink was held ends instead of hanging
    tagQZServiceStatusCode status = Status();
    if (status == SSC_Created_e) {
      service_->Start();
      status = Status();
    }
    if (status == SSC_Running_e || status == SSC_Suspended_e) service_->Stop();
    service_->Destroy();
  }

  void Configure(const std::string& text) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kHostKey + u"\\Logger").c_str());
    if (!text.empty()) qz::testing::LoadRegistry(text);
  }
  HRESULT Create() { return service_->Create(manager_, kHostKey.c_str()); }
  tagQZServiceStatusCode Status() {
    tagQZServiceStatusCode status = SSC_Invalid_e;
    EXPECT_EQ(S_OK, service_->QueryStatus(&status));
    return status;
  }
  void Log(const char16_t* tag, DWORD code = 0xC000100D) {
    EXPECT_EQ(S_OK, logger_->LogItem(MakeItem(code, 1, {{u"TAG", tag}})));
  }

  qz::testing::ScopedRecorders recorders_;
  qz::ComPtr<IQZServiceManager> manager_ = qz::testing::MakeManager();
  qz::ComPtr<IQZLogger> logger_;
  qz::ComPtr<IQZService> service_;
};

// A sink that does not load is left out with a record of why (taken by the sinks that did load); Create fails
// only when there is no sink to run.
TEST_F(LoggerTest, ASinkThatDoesNotLoadIsLeftOutWithARecordOfWhy) {
  const std::string long_name(64, 'x');
  struct Case {
    const char* what;
    std::string config;
    Lines journal;  // what the recording sinks saw, from Create to Destroy
  } cases[] = {
      {"CLSID missing", SinkEntry("A") + kSinksKey + "\\B]\n",
       {"A Create", "A Start", "A item 40001061 A", "A item C000100A sink=B Sink Failed", "A Stop", "A Destroy"}},
      {"CLSID malformed", SinkEntry("A") + kSinksKey + "\\B]\n\"CLSID\"=\"{not a class}\"\n",
       {"A Create", "A Start", "A item 40001061 A", "A item C000100B sink=B Sink Failed", "A Stop", "A Destroy"}},
      {"class unknown", SinkEntry("A") + kSinksKey + "\\B]\n\"CLSID\"=\"{5A7EF201-0000-4000-8000-00000000BEEF}\"\n",
       {"A Create", "A Start", "A item 40001061 A", "A item C0001004 sink=B Sink Failed", "A Stop", "A Destroy"}},
      {"class not registered as a log sink",
       SinkEntry("A") + kSinksKey + "\\B]\n\"CLSID\"=\"" + qz::GuidToUtf8(qz::testing::CLSID_UncategorisedFilter) + "\"\n",
       {"A Create", "A Start", "A item 40001061 A", "A item C0001004 sink=B Sink Failed", "A Stop", "A Destroy"}},
      {"sink's Create fails (the first in name order)", SinkEntry("A", "\"FailCreate\"=dword:1") + SinkEntry("B"),
       {"A Create", "B Create", "B Start", "B item C0000E01 sink=A Sink Failed", "B item 40001061 B", "B Stop",
        "B Destroy"}},
      {"sink name of 64 characters", SinkEntry("A") + SinkEntry(long_name),
       {"A Create", "A Start", "A item 40001061 A", "A item C0001009 sink=" + long_name + " Sink Failed", "A Stop",
        "A Destroy"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Configure(c.config);
    qz::testing::ProcessJournal().Clear();
    ASSERT_EQ(S_OK, Create());
    ASSERT_EQ(S_OK, service_->Start());
    ASSERT_EQ(S_OK, service_->Stop());
    ASSERT_EQ(S_OK, service_->Destroy());
    EXPECT_EQ(c.journal, qz::testing::ProcessJournal().Calls());
  }

  struct Refusal {
    const char* what;
    std::string config;
    DWORD code;     // of the item's origin
    Lines journal;  // what the recording sinks saw
  } refusals[] = {
      {"no Sinks key", "", 0xC0001008, {}},
      {"empty Sinks key", kSinksKey + "]\n", 0xC0001062, {}},
      {"no sink loads", SinkEntry("A", "\"FailCreate\"=dword:1") + kSinksKey + "\\B]\n", 0xC0001063, {"A Create"}},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.what);
    Configure(c.config);
    qz::testing::ProcessJournal().Clear();
    const tagQZServiceStatusCode before = Status();
    EXPECT_TRUE(FAILED(Create()));
    qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
    EXPECT_EQ(c.code, item.code);
    EXPECT_EQ(c.journal, qz::testing::ProcessJournal().Calls());
    EXPECT_EQ(before, Status());  // unchanged, so Create may be tried again
  }
  Configure(SinkEntry("A"));
  EXPECT_EQ(S_OK, Create());
  EXPECT_EQ(SSC_Created_e, Status());
}

// Lifecycle calls reach the sinks in ordinal name order; items reach each sink in the order they were logged,
// each sink on a thread of its own.
TEST_F(LoggerTest, SinksGetLifecycleCallsInOrdinalNameOrderAndEachItItemsInOrder) {
  // The registry lists a before B; ordinal order puts B (0x42) before a (0x61).
  Configure(SinkEntry("a") + SinkEntry("B"));
  ASSERT_EQ(S_OK, Create());
  ASSERT_EQ(S_OK, service_->Start());
  Log(u"one");
  ASSERT_EQ(S_OK, service_->Suspend(100));
  ASSERT_EQ(S_OK, service_->Resume());
  Log(u"two");
  ASSERT_EQ(S_OK, service_->Stop());  // delivers what is queued before the sinks stop
  ASSERT_EQ(S_OK, service_->Destroy());
  for (const char* sink : {"a", "B"}) {
    SCOPED_TRACE(sink);
    const std::string p = std::string(sink) + " ";
    EXPECT_EQ((Lines{p + "Create", p + "Start",
                     p + "item 40001061 a", p + "item 40001061 B",  // "Sink Created", one per sink
                     p + "item C000100D one", p + "Suspend", p + "Resume", p + "item C000100D two",
                     p + "Stop", p + "Destroy"}),
              qz::testing::ProcessJournal().CallsOf(p));
  }
  Lines lifecycle;
  for (const std::string& line : qz::testing::ProcessJournal().Calls())
    if (line.find(" item ") == std::string::npos) lifecycle.push_back(line);
  EXPECT_EQ((Lines{"a Create", "B Create", "B Start", "a Start", "B Suspend", "a Suspend", "B Resume", "a Resume",
                   "B Stop", "a Stop", "B Destroy", "a Destroy"}),
            lifecycle);
  EXPECT_EQ(SSC_Destroyed_e, Status());
}

TEST_F(LoggerTest, ItemsLoggedBeforeCreateAreDeliveredAndLeaveNoBacklog) {
  Configure(SinkEntry("A"));
  Log(u"early1");
  Log(u"early2");
  ASSERT_EQ(S_OK, Create());
  ASSERT_EQ(S_OK, service_->Start());
  Log(u"late");
  // Delivered while running, not only when a Stop drains the queue.
  EXPECT_TRUE(qz::testing::ProcessJournal().WaitForCall("A item C000100D late"));
  ASSERT_EQ(S_OK, service_->Stop());
  EXPECT_EQ((Lines{"A item C000100D early1", "A item C000100D early2", "A item 40001061 A", "A item C000100D late"}),
            qz::testing::ProcessJournal().CallsOf("A item"));
}

TEST_F(LoggerTest, ItemsLoggedWhileStoppedAreDeliveredOldestFirst) {
  Configure(SinkEntry("A"));
  ASSERT_EQ(S_OK, Create());
  ASSERT_EQ(S_OK, service_->Start());
  ASSERT_EQ(S_OK, service_->Stop());
  Log(u"1");
  Log(u"2");
  ASSERT_EQ(S_OK, service_->Start());
  EXPECT_TRUE(qz::testing::ProcessJournal().WaitForCall("A item C000100D 2"));
  ASSERT_EQ(S_OK, service_->Stop());
  EXPECT_EQ((Lines{"A item 40001061 A", "A item C000100D 1", "A item C000100D 2"}), qz::testing::ProcessJournal().CallsOf("A item"));
}

TEST_F(LoggerTest, EachDrainIsOneRunForTheSinks) {
  Configure(SinkEntry("A", "\"RecordRuns\"=dword:1"));
  Log(u"x1");
  Log(u"x2");
  ASSERT_EQ(S_OK, Create());
  ASSERT_EQ(S_OK, service_->Start());
  ASSERT_TRUE(qz::testing::ProcessJournal().WaitForCall("A end run"));  // the queue is empty
  Log(u"lone");  // a run of its own, ended at once
  ASSERT_TRUE(qz::testing::ProcessJournal().WaitForCall("A item C000100D lone"));
  ASSERT_EQ(S_OK, service_->Stop());
  EXPECT_EQ((Lines{"A Create", "A Start",
                   "A begin run", "A item C000100D x1", "A item C000100D x2", "A item 40001061 A", "A end run",
                   "A begin run", "A item C000100D lone", "A end run",
                   "A begin run", "A end run",  // the drain of Stop
                   "A Stop"}),
            qz::testing::ProcessJournal().Calls());
}

// A sink that fails its items keeps them from no other sink; the others store, within the report period,
// that it fails (once, with its error), how many items it lost, and that it works again.
TEST_F(LoggerTest, ASinkThatFailsItsItemsIsOnRecordInTheOthersOnceAndAgainWhenItRecovers) {
  Configure(SinkEntry("A", "\"FailWhenAsked\"=dword:1") + SinkEntry("B"));
  ASSERT_EQ(S_OK, Create());
  qz::testing::SinksFail() = true;
  ASSERT_EQ(S_OK, service_->Start());
  for (const char16_t* tag : {u"x1", u"x2", u"x3"}) Log(tag);
  // Lost for A: the two "Sink Created", x1-x3 and the record of its own failure.
  ASSERT_TRUE(qz::testing::WaitUntil([] { return ReportedLost("B", "A").lost == 6; }));
  EXPECT_EQ(Lines{}, qz::testing::ProcessJournal().CallsOf("A item"));
  qz::testing::SinksFail() = false;
  Log(u"y");
  ASSERT_TRUE(qz::testing::ProcessJournal().WaitForCall("B item 40001065 sink=A Sink Recovered"));
  ASSERT_EQ(S_OK, service_->Stop());
  ASSERT_EQ(S_OK, service_->Destroy());

  EXPECT_EQ((Lines{"B item 40001061 A", "B item 40001061 B"}), Lines(qz::testing::ProcessJournal().CallsOf("B item 40001061")));
  EXPECT_EQ((Lines{"B item C000100D x1", "B item C000100D x2", "B item C000100D x3", "B item C000100D y"}),
            qz::testing::ProcessJournal().CallsOf("B item C000100D"));
  EXPECT_EQ(1u, qz::testing::ProcessJournal().CallsOf("B item C0000E01 sink=A Sink Failing").size()) << "said once";
  EXPECT_EQ(1u, qz::testing::ProcessJournal().CallsOf("B item 40001065 sink=A Sink Recovered").size());
  EXPECT_EQ(6u, ReportedLost("B", "A").lost) << "nothing lost once it recovered";
  EXPECT_EQ(Lines{"A item C000100D y"}, qz::testing::ProcessJournal().CallsOf("A item C000100D"));
  EXPECT_EQ(Lines{"A item 40001065 sink=A Sink Recovered"}, qz::testing::ProcessJournal().CallsOf("A item 40001065"));
  EXPECT_EQ(Lines{}, qz::testing::ProcessJournal().CallsOf("B item 8000102D sink=B"));
}

// A sink that does not start is destroyed and left out, with a record of why; the logger runs with the others,
// and a sink that fails its Stop keeps neither the logger nor the sinks after it from stopping.
TEST_F(LoggerTest, ASinkThatFailsToStartOrStopKeepsNeitherTheLoggerNorTheOthersFromRunning) {
  Configure(SinkEntry("A") + SinkEntry("B", "\"FailStart\"=dword:1") + SinkEntry("C", "\"FailStop\"=dword:1") +
            SinkEntry("D"));
  ASSERT_EQ(S_OK, Create());
  qz::testing::ProcessJournal().Clear();
  ASSERT_EQ(S_OK, service_->Start());
  EXPECT_EQ(SSC_Running_e, Status());
  Log(u"x");
  EXPECT_EQ(S_OK, service_->Stop());
  EXPECT_EQ(SSC_Stopped_e, Status());
  EXPECT_EQ(S_OK, service_->Destroy());
  // C, whose Stop failed, refuses its Destroy and is let go all the same.
  const Lines lifecycle = {"A Start", "B Start", "C Start", "D Start", "B Destroy",
                           "A Stop", "C Stop", "D Stop", "A Destroy", "D Destroy"};
  Lines seen;
  for (const std::string& line : qz::testing::ProcessJournal().Calls())
    if (line.find(" item ") == std::string::npos) seen.push_back(line);
  EXPECT_EQ(lifecycle, seen);
  for (const char* sink : {"A", "D"}) {
    SCOPED_TRACE(sink);
    const std::string item = std::string(sink) + " item ";
    Lines got = qz::testing::ProcessJournal().CallsOf(item);
    // The Sink Created records, the failed start, the item, and the failed stop, delivered by Stop itself
    // (the thread has ended by then, and Destroy drops what is still queued).
    EXPECT_EQ((Lines{item + "40001061 A", item + "40001061 B", item + "40001061 C", item + "40001061 D",
                     item + "C0000E01 sink=B Sink Failed", item + "C000100D x", item + "C0000E01 sink=C Sink Failed"}),
              got);
  }
}

// With no sink started the logger does not run: StartFailed, from which Destroy works.
TEST_F(LoggerTest, AStartWithNoSinkStartedEndsInStartFailedFromWhichDestroyWorks) {
  Configure(SinkEntry("A", "\"FailStart\"=dword:1"));
  ASSERT_EQ(S_OK, Create());
  qz::testing::ProcessJournal().Clear();
  EXPECT_EQ(E_FAIL, service_->Start());
  EXPECT_EQ(0xC0001063u, qz::testing::TakeThreadItem().code);
  EXPECT_EQ(SSC_StartFailed_e, Status());

  EXPECT_EQ(E_FAIL, service_->Start());
  EXPECT_EQ(0xC0001000u, qz::testing::TakeThreadItem().code);  // "Check Status"

  EXPECT_EQ(S_OK, service_->Destroy());
  EXPECT_EQ(SSC_Destroyed_e, Status());
  EXPECT_EQ((Lines{"A Start", "A Destroy"}), qz::testing::ProcessJournal().Calls());
  EXPECT_EQ(S_OK, Create());  // the logger can be set up again
}

TEST_F(LoggerTest, RefusesCallsOutOfTurnAndBadArguments) {
  qz::ComPtr<IQZLogger> again;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZLogger, &again, CLSCTX_INPROC_SERVER));
  EXPECT_TRUE(qz::IsSameObject(logger_, again));  // one logger per process

  Configure(SinkEntry("A"));
  ASSERT_EQ(S_OK, Create());
  struct Refusal {
    const char* what;
    std::function<HRESULT()> call;
  };
  auto expect_check_status = [&](const char* what, HRESULT hr) {
    SCOPED_TRACE(what);
    EXPECT_EQ(E_FAIL, hr);
    EXPECT_EQ(0xC0001000u, qz::testing::TakeThreadItem().code);
  };
  expect_check_status("Destroy when created", service_->Destroy());
  expect_check_status("Create twice", Create());
  expect_check_status("Stop when created", service_->Stop());
  expect_check_status("Resume when created", service_->Resume());
  ASSERT_EQ(S_OK, service_->Start());
  expect_check_status("Destroy when running", service_->Destroy());
  expect_check_status("Start when running", service_->Start());
  EXPECT_EQ(SSC_Running_e, Status());

  EXPECT_EQ(E_INVALIDARG, logger_->LogItem(nullptr));
  EXPECT_EQ(u"pIQZLogItem", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(E_POINTER, service_->QueryStatus(nullptr));
  EXPECT_EQ(u"pnStatusCode", qz::testing::TakeThreadItem().Param(u"PARAM"));
  ASSERT_EQ(S_OK, service_->Stop());
  ASSERT_EQ(S_OK, service_->Destroy());
  EXPECT_EQ(E_INVALIDARG, service_->Create(nullptr, kHostKey.c_str()));
  EXPECT_EQ(E_INVALIDARG, service_->Create(manager_, nullptr));
}

TEST_F(LoggerTest, TheQueueIsBoundedAndReportsWhatItDropped) {
  Configure(SinkEntry("A"));
  ASSERT_EQ(S_OK, Create());  // queues "Sink Created"
  const size_t logged = CoQZLogger::kMaxQueuedItems + 5;
  for (size_t i = 0; i < logged; ++i) Log(qz::ToUtf16(std::to_string(i)).c_str());
  ASSERT_EQ(S_OK, service_->Start());
  ASSERT_TRUE(qz::testing::ProcessJournal().WaitForCall("A item 8000102D sink=A 6"));
  ASSERT_EQ(S_OK, service_->Stop());
  ASSERT_EQ(S_OK, service_->Destroy());
  // The oldest six (with "Sink Created") dropped; the report of them, queued behind a full queue, drops the
  // next oldest, which the last report counts.
  Lines items = qz::testing::ProcessJournal().CallsOf("A item");
  ASSERT_EQ(1 + CoQZLogger::kMaxQueuedItems, items.size());
  EXPECT_EQ("A item C000100D 6", items[0]);
  EXPECT_EQ("A item C000100D " + std::to_string(logged - 1), items[items.size() - 3]);
  EXPECT_EQ((Lines{"A item 8000102D sink=A 6", "A item 8000102D sink=A 1"}), Lines(items.end() - 2, items.end()));
}

// The losses of a sink that does not answer reach the sink that works at once, then at most once a second
// (on the platform's time source), and what is left when the logger stops is reported before it goes. The
// first report counts what was lost by the time the working sink's thread took it up (one to three of the
// first three); the second, a second later, the rest.
TEST_F(LoggerTest, LossesAreReportedAtMostOnceASecondWithTheirCount) {
  using namespace std::chrono_literals;
  qz::VirtualClock clock;
  qz::ScopedTimeSource time(clock);
  Configure(SinkEntry("A") + SinkEntry("Held", "\"Hold\"=dword:1"));
  ASSERT_EQ(S_OK, Create());
  ASSERT_EQ(S_OK, service_->Start());
  ASSERT_TRUE(qz::testing::HeldSinks().WaitHeld());  // on its first "Sink Created", its queue empty
  const size_t limit = CoQZLogger::kMaxQueuedItems;
  for (size_t i = 0; i < limit + 2; ++i) Log(u"filler");
  Log(u"f1");  // three dropped for Held
  ASSERT_TRUE(qz::testing::WaitUntil([] { return ReportedLost("A", "Held").reports == 1; }));
  const size_t first = ReportedLost("A", "Held").lost;
  EXPECT_GE(first, 1u);
  EXPECT_LE(first, 3u);
  for (int i = 0; i < 4; ++i) Log(u"filler");
  Log(u"f2");  // within the second: held back (the report queued for Held dropped one more)
  ASSERT_TRUE(qz::testing::ProcessJournal().WaitForCall("A item C000100D f2"));
  EXPECT_EQ(1u, ReportedLost("A", "Held").reports);
  ASSERT_TRUE(clock.WaitForTimedWaiters(1));  // a thread waits for the held report to fall due
  clock.Advance(1s);
  ASSERT_TRUE(qz::testing::WaitUntil([] { return ReportedLost("A", "Held").reports == 2; }));
  EXPECT_EQ(3u + 1u + 5u, ReportedLost("A", "Held").lost) << "every item Held lost, in one report or the other";
  EXPECT_EQ(Lines{}, qz::testing::ProcessJournal().CallsOf("Held item C000100D"));

  qz::testing::HeldSinks().Open();
  ASSERT_EQ(S_OK, service_->Stop());
  ASSERT_EQ(S_OK, service_->Destroy());
  // Every item Held was given reached it or is in a report; the reports about it were given to it too.
  const Reported reported = ReportedLost("A", "Held");
  const size_t given = 2 + limit + 3 + 5 + reported.reports;
  EXPECT_EQ(given, qz::testing::ProcessJournal().CallsOf("Held item").size() + reported.lost);
  EXPECT_EQ(Lines{}, qz::testing::ProcessJournal().CallsOf("A item 8000102D sink=A"));
}

}  // namespace

namespace {

// Items logged while Stop waits for a slow sink reach every sink, the quick one that was done first included
// (when the threads stopped one after another, the quick sink's thread had ended and what clients logged
// meanwhile stayed in its queue until Destroy dropped it).
TEST_F(LoggerTest, ItemsLoggedWhileStopWaitsForASlowSinkReachEverySink) {
  Configure(SinkEntry("A") + SinkEntry("Slow", "\"Hold\"=dword:1"));
  ASSERT_EQ(S_OK, Create());
  ASSERT_EQ(S_OK, service_->Start());
  ASSERT_TRUE(qz::testing::HeldSinks().WaitHeld());
  constexpr int kBefore = 3000, kDuring = 1000;
  for (int i = 0; i < kBefore; ++i) Log(qz::ToUtf16("b" + std::to_string(i)).c_str());
  ASSERT_TRUE(qz::testing::ProcessJournal().WaitForCall("A item C000100D b" + std::to_string(kBefore - 1)));
  std::thread stopper([this] { EXPECT_EQ(S_OK, service_->Stop()); });
  ASSERT_TRUE(qz::testing::WaitUntil([this] { return Status() == SSC_Stopping_e; }));
  for (int i = 0; i < kDuring; ++i) Log(qz::ToUtf16("d" + std::to_string(i)).c_str());
  qz::testing::HeldSinks().Open();
  stopper.join();
  ASSERT_EQ(S_OK, service_->Destroy());

  for (const char* sink : {"A", "Slow"}) {
    SCOPED_TRACE(sink);
    Lines expected;
    for (int i = 0; i < kBefore; ++i) expected.push_back(std::string(sink) + " item C000100D b" + std::to_string(i));
    for (int i = 0; i < kDuring; ++i) expected.push_back(std::string(sink) + " item C000100D d" + std::to_string(i));
    EXPECT_EQ(expected, qz::testing::ProcessJournal().CallsOf(std::string(sink) + " item C000100D"));
    EXPECT_EQ(Lines{}, qz::testing::ProcessJournal().CallsOf(std::string(sink) + " item 8000102D"));
  }
  // Each sink is stopped, and destroyed, once all it was given is in.
  const Lines all = qz::testing::ProcessJournal().Calls();
  const auto last_item = std::find(all.rbegin(), all.rend(), "Slow item C000100D d" + std::to_string(kDuring - 1));
  EXPECT_LT(std::find(all.begin(), all.end(), "A Stop"), std::find(all.begin(), all.end(), "A Destroy"));
  EXPECT_LT(last_item.base(), std::find(all.begin(), all.end(), "Slow Destroy"));
}

// Two clients log as fast as they can, each its own numbered items; every sink gets every item once, each
// client's in the order that client logged them. Fewer items than a queue holds, so nothing may be dropped.
TEST_F(LoggerTest, TwoClientsAtFullRateReachEverySinkOnceAndInOrder) {
  Configure(SinkEntry("A", "\"RecordRuns\"=dword:1") + SinkEntry("B") + SinkEntry("C"));
  ASSERT_EQ(S_OK, Create());
  ASSERT_EQ(S_OK, service_->Start());
  constexpr int kEach = 4000;
  static_assert(2 * kEach + 3 < CoQZLogger::kMaxQueuedItems);
  std::vector<std::thread> clients;
  for (const char* client : {"x", "y"}) {
    clients.emplace_back([this, client] {
      for (int i = 0; i < kEach; ++i) Log(qz::ToUtf16(client + std::to_string(i)).c_str());
    });
  }
  for (auto& t : clients) t.join();
  ASSERT_EQ(S_OK, service_->Stop());
  for (const char* sink : {"A", "B", "C"}) {
    SCOPED_TRACE(sink);
    const std::string prefix = std::string(sink) + " item C000100D ";
    std::map<char, int> next{{'x', 0}, {'y', 0}};
    for (const std::string& line : qz::testing::ProcessJournal().CallsOf(prefix)) {
      const std::string tag = line.substr(prefix.size());
      ASSERT_EQ(tag.substr(1), std::to_string(next[tag[0]])) << "out of order or twice: " << line;
      ++next[tag[0]];
    }
    EXPECT_EQ(kEach, next['x']);
    EXPECT_EQ(kEach, next['y']);
    EXPECT_EQ(Lines{}, qz::testing::ProcessJournal().CallsOf(std::string(sink) + " item 8000102D")) << "nothing was dropped";
  }
}

// A sink that does not answer holds no other sink back: the others take every item while it waits, and
// store what it loses while it still waits (a kill then loses no more than its queue). Its own queue keeps
// the newest items; the "Log Queue Full" reports about it count exactly the items it never got.
TEST_F(LoggerTest, ASinkThatDoesNotAnswerHoldsNoOtherBackAndItsLossesAreStoredByTheOthers) {
  Configure(SinkEntry("A") + SinkEntry("Held", "\"Hold\"=dword:1"));
  ASSERT_EQ(S_OK, Create());
  ASSERT_EQ(S_OK, service_->Start());
  ASSERT_TRUE(qz::testing::HeldSinks().WaitHeld());  // on its first "Sink Created"
  const size_t logged = CoQZLogger::kMaxQueuedItems + 250;
  for (size_t i = 0; i < logged; ++i) Log(qz::ToUtf16(std::to_string(i)).c_str());
  EXPECT_TRUE(qz::testing::ProcessJournal().WaitForCall("A item C000100D " + std::to_string(logged - 1)));
  EXPECT_TRUE(qz::testing::WaitUntil([] { return ReportedLost("A", "Held").lost >= 250; }))
      << "the losses are stored while the sink still waits";
  EXPECT_EQ(Lines{}, qz::testing::ProcessJournal().CallsOf("Held item"));  // still waiting
  qz::testing::HeldSinks().Open();
  ASSERT_EQ(S_OK, service_->Stop());
  ASSERT_EQ(S_OK, service_->Destroy());

  const Lines a = qz::testing::ProcessJournal().CallsOf("A item");
  EXPECT_EQ(logged, qz::testing::ProcessJournal().CallsOf("A item C000100D").size());
  EXPECT_EQ(Lines{}, qz::testing::ProcessJournal().CallsOf("A item 8000102D sink=A"));
  const Lines held = qz::testing::ProcessJournal().CallsOf("Held item");
  ASSERT_GE(held.size(), 3u);
  EXPECT_EQ((Lines{"Held item 40001061 A", "Held item 40001061 Held"}), Lines(held.begin(), held.begin() + 2));
  EXPECT_LE(held.size(), 2 + CoQZLogger::kMaxQueuedItems + 1) << "the queue stayed bounded";
  // What Held was given (the two "Sink Created", the items and every report about it) it recorded or lost.
  const Reported reported = ReportedLost("A", "Held");
  EXPECT_EQ(2 + logged + reported.reports, held.size() + reported.lost);
  EXPECT_EQ("Held item C000100D " + std::to_string(logged - 1),
            qz::testing::ProcessJournal().CallsOf("Held item C000100D").back());
}

}  // namespace

namespace {

// Stopping is bounded by time, not by items: with a sink that takes 10 ms an item (on the platform's virtual
// clock) and 9,000 items queued for it, Stop ends once its time limit has passed, having handed that sink what
// it could take by then; the other sink gets every item, and the record of what the slow one lost counts
// exactly what it never got. Before, the stop handed the slow sink its whole queue, 90 s here.
TEST_F(LoggerTest, AStopEndsWithinItsTimeLimitAndCountsWhatASlowSinkDidNotGet) {
  using namespace std::chrono_literals;
  qz::VirtualClock clock;
  qz::ScopedTimeSource time(clock);
  qz::testing::SinkClock() = &clock;
  struct Unset {
    ~Unset() { qz::testing::SinkClock() = nullptr; }
  } unset;
  Configure(SinkEntry("A") + SinkEntry("Slow", "\"Hold\"=dword:1\n\"CostMs\"=dword:0000000a"));
  ASSERT_EQ(S_OK, Create());
  ASSERT_EQ(S_OK, service_->Start());
  ASSERT_TRUE(qz::testing::HeldSinks().WaitHeld());  // on its first "Sink Created": the queue builds up
  constexpr size_t kItems = 9000;
  static_assert(kItems + 2 < CoQZLogger::kMaxQueuedItems, "nothing is dropped from the queue");
  for (size_t i = 0; i < kItems; ++i) Log(qz::ToUtf16(std::to_string(i)).c_str());
  ASSERT_TRUE(qz::testing::ProcessJournal().WaitForCall("A item C000100D " + std::to_string(kItems - 1)));

  const uint64_t began = qz::MonotonicNanos();
  uint64_t ended = 0;
  std::thread stopper([&] {
    EXPECT_EQ(S_OK, service_->Stop());
    ended = qz::MonotonicNanos();
  });
  ASSERT_TRUE(qz::testing::WaitUntil([this] { return Status() == SSC_Stopping_e; }));
  qz::testing::HeldSinks().Open();  // the slow sink takes its queue, 10 ms an item
  stopper.join();
  ASSERT_EQ(S_OK, service_->Destroy());

  const std::chrono::nanoseconds took(ended - began);
  EXPECT_GE(took, std::chrono::nanoseconds(CoQZLogger::kStopLimit));
  EXPECT_LE(took, std::chrono::nanoseconds(CoQZLogger::kStopLimit + 1s)) << "a stop bounded by time";
  const size_t slow_items = qz::testing::ProcessJournal().CallsOf("Slow item C000100D").size();
  EXPECT_LE(slow_items, static_cast<size_t>(CoQZLogger::kStopLimit / 10ms));
  EXPECT_GE(slow_items, static_cast<size_t>(CoQZLogger::kStopLimit / 10ms) - 10);
  EXPECT_EQ(kItems, qz::testing::ProcessJournal().CallsOf("A item C000100D").size());
  EXPECT_EQ(Lines{}, qz::testing::ProcessJournal().CallsOf("A item 8000102D sink=A"));
  // What Slow was given (the two "Sink Created", the items and every report about it) it recorded or lost.
  const Reported reported = ReportedLost("A", "Slow");
  EXPECT_GE(reported.reports, 1u);
  EXPECT_EQ(2 + kItems + reported.reports, qz::testing::ProcessJournal().CallsOf("Slow item").size() + reported.lost);
}


// A sink stuck in a call past the stop's time limit is given up, and what it had in hand is counted with its
// queue: the items its thread had taken off the queue (here the whole first take, on whose first item it waits)
// are in the record of its losses too. Before, they went unsaid, and a stop under a stuck database lost up to a
// take of items without a trace.
TEST_F(LoggerTest, ASinkGivenUpAtTheStopsTimeLimitHasWhatItHeldCountedWithItsQueue) {
  using namespace std::chrono_literals;
  qz::VirtualClock clock;
  qz::ScopedTimeSource time(clock);
  Configure(SinkEntry("A") + SinkEntry("Held", "\"Hold\"=dword:1"));
  ASSERT_EQ(S_OK, Create());  // queues the two "Sink Created"
  constexpr size_t kItems = 1000;
  static_assert(kItems > CoQZLogger::kTakeItems, "the first take leaves items in the queue");
  for (size_t i = 0; i < kItems; ++i) Log(qz::ToUtf16(std::to_string(i)).c_str());
  ASSERT_EQ(S_OK, service_->Start());
  ASSERT_TRUE(qz::testing::HeldSinks().WaitHeld());  // its first take in hand
  ASSERT_TRUE(qz::testing::ProcessJournal().WaitForCall("A item C000100D " + std::to_string(kItems - 1)));

  std::thread stopper([&] { EXPECT_EQ(S_OK, service_->Stop()); });
  struct Join {
    std::thread& thread;
    ~Join() {
      qz::testing::HeldSinks().Open();
      if (thread.joinable()) thread.join();
    }
  } join{stopper};
  ASSERT_TRUE(qz::testing::WaitUntil([&] {
    clock.Advance(1s);  // the stop waits for the held sink's thread on the platform's time source
    return Status() == SSC_Stopped_e;
  }, std::chrono::seconds(60)));
  EXPECT_EQ(Lines{}, qz::testing::ProcessJournal().CallsOf("Held item")) << "still held when given up";
  EXPECT_EQ(2 + kItems, ReportedLost("A", "Held").lost) << "its queue and what it had in hand";
}

}  // namespace

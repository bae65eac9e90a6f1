// The event-log sink: the record an item becomes (read back through the qzeventlog tool and the reader),
// the event type from the code's severity, the insertion strings, the source registered only while
// running, the filters' verdicts, the lifecycle's refusals, the EventSource setting, and the records the store did
// not keep.
#include "base/clock.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/guid.h"
#include "coqznteventlog.h"
#include "eventlog/eventlog.h"
#include "eventlog/reader.h"
#include "framework/iqzlogitemaccount.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "sinktestdoubles.h"
#include "testing/program.h"
#include "testing/registry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using sinktest::ContextSpec;
using sinktest::kCallerClsid;
using sinktest::kPreconditionNotMet;
using sinktest::kStart;  // the tests run three hours east of UTC
using sinktest::kThingClsid;
using sinktest::kThingIid;
using sinktest::Log;
using sinktest::MakeItem;
using sinktest::Script;

constexpr const char* kSinkKey = "SOFTWARE\\Ventry Networks\\Test\\Logger\\Sinks\\EventLog";
constexpr const char16_t* kSinkKeyW = u"SOFTWARE\\Ventry Networks\\Test\\Logger\\Sinks\\EventLog";

std::vector<qz::eventlog::EventRecord> Records() {
  std::vector<qz::eventlog::EventRecord> records;
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), qz::eventlog::ReadEventRecords({}, &records));
  return records;
}

tagQZServiceStatusCode StatusOf(IQZService* sink) {
  tagQZServiceStatusCode status = SSC_Invalid_e;
  EXPECT_EQ(S_OK, sink->QueryStatus(&status));
  return status;
}

class EventLogSink : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "QZT-03", 1);
    tzset();
    qz::testing::LoadRegistry(std::string("[HKEY_LOCAL_MACHINE\\") + kSinkKey + "]\n\"EventSource\"=\"QZTestHost\"\n");
    ASSERT_EQ(S_OK, sinktest::TestManager::CreateObject(&manager_));
  }

  // A new sink, created on the test key (and started when asked).
  qz::ComPtr<IQZService> NewSink(bool start = true) {
    qz::ComPtr<IQZService> sink;
    EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZNTEventLog, &sink, CLSCTX_INPROC_SERVER));
    EXPECT_EQ(S_OK, sink->Create(manager_.Get(), kSinkKeyW));
    if (start) {
      EXPECT_EQ(S_OK, sink->Start());
    }
    return sink;
  }


  void AddFilter() {
    qz::testing::LoadRegistry(std::string("[HKEY_LOCAL_MACHINE\\") + kSinkKey + "\\Filters\\Only]\n\"CLSID\"=\"" +
                              qz::GuidToUtf8(sinktest::CLSID_TestFilter) + "\"\n");
  }

  qz::VirtualClock clock_{qz::TicksToFileTime(kStart)};
  qz::ScopedTimeSource time_{clock_};
  qz::testing::ScopedFakeLogger logger_;
  sinktest::ScopedTestFilterClass filter_class_;
  qz::ComPtr<sinktest::TestManager> manager_;
};

TEST_F(EventLogSink, RecordHoldsTheItemAsTheToolShowsIt) {
  qz::testing::LoadRegistry("[HKEY_CLASSES_ROOT\\CLSID\\" + qz::GuidToUtf8(kThingClsid) +
                            "\\ProgID]\n@=\"QZCommon.QZThing\"\n");
  auto sink = NewSink();
  auto item = MakeItem(0xC0001000, 7, static_cast<HRESULT>(0x80070005),
                       {{kThingClsid, kThingIid, u"Run", u"thing.cpp", 42, u"Open Thing"},
                        {kCallerClsid, IID_IQZService, u"Start", u"caller.cpp", 7, u"Run Thing"}},
                       {{u"PARAM", u"pThing"}, {u"KEY", u"SOFTWARE\\Ventry Networks"}});
  ASSERT_EQ(S_OK, Log(sink, item));

  auto [product, file] = sinktest::Versions(item);
  // One line: the chain's last text and the parameters; with -v the whole chain, parameters and versions.
  const std::string line =
      "2026-03-01 12:00:00.000 QZTestHost error event=0xC0001000 category=7: Run Thing "
      "(pThing, SOFTWARE\\Ventry Networks)";
  const std::string whole = line + "\n"
      "    QZCommon.QZThing : Run : thing.cpp(42) : Open Thing\n"
      "    {0A0B0C0D-7777-2222-3333-444455556666} : Start : caller.cpp(7) : Run Thing\n"
      "    parameter: pThing\n    parameter: SOFTWARE\\Ventry Networks\n"
      "    Product: " + qz::ToUtf8(product) + "\n    File: " + qz::ToUtf8(file) + "\n";
  setenv("TZ", "UTC", 1);  // the tool prints local time
  auto shown = qz::testing::RunProgram("qzeventlog", {"--source", "QZTestHost", "--data"});
  EXPECT_EQ(0, shown.status);
  EXPECT_EQ(line + " data: 05 00 07 80\n", shown.output);
  shown = qz::testing::RunProgram("qzeventlog", {"--source", "QZTestHost", "-v"});
  EXPECT_EQ(0, shown.status);
  EXPECT_EQ(whole, shown.output);
}

// In a run the records are kept and written together, in one transaction at the batch's bounds and at the
// end of the run: each once and in the order the items came, with what a record written alone holds.
TEST_F(EventLogSink, ARunsRecordsAreWrittenTogetherEachOnceAndInOrder) {
  auto sink = NewSink();
  auto run = sink.As<IQZLogItemRun>();
  ASSERT_TRUE(run);
  ULONG lost = 99;
  const int items = static_cast<int>(CoQZNTEventLog::kMaxBatchRecords) + 20;
  ASSERT_EQ(S_OK, run->BeginRun());
  for (int i = 0; i < items; ++i) {
    ASSERT_EQ(S_OK, Log(sink, MakeItem(0xC0001000, 7, E_FAIL, {}, {{u"N", qz::ToUtf16(std::to_string(i))}})));
  }
  EXPECT_EQ(CoQZNTEventLog::kMaxBatchRecords, Records().size()) << "the first batch, full";
  clock_.Advance(CoQZNTEventLog::kMaxBatchAge);
  ASSERT_EQ(S_OK, Log(sink, MakeItem(0xC0001000, 7, E_FAIL, {}, {{u"N", u"late"}})));
  EXPECT_EQ(static_cast<size_t>(items), Records().size()) << "the second batch, old enough";
  ASSERT_EQ(S_OK, run->EndRun(&lost));
  EXPECT_EQ(0u, lost);
  const auto records = Records();
  ASSERT_EQ(static_cast<size_t>(items + 1), records.size());
  for (int i = 0; i < items; ++i) {
    ASSERT_EQ(3u, records[i].strings.size());
    EXPECT_EQ(qz::ToUtf16(std::to_string(i)), records[i].strings[2]);
    EXPECT_EQ(EVENTLOG_ERROR_TYPE, records[i].type);
    EXPECT_EQ(0xC0001000u, records[i].event_id);
    EXPECT_EQ((std::vector<BYTE>{0x05, 0x40, 0x00, 0x80}), records[i].data);  // E_FAIL
  }
  EXPECT_EQ(u"late", records.back().strings[2]);

  // A batch still held when the sink stops is written before its source goes.
  ASSERT_EQ(S_OK, run->BeginRun());
  ASSERT_EQ(S_OK, Log(sink, MakeItem(0xC0001000, 7, E_FAIL, {}, {{u"N", u"held"}})));
  ASSERT_EQ(S_OK, sink->Stop());
  EXPECT_EQ(u"held", Records().back().strings[2]);
  EXPECT_EQ(S_OK, run->EndRun(&lost));
  EXPECT_EQ(static_cast<size_t>(items + 2), Records().size());
}

// A record the event log's store did not keep is never answered as written, alone or in a run (whose EndRun counts
// it as lost): when the store fails the write, and when this process's account may not write the store at all (the
// log then hands the record to the system log alone and answers success).
TEST_F(EventLogSink, ARecordTheStoreDidNotKeepIsNeverAnsweredAsWritten) {
  // What one sink does with one item alone and one in a run: 0 when both were answered as not kept.
  auto answers = [](IQZService* sink) {
    int wrong = 0;
    qz::ComPtr<IQZLogItemSink> items;
    if (FAILED(sink->QueryInterface(&items))) return 100;
    if (SUCCEEDED(items->LogItem(MakeItem(0xC0001000, 7, E_FAIL, {}, {{u"N", u"alone"}})))) wrong |= 1;
    qz::ComPtr<IQZLogItemRun> run;
    if (FAILED(sink->QueryInterface(&run))) return 100;
    ULONG lost = 0;
    if (FAILED(run->BeginRun()) || FAILED(items->LogItem(MakeItem(0xC0001000, 7, E_FAIL, {}, {{u"N", u"run"}}))))
      wrong |= 2;
    if (SUCCEEDED(run->EndRun(&lost)) || lost != 1) wrong |= 4;
    return wrong;
  };

  // The store fails every insert of a record.
  {
    auto sink = NewSink();
    ASSERT_EQ(S_OK, Log(sink, MakeItem(0x40001000, 7, S_OK, {}, {{u"N", u"kept"}})));
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(qz::eventlog::EventLogPath().c_str(), &db));
    sqlite3_busy_timeout(db, 5000);
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TRIGGER refuse_records BEFORE INSERT ON records "
                                          "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                                      nullptr, nullptr, nullptr));
    EXPECT_EQ(0, answers(sink.Get())) << "the store failed the writes";
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "DROP TRIGGER refuse_records;", nullptr, nullptr, nullptr));
    sqlite3_close(db);
    EXPECT_EQ(1u, Records().size());
    EXPECT_EQ(S_OK, sink->Stop());
  }

  // An account that may not write the store (the test is root): the sink is made here and started, and used, in a
  // child that has taken the account.
  auto sink = NewSink(false);
  const pid_t child = fork();
  ASSERT_LE(0, child);
  if (child == 0) {
    const gid_t none = 47461;
    if (setgroups(0, nullptr) != 0 || setresgid(none, none, none) != 0 || setresuid(47460, 47460, 47460) != 0)
      _exit(101);
    if (FAILED(sink->Start())) _exit(102);
    _exit(answers(sink.Get()));
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(0, WEXITSTATUS(status)) << "bit 1: the record alone, 2: in a run, 4: the run's end and loss";
  EXPECT_EQ(1u, Records().size()) << "the store has none of them";
}

// An item of another's fields that names the operator it was logged for (IQZLogItemAccount), or answers S_FALSE
// (an item of the site's) when the account is empty.
class OperatorsItem : public qz::ComClass<OperatorsItem, IQZLogItem, IQZLogItemAccount> {
 public:
  OperatorsItem(qz::ComPtr<IQZLogItem> inner, std::u16string account)
      : inner_(std::move(inner)), account_(std::move(account)) {}
  HRESULT GetInfo(FILETIME* t, LONG* c, LONG* code, HRESULT* hr) override { return inner_->GetInfo(t, c, code, hr); }
  HRESULT GetParam(LONG i, BSTR* n, BSTR* v) override { return inner_->GetParam(i, n, v); }
  HRESULT GetContext(LONG i, CLSID* c, IID* iid, BSTR* f, BSTR* file, LONG* l, BSTR* d) override {
    return inner_->GetContext(i, c, iid, f, file, l, d);
  }
  HRESULT GetFileVersion(WORD* a, WORD* b, WORD* c, WORD* d) override { return inner_->GetFileVersion(a, b, c, d); }
  HRESULT GetProductVersion(WORD* a, WORD* b, WORD* c, WORD* d) override {
    return inner_->GetProductVersion(a, b, c, d);
  }
  HRESULT GetOperatorAccount(BSTR* account) override {
    *account = account_.empty() ? nullptr : SysAllocString(account_.c_str());
    return account_.empty() ? S_FALSE : S_OK;
  }

 private:
  qz::ComPtr<IQZLogItem> inner_;
  std::u16string account_;
};

// An item logged for an operator is written as that operator's record, alone and in a run; one that answers
// S_FALSE stays the site's.
TEST_F(EventLogSink, AnOperatorsItemIsWrittenAsTheOperatorsRecord) {
  auto sink = NewSink();
  auto run = sink.As<IQZLogItemRun>();
  ASSERT_TRUE(run);
  const struct Case {
    const char* what;
    std::u16string account;
    bool in_run;
  } cases[] = {
      {"alone", u"alice (uid 47403)", false},
      {"in a run", u"uid 47406", true},
      {"the site's", u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qz::ComPtr<OperatorsItem> item;
    ASSERT_EQ(S_OK, OperatorsItem::CreateObject(&item, MakeItem(0xC0001000, 7, E_FAIL, {}, {{u"N", u"x"}}), c.account));
    if (c.in_run) {
      ASSERT_EQ(S_OK, run->BeginRun());
    }
    ASSERT_EQ(S_OK, Log(sink, item.Get()));
    ULONG lost = 99;
    if (c.in_run) {
      ASSERT_EQ(S_OK, run->EndRun(&lost));
      EXPECT_EQ(0u, lost);
    }
    const auto records = Records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(c.account, records.back().account);
    EXPECT_EQ(u"x", records.back().strings.at(2));
  }
  EXPECT_EQ(3u, Records().size());
}

TEST_F(EventLogSink, TypeComesFromTheSeverityBitsAndTheIdIsTheWholeCode) {
  auto sink = NewSink();
  const struct {
    DWORD code;
    WORD type;
  } cases[] = {
      {0xC0001000, EVENTLOG_ERROR_TYPE},       {0x80001078, EVENTLOG_WARNING_TYPE},
      {0x4000106B, EVENTLOG_INFORMATION_TYPE}, {0x00000001, EVENTLOG_INFORMATION_TYPE},
  };
  for (const auto& c : cases) ASSERT_EQ(S_OK, Log(sink, MakeItem(c.code, 0x10004, S_OK, {}, {})));
  auto records = Records();
  ASSERT_EQ(std::size(cases), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(cases[i].type, records[i].type) << std::hex << cases[i].code;
    EXPECT_EQ(cases[i].code, records[i].event_id);
    EXPECT_EQ(4, records[i].category);  // the category's low 16 bits
    EXPECT_EQ((std::vector<BYTE>{0, 0, 0, 0}), records[i].data);
  }
}

TEST_F(EventLogSink, StringsAreTimeDetailAndAtMostSixteenValues) {
  auto sink = NewSink();
  std::vector<std::pair<std::u16string, std::u16string>> params;
  for (int i = 0; i < 20; ++i) params.emplace_back(u"N" + qz::ToUtf16(std::to_string(i)), u"v" + qz::ToUtf16(std::to_string(i)));
  auto many = MakeItem(0x40000001, 3, S_OK, {}, params);
  ASSERT_EQ(S_OK, Log(sink, many));
  ASSERT_EQ(S_OK, Log(sink, MakeItem(0x40000002, 3, S_OK, {}, {})));

  auto records = Records();
  ASSERT_EQ(2u, records.size());
  ASSERT_EQ(18u, records[0].strings.size());
  EXPECT_EQ(u"v0", records[0].strings[2]);
  EXPECT_EQ(u"v15", records[0].strings[17]);
  auto [product, file] = sinktest::Versions(many);
  ASSERT_EQ(2u, records[1].strings.size());
  EXPECT_EQ(u"\r\n  Product: " + product + u"\r\n  File: " + file, records[1].strings[1]);
}

TEST_F(EventLogSink, WritesOnlyWhileTheSourceIsRegistered) {
  AddFilter();
  auto sink = NewSink(false);
  auto item = MakeItem(0xC0001000, 1, E_FAIL, {}, {});
  auto refused = [&](const char* when) {
    EXPECT_EQ(kPreconditionNotMet, Log(sink, item)) << when;
    auto failure = qz::testing::TakeThreadItem();
    EXPECT_EQ(0xC000101Du, failure.code) << when;
    EXPECT_EQ(u"m_hEventSource", failure.Param(u"PARAM")) << when;
  };
  refused("before Start");
  ASSERT_EQ(S_OK, sink->Start());
  ASSERT_EQ(S_OK, Log(sink, item));
  ASSERT_EQ(S_OK, sink->Suspend(0));
  refused("suspended");
  ASSERT_EQ(S_OK, sink->Resume());
  ASSERT_EQ(S_OK, Log(sink, item));
  ASSERT_EQ(S_OK, sink->Stop());
  refused("stopped");
  EXPECT_EQ(2, Script().asked.load());  // the refused calls never reached the filter

  auto records = Records();
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ(u"QZTestHost", records[1].source);
}

TEST_F(EventLogSink, FiltersDecideWhatIsWritten) {
  AddFilter();
  auto sink = NewSink();
  Script().verdict = S_FALSE;
  EXPECT_EQ(S_OK, Log(sink, MakeItem(0xC0001000, 1, E_FAIL, {}, {})));
  EXPECT_TRUE(Records().empty());

  Script().verdict = E_ACCESSDENIED;
  EXPECT_EQ(E_ACCESSDENIED, Log(sink, MakeItem(0xC0001000, 1, E_FAIL, {}, {})));
  auto failure = qz::testing::TakeThreadItem();
  ASSERT_FALSE(failure.contexts.empty());
  EXPECT_EQ(u"Check Filters", failure.contexts.back().description);
  EXPECT_TRUE(Records().empty());
}

TEST_F(EventLogSink, LifecycleRefusalsLeaveTheFailureStatuses) {
  auto sink = NewSink();
  EXPECT_EQ(E_FAIL, sink->Destroy());
  EXPECT_EQ(0xC0001000u, qz::testing::TakeThreadItem().code);
  EXPECT_EQ(SSC_DestroyFailed_e, StatusOf(sink));
  EXPECT_EQ(E_FAIL, sink->Create(manager_.Get(), kSinkKeyW));
  EXPECT_EQ(SSC_CreateFailed_e, StatusOf(sink));

  auto other = NewSink(false);
  EXPECT_EQ(E_FAIL, other->Stop());
  EXPECT_EQ(SSC_Created_e, StatusOf(other));  // no transition was entered
  EXPECT_EQ(E_POINTER, other->QueryStatus(nullptr));
}

TEST_F(EventLogSink, DestroyTakesTheFiltersWithIt) {
  AddFilter();
  auto sink = NewSink();
  Script().verdict = S_FALSE;
  ASSERT_EQ(S_OK, sink->Stop());
  ASSERT_EQ(S_OK, sink->Destroy());
  EXPECT_EQ(1, Script().destroyed.load());

  // Created again from a configuration without the filter: nothing drops the item any more.
  qz::testing::LoadRegistry(std::string("[-HKEY_LOCAL_MACHINE\\") + kSinkKey + "\\Filters]\n");
  ASSERT_EQ(S_OK, sink->Create(manager_.Get(), kSinkKeyW));
  ASSERT_EQ(S_OK, sink->Start());
  ASSERT_EQ(S_OK, Log(sink, MakeItem(0xC0001000, 1, E_FAIL, {}, {})));
  EXPECT_EQ(1u, Records().size());
}

TEST_F(EventLogSink, EventSourceMustBeSetAndAtMost127Characters) {
  const struct {
    std::string value;  // registry text of the value; empty: no value
    bool created;
  } cases[] = {
      {"\"EventSource\"=\"" + std::string(127, 'S') + "\"", true},
      {"\"EventSource\"=\"" + std::string(128, 'S') + "\"", false},
      {"\"EventSource\"=dword:00000001", false},
      {"", false},
  };
  for (const auto& c : cases) {
    qz::testing::LoadRegistry(std::string("[-HKEY_LOCAL_MACHINE\\") + kSinkKey + "]\n[HKEY_LOCAL_MACHINE\\" +
                              kSinkKey + "]\n" + c.value + "\n");
    qz::ComPtr<IQZService> sink;
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZNTEventLog, &sink, CLSCTX_INPROC_SERVER));
    HRESULT hr = sink->Create(manager_.Get(), kSinkKeyW);
    EXPECT_EQ(c.created, SUCCEEDED(hr)) << c.value;
    if (c.created) continue;
    auto failure = qz::testing::TakeThreadItem();
    EXPECT_EQ(0xC000100Au, failure.code) << c.value;
    EXPECT_EQ(u"Query EventSource", failure.contexts.front().description);
    EXPECT_EQ(u"EventSource", failure.Param(u"REGVALUE"));
    EXPECT_EQ(SSC_CreateFailed_e, StatusOf(sink));
  }
}

}  // namespace

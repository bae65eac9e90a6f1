// The qzeventlog tool as an operator runs it: one line per record with every field, the filters by source,
// type, time (local and UTC) and count, following the log, and the exit status, stream and message for bad
// usage and for a log that is missing or cannot be read.
#include "base/clock.h"
#include "base/utf.h"
#include "com/timeconv.h"
#include "eventlog/eventlog.h"
#include "machinecontrol/machinecontrol.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/files.h"
#include "testing/program.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using qz::testing::RunProgramApart;

// 2026-03-01 12:00:00 UTC.
constexpr uint64_t kStart = 134168400000000000ull;

class QzEventLogTool : public ::testing::Test {
 protected:
  // Three records: Alpha error at 12:00:00, Beta warning at 12:00:10.250, Alpha information at 12:01:00.
  void SetUp() override {
    qz::VirtualClock clock(qz::TicksToFileTime(kStart));
    qz::ScopedTimeSource time(clock);
    HANDLE alpha = RegisterEventSourceW(nullptr, u"Alpha");
    HANDLE beta = RegisterEventSourceW(nullptr, u"Beta");
    ASSERT_TRUE(alpha && beta);
    // As the logger's event-log sink writes an item: its time, its chain and versions, its parameters' values.
    LPCWSTR first[] = {u"03/01/2026 12:00:00.000",
                       u"\r\n  QZCommon.QZThing : Run : a\\b.cpp(7) : tab\there : inner"
                       u"\r\n  QZCommon.QZOuter : Start : o.cpp(3) : Starting : outer"
                       u"\r\n  Product: 1.0.0.0\r\n  File: 1.0.0.2",
                       u"239.1.1.1", u"5000"};
    const BYTE data[] = {0x05, 0x40, 0x00, 0x80};
    ASSERT_TRUE(ReportEventW(alpha, EVENTLOG_ERROR_TYPE, 1, 0xC0001000, nullptr, 4, 4, first, const_cast<BYTE*>(data)));
    clock.Advance(std::chrono::milliseconds(10250));
    LPCWSTR second[] = {u"\u00e9t\u00e9"};
    ASSERT_TRUE(ReportEventW(beta, EVENTLOG_WARNING_TYPE, 4, 0x80001078, nullptr, 1, 0, second, nullptr));
    clock.Advance(std::chrono::milliseconds(49750));
    ASSERT_TRUE(ReportEventW(alpha, EVENTLOG_INFORMATION_TYPE, 3, 0x4000106B, nullptr, 0, 0, nullptr, nullptr));
    DeregisterEventSource(alpha);
    DeregisterEventSource(beta);
  }
};

// The records as the tool lists them, in UTC (the tests run it with TZ=UTC unless a case says otherwise).
std::string First(const char* hour = "12") {
  return std::string("2026-03-01 ") + hour +
         ":00:00.000 Alpha error event=0xC0001000 category=1: Starting : outer (239.1.1.1, 5000)\n";
}
std::string Second(const char* hour = "12") {
  return std::string("2026-03-01 ") + hour + ":00:10.250 Beta warning event=0x80001078 category=4: \xc3\xa9t\xc3\xa9\n";
}
std::string Third(const char* hour = "12") {
  // It has no text: its message's name stands for it.
  return std::string("2026-03-01 ") + hour +
         ":01:00.000 Alpha information event=0x4000106B category=3: Service Created\n";
}

// Runs the tool in a time zone (a POSIX TZ value) and gives its result with the streams apart.
qz::testing::ProgramResult RunTool(const std::vector<std::string>& args, const char* zone = "UTC") {
  setenv("TZ", zone, 1);
  auto r = RunProgramApart("qzeventlog", args);
  setenv("TZ", "UTC", 1);
  return r;
}

TEST_F(QzEventLogTool, ListsOneRecordPerLineAndFiltersThem) {
  const std::string all = First() + Second() + Third();
  struct Case {
    std::vector<std::string> args;
    const char* zone;
    std::string out;
  } cases[] = {
      {{}, "UTC", all},
      {{"--source", "alpha"}, "UTC", First() + Third()},
      {{"--source=Alpha"}, "UTC", First() + Third()},
      {{"--type", "warning,information"}, "UTC", Second() + Third()},
      {{"--type=error"}, "UTC", First()},
      {{"--source", "Alpha", "--type", "warning"}, "UTC", ""},
      {{"--since", "2026-03-01 12:00:10.250"}, "UTC", Second() + Third()},
      {{"--until", "2026-03-01T12:00:10.250"}, "UTC", First()},
      {{"--since", "2026-03-01 12:00:01", "--until", "2026-03-01 12:01"}, "UTC", Second()},
      {{"--since", "2026-03-02"}, "UTC", ""},
      {{"-n", "1"}, "UTC", Third()},
      {{"-n2", "--source", "Alpha"}, "UTC", First() + Third()},
      {{"-n", "0"}, "UTC", ""},
      {{"-n", "10"}, "UTC", all},
      {{"--data", "--type", "error"}, "UTC",
       First().substr(0, First().size() - 1) + " data: 05 40 00 80\n"},
      // The whole chain as written, then the parameters and versions, under the record's line.
      {{"-v", "--type", "error,warning"}, "UTC",
       First() +
           "    QZCommon.QZThing : Run : a\\b.cpp(7) : tab\\there : inner\n"
           "    QZCommon.QZOuter : Start : o.cpp(3) : Starting : outer\n"
           "    parameter: 239.1.1.1\n    parameter: 5000\n    Product: 1.0.0.0\n    File: 1.0.0.2\n" +
           Second()},
      // Five hours west of UTC: times print in local time, and a time without Z or UTC is local.
      {{}, "EST5", First("07") + Second("07") + Third("07")},
      {{"--since", "2026-03-01 07:00:10.250"}, "EST5", Second("07") + Third("07")},
      {{"--since", "2026-03-01 12:00:10.250Z"}, "EST5", Second("07") + Third("07")},
      {{"--until=2026-03-01 12:00:10.250 UTC"}, "EST5", First("07")},
      {{"--since", "2026-03-01 12:00:10.250"}, "EST5", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " TZ=" + c.zone);
    auto r = RunTool(c.args, c.zone);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ("", r.err);
  }
}

// Records without a text of their own read by their message's name, as the components declare it: a logger
// item whose step text is empty (its parameters still follow), a record with no strings, a record with only
// an empty string, and an id two components declare apart. An id the system gives no name stays as it is.
TEST(QzEventLogNames, ARecordWithoutTextShowsItsMessagesName) {
  qz::VirtualClock clock(qz::TicksToFileTime(kStart));
  qz::ScopedTimeSource time(clock);
  HANDLE source = RegisterEventSourceW(nullptr, u"Site");
  ASSERT_TRUE(source);
  struct Case {
    DWORD id;
    std::vector<std::u16string> strings;
    std::string text;  // what follows the category
  };
  const Case cases[] = {
      {0x80001068, {u"03/01/2026 12:00:00.000", u"\r\n  QZCommon.QZPropertyManager : GetValue : p.cpp(9) : "
                                                u"\r\n  Product: 1.0.0.0\r\n  File: 1.0.0.0",
                    u"locale"},
       ": Property Not Found (locale)"},
      {0x40003042, {}, ": Thread Ended"},
      {0x4000105E, {u""}, ": Dormant Connection Closed"},
      {0x40001088, {}, ": Buffers value not found / Default Variation"},
      {0x40002115, {}, ": Rurer Board Info"},
      {0x4000FFF1, {}, ""},
      {0x40003042, {u"its own text"}, ": its own text"},
  };
  for (const Case& c : cases) {
    std::vector<LPCWSTR> strings;
    for (const auto& text : c.strings) strings.push_back(text.c_str());
    ASSERT_TRUE(ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 3, c.id, nullptr, static_cast<WORD>(strings.size()), 0,
                             strings.empty() ? nullptr : strings.data(), nullptr));
  }
  DeregisterEventSource(source);
  setenv("TZ", "UTC", 1);
  const auto r = RunProgramApart("qzeventlog", {});
  ASSERT_EQ(0, r.status) << r.err;
  std::string expected;
  for (const Case& c : cases) {
    char id[16];
    std::snprintf(id, sizeof id, "0x%08X", static_cast<unsigned>(c.id));
    expected += std::string("2026-03-01 12:00:00.000 Site information event=") + id + " category=3" + c.text + "\n";
  }
  EXPECT_EQ(expected, r.out);
}

// Texts show on one line as the live monitor shows them: a backslash (a registry key, a Windows path, one
// before an n) as it is; line breaks, tabs and other control characters as escapes.
TEST(QzEventLogText, BackslashesShowAsTheyAreAndControlCharactersAsEscapes) {
  qz::VirtualClock clock(qz::TicksToFileTime(kStart));
  qz::ScopedTimeSource time(clock);
  HANDLE source = RegisterEventSourceW(nullptr, u"Site");
  ASSERT_TRUE(source);
  struct Case {
    std::vector<std::u16string> strings;
    std::string text;  // what follows the category
  };
  const Case cases[] = {
      {{u"03/01/2026 12:00:00.000", u"\r\n  QZCommon.QZLogger : Load : l.cpp(5) : Open Sinks Key"
                                    u"\r\n  Product: 1.0.0.0\r\n  File: 1.0.0.0",
        u"KEY=Software\\Ventry Networks\\Transvyn\\Catchbay\\Logger\\Sinks", u"D:\\media\\new"},
       ": Open Sinks Key (KEY=Software\\Ventry Networks\\Transvyn\\Catchbay\\Logger\\Sinks, D:\\media\\new)"},
      {{u"C:\\temp\\", u"two\r\nlines\tand a tab", u"bell\x07"},
       ": C:\\temp\\ | two\\r\\nlines\\tand a tab | bell\\x07"},
  };
  for (const Case& c : cases) {
    std::vector<LPCWSTR> strings;
    for (const auto& text : c.strings) strings.push_back(text.c_str());
    ASSERT_TRUE(ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 3, 0x40001000, nullptr,
                             static_cast<WORD>(strings.size()), 0, strings.data(), nullptr));
  }
  DeregisterEventSource(source);
  setenv("TZ", "UTC", 1);
  const auto r = RunProgramApart("qzeventlog", {});
  ASSERT_EQ(0, r.status) << r.err;
  std::string expected;
  for (const Case& c : cases)
    expected += "2026-03-01 12:00:00.000 Site information event=0x40001000 category=3" + c.text + "\n";
  EXPECT_EQ(expected, r.out);
}

TEST_F(QzEventLogTool, FollowsNewRecordsUntilInterrupted) {
  setenv("TZ", "UTC", 1);
  qz::testing::TerminalProgram follow("qzeventlog", {"-f", "-n", "1", "--source", "Beta"});
  ASSERT_TRUE(follow.WaitForText("Beta warning event=0x80001078", 30000)) << follow.screen();
  HANDLE alpha = RegisterEventSourceW(nullptr, u"Alpha");
  HANDLE beta = RegisterEventSourceW(nullptr, u"Beta");
  LPCWSTR text[] = {u"written while followed"};
  ASSERT_TRUE(ReportEventW(alpha, EVENTLOG_ERROR_TYPE, 2, 0x7, nullptr, 1, 0, text, nullptr));
  ASSERT_TRUE(ReportEventW(beta, EVENTLOG_INFORMATION_TYPE, 2, 0x7, nullptr, 1, 0, text, nullptr));
  DeregisterEventSource(alpha);
  DeregisterEventSource(beta);
  EXPECT_TRUE(follow.WaitForText("Beta information event=0x00000007 category=2: written while followed\r\n", 30000))
      << follow.screen();
  follow.Type("\x03");
  EXPECT_EQ(128 + SIGINT, follow.WaitForExit(30000));
  EXPECT_EQ(std::string::npos, follow.screen().find("Alpha")) << follow.screen();
}

// A time-zone request replaces the site's zone file while -f runs with TZ naming it: the records written after it
// show in the new zone, as the services' times do.
TEST_F(QzEventLogTool, FollowingShowsTheZoneATimeZoneRequestWrote) {
  const std::string zone_file = qz::testing::SandboxDir() + "/localtime";
  const auto write_zone = [&](LONG bias, const char16_t* name) {
    TIME_ZONE_INFORMATION zone{};
    zone.Bias = bias;
    std::char_traits<char16_t>::copy(zone.StandardName, name, std::char_traits<char16_t>::length(name));
    const std::string replacement = zone_file + ".new";
    qz::testing::WriteWholeFile(replacement, qz::ZoneFileBytes(zone));
    ASSERT_EQ(0, std::rename(replacement.c_str(), zone_file.c_str()));
  };
  ASSERT_NO_FATAL_FAILURE(write_zone(0, u"UTC"));
  setenv("TZ", zone_file.c_str(), 1);
  qz::testing::TerminalProgram follow("qzeventlog", {"-f", "--source", "Beta"});
  setenv("TZ", "UTC", 1);
  ASSERT_TRUE(follow.WaitForText("2026-03-01 12:00:10.250 Beta warning", 30000)) << follow.screen();

  ASSERT_NO_FATAL_FAILURE(write_zone(-120, u"EET"));  // two hours east of UTC
  {
    qz::VirtualClock clock(qz::TicksToFileTime(kStart + 3600ull * 10000000));  // 13:00 UTC
    qz::ScopedTimeSource time(clock);
    HANDLE beta = RegisterEventSourceW(nullptr, u"Beta");
    LPCWSTR text[] = {u"after the zone changed"};
    ASSERT_TRUE(ReportEventW(beta, EVENTLOG_INFORMATION_TYPE, 2, 0x7, nullptr, 1, 0, text, nullptr));
    DeregisterEventSource(beta);
  }
  EXPECT_TRUE(follow.WaitForText("category=2: after the zone changed\r\n", 30000)) << follow.screen();
  EXPECT_NE(std::string::npos, follow.screen().find("2026-03-01 15:00:00.000 Beta information")) << follow.screen();
  follow.Type("\x03");
  EXPECT_EQ(128 + SIGINT, follow.WaitForExit(30000));
}

// Past the log's bound the oldest records are gone: the tool lists an unbroken run of the newest, oldest first.
TEST_F(QzEventLogTool, PastTheBoundItListsTheNewestRecordsInOrder) {
  {
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE,
                                        u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application", KEY_ALL_ACCESS));
    ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(key.Get(), u"MaxSize", 64u << 10));
  }
  HANDLE gamma = RegisterEventSourceW(nullptr, u"Gamma");
  ASSERT_NE(nullptr, gamma);
  const std::u16string filler(2000, u'r');
  for (int i = 1; i <= 100; ++i) {
    const std::u16string n = qz::ToUtf16(std::to_string(i));
    LPCWSTR strings[] = {n.c_str(), filler.c_str()};
    ASSERT_TRUE(ReportEventW(gamma, EVENTLOG_INFORMATION_TYPE, 0, 0x7, nullptr, 2, 0, strings, nullptr));
  }
  DeregisterEventSource(gamma);

  // The number each listed line begins its text with.
  auto numbers = [](const std::string& out) {
    std::vector<int> found;
    for (size_t at = 0; (at = out.find("category=0: ", at)) != std::string::npos; at += 12)
      found.push_back(std::atoi(out.c_str() + at + 12));
    return found;
  };
  const auto all = RunTool({"--source", "Gamma"});
  ASSERT_EQ(0, all.status) << all.err;
  const std::vector<int> listed = numbers(all.out);
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(100, listed.back());
  EXPECT_GT(listed.front(), 1);
  for (size_t i = 1; i < listed.size(); ++i) EXPECT_EQ(listed[i - 1] + 1, listed[i]);
  EXPECT_EQ(std::string::npos, RunTool({}).out.find("Alpha")) << "the first records are long gone";
  EXPECT_EQ((std::vector<int>{100}), numbers(RunTool({"-n", "1"}).out));
}

TEST_F(QzEventLogTool, BadUsageIsRefusedWithTheReason) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--colour"}, "unknown option '--colour'"},
      {{"--source"}, "--source needs a value"},
      {{"--source="}, "--source needs a name"},
      {{"--type", "error,fatal"}, "unknown event type 'fatal'"},
      {{"--type", "error,"}, "unknown event type ''"},
      {{"--since", "2026-02-30"}, "'2026-02-30' is not a time"},
      {{"--until", "2026-03-01 24:00"}, "'2026-03-01 24:00' is not a time"},
      {{"--until", "yesterday"}, "'yesterday' is not a time"},
      {{"-n", "ten"}, "-n needs a number of records, not 'ten'"},
      {{"-n", "-1"}, "-n needs a number of records, not '-1'"},
      {{"records"}, "unknown option 'records'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = RunTool(c.args);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(0u, r.err.find(std::string("qzeventlog: ") + c.says)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("usage: qzeventlog")) << r.err;
  }
  for (const char* help : {"--help", "-h"}) {
    auto r = RunTool({help});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(0u, r.out.find("usage: qzeventlog [--source NAME]")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("-f ")) << r.out;
    EXPECT_EQ("", r.err);
  }
}

TEST(QzEventLogToolStore, AMissingOrDamagedLogIsAnErrorNamingIt) {
  const std::string broken = qz::testing::SandboxDir() + "/broken";
  ASSERT_EQ(0, system(("mkdir -p '" + broken + "/store' && printf 'not a database at all, not at all....' > '" + broken +
                       "/store/eventlog.db'").c_str()));
  const std::string empty = qz::testing::SandboxDir() + "/empty";
  ASSERT_EQ(0, system(("mkdir -p '" + empty + "'").c_str()));
  struct Case {
    std::string state_dir;
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {broken, {}, "qzeventlog: cannot read " + broken + "/store/eventlog.db"},
      {empty, {}, "qzeventlog: no event log at " + empty + "/store/eventlog.db (No such file or directory"},
      {empty, {"-f"}, "qzeventlog: no event log at " + empty + "/store/eventlog.db"},
      {qz::testing::SandboxDir() + "/mistyped", {"-n", "5"}, "qzeventlog: no event log at "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state_dir);
    setenv("QZ_STATE_DIR", c.state_dir.c_str(), 1);
    auto r = RunProgramApart("qzeventlog", c.args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(0u, r.err.find(c.says)) << r.err;
  }
  EXPECT_NE(0, access((qz::testing::SandboxDir() + "/mistyped").c_str(), F_OK));  // nothing was created
}

}  // namespace

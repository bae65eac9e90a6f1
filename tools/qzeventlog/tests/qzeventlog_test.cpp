// The qzeventlog tool as an operator runs it: every field of a record printed, the filters by source, type
// and time, and the exit status and message for bad usage and for a log it cannot read.
#include "base/clock.h"
#include "eventlog/eventlog.h"
#include "testing/program.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using qz::testing::RunProgram;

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
    LPCWSTR first[] = {u"03/01/2026 12:00:00.000", u"\r\n  QZCommon.QZThing : Run : a\\b.cpp(7) : tab\there"};
    const BYTE data[] = {0x05, 0x40, 0x00, 0x80};
    ASSERT_TRUE(ReportEventW(alpha, EVENTLOG_ERROR_TYPE, 1, 0xC0001000, nullptr, 2, 4, first, const_cast<BYTE*>(data)));
    clock.Advance(std::chrono::milliseconds(10250));
    LPCWSTR second[] = {u"\u00e9t\u00e9"};
    ASSERT_TRUE(ReportEventW(beta, EVENTLOG_WARNING_TYPE, 4, 0x80001078, nullptr, 1, 0, second, nullptr));
    clock.Advance(std::chrono::milliseconds(49750));
    ASSERT_TRUE(ReportEventW(alpha, EVENTLOG_INFORMATION_TYPE, 3, 0x4000106B, nullptr, 0, 0, nullptr, nullptr));
    DeregisterEventSource(alpha);
    DeregisterEventSource(beta);
  }
};

constexpr const char* kFirst =
    "#1 2026-03-01 12:00:00.000 error source=Alpha category=1 event=0xC0001000\n"
    "  [1] 03/01/2026 12:00:00.000\n"
    "  [2] \\r\\n  QZCommon.QZThing : Run : a\\\\b.cpp(7) : tab\\there\n"
    "  data 05 40 00 80\n";
constexpr const char* kSecond =
    "#2 2026-03-01 12:00:10.250 warning source=Beta category=4 event=0x80001078\n"
    "  [1] \xc3\xa9t\xc3\xa9\n";
constexpr const char* kThird = "#3 2026-03-01 12:01:00.000 information source=Alpha category=3 event=0x4000106B\n";

TEST_F(QzEventLogTool, ListsEveryRecordAndFiltersThem) {
  const std::string all = std::string(kFirst) + kSecond + kThird;
  struct Case {
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {{}, all},
      {{"--source", "alpha"}, std::string(kFirst) + kThird},
      {{"--type", "warning,information"}, std::string(kSecond) + kThird},
      {{"--source", "Alpha", "--type", "warning"}, ""},
      {{"--since", "2026-03-01 12:00:10.250"}, std::string(kSecond) + kThird},
      {{"--until", "2026-03-01T12:00:10.250"}, kFirst},
      {{"--since", "2026-03-01 12:00:01", "--until", "2026-03-01 12:01"}, kSecond},
      {{"--since", "2026-03-02"}, ""},
  };
  for (const Case& c : cases) {
    auto r = RunProgram("qzeventlog", c.args);
    EXPECT_EQ(0, r.status) << r.output;
    EXPECT_EQ(c.output, r.output) << ::testing::PrintToString(c.args);
  }
}

TEST_F(QzEventLogTool, BadUsageIsRefusedWithTheReason) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--colour"}, "unknown option '--colour'"},
      {{"--source"}, "--source needs a value"},
      {{"--type", "error,fatal"}, "unknown event type 'fatal'"},
      {{"--type", "error,"}, "unknown event type ''"},
      {{"--since", "2026-02-30"}, "'2026-02-30' is not a time"},
      {{"--until", "2026-03-01 24:00"}, "'2026-03-01 24:00' is not a time"},
      {{"--until", "yesterday"}, "'yesterday' is not a time"},
  };
  for (const Case& c : cases) {
    auto r = RunProgram("qzeventlog", c.args);
    EXPECT_EQ(2, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find(c.says)) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("usage: qzeventlog")) << r.output;
  }
  auto help = RunProgram("qzeventlog", {"--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_EQ(0u, help.output.find("usage: qzeventlog [--source NAME]"));
}

TEST(QzEventLogToolStore, ALogItCannotReadFailsWithStatusOne) {
  const std::string dir = qz::testing::SandboxDir() + "/broken";
  ASSERT_EQ(0, system(("mkdir -p '" + dir + "' && printf 'not a database at all, not at all....' > '" + dir +
                       "/eventlog.db'").c_str()));
  setenv("QZ_STATE_DIR", dir.c_str(), 1);
  auto r = RunProgram("qzeventlog", {});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.output.find("qzeventlog: cannot read " + dir + "/eventlog.db")) << r.output;

  setenv("QZ_STATE_DIR", (qz::testing::SandboxDir() + "/empty").c_str(), 1);
  r = RunProgram("qzeventlog", {});
  EXPECT_EQ(0, r.status);  // no log yet: nothing to list
  EXPECT_EQ("", r.output);
}

}  // namespace

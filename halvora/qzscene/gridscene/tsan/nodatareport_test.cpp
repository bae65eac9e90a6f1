// The data reports of listing grid scenes on the virtual clock: one report per series, then hourly for the
// whole process, also when two scenes report from two threads at once.
#include "qznodatareport.h"

#include "base/clock.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

class NoDataReportTest : public ::testing::Test {
 protected:
  NoDataReportTest() : use_clock_(clock_) {}
  std::vector<DWORD> Codes() {
    std::vector<DWORD> codes;
    for (const auto& item : logger_.Items()) {
      qz::ComPtr<IQZErrorInfo> info;
      if (item) (void)item->QueryInterface(&info);
      codes.push_back(qz::testing::ReadItem(info).code);
    }
    return codes;
  }
  void Report(QZNoDataState& state, int times) {
    CQZMethodContext ctx(u"ReportNoData");
    for (int i = 0; i < times; ++i) ReportNoDataFor(ctx, state, u"Message: \tScene: s\tInstanceID: 1");
  }

  qz::VirtualClock clock_;
  qz::ScopedTimeSource use_clock_;
  qz::testing::ScopedFakeLogger logger_;
};

TEST_F(NoDataReportTest, TwoScenesOnTwoThreadsShareTheHourlyReport) {
  QZNoDataState first, second;
  std::thread a([&] { Report(first, 200); });
  std::thread b([&] { Report(second, 200); });
  a.join();
  b.join();
  // Each scene reports the start of its own series once; the hour has not passed.
  EXPECT_EQ((std::vector<DWORD>{0xC000213A, 0xC000213A}), Codes());
  clock_.Advance(std::chrono::minutes(61));
  std::thread c([&] { Report(first, 200); });
  std::thread d([&] { Report(second, 200); });
  c.join();
  d.join();
  // One hourly report between them: the first to see the hour pass sets the time for both.
  EXPECT_EQ((std::vector<DWORD>{0xC000213A, 0xC000213A, 0xC000213B}), Codes());
  CQZMethodContext ctx(u"ReportData");
  ReportDataFor(ctx, first, u"rows", 3);
  EXPECT_TRUE(first.m_boHadData);
  EXPECT_FALSE(first.m_boNoDataReported);
  EXPECT_FALSE(second.m_boHadData);
}

}  // namespace

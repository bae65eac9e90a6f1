// The logging road in one process: items raised anywhere go through LogErrorItem to the process logger, whose
// thread hands them to two sinks in name order, each running its own filters (the real flood, category and
// expression filters, named in the registry by CLSID and by ProgID) on a virtual clock.
#include "base/clock.h"
#include "com/activation.h"
#include "coqzlogexpressionfilter.h"
#include "coqzlogfilter.h"
#include "coqzlogfloodfilter.h"
#include "framework/qzerrors.h"
#include "framework/qzplugin.h"
#include "recorders.h"
#include "logitems.h"
#include "registry/classes.h"
#include "testing/registry.h"

#include <gtest/gtest.h>

#include <chrono>

extern "C" HRESULT DllRegisterServer();  // QZLogger's, which the test program links

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

constexpr CLSID kRaiser = QZ_GUID("5A7EF201-0000-4000-8000-00000000A0EE");

TEST(LoggingRoad, RegisteringTheLoggerRegistersTheErrorItemClass) {
  ASSERT_EQ(S_OK, DllRegisterServer());
  LPOLESTR progid = nullptr;
  ASSERT_EQ(S_OK, ProgIDFromCLSID(CLSID_QZErrorInfo, &progid));
  EXPECT_EQ(std::u16string_view(u"QZCommon.QZErrorInfo"), std::u16string_view(progid));
  CoTaskMemFree(progid);
  CLSID by_progid{};
  ASSERT_EQ(S_OK, CLSIDFromProgID(u"QZCommon.QZErrorInfo", &by_progid));
  EXPECT_EQ(CLSID_QZErrorInfo, by_progid);
}

TEST(LoggingRoad, ItemsReachEachSinkThroughItsOwnFilters) {
  qz::testing::ScopedRecorders recorders;
  ASSERT_EQ(S_OK, DllRegisterServer());
  // The three filters are admitted as log filters, and the expression filter is found by its ProgID.
  for (const CLSID& filter : {CLSID_QZLogFilter, CLSID_QZLogFloodFilter, CLSID_QZLogExpressionFilter}) {
    EXPECT_TRUE(qz::ClassImplementsCategory(filter, CATID_QZCommonLogFilterObjects));
  }
  CLSID by_progid{};
  EXPECT_EQ(S_OK, CLSIDFromProgID(u"Common.QZLogExpressionFilter", &by_progid));
  EXPECT_EQ(CLSID_QZLogExpressionFilter, by_progid);

  const std::string sink = qz::GuidToUtf8(qz::testing::CLSID_RecordingSink);
  const std::string root = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Road\\Logger\\Sinks";
  qz::testing::LoadRegistry(
      root + "\\A]\n\"CLSID\"=\"" + sink + "\"\n" +
      root + "\\A\\Filters\\Flood]\n\"CLSID\"=\"QZCommon.QZLogFloodFilter\"\n\"FloodInterval\"=dword:000003e8\n" +
      root + "\\A\\Filters\\category]\n\"CLSID\"=\"" + qz::GuidToUtf8(CLSID_QZLogFilter) + "\"\n\"Category\"=\"3\"\n" +
      root + "\\B]\n\"CLSID\"=\"" + sink + "\"\n" +
      root + "\\B\\Filters\\Expr]\n\"CLSID\"=\"Common.QZLogExpressionFilter\"\n\"FilterExpression\"=\"@type#4==\"\n");

  qz::VirtualClock clock;
  qz::ScopedTimeSource time(clock);
  qz::ComPtr<IQZService> logger;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZLogger, &logger, CLSCTX_INPROC_SERVER));
  ASSERT_EQ(S_OK, logger->Create(qz::testing::MakeManager(), u"SOFTWARE\\Ventry Networks\\Road"));
  ASSERT_EQ(S_OK, logger->Start());

  qz::testing::RaiseItem(kRaiser, 0xC0001000, 1, u"disk");   // A and B
  qz::testing::RaiseItem(kRaiser, 0xC0001000, 1, u"disk");   // a repeat: A's flood filter drops it
  qz::testing::RaiseItem(kRaiser, 0x8000104A, 3, u"warm");   // category 3: A's category filter drops it
  qz::testing::RaiseItem(kRaiser, 0x40001234, 1, u"info");   // information: B's expression drops it
  clock.Advance(1001ms);
  qz::testing::RaiseItem(kRaiser, 0xC0001000, 1, u"disk");   // past the flood interval: A records it again

  ASSERT_EQ(S_OK, logger->Stop());
  ASSERT_EQ(S_OK, logger->Destroy());
  // The logger's own items ("Sink Created", "Service Created": information of category 3) are dropped by
  // both sinks' filters.
  EXPECT_EQ((Lines{"A item C0001000 disk", "A item 40001234 info", "A item C0001000 disk"}), qz::testing::ProcessJournal().CallsOf("A item"));
  EXPECT_EQ((Lines{"B item C0001000 disk", "B item C0001000 disk", "B item 8000104A warm", "B item C0001000 disk"}),
            qz::testing::ProcessJournal().CallsOf("B item"));
}

}  // namespace

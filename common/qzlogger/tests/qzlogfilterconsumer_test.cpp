// A sink's filter chain with recording filters: filters made from the Filters key and asked in ordinal name
// order, the first answer other than S_OK ending the walk, filters that cannot be made (a bad CLSID, a class
// not registered as a log filter, a name too long), and destruction.
#include "testing/fakelogger.h"
#include "framework/qzlogfilterconsumer.h"
#include "testing/itemreader.h"
#include "logitems.h"
#include "recorders.h"
#include "testing/registry.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

const std::u16string kRoot = u"SOFTWARE\\Ventry Networks\\Test\\Logger\\Sinks\\S\\Filters";
const CLSID kSinkClsid = QZ_GUID("5A7EF201-0000-4000-8000-00000000A0FF");

// Registry lines for a filter called name of class clsid (the recording filter by default).
std::string FilterEntry(const std::string& name, const std::string& values = "",
                        const std::string& clsid = qz::GuidToUtf8(qz::testing::CLSID_RecordingFilter)) {
  return "[HKEY_LOCAL_MACHINE\\" + qz::ToUtf8(kRoot) + "\\" + name + "]\n\"CLSID\"=\"" + clsid + "\"\n" + values + "\n";
}

class FilterChainTest : public ::testing::Test {
 protected:
  HRESULT CreateFilters(const std::string& config, DWORD* count) {
    if (!config.empty()) qz::testing::LoadRegistry(config);
    HRESULT hr = chain_.CreateServices(manager_, kRoot.c_str(), count);
    return hr;
  }

  qz::testing::ScopedRecorders recorders_;
  qz::testing::ScopedFakeLogger logger_;
  qz::ComPtr<IQZServiceManager> manager_ = qz::testing::MakeManager();
  CQZLogFilterChain chain_{kSinkClsid};
};

TEST_F(FilterChainTest, WithoutFiltersEveryItemPasses) {
  DWORD count = 99;
  EXPECT_EQ(S_OK, CreateFilters("", &count));  // no Filters key at all
  EXPECT_EQ(0u, count);
  EXPECT_EQ(S_OK, CreateFilters("[HKEY_LOCAL_MACHINE\\" + qz::ToUtf8(kRoot) + "]\n", &count));  // empty key
  EXPECT_EQ(0u, count);
  EXPECT_EQ(S_OK, chain_.Filter(qz::testing::MakeItem(1)));
}

TEST_F(FilterChainTest, AsksFiltersInOrdinalNameOrderUntilOneDoesNotPass) {
  DWORD count = 0;
  ASSERT_EQ(S_OK, CreateFilters(FilterEntry("category", "\"Result\"=dword:1") + FilterEntry("Flood") +
                                    FilterEntry("B") + FilterEntry("z"),
                                &count));
  EXPECT_EQ(4u, count);
  qz::testing::ProcessJournal().Clear();
  EXPECT_EQ(S_FALSE, chain_.Filter(qz::testing::MakeItem(0xC0001000)));
  // upper case before lower case; z is not asked once category dropped the item
  EXPECT_EQ((Lines{"B filter C0001000", "Flood filter C0001000", "category filter C0001000"}), qz::testing::ProcessJournal().Calls());

  // each filter was announced
  auto items = logger_.Items();
  ASSERT_EQ(4u, items.size());
  qz::testing::ItemRecord announced = qz::testing::ReadItem(items[0].As<IQZErrorInfo>());
  EXPECT_EQ(0x4000106Bu, announced.code);
  EXPECT_EQ(u"Service Created", announced.contexts.at(0).description);
  EXPECT_EQ(kRoot, announced.Param(u"ROOT"));

  qz::testing::ProcessJournal().Clear();
  EXPECT_EQ(S_OK, chain_.DestroyServices());
  EXPECT_EQ((Lines{"B Destroy", "Flood Destroy", "category Destroy", "z Destroy"}), qz::testing::ProcessJournal().Calls());
  EXPECT_EQ(0u, chain_.FilterCount());
}

TEST_F(FilterChainTest, AFailingFilterFailsTheChainWithItsStepAdded) {
  DWORD count = 0;
  ASSERT_EQ(S_OK, CreateFilters(FilterEntry("A", "\"Result\"=dword:80004005") + FilterEntry("B"), &count));
  qz::testing::ProcessJournal().Clear();
  EXPECT_EQ(E_FAIL, chain_.Filter(qz::testing::MakeItem(1)));
  EXPECT_EQ(u"Filter Item", qz::testing::TakeThreadItem().contexts.back().description);
  EXPECT_EQ(Lines{"A filter 00000001"}, qz::testing::ProcessJournal().Calls());
  EXPECT_EQ(E_INVALIDARG, chain_.Filter(nullptr));
}

TEST_F(FilterChainTest, FiltersThatCannotBeMadeAreReportedAndFailTheChainAfterTheOthers) {
  DWORD count = 0;
  EXPECT_EQ(E_FAIL, CreateFilters(FilterEntry("bad", "", "not a class") + FilterEntry("good") +
                                      FilterEntry("stranger", "", qz::GuidToUtf8(qz::testing::CLSID_UncategorisedFilter)),
                                  &count));
  EXPECT_EQ(1u, count);
  qz::testing::ItemRecord failure = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC000106Au, failure.code);
  EXPECT_EQ(kRoot, failure.Param(u"ROOT"));
  EXPECT_EQ(Lines{"good Create"}, qz::testing::ProcessJournal().Calls());  // the stranger's class was never instantiated

  std::vector<std::pair<DWORD, std::u16string>> logged;
  for (auto& item : logger_.Items()) {
    qz::testing::ItemRecord r = qz::testing::ReadItem(item.As<IQZErrorInfo>());
    logged.emplace_back(r.code, r.contexts.at(0).description);
  }
  EXPECT_EQ((std::vector<std::pair<DWORD, std::u16string>>{{0xC000100B, u"Convert value to CLSID"},
                                                           {0x4000106B, u"Service Created"},
                                                           {0xC0001004, u"Check Component Category"}}),
            logged);
  EXPECT_EQ(S_OK, chain_.Filter(qz::testing::MakeItem(1)));  // the filter that was made still works
  chain_.DestroyServices();
}

TEST_F(FilterChainTest, AFilterNameOfSixtyFourCharactersFailsTheEnumeration) {
  DWORD count = 0;
  EXPECT_EQ(E_FAIL, CreateFilters(FilterEntry(std::string(64, 'f')), &count));
  EXPECT_EQ(0xC0001009u, qz::testing::TakeThreadItem().code);
  EXPECT_EQ(0u, chain_.FilterCount());
}

}  // namespace

// The flood filter on a virtual clock: the repeat window and its edges, what makes two items the same, the
// bounded memory, and the default interval with its logged item.
#include "base/clock.h"
#include "coqzlogfloodfilter.h"
#include "testing/fakelogger.h"
#include "filtertestbed.h"
#include "testing/itemreader.h"
#include "logitems.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using qz::testing::ItemContext;
using qz::testing::ItemFields;
using qz::testing::MakeItem;

class FloodFilterTest : public ::testing::Test {
 protected:
  qz::ComPtr<IQZLogItemFilter> NewFlood(const std::string& settings) {
    qz::testing::WriteFilterSettings(settings);
    return qz::testing::NewFilter(CLSID_QZLogFloodFilter);
  }

  // Must be declared before time_, which refers to it and, being destroyed first, lets go of the
  // clock while it still exists.
  qz::VirtualClock clock_;
  qz::ScopedTimeSource time_{clock_};
};

TEST_F(FloodFilterTest, DropsRepeatsWithinTheInterval) {
  struct Step {
    std::chrono::microseconds after;  // time since the previous item
    HRESULT expected;
  };
  // Age is cut to whole milliseconds before it is compared. With an interval of 1000 (0x3e8), a
  // repeat after 1000999 us counts as 1000 and is dropped, and one at 1001999 us counts as 1001
  // and passes. An item that passes becomes the new reference: in the fourth case the one at 1001
  // ms does, so the one at 2001 ms is 1000 ms old and dropped.
  struct Case {
    const char* settings;
    std::vector<Step> steps;
  } cases[] = {
      // the remembered stamp does not move: 0, 20000, 40000 and 50000 ms give pass, drop, pass, drop
      {"", {{0ms, S_OK}, {20000ms, S_FALSE}, {20000ms, S_OK}, {10000ms, S_FALSE}}},
      // up to and including the interval, in whole milliseconds
      {"\"FloodInterval\"=dword:000003e8", {{0ms, S_OK}, {1000ms, S_FALSE}, {0ms, S_FALSE}}},
      {"\"FloodInterval\"=dword:000003e8", {{0ms, S_OK}, {1000999us, S_FALSE}, {1ms, S_OK}}},
      {"\"FloodInterval\"=dword:000003e8", {{0ms, S_OK}, {1001ms, S_OK}, {1000ms, S_FALSE}}},
      // interval 0: only repeats less than a millisecond later
      {"\"FloodInterval\"=dword:00000000", {{0ms, S_OK}, {999us, S_FALSE}, {1ms, S_OK}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    auto filter = NewFlood(c.settings);
    int n = 0;
    for (const auto& step : c.steps) {
      // Comes before the item is made, because an item takes its time when it is made.
      clock_.Advance(step.after);
      EXPECT_EQ(step.expected, filter->FilterItem(MakeItem(0xC0001000, 1, {{u"A", u"x"}}), 0)) << "item " << n++;
    }
  }
}

// The older item is made first but filtered last, so its age against the remembered twin is minus
// 5000 ms. That counts as within the interval; a comparison by distance, or an unsigned
// subtraction, would find it outside 1000 ms and let it pass.
TEST_F(FloodFilterTest, AnItemOlderThanItsRememberedTwinIsARepeat) {
  auto filter = NewFlood("\"FloodInterval\"=dword:000003e8");
  auto older = MakeItem(0xC0001000);
  clock_.Advance(5s);
  EXPECT_EQ(S_OK, filter->FilterItem(MakeItem(0xC0001000), 0));
  EXPECT_EQ(S_FALSE, filter->FilterItem(older, 0));
}

TEST_F(FloodFilterTest, ComparesInformationParametersAndContextPlaces) {
  const ItemContext here{.file = u"a.cpp", .line = 10};
  const ItemFields base{.code = 0xC0001000,
                      .category = 1,
                      .params = {{u"P0", u"abc"}, {u"P1", u"1"}},
                      .contexts = {here, {.file = u"b.cpp", .line = 20}},
                      .hr = E_FAIL};
  // Works on a copy of base with one change, so an S_OK in the table can come only from that
  // change.
  auto with = [&](auto change) {
    ItemFields s = base;
    change(s);
    return s;
  };
  struct Case {
    const char* what;
    ItemFields second;
    HRESULT expected;
  } cases[] = {
      {"identical", base, S_FALSE},
      {"category", with([](ItemFields& s) { s.category = 2; }), S_OK},
      {"code", with([](ItemFields& s) { s.code = 0xC0001001; }), S_OK},
      {"HRESULT", with([](ItemFields& s) { s.hr = E_POINTER; }), S_OK},
      {"parameter value case", with([](ItemFields& s) { s.params[0].second = u"ABC"; }), S_OK},
      {"parameter name", with([](ItemFields& s) { s.params[1].first = u"Q1"; }), S_OK},
      {"one parameter fewer", with([](ItemFields& s) { s.params.pop_back(); }), S_OK},
      {"context line", with([](ItemFields& s) { s.contexts[1].line = 21; }), S_OK},
      {"context file", with([](ItemFields& s) { s.contexts[0].file = u"c.cpp"; }), S_OK},
      {"one context more", with([](ItemFields& s) { s.contexts.push_back(s.contexts[0]); }), S_OK},
      {"context function, description and class",
       with([](ItemFields& s) {
         // None of these three takes part in the comparison; the file and line of each context do.
         s.contexts[0].function = u"Other";
         s.contexts[0].description = u"Other step";
         s.contexts[0].clsid = CLSID_QZLogger;
       }),
       S_FALSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto filter = NewFlood("");
    EXPECT_EQ(S_OK, filter->FilterItem(MakeItem(base), 0));
    EXPECT_EQ(c.expected, filter->FilterItem(MakeItem(c.second), 0));
  }

  // Only the first eight parameters count.
  ItemFields nine = base;
  nine.params.clear();
  // Makes nine parameters, P0 to P8: a change at index 8 goes unseen, one at index 7 makes a new
  // item.
  for (int i = 0; i < 9; ++i) nine.params.emplace_back(u"P" + std::u16string(1, u'0' + i), u"v");
  ItemFields ninth_differs = nine;
  ninth_differs.params[8].second = u"w";
  ItemFields eighth_differs = nine;
  eighth_differs.params[7].second = u"w";
  auto filter = NewFlood("");
  EXPECT_EQ(S_OK, filter->FilterItem(MakeItem(nine), 0));
  EXPECT_EQ(S_FALSE, filter->FilterItem(MakeItem(ninth_differs), 0));
  EXPECT_EQ(S_OK, filter->FilterItem(MakeItem(eighth_differs), 0));
}

TEST_F(FloodFilterTest, RemembersTheLastFiftyDistinctItems) {
  auto filter = NewFlood("");
  // With a limit of fifty the codes run from 0xC0001000 to 0xC0001031, which fills the memory
  // exactly.
  for (DWORD i = 0; i < CoQZLogFloodFilter::kCacheLimit; ++i) {
    EXPECT_EQ(S_OK, filter->FilterItem(MakeItem(0xC0001000 + i), 0));
  }
  // The repeat does not renew the item's place: it is still the first to go when the next new item
  // comes.
  EXPECT_EQ(S_FALSE, filter->FilterItem(MakeItem(0xC0001000), 0));  // still remembered
  EXPECT_EQ(S_OK, filter->FilterItem(MakeItem(0xC0002000), 0));     // the 51st evicts the first
  EXPECT_EQ(S_OK, filter->FilterItem(MakeItem(0xC0001000), 0));     // ... which passes as new
  EXPECT_EQ(S_FALSE, filter->FilterItem(MakeItem(0xC0002000), 0));
}

TEST_F(FloodFilterTest, AMissingOrMistypedIntervalMeansThirtySecondsAndIsLogged) {
  for (const char* settings : {"", "\"FloodInterval\"=\"1000\""}) {
    SCOPED_TRACE(settings);
    // Removes any interval left by an earlier pass or test, which would hide the missing value.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, qz::testing::kFilterKey.c_str());
    // Must be in place before the filter is created, as that is when the item is logged; a new one
    // for each pass keeps the count at one.
    qz::testing::ScopedFakeLogger logger;
    auto filter = NewFlood(settings);
    auto items = logger.Items();
    ASSERT_EQ(1u, items.size());
    qz::testing::ItemRecord item = qz::testing::ReadItem(items[0].As<IQZErrorInfo>());
    EXPECT_EQ(0xC000100Au, item.code);
    EXPECT_EQ(S_OK, item.hr);
    EXPECT_EQ(u"Open FloodFilter Interval Key", item.contexts.at(0).description);
    EXPECT_EQ(u"FloodInterval", item.Param(u"VALUE"));

    EXPECT_EQ(S_OK, filter->FilterItem(MakeItem(1), 0));
    clock_.Advance(30000ms);
    EXPECT_EQ(S_FALSE, filter->FilterItem(MakeItem(1), 0));
    // The repeat just dropped left the remembered stamp alone, so the next item's age is 30001 ms
    // and not 1 ms.
    clock_.Advance(1ms);
    EXPECT_EQ(S_OK, filter->FilterItem(MakeItem(1), 0));
  }
}

TEST_F(FloodFilterTest, RefusesItemsItCannotRead) {
  auto filter = NewFlood("");
  EXPECT_EQ(E_INVALIDARG, filter->FilterItem(nullptr, 0));
  // The item's own error is returned, and the step that met it stands last in the chain.
  EXPECT_EQ(E_OUTOFMEMORY, filter->FilterItem(qz::testing::MakeFailingItem(E_OUTOFMEMORY), 0));
  EXPECT_EQ(u"GetInfo", qz::testing::TakeThreadItem().contexts.back().description);
}

}  // namespace

// The expression filter: items dropped by configured expressions, expressions that fail Create and how the
// failure reads, evaluation errors letting items pass, and its status reports.
#include "coqzlogexpressionfilter.h"
#include "filtertestbed.h"
#include "testing/itemreader.h"
#include "logitems.h"

#include <gtest/gtest.h>

namespace {

using qz::testing::MakeItem;

// Clears the filter key first, so no value of an earlier test or case can stand in for the one
// under test. The expression goes between quotes in registry-editor text, so its backslashes must
// already be doubled. The filter comes back even when its Create fails, with the result in
// create_hr.
qz::ComPtr<IQZLogItemFilter> NewExpressionFilter(const std::string& expression, HRESULT* create_hr = nullptr) {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, qz::testing::kFilterKey.c_str());
  qz::testing::WriteFilterSettings("\"FilterExpression\"=\"" + expression + "\"");
  return qz::testing::NewFilter(CLSID_QZLogExpressionFilter, create_hr);
}

TEST(CoQZLogExpressionFilter, DropsTheItemsTheExpressionIsTrueFor) {
  struct Probe {
    qz::ComPtr<IQZLogItem> item;
    // S_FALSE drops the item, S_OK lets it pass.
    HRESULT expected;
  };
  // Expressions are postfix: operands first, then the operator that joins them. In the last case
  // 3221229568 is 0xC0001000, so the first probe is dropped for its code, the second for its
  // category 3, and the third matches neither and passes. The four backslashes of the $a case are
  // two in the registry text and one in the expression, where it keeps the bar part of the string.
  struct Case {
    std::string expression;  // registry-editor text: backslashes doubled
    std::vector<Probe> probes;
  } cases[] = {
      {"@type#4==", {{MakeItem(0x40001061), S_FALSE}, {MakeItem(5), S_FALSE}, {MakeItem(0x8000104A), S_OK}, {MakeItem(0xC0001000), S_OK}}},
      {"@param[0]$timeout==",
       {{MakeItem(1, 1, {{u"A", u"timeout"}}), S_FALSE}, {MakeItem(1, 1, {{u"A", u"Timeout"}}), S_OK}, {MakeItem(1), S_OK}}},
      {"", {{MakeItem(0xC0001000), S_OK}}},
      // every evaluation fails: the items pass
      {"#1==", {{MakeItem(0xC0001000), S_OK}, {MakeItem(1), S_OK}}},
      {"$a\\\\|b@param[0]==", {{MakeItem(1, 1, {{u"A", u"a|b"}}), S_FALSE}}},
      {"@category#3==@code#3221229568==||", {{MakeItem(0xC0001000, 1), S_FALSE}, {MakeItem(1, 3), S_FALSE}, {MakeItem(1, 1), S_OK}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    auto filter = NewExpressionFilter(c.expression);
    int n = 0;
    for (const auto& p : c.probes) EXPECT_EQ(p.expected, filter->FilterItem(p.item, 0)) << "probe " << n++;
  }
}

// Two operands with no operator after them are refused when the filter is set up, not at the first
// item.
TEST(CoQZLogExpressionFilter, AnExpressionThatDoesNotCompileFailsCreateWithItsReason) {
  HRESULT hr = S_OK;
  auto filter = NewExpressionFilter("@type#1", &hr);
  EXPECT_EQ(E_FAIL, hr);
  qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(SSC_CreateFailed_e, qz::testing::StatusOf(filter));
  EXPECT_EQ(0xC000103Cu, item.code);
  EXPECT_EQ(u"Compile Filter Expression", item.contexts.at(0).description);
  EXPECT_EQ(u"@type#1", item.Param(u"EXPRESSION"));
  EXPECT_EQ(u"Syntax Exception: The input expression contains a syntax error.\n"
            u"Details: The input expression must end with an operator.\n",
            item.Param(u"ERROR"));
}

// An absent value is an error, unlike the empty expression in the table above, which lets its item
// pass.
TEST(CoQZLogExpressionFilter, AMissingExpressionFailsCreate) {
  qz::testing::WriteFilterSettings("");
  HRESULT hr = S_OK;
  auto filter = qz::testing::NewFilter(CLSID_QZLogExpressionFilter, &hr);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), hr);
  qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  bool chained = false;
  for (const auto& c : item.contexts) chained |= c.description == u"FilterExpression";
  EXPECT_TRUE(chained);
  EXPECT_EQ(u"FilterExpression", item.Param(u"VALUE"));
}

// A failure to read the item is returned to the caller, whereas a failure to evaluate the
// expression gives S_OK.
TEST(CoQZLogExpressionFilter, RefusesItemsItCannotRead) {
  auto filter = NewExpressionFilter("@type#1==");
  EXPECT_EQ(E_INVALIDARG, filter->FilterItem(nullptr, 0));
  EXPECT_EQ(u"pIQZLogItem", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(E_OUTOFMEMORY, filter->FilterItem(qz::testing::MakeFailingItem(E_OUTOFMEMORY), 0));
}

TEST(CoQZLogExpressionFilter, ReportsStartAndStopToItsManager) {
  auto filter = NewExpressionFilter("@type#1==");
  // Forgets what was recorded while the filter was being created, since the journal is compared
  // whole below.
  qz::testing::ProcessJournal().Clear();
  qz::ComPtr<IQZService> service = filter.As<IQZService>();
  EXPECT_EQ(S_OK, service->Start());
  EXPECT_EQ(S_OK, service->Stop());
  EXPECT_EQ((std::vector<std::string>{"manager " + std::to_string(SSC_Starting_e), "manager " + std::to_string(SSC_Stopped_e)}),
            qz::testing::ProcessJournal().Calls());
  // Comes after the comparison, so nothing Destroy reports can enter it.
  EXPECT_EQ(S_OK, service->Destroy());
}

}  // namespace

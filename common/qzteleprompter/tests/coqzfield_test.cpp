// The field: where each form of name finds its value (plain and any-case columns, group members by index,
// "@system[local_time]" on the virtual clock, sources that give nothing), which misses are silent and which
// are logged, the cleaning of control characters, the typed views, and declaring and resetting a field.
#include "base/clock.h"
#include "framework/qzdatetime.h"
#include "teleprompterfixture.h"
#include "valuetable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using qz::testing::LoadedTable;
using qz::testing::LoggedWith;
using qz::testing::TakeThreadItem;

// Only declares the field. A test that wants a value calls Resolve itself with the table it has
// chosen, so one field can be bound to several tables in turn.
qz::ComPtr<IQZField> NewField(const char16_t* name, LONG row, const char16_t* fallback = nullptr) {
  qz::ComPtr<IQZField> field;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZField, &field, CLSCTX_INPROC_SERVER));
  EXPECT_EQ(S_OK, field->Create(name, row, fallback));
  return field;
}

// The start value -1 is neither of the statuses the tests expect (1 with a value, 0 without), so a
// GetStatus that wrote nothing would fail the comparison.
LONG StatusOf(IQZField* field) {
  LONG status = -1;
  EXPECT_EQ(S_OK, field->GetStatus(&status));
  return status;
}

// For fields that hold a value only: without one GetBSTRValue answers S_FALSE, and the expectation
// here fails.
std::u16string TextOf(IQZField* field) {
  qz::Bstr text;
  EXPECT_EQ(S_OK, field->GetBSTRValue(&text));
  return text.ToU16();
}

// Must equal the text the field logs with a failed retrieval, since the log is searched by it.
constexpr const char16_t* kRetrieve = u"Retrieve value from TelePrompter";

// Seen from a_, index 0 is a_ itself and index 1 is b_; seen from b_, index 0 is b_ and index 1 is
// already past the end. lone_ joins no group, so no index reaches anything from it.
class FieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection_ = qz::testing::OpenShowsConnection();
    // Row 0 is News, 30, NULL and an empty text; row 1 is Weather, 15, NULL and x. The two rows
    // let a case tell a wrong row from a wrong column.
    a_ = LoadedTable(connection_.Get(),
                     u"SELECT 'News' AS title, 30 AS minutes, NULL AS gone, '' AS blank "
                     u"UNION ALL SELECT 'Weather', 15, NULL, 'x'");
    b_ = LoadedTable(connection_.Get(), u"SELECT 'Later news' AS title");
    lone_ = LoadedTable(connection_.Get(), u"SELECT 'Lone' AS title");
    // The joining order decides what an index reaches, so swapping these two calls would break the
    // cases with "1.title".
    ASSERT_EQ(S_OK, a_.As<IQZTelePrompterGroup>()->AddToGroup(7));
    ASSERT_EQ(S_OK, b_.As<IQZTelePrompterGroup>()->AddToGroup(7));
  }
  // The group holds a reference to each member and outlives the test, so releasing a_ and b_ is
  // not enough: Destroy takes them out of group 7. lone_ needs no such call.
  void TearDown() override {
    a_->Destroy();
    b_->Destroy();
  }

  // Counts over the whole log so far; a test that runs several cases compares the count before and
  // after each one.
  size_t RetrieveFailuresLogged() { return LoggedWith(log_, kRetrieve).size(); }

  qz::testing::ScopedFakeLogger log_;
  qz::ComPtr<_Connection> connection_;
  qz::ComPtr<IQZTelePrompter> a_, b_, lone_;  // a_ and b_ joined group 7 in that order
};

TEST_F(FieldTest, EachFormOfNameFindsItsValueOrNone) {
  struct Case {
    const char16_t* name;
    LONG row;
    IQZTelePrompter* table;
    const char16_t* text;  // the value as text; null: no value (S_FALSE, status 0)
    bool logged;           // the miss is logged as "Retrieve value from TelePrompter"
  };
  // A miss is logged when the table reached lacks the column: "1.nope" is looked up in b_, which
  // has only title. A missing row, a NULL, an index that reaches no member and a name starting
  // with "@" stay silent. "1.title" from a_ reads row 0 of b_, Later news, but at row 1 finds
  // nothing, as b_ has one row.
  const Case cases[] = {
      {u"title", 0, a_.Get(), u"News", false},
      {u"TITLE", 1, a_.Get(), u"Weather", false},
      {u"minutes", 1, a_.Get(), u"15", false},
      {u"blank", 0, a_.Get(), u"", false},  // an empty text is a value
      {u"title", 2, a_.Get(), nullptr, false},  // past the last row
      {u"gone", 0, a_.Get(), nullptr, false},   // NULL
      {u"missing", 0, a_.Get(), nullptr, true},
      {u"x@y", 0, a_.Get(), nullptr, true},  // "@" inside a name is no source
      {u"1.title", 0, a_.Get(), u"Later news", false},
      {u".title", 0, a_.Get(), u"News", false},
      {u" +0.title", 0, b_.Get(), u"Later news", false},
      {u"1.title", 0, b_.Get(), nullptr, false},  // past the group's end
      {u"1.title", 1, a_.Get(), nullptr, false},  // the member has no such row
      {u"-1.title", 0, a_.Get(), nullptr, false},
      {u"1.title", 0, lone_.Get(), nullptr, false},  // in no group
      {u"1.nope", 0, a_.Get(), nullptr, true},
      {u"@config[anything]", 0, a_.Get(), nullptr, false},
      {u"@other[key]", 0, a_.Get(), nullptr, false},
      {u"@system", 0, a_.Get(), nullptr, false},
      {u"@system]local_time[", 0, a_.Get(), nullptr, false},
      {u"@System[local_time]", 0, a_.Get(), nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.name) + " row " + std::to_string(c.row));
    qz::ComPtr<IQZField> field = NewField(c.name, c.row);
    // Taken anew for each case because the log keeps the entries of earlier ones.
    const size_t before = RetrieveFailuresLogged();
    HRESULT hr = field->Resolve(c.table);
    if (c.text) {
      EXPECT_EQ(S_OK, hr);
      EXPECT_EQ(1, StatusOf(field));
      // The number 15 in the minutes column is compared here as the text "15", so this also covers
      // conversion to text.
      EXPECT_EQ(c.text, TextOf(field));
    } else {
      EXPECT_EQ(S_FALSE, hr);
      EXPECT_EQ(0, StatusOf(field));
    }
    EXPECT_EQ(c.logged ? 1u : 0u, RetrieveFailuresLogged() - before);
    // Holds for logged misses too: S_FALSE is a success code, so a caller would not expect error
    // info to be left on the thread.
    EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());
  }

  // Entry 0 belongs to the first logged case in the table, "missing"; putting another logged case
  // before it would break the checks below.
  auto missing = LoggedWith(log_, kRetrieve);
  ASSERT_FALSE(missing.empty());
  EXPECT_EQ(u"Column Name Not Found in the Current Recordset", missing[0].contexts.at(0).description);
  EXPECT_EQ(u"missing", missing[0].Param(u"Column"));
}

// A Resolve that finds nothing leaves no value behind from an earlier one, even one read from another table.
TEST_F(FieldTest, ResolveWithoutValueForgetsTheEarlierValue) {
  // From a_ this name reaches b_, so the value to be forgotten comes from a table other than the
  // one passed to Resolve.
  qz::ComPtr<IQZField> field = NewField(u"1.title", 0);
  ASSERT_EQ(S_OK, field->Resolve(a_.Get()));
  ASSERT_EQ(u"Later news", TextOf(field));

  EXPECT_EQ(S_FALSE, field->Resolve(lone_.Get()));
  // The two getters report absence differently: GetValue succeeds with VT_EMPTY, while
  // GetBSTRValue answers S_FALSE with a null string.
  qz::Variant value;
  EXPECT_EQ(S_OK, field->GetValue(&value));
  EXPECT_EQ(VT_EMPTY, value.vt);
  qz::Bstr text;
  EXPECT_EQ(S_FALSE, field->GetBSTRValue(&text));
  EXPECT_TRUE(text.IsNull());
}

// Characters below 0x20 become one space each, but a carriage return directly followed by a line
// feed is kept with it. So in "\r\r\n" the first return becomes a space and the pair after it
// stays, while "\n\r", in the wrong order, gives two spaces. 0x7f and é pass unchanged.
TEST_F(FieldTest, TextIsCleanedOfControlCharactersKeepingItsLength) {
  struct Case {
    // Strings with a length, not pointers, because one input has a NUL in the middle that would
    // otherwise end it after "a".
    std::u16string in, out;
  };
  const Case cases[] = {
      {u"a\r\nb", u"a\r\nb"},  {u"a\rb", u"a b"},         {u"a\nb", u"a b"},
      {u"\tx\t", u" x "},      {u"end\r", u"end "},       {u"\r\r\n", u" \r\n"},
      {u"\n\r", u"  "},        {std::u16string(u"a\0b", 3), u"a b"}, {u"\x1f\x7f\u00e9", u" \x7f\u00e9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.in));
    qz::ComPtr<IQZField> field = NewField(u"text", 0);
    ASSERT_EQ(S_OK, field->Resolve(qz::testing::NewValueTable(qz::Variant(c.in))));
    qz::Variant value;
    ASSERT_EQ(S_OK, field->GetValue(&value));
    // Must stop the test on failure, since bstrVal is meaningful only when the type is VT_BSTR.
    ASSERT_EQ(VT_BSTR, value.vt);
    EXPECT_EQ(c.out, qz::BstrView(value.bstrVal));
  }
}

TEST_F(FieldTest, SystemLocalTimeIsTheClocksUtcTimeInEveryView) {
  // The time is chosen for the checks below: 21:05:03 is about 0.879 of a day, so rounding to
  // whole days goes up, and the 7 milliseconds show whether a view drops fractions of a second.
  const CQZDateTime now(u"12/15/2026 21:05:03.007");
  qz::VirtualClock clock(now.GetValue());
  qz::ScopedTimeSource useClock(clock);

  qz::ComPtr<IQZField> field = NewField(u"@system[local_time]", 0);
  // The value comes from the clock, not from a_, which has no such column.
  ASSERT_EQ(S_OK, field->Resolve(a_.Get()));
  qz::Variant value;
  ASSERT_EQ(S_OK, field->GetValue(&value));
  // A plain number of days, not VT_DATE; that is why its text form can be parsed as a number at
  // the end of this test.
  ASSERT_EQ(VT_R8, value.vt);
  const DATE expected = now.GetVariantTime();
  EXPECT_DOUBLE_EQ(expected, value.dblVal);

  FILETIME ft{};
  ASSERT_EQ(S_OK, field->GetFileTimeValue(&ft));
  EXPECT_EQ(CQZDateTime(u"12/15/2026 21:05:03.000"), CQZDateTime(ft)) << "whole seconds of UTC, no zone applied";
  LONG days = 0;
  ASSERT_EQ(S_OK, field->GetLongValue(&days));
  EXPECT_EQ(static_cast<LONG>(std::floor(expected + 0.5)), days) << "evening: rounded up to the next day";
  // The text may carry fewer digits than the double, hence a tolerance; 1e-9 of a day is about
  // 0.09 milliseconds.
  EXPECT_NEAR(expected, std::stod(qz::ToUtf8(TextOf(field))), 1e-9);
}

TEST_F(FieldTest, TypedViewsOfAFieldWithoutValueAndFailedConversions) {
  qz::ComPtr<IQZField> field = NewField(u"gone", 0);
  ASSERT_EQ(S_FALSE, field->Resolve(a_.Get()));
  // This pointer, the 9 and the {1, 2} below are deliberately wrong start values: they show that a
  // getter without a value still overwrites its output with null or zero.
  BSTR text = reinterpret_cast<BSTR>(0x1);  // an out-parameter is written, never read
  EXPECT_EQ(S_FALSE, field->GetBSTRValue(&text));
  EXPECT_EQ(nullptr, text);
  LONG n = 9;
  EXPECT_EQ(S_FALSE, field->GetLongValue(&n));
  EXPECT_EQ(0, n);
  FILETIME ft{1, 2};
  EXPECT_EQ(S_FALSE, field->GetFileTimeValue(&ft));
  EXPECT_EQ(0u, ft.dwLowDateTime | ft.dwHighDateTime);

  qz::ComPtr<IQZField> late = NewField(u"note", 0);
  // Here a value exists but is neither a number nor a date, so the getters fail with an error code
  // instead of answering S_FALSE.
  ASSERT_EQ(S_OK, late->Resolve(qz::testing::NewValueTable(qz::Variant(u"late"))));
  EXPECT_EQ(DISP_E_TYPEMISMATCH, late->GetLongValue(&n));
  // Taken before the next failing call, so that each description is matched to its own failure.
  EXPECT_EQ(u"Change variant to long", TakeThreadItem().contexts.at(0).description);
  EXPECT_EQ(DISP_E_TYPEMISMATCH, late->GetFileTimeValue(&ft));
  EXPECT_EQ(u"Change variant to DATE", TakeThreadItem().contexts.at(0).description);

  qz::ComPtr<IQZField> number = NewField(u"n", 0);
  ASSERT_EQ(S_OK, number->Resolve(qz::testing::NewValueTable(qz::Variant(u"12"))));
  EXPECT_EQ(S_OK, number->GetLongValue(&n));
  EXPECT_EQ(12, n);
}

TEST_F(FieldTest, FailuresOfResolve) {
  qz::ComPtr<IQZField> field = NewField(u"1.title", 0);
  EXPECT_EQ(E_INVALIDARG, field->Resolve(nullptr));
  EXPECT_EQ(u"pIQZTelePrompter", TakeThreadItem().Param(u"PARAM"));

  // A table without groups cannot serve the index form.
  EXPECT_EQ(E_NOINTERFACE, field->Resolve(qz::testing::NewValueTable(qz::Variant(u"x"))));
  // Kept in a variable because two of its parts are checked.
  qz::testing::ItemRecord item = TakeThreadItem();
  EXPECT_EQ(u"Get teleprompter group", item.contexts.at(0).description);
  EXPECT_EQ(0xC0001005u, item.code);

  // A table that was never loaded is logged, not returned.
  qz::ComPtr<IQZField> plain = NewField(u"title", 0);
  EXPECT_EQ(S_FALSE, plain->Resolve(qz::testing::NewTable()));
  auto logged = LoggedWith(log_, kRetrieve);
  // Exactly one entry: the two failures above were returned to the caller and not logged under
  // this text.
  ASSERT_EQ(1u, logged.size());
  EXPECT_EQ(u"SQL not executed.", logged[0].contexts.at(0).description);
}

// Needs no fixture, as the field is never resolved against a table.
TEST(Field, DeclaringAndResetting) {
  qz::ComPtr<IQZField> field = NewField(u"Title", 3);
  qz::Bstr text;
  ASSERT_EQ(S_OK, field->GetDefault(&text));
  EXPECT_EQ(u"", text.View()) << "no default given";
  ASSERT_EQ(S_OK, field->GetName(&text));
  EXPECT_EQ(u"Title", text.View());

  ASSERT_EQ(S_OK, field->Create(u"Other", 4, u"fallback"));
  // Replaces the name and the row but not the default.
  ASSERT_EQ(S_OK, field->Create(u"Renamed", 5, nullptr));
  ASSERT_EQ(S_OK, field->GetDefault(&text));
  EXPECT_EQ(u"fallback", text.View()) << "a null default keeps the earlier one";
  LONG row = 0;
  ASSERT_EQ(S_OK, field->GetRowNum(&row));
  EXPECT_EQ(5, row);

  // The refusal also wipes the earlier declaration: the name Renamed is gone afterwards.
  EXPECT_EQ(E_INVALIDARG, field->Create(u"Bad", -1, u"d"));
  EXPECT_EQ(u"lRowNum", TakeThreadItem().Param(u"PARAM"));
  ASSERT_EQ(S_OK, field->GetName(&text));
  EXPECT_EQ(u"", text.View()) << "a refused declaration leaves an empty field";
  EXPECT_EQ(E_INVALIDARG, field->Create(nullptr, 0, nullptr));
  EXPECT_EQ(u"lpwsName", TakeThreadItem().Param(u"PARAM"));

  ASSERT_EQ(S_OK, field->Create(u"Title", 0, u"d"));
  ASSERT_EQ(S_OK, field->Destroy());
  ASSERT_EQ(S_OK, field->GetRowNum(&row));
  // Create refuses negative rows, so -1 cannot be mistaken for a declared row.
  EXPECT_EQ(-1, row);
  EXPECT_EQ(0, StatusOf(field));
  ASSERT_EQ(S_OK, field->GetName(&text));
  EXPECT_EQ(u"", text.View());

  struct NullOut {
    const char* what;
    HRESULT hr;
  };
  // The calls run while the array is filled, on a field just reset by Destroy: a null output
  // pointer gives E_POINTER even when there is no value to deliver.
  const NullOut nulls[] = {
      {"GetStatus", field->GetStatus(nullptr)},       {"GetName", field->GetName(nullptr)},
      {"GetRowNum", field->GetRowNum(nullptr)},       {"GetDefault", field->GetDefault(nullptr)},
      {"GetValue", field->GetValue(nullptr)},         {"GetBSTRValue", field->GetBSTRValue(nullptr)},
      {"GetLongValue", field->GetLongValue(nullptr)}, {"GetFileTimeValue", field->GetFileTimeValue(nullptr)},
  };
  for (const NullOut& c : nulls) EXPECT_EQ(E_POINTER, c.hr) << c.what;
}

}  // namespace

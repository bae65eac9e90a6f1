// The elements that open the constructs of markup text: lists, alternate lists and list items with their
// required-status keywords, series with their number rule, cases and case items, and ratings.
#include "markuptest.h"

#include "base/utf.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

namespace {

using markuptest::Create;
using markuptest::ExpectCheckingPointer;
using markuptest::Take;

std::string Trace(std::initializer_list<const char16_t*> texts) {
  std::string trace;
  for (const char16_t* t : texts) trace += t ? "\"" + qz::ToUtf8(t) + "\" " : "null ";
  return trace;
}

// ---- required status ------------------------------------------------------------------------------------------

// SetRequiredStatus and GetRequiredStatus of one of the three classes, over IUnknown.
struct StatusClass {
  const char* name;
  CLSID clsid;
  std::function<HRESULT(IUnknown*, BSTR)> set;
  std::function<HRESULT(IUnknown*, int32_t*)> get;
};

template <class I, class E>
StatusClass MakeStatusClass(const char* name, REFCLSID clsid) {
  return StatusClass{
      name, clsid, [](IUnknown* u, BSTR text) { return qz::ComPtr<IUnknown>(u).As<I>()->SetRequiredStatus(text); },
      [](IUnknown* u, int32_t* out) {
        E status{};
        HRESULT hr = qz::ComPtr<IUnknown>(u).As<I>()->GetRequiredStatus(out ? &status : nullptr);
        if (out) *out = status;
        return hr;
      }};
}

TEST(RequiredStatus, KeywordRulesOfEachClass) {
  const StatusClass list = MakeStatusClass<IQZMEList, tagQZListRequiredStatus>("list", CLSID_QZMEList);
  const StatusClass alt = MakeStatusClass<IQZMEAltList, tagQZAltListRequiredStatus>("alternate list", CLSID_QZMEAltList);
  const StatusClass item = MakeStatusClass<IQZMEListItem, tagQZListItemRequiredStatus>("list item", CLSID_QZMEListItem);
  struct Case {
    const StatusClass& cls;
    std::initializer_list<const char16_t*> texts;
    int32_t status;
  } cases[] = {
      {list, {}, QZLRS_Any_e},
      {list, {u"any"}, QZLRS_Any_e},
      {list, {u"aLL"}, QZLRS_All_e},
      {list, {u"NONE"}, QZLRS_None_e},
      {list, {u"ALL", u"maybe"}, QZLRS_All_e},  // other text leaves the status
      {list, {u"ALL", u"FIRST"}, QZLRS_All_e},  // a list item's keyword is not a list's
      {list, {u"NONE", u" ALL"}, QZLRS_None_e},
      {list, {u"ALL", u""}, QZLRS_Any_e},       // no text gives the class's empty-text status
      {list, {u"ALL", nullptr}, QZLRS_Any_e},
      {alt, {}, QZALRS_Any_e},
      {alt, {u"none"}, QZALRS_None_e},
      {alt, {u"none", u"ALL"}, QZALRS_None_e},
      {alt, {u"none", u"Any"}, QZALRS_Any_e},
      {alt, {u"none", u""}, QZALRS_Any_e},
      {item, {}, QZLIRS_AnyField_e},            // what an item without a required attribute keeps
      {item, {u"all"}, QZLIRS_All_e},
      {item, {u"Any"}, QZLIRS_Any_e},
      {item, {u"FIRST"}, QZLIRS_First_e},
      {item, {u"AllFields"}, QZLIRS_AllFields_e},
      {item, {u"all", u"anyfield"}, QZLIRS_AnyField_e},
      {item, {u"firstField"}, QZLIRS_FirstField_e},
      {item, {u"FIRST", u"bogus"}, QZLIRS_First_e},
      {item, {u""}, QZLIRS_All_e},              // an empty attribute is not a missing one
      {item, {nullptr}, QZLIRS_All_e},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cls.name) + ": " + Trace(c.texts));
    qz::ComPtr<IUnknown> element = Create<IUnknown>(c.cls.clsid);
    ASSERT_TRUE(element);
    for (const char16_t* t : c.texts) EXPECT_EQ(S_OK, c.cls.set(element, qz::Bstr(t)));
    int32_t status = -1;
    EXPECT_EQ(S_OK, c.cls.get(element, &status));
    EXPECT_EQ(c.status, status);
  }
  for (const StatusClass* cls : {&list, &alt, &item}) {
    SCOPED_TRACE(cls->name);
    qz::ComPtr<IUnknown> element = Create<IUnknown>(cls->clsid);
    ExpectCheckingPointer(cls->get(element, nullptr), u"peRequired");
  }
}

// ---- text values -------------------------------------------------------------------------------------------------

// One text value of one class: its setter and getter over IUnknown, and the value of a new element.
struct TextValue {
  const char* name;
  CLSID clsid;
  std::function<HRESULT(IUnknown*, BSTR)> set;
  std::function<HRESULT(IUnknown*, BSTR*)> get;
  const char16_t* param;  // the getter's parameter as an error item names it
  std::optional<std::u16string> initial;
};

template <class I>
TextValue MakeTextValue(const char* name, REFCLSID clsid, HRESULT (I::*set)(BSTR), HRESULT (I::*get)(BSTR*),
                        const char16_t* param, std::optional<std::u16string> initial = std::nullopt) {
  return TextValue{name,
                   clsid,
                   [set](IUnknown* u, BSTR v) { return (qz::ComPtr<IUnknown>(u).As<I>().Get()->*set)(v); },
                   [get](IUnknown* u, BSTR* v) { return (qz::ComPtr<IUnknown>(u).As<I>().Get()->*get)(v); },
                   param,
                   initial};
}

TEST(StructureElements, TextValuesAreKeptAsGivenAndEmptiedByNoText) {
  const TextValue values[] = {
      MakeTextValue("list separator", CLSID_QZMEList, &IQZMEList::SetSeparator, &IQZMEList::GetSeparator, u"pbstrSeparator"),
      MakeTextValue("list terminator", CLSID_QZMEList, &IQZMEList::SetTerminator, &IQZMEList::GetTerminator,
                    u"pbstrTerminator"),
      MakeTextValue("series initiator", CLSID_QZMESeries, &IQZMESeries::SetInitiator, &IQZMESeries::GetInitiator,
                    u"pbstrInitiator"),
      MakeTextValue("series separator", CLSID_QZMESeries, &IQZMESeries::SetSeparator, &IQZMESeries::GetSeparator,
                    u"pbstrSeparator"),
      MakeTextValue("series terminator", CLSID_QZMESeries, &IQZMESeries::SetTerminator, &IQZMESeries::GetTerminator,
                    u"pbstrTerminator"),
      MakeTextValue("case column name", CLSID_QZMECase, &IQZMECase::SetColumnName, &IQZMECase::GetColumnName, u"pbstrName"),
      MakeTextValue("case value", CLSID_QZMECaseItem, &IQZMECaseItem::SetCaseValue, &IQZMECaseItem::GetCaseValue,
                    u"pbstrValue"),
      MakeTextValue("rating format", CLSID_QZMERating, &IQZMERating::SetDataFormat, &IQZMERating::GetDataFormat,
                    u"pbstrDataFormat", u"%s"),
  };
  auto get = [](const TextValue& v, IUnknown* element) {
    BSTR text = nullptr;
    EXPECT_EQ(S_OK, v.get(element, &text));
    return Take(text);
  };
  for (const TextValue& v : values) {
    SCOPED_TRACE(v.name);
    qz::ComPtr<IUnknown> element = Create<IUnknown>(v.clsid);
    ASSERT_TRUE(element);
    EXPECT_EQ(v.initial, get(v, element));
    for (const char16_t* text : {u", ", u"Default", u"  IMG  "}) {  // no trimming, no case folding
      EXPECT_EQ(S_OK, v.set(element, qz::Bstr(text)));
      EXPECT_EQ(text, get(v, element));
    }
    EXPECT_EQ(S_OK, v.set(element, qz::Bstr(u"a\0b", 3)));
    EXPECT_EQ(u"a", get(v, element));
    EXPECT_EQ(S_OK, v.set(element, nullptr));
    EXPECT_EQ(std::nullopt, get(v, element));  // the rating's format does not go back to "%s"
    EXPECT_EQ(S_OK, v.set(element, qz::Bstr(u"x")));
    EXPECT_EQ(S_OK, v.set(element, qz::Bstr(u"")));
    EXPECT_EQ(std::nullopt, get(v, element));
    ExpectCheckingPointer(v.get(element, nullptr), v.param);
  }
}

// ---- numbers ---------------------------------------------------------------------------------------------------------

TEST(SeriesElement, NumbersAreReadFromTheirText) {
  using Set = HRESULT (IQZMESeries::*)(BSTR);
  using Get = HRESULT (IQZMESeries::*)(LONG*);
  struct Number {
    const char* name;
    Set set;
    Get get;
    LONG initial;
    const char16_t* param;
  } numbers[] = {
      {"beginning index", &IQZMESeries::SetBeginningIndex, &IQZMESeries::GetBeginningIndex, 0, u"plBegin"},
      {"maximum count", &IQZMESeries::SetMaximumCount, &IQZMESeries::GetMaximumCount, 1, u"plCount"},
      {"step", &IQZMESeries::SetStep, &IQZMESeries::GetStep, 1, u"plStep"},
  };
  struct Case {
    const char16_t* text;
    LONG value;
  } cases[] = {
      {nullptr, 1},  // no text gives 1, also for the beginning index
      {u"", 1},
      {u"4", 4},
      {u"  42", 42},
      {u"\t12", 12},
      {u"7abc", 7},
      {u"abc", 0},
      {u"-3", -3},
      {u"+5", 5},
      {u"0", 0},
      {u"0x10", 0},
      {u"99999999999", INT_MAX},  // beyond 32 bits: the nearest limit
      {u"-99999999999", INT_MIN},
  };
  for (const Number& n : numbers) {
    SCOPED_TRACE(n.name);
    qz::ComPtr<IQZMESeries> series = Create<IQZMESeries>(CLSID_QZMESeries);
    ASSERT_TRUE(series);
    LONG value = -99;
    EXPECT_EQ(S_OK, (series.Get()->*n.get)(&value));
    EXPECT_EQ(n.initial, value);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text ? qz::ToUtf8(c.text) : "null");
      EXPECT_EQ(S_OK, (series.Get()->*n.set)(qz::Bstr(c.text)));
      EXPECT_EQ(S_OK, (series.Get()->*n.get)(&value));
      EXPECT_EQ(c.value, value);
    }
    ExpectCheckingPointer((series.Get()->*n.get)(nullptr), n.param);
  }
}

TEST(StructureElements, RowNumbersAndSpacingAreStoredAsGiven) {
  qz::ComPtr<IQZMECase> selection = Create<IQZMECase>(CLSID_QZMECase);
  qz::ComPtr<IQZMERating> rating = Create<IQZMERating>(CLSID_QZMERating);
  ASSERT_TRUE(selection && rating);
  LONG row = -99, spacing = -99;
  EXPECT_EQ(S_OK, selection->GetRowNumber(&row));
  EXPECT_EQ(0, row);
  EXPECT_EQ(S_OK, rating->GetImageSpacing(&spacing));
  EXPECT_EQ(0, spacing);
  for (LONG value : {-1, -4, 7, INT_MAX}) {
    EXPECT_EQ(S_OK, selection->SetRowNumber(value));
    EXPECT_EQ(S_OK, selection->GetRowNumber(&row));
    EXPECT_EQ(value, row);
    EXPECT_EQ(S_OK, rating->SetImageSpacing(value));
    EXPECT_EQ(S_OK, rating->GetImageSpacing(&spacing));
    EXPECT_EQ(value, spacing);
  }
  markuptest::Item item = ExpectCheckingPointer(selection->GetRowNumber(nullptr), u"pnRowNumber");
  EXPECT_EQ(IID_IQZMECase, item.iid);
  EXPECT_EQ(u"GetRowNumber", item.method);
  item = ExpectCheckingPointer(rating->GetImageSpacing(nullptr), u"plSpacing");
  EXPECT_EQ(CLSID_QZMERating, item.clsid);
}

}  // namespace

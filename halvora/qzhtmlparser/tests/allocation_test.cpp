// Every operation that hands out a new string fails with E_OUTOFMEMORY and the "Allocate String" item when
// the string cannot be made, rather than succeeding with no string. The failure is provoked through the
// string allocator of the element classes, so these tests use the classes linked into the test program.
#include "coqzmarkupelement.h"
#include "coqzmecase.h"
#include "coqzmecaseitem.h"
#include "coqzmefield.h"
#include "coqzmelist.h"
#include "coqzmerating.h"
#include "coqzmeseries.h"
#include "coqzmetext.h"
#include "markuptest.h"
#include "qzmarkupsupport.h"

#include "base/utf.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using markuptest::Take;

// Makes every string allocation of the element classes fail while it lives.
class FailingAllocation {
 public:
  FailingAllocation() : previous_(qz::markup::SetBstrAllocator([](const OLECHAR*, UINT) -> BSTR { return nullptr; })) {}
  ~FailingAllocation() { qz::markup::SetBstrAllocator(previous_); }

 private:
  qz::markup::BstrAllocator previous_;
};

template <class Co>
qz::ComPtr<Co> Make() {
  qz::ComPtr<Co> made;
  EXPECT_EQ(S_OK, Co::CreateObject(&made));
  return made;
}

// One string getter on an element that holds a non-empty value for it.
struct Getter {
  const char* name;
  const char16_t* method;
  bool in_out;  // the result place holds a string the getter frees
  std::function<HRESULT(BSTR*)> call;
  std::u16string value;
};

std::vector<Getter> Getters() {
  std::vector<Getter> getters;
  auto plain = Make<CoQZMarkupElement>();
  plain->AppendResolvedText(const_cast<LPWSTR>(u"resolved"));
  getters.push_back({"resolved text", u"GetResolvedText", true, [plain](BSTR* b) { return plain->GetResolvedText(b); }, u"resolved"});
  auto text = Make<CoQZMEText>();
  text->AppendText(const_cast<LPWSTR>(u"text"));
  getters.push_back({"text", u"GetText", true, [text](BSTR* b) { return text->GetText(b); }, u"text"});

  auto field = Make<CoQZMEField>();
  field->SetColumnName(qz::Bstr(u"column"));
  field->SetDefaultValue(qz::Bstr(u"default"));
  field->SetDataType(qz::Bstr(u"type"));
  field->SetDataFormat(qz::Bstr(u"format"));
  field->SetSkipValue(qz::Bstr(u"skip"));
  getters.push_back({"field column", u"GetColumnName", false, [field](BSTR* b) { return field->GetColumnName(b); }, u"column"});
  getters.push_back({"field default", u"GetDefaultValue", false, [field](BSTR* b) { return field->GetDefaultValue(b); }, u"default"});
  getters.push_back({"field type", u"GetDataType", false, [field](BSTR* b) { return field->GetDataType(b); }, u"type"});
  getters.push_back({"field format", u"GetDataFormat", false, [field](BSTR* b) { return field->GetDataFormat(b); }, u"format"});
  getters.push_back({"field skip", u"GetSkipValue", false, [field](BSTR* b) { return field->GetSkipValue(b); }, u"skip"});

  auto list = Make<CoQZMEList>();
  list->SetSeparator(qz::Bstr(u", "));
  list->SetTerminator(qz::Bstr(u"."));
  getters.push_back({"list separator", u"GetSeparator", false, [list](BSTR* b) { return list->GetSeparator(b); }, u", "});
  getters.push_back({"list terminator", u"GetTerminator", false, [list](BSTR* b) { return list->GetTerminator(b); }, u"."});

  auto series = Make<CoQZMESeries>();
  series->SetInitiator(qz::Bstr(u"("));
  series->SetSeparator(qz::Bstr(u"/"));
  series->SetTerminator(qz::Bstr(u")"));
  getters.push_back({"series initiator", u"GetInitiator", false, [series](BSTR* b) { return series->GetInitiator(b); }, u"("});
  getters.push_back({"series separator", u"GetSeparator", false, [series](BSTR* b) { return series->GetSeparator(b); }, u"/"});
  getters.push_back({"series terminator", u"GetTerminator", false, [series](BSTR* b) { return series->GetTerminator(b); }, u")"});

  auto selection = Make<CoQZMECase>();
  selection->SetColumnName(qz::Bstr(u"Genre"));
  getters.push_back({"case column", u"GetColumnName", false, [selection](BSTR* b) { return selection->GetColumnName(b); }, u"Genre"});
  auto item = Make<CoQZMECaseItem>();
  item->SetCaseValue(qz::Bstr(u"Sports"));
  getters.push_back({"case value", u"GetCaseValue", false, [item](BSTR* b) { return item->GetCaseValue(b); }, u"Sports"});
  auto rating = Make<CoQZMERating>();  // a new rating's format, "%s"
  getters.push_back({"rating format", u"GetDataFormat", false, [rating](BSTR* b) { return rating->GetDataFormat(b); }, u"%s"});
  return getters;
}

TEST(StringAllocation, EveryGetterReportsAStringItCannotMake) {
  for (const Getter& g : Getters()) {
    SCOPED_TRACE(g.name);
    {
      FailingAllocation failing;
      // An in/out getter frees the string it is handed (the leak checker sees it otherwise); an out-only
      // getter overwrites whatever the place held.
      BSTR result = g.in_out ? SysAllocString(u"earlier") : reinterpret_cast<BSTR>(uintptr_t{0x10});
      EXPECT_EQ(E_OUTOFMEMORY, g.call(&result));
      EXPECT_EQ(nullptr, result);
      markuptest::Item item = markuptest::TakeItem();
      EXPECT_EQ(E_OUTOFMEMORY, item.hr);
      EXPECT_EQ(qz::kCategoryError, item.category);
      EXPECT_EQ(static_cast<LONG>(qz::kMsgAllocateString), item.code);
      EXPECT_EQ(u"Allocate String", item.description);
      EXPECT_EQ(g.method, item.method);
    }
    BSTR result = nullptr;
    EXPECT_EQ(S_OK, g.call(&result));  // the value is still there once memory is back
    EXPECT_EQ(g.value, Take(result));
  }
}

TEST(StringAllocation, EmptyValuesNeedNoString) {
  FailingAllocation failing;
  auto field = Make<CoQZMEField>();
  BSTR result = reinterpret_cast<BSTR>(uintptr_t{0x10});
  EXPECT_EQ(S_OK, field->GetColumnName(&result));
  EXPECT_EQ(nullptr, result);
}

TEST(StringAllocation, CloneReportsAStringItCannotPassOn) {
  auto source = Make<CoQZMEField>();
  auto target = Make<CoQZMEField>();
  source->SetColumnName(qz::Bstr(u"Title"));
  {
    FailingAllocation failing;
    EXPECT_EQ(E_OUTOFMEMORY, source->Clone(target.Get()));
    markuptest::Item item = markuptest::TakeItem();
    EXPECT_EQ(static_cast<LONG>(qz::kMsgAllocateString), item.code);
    EXPECT_EQ(u"Clone", item.method);
  }
  BSTR name = nullptr;
  EXPECT_EQ(S_OK, target->GetColumnName(&name));
  EXPECT_EQ(std::nullopt, Take(name));  // the copy stopped before the first setter
}

}  // namespace

// The tag element: one start tag's name, attributes and begin-element count, and how it passes begin and end
// requests on to its tag: nothing for an unknown tag or a structure tag, the tag's own answers otherwise, end
// elements only after the occurrence produced a begin element.
#include "markuptest.h"
#include "parsertest.h"
#include "scriptedtag.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace {

using markuptest::Create;
using markuptest::Take;
using markuptest::TakeItem;
using parsertest::Answer;
using parsertest::ScriptedTag;

qz::ComPtr<IQZHTMLTagElement> NewTagElement() { return Create<IQZHTMLTagElement>(CLSID_QZHTMLTagElement); }

qz::ComPtr<ScriptedTag> NewScriptedTag() {
  qz::ComPtr<ScriptedTag> tag;
  EXPECT_EQ(S_OK, ScriptedTag::CreateObject(&tag));
  return tag;
}

// What an element answers: the result, the element's type (-1 for none) and whether error info is pending.
struct Emitted {
  HRESULT hr;
  int type;
  bool error_info;
  bool operator==(const Emitted&) const = default;
};

template <class Emit>
Emitted Call(Emit emit) {
  IQZMarkupElement* element = reinterpret_cast<IQZMarkupElement*>(0x1);
  HRESULT hr = emit(&element);
  int type = -1;
  if (element) {
    auto t = QZMET_Unknown_e;
    element->GetType(&t);
    type = t;
    element->Release();
  }
  IErrorInfo* pending = nullptr;
  bool error_info = GetErrorInfo(0, &pending) == S_OK && pending;
  if (pending) pending->Release();
  return {hr, type, error_info};
}

Emitted Begin(IQZHTMLTagElement* e, LONG i) { return Call([&](IQZMarkupElement** p) { return e->EmitBeginElement(i, p); }); }
Emitted End(IQZHTMLTagElement* e, LONG i) { return Call([&](IQZMarkupElement** p) { return e->EmitEndElement(i, p); }); }

LONG Count(IQZHTMLTagElement* e) {
  LONG n = -1;
  EXPECT_EQ(S_OK, e->GetElementCount(&n));
  return n;
}

TEST(TagElement, UnknownAndStructureTagsProduceNothing) {
  qz::ComPtr<IQZHTMLTagElement> unknown = NewTagElement();
  ASSERT_EQ(S_OK, unknown->SetTagName(u"FOO"));
  qz::ComPtr<IQZHTMLTagElement> structure = NewTagElement();
  qz::ComPtr<IQZHTMLTag> head = Create<IQZHTMLTag>(CLSID_QZHTMLTagHEAD);
  ASSERT_EQ(S_OK, structure->SetTag(head));
  for (IQZHTMLTagElement* e : {unknown.Get(), structure.Get()}) {
    EXPECT_EQ((Emitted{S_OK, -1, false}), Begin(e, 0));
    EXPECT_EQ((Emitted{E_FAIL, -1, false}), End(e, 0));
    EXPECT_EQ(0, Count(e));
  }
  qz::ComPtr<IUnknown> got;
  EXPECT_EQ(S_OK, structure->GetTag(IID_IQZHTMLTag, got.ReleaseAndGetVoidAddress()));
  EXPECT_TRUE(qz::IsSameObject(got, head));
  BSTR name = nullptr;
  EXPECT_EQ(S_OK, structure->GetTagName(&name));
  EXPECT_EQ(u"HEAD", Take(name));
  markuptest::ExpectCheckingPointer(unknown->GetTag(IID_IQZHTMLTag, got.ReleaseAndGetVoidAddress()), u"m_pTag");
}

TEST(TagElement, AttributesAreFoundWhateverTheCaseOfTheirName) {
  qz::ComPtr<IQZHTMLTagElement> e = NewTagElement();
  ASSERT_EQ(S_OK, e->SetAttribute(u"size", u"3"));
  ASSERT_EQ(S_OK, e->SetAttribute(u"Face", u"one"));
  ASSERT_EQ(S_OK, e->SetAttribute(u"FACE", u"Two Words"));
  ASSERT_EQ(S_OK, e->SetAttribute(u"empty", u""));
  BSTR value = nullptr;
  EXPECT_EQ(S_OK, e->GetAttribute(u"SIZE", &value));
  EXPECT_EQ(u"3", Take(value));
  value = nullptr;
  EXPECT_EQ(S_OK, e->GetAttribute(u"Size", &value));
  EXPECT_EQ(u"3", Take(value));
  value = nullptr;
  EXPECT_EQ(S_OK, e->GetAttribute(u"face", &value));
  EXPECT_EQ(u"Two Words", Take(value));  // the later value, as written
  value = SysAllocString(u"stale");        // an in/out string is freed before the value is written
  EXPECT_EQ(S_OK, e->GetAttribute(u"EMPTY", &value));
  EXPECT_EQ(std::nullopt, Take(value));  // present and empty: null, unlike an absent attribute
  BSTR untouched = SysAllocString(u"mine");
  for (const char16_t* absent : {u"absent", u"siz", u"sizes", u"", u"Two Words"}) {
    EXPECT_EQ(E_FAIL, e->GetAttribute(absent, &untouched)) << qz::ToUtf8(absent);
  }
  EXPECT_EQ(u"mine", Take(untouched));
  IErrorInfo* pending = nullptr;
  EXPECT_EQ(S_FALSE, GetErrorInfo(0, &pending));
}

TEST(TagElement, NamesComeFromTheTagOnceItIsSet) {
  qz::ComPtr<IQZHTMLTagElement> e = NewTagElement();
  BSTR name = SysAllocString(u"stale");
  EXPECT_EQ(S_OK, e->GetTagName(&name));
  EXPECT_EQ(nullptr, name);
  ASSERT_EQ(S_OK, e->SetTagName(u"x"));
  ASSERT_EQ(S_OK, e->SetTag(Create<IQZHTMLTag>(CLSID_QZHTMLTagB)));
  EXPECT_EQ(S_OK, e->GetTagName(&name));
  EXPECT_EQ(u"B", Take(name));
}

// Begin requests go to the tag one index at a time; only calls that return an element count, and end
// requests reach the tag only once the occurrence has a begin element.
TEST(TagElement, CountsTheBeginElementsItProduced) {
  qz::ComPtr<ScriptedTag> tag = NewScriptedTag();
  tag->begin[0] = {S_FALSE, true, QZMET_Font_e};
  tag->begin[1] = {S_OK, true, QZMET_Color_e};
  tag->end[0] = {S_OK, true, QZMET_PopContext_e};
  qz::ComPtr<IQZHTMLTagElement> e = NewTagElement();
  ASSERT_EQ(S_OK, e->SetTag(tag));
  EXPECT_EQ((Emitted{E_FAIL, -1, false}), End(e, 0));
  EXPECT_EQ(0, tag->end_calls);
  EXPECT_EQ((Emitted{S_FALSE, QZMET_Font_e, false}), Begin(e, 0));
  EXPECT_EQ((Emitted{S_OK, QZMET_Color_e, false}), Begin(e, 1));
  EXPECT_EQ(2, Count(e));
  EXPECT_EQ((Emitted{S_OK, QZMET_PopContext_e, false}), End(e, 0));

  qz::ComPtr<ScriptedTag> silent = NewScriptedTag();
  silent->begin[0] = {S_OK, false};
  silent->end[0] = {S_OK, true, QZMET_PopContext_e};
  qz::ComPtr<IQZHTMLTagElement> nothing = NewTagElement();
  ASSERT_EQ(S_OK, nothing->SetTag(silent));
  EXPECT_EQ((Emitted{S_OK, -1, false}), Begin(nothing, 0));
  EXPECT_EQ(0, Count(nothing));
  EXPECT_EQ((Emitted{E_FAIL, -1, false}), End(nothing, 0));  // nothing opened, so nothing to close
  EXPECT_EQ(0, silent->end_calls);
}

TEST(TagElement, ATagFailureIsChainedOnBeginAndPassedOnAtTheEnd) {
  qz::ComPtr<ScriptedTag> tag = NewScriptedTag();
  tag->begin[0] = {S_OK, true, QZMET_Font_e};
  tag->begin[1] = {E_OUTOFMEMORY};
  tag->end[0] = {E_ACCESSDENIED};
  qz::ComPtr<IQZHTMLTagElement> e = NewTagElement();
  ASSERT_EQ(S_OK, e->SetTag(tag));
  ASSERT_EQ(S_OK, Begin(e, 0).hr);
  IQZMarkupElement* element = nullptr;
  EXPECT_EQ(E_OUTOFMEMORY, e->EmitBeginElement(1, &element));
  markuptest::Item item = TakeItem();
  ASSERT_EQ(2, item.contexts);
  EXPECT_EQ(u"Scripted failure", item.chain[0].description);
  EXPECT_EQ(u"Call Tag", item.chain[1].description);
  EXPECT_EQ(CLSID_QZHTMLTagElement, item.chain[1].clsid);
  EXPECT_EQ(1, Count(e));  // a failed call does not count
  EXPECT_EQ(E_ACCESSDENIED, e->EmitEndElement(0, &element));
  EXPECT_EQ(u"Scripted failure", TakeItem().description);  // not chained: the parser ends the sequence quietly
}

TEST(TagElement, ChecksItsArguments) {
  qz::ComPtr<IQZHTMLTagElement> e = NewTagElement();
  markuptest::ExpectCheckingPointer(e->EmitBeginElement(0, nullptr), u"ppElement");
  markuptest::ExpectCheckingPointer(e->EmitEndElement(0, nullptr), u"ppElement");
  markuptest::ExpectCheckingPointer(e->GetElementCount(nullptr), u"pnCount");
  markuptest::ExpectCheckingPointer(e->GetTagName(nullptr), u"pbstrName");
  const std::pair<std::function<HRESULT()>, std::u16string> invalid[] = {
      {[&] { return e->SetTagName(nullptr); }, u"pwszName"},
      {[&] { return e->SetTag(nullptr); }, u"pTag"},
      {[&] { return e->SetAttribute(nullptr, nullptr); }, u"pwszName"},
      {[&] { return e->SetAttribute(u"a", nullptr); }, u"pwszValue"},
      {[&] { return e->GetAttribute(nullptr, nullptr); }, u"pwszName"},
  };
  for (const auto& [call, param] : invalid) {
    EXPECT_EQ(E_INVALIDARG, call());
    EXPECT_EQ(std::optional<std::u16string>(param), TakeItem().param);
  }
  markuptest::ExpectCheckingPointer(e->GetAttribute(u"a", nullptr), u"pbstrValue");
}

}  // namespace

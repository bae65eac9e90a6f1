// What the 22 tag classes share: their names and interfaces, their registration (class keys, categories and
// the tag table), declared attribute items, the index rules of their element methods, argument checks, and
// what a failed hand-out leaves behind.
#include "testing/registry.h"
#include "coqzhtmlattribute.h"
#include "coqzhtmltagb.h"
#include "markuptest.h"
#include "parsertest.h"

#include "com/guid.h"
#include "registry/regvalue.h"

#include <gtest/gtest.h>

#include <string>

extern "C" HRESULT DllUnregisterServer();

using qz::testing::RegistryValue;

namespace {

using markuptest::Create;
using markuptest::Take;
using markuptest::TakeItem;

struct TagClass {
  const char16_t* name;
  CLSID clsid;
  bool content;
};

const TagClass kTags[] = {
    {u"HTML", CLSID_QZHTMLTagHTML, false},   {u"HEAD", CLSID_QZHTMLTagHEAD, false},
    {u"BODY", CLSID_QZHTMLTagBODY, false},   {u"B", CLSID_QZHTMLTagB, true},
    {u"FONT", CLSID_QZHTMLTagFONT, true},    {u"BR", CLSID_QZHTMLTagBR, true},
    {u"I", CLSID_QZHTMLTagI, true},          {u"SUP", CLSID_QZHTMLTagSUP, true},
    {u"SUB", CLSID_QZHTMLTagSUB, true},      {u"BIG", CLSID_QZHTMLTagBIG, true},
    {u"SMALL", CLSID_QZHTMLTagSMALL, true},  {u"U", CLSID_QZHTMLTagU, true},
    {u"S", CLSID_QZHTMLTagS, true},          {u"IMG", CLSID_QZHTMLTagIMG, true},
    {u"FIELD", CLSID_QZHTMLTagFIELD, true},  {u"ALTLIST", CLSID_QZHTMLTagALTLIST, true},
    {u"LI", CLSID_QZHTMLTagLI, true},        {u"LIST", CLSID_QZHTMLTagLIST, true},
    {u"SERIES", CLSID_QZHTMLTagSERIES, true}, {u"CASE", CLSID_QZHTMLTagCASE, true},
    {u"CI", CLSID_QZHTMLTagCI, true},        {u"RATING", CLSID_QZHTMLTagRATING, true},
};

TEST(TagClasses, EachIsNamedAndAnswersItsInterfaces) {
  for (const TagClass& t : kTags) {
    SCOPED_TRACE(qz::ToUtf8(t.name));
    qz::ComPtr<IQZHTMLItem> item = Create<IQZHTMLItem>(t.clsid);
    ASSERT_TRUE(item);
    BSTR name = nullptr;
    EXPECT_EQ(S_OK, item->GetName(&name));
    EXPECT_EQ(std::u16string(t.name), Take(name));
    qz::ComPtr<IQZHTMLTag> tag = item.As<IQZHTMLTag>();
    EXPECT_EQ(static_cast<IQZHTMLItem*>(tag.Get()), item.Get());  // one pointer for the tag and its base
    EXPECT_EQ(t.content, static_cast<bool>(item.As<IQZHTMLItemElement>()));
    EXPECT_TRUE(item.As<IMarshal>());
    qz::ComPtr<ISupportErrorInfo> support = item.As<ISupportErrorInfo>();
    EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQZHTMLTag));
    EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQZHTMLItem));
    EXPECT_EQ(t.content ? S_OK : S_FALSE, support->InterfaceSupportsErrorInfo(IID_IQZHTMLItemElement));
    void* untouched = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(S_FALSE, tag->GetAttribute(u"SIZE", IID_IQZHTMLAttribute, &untouched));  // no tag declares any
    EXPECT_EQ(reinterpret_cast<void*>(0x1), untouched);
  }
}

TEST(TagClasses, NamesFollowTheUppercaseRule) {
  qz::ComPtr<IQZHTMLItem> item = Create<IQZHTMLItem>(CLSID_QZHTMLTagBODY);
  const std::pair<const char16_t*, std::optional<std::u16string>> names[] = {
      {u"body", u"BODY"}, {u"Br2_x", u"BR2_X"}, {u"caf\u00e9", u"CAF\u00e9"}, {u"", std::nullopt}};
  for (const auto& [set, got] : names) {
    ASSERT_EQ(S_OK, item->SetName(set));
    BSTR name = SysAllocString(u"freed first");
    EXPECT_EQ(S_OK, item->GetName(&name));
    EXPECT_EQ(got, Take(name));
  }
  markuptest::ExpectCheckingPointer(item->SetName(nullptr), u"pwszName");
  markuptest::ExpectCheckingPointer(item->GetName(nullptr), u"pbstrName");
  EXPECT_EQ(E_INVALIDARG, item.As<IQZHTMLTag>()->GetAttribute(nullptr, IID_IUnknown, nullptr));
  EXPECT_EQ(std::optional<std::u16string>(u"pwszName"), TakeItem().param);
}

TEST(TagClasses, DeclaredAttributesAreFoundByTheirExactName) {
  qz::ComPtr<CoQZHTMLTagB> tag;
  ASSERT_EQ(S_OK, CoQZHTMLTagB::CreateObject(&tag));
  qz::ComPtr<IQZHTMLAttribute> first = Create<IQZHTMLAttribute>(CLSID_QZHTMLAttribute);
  qz::ComPtr<IQZHTMLAttribute> second = Create<IQZHTMLAttribute>(CLSID_QZHTMLAttribute);
  ASSERT_EQ(S_OK, first->SetName(u"width"));
  ASSERT_EQ(S_OK, second->SetName(u"WIDTH"));
  BSTR name = nullptr;
  EXPECT_EQ(S_OK, first->GetName(&name));
  EXPECT_EQ(u"WIDTH", Take(name));
  ASSERT_EQ(S_OK, tag->DeclareAttribute(first));
  ASSERT_EQ(S_OK, tag->DeclareAttribute(second));  // replaces the first, which the tag lets go
  qz::ComPtr<IQZHTMLAttribute> found;
  EXPECT_EQ(S_OK, tag->GetAttribute(u"WIDTH", IID_IQZHTMLAttribute, found.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(second.Get(), found.Get());
  EXPECT_EQ(S_FALSE, tag->GetAttribute(u"width", IID_IQZHTMLAttribute, found.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(E_NOINTERFACE, tag->GetAttribute(u"WIDTH", IID_IQZHTMLTag, found.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(static_cast<LONG>(qz::kMsgQueryInterface), TakeItem().code);
  EXPECT_EQ(E_INVALIDARG, tag->DeclareAttribute(nullptr));
  EXPECT_EQ(S_OK, first.As<ISupportErrorInfo>()->InterfaceSupportsErrorInfo(IID_IQZHTMLAttribute));
  EXPECT_EQ(S_FALSE, first.As<ISupportErrorInfo>()->InterfaceSupportsErrorInfo(IID_IQZHTMLItem));
}

TEST(TagClasses, RegistrationWritesTheTagTableAndBothCategories) {
  ASSERT_EQ(S_OK, DllRegisterServer());
  const std::u16string tags = u"SOFTWARE\\Ventry Networks\\HTML Parser\\Tags\\";
  for (const TagClass& t : kTags) {
    SCOPED_TRACE(qz::ToUtf8(t.name));
    const std::u16string clsid = qz::GuidToString(t.clsid);
    EXPECT_EQ(u"Halvora.QZHTMLTag" + std::u16string(t.name),
              RegistryValue(HKEY_LOCAL_MACHINE, tags + t.name, nullptr));
    EXPECT_EQ(clsid, RegistryValue(HKEY_LOCAL_MACHINE, tags + t.name, u"CLSID"));
    EXPECT_EQ(u"Free", RegistryValue(HKEY_CLASSES_ROOT, u"CLSID\\" + clsid + u"\\InprocServer32", u"ThreadingModel"));
    for (const GUID& category : {CATID_HalvoraObjects, CATID_HalvoraHTMLTagObjects}) {
      HKEY key = nullptr;
      EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT,
                                             (u"CLSID\\" + clsid + u"\\Implemented Categories\\" +
                                              qz::GuidToString(category)).c_str(),
                                             0, KEY_READ, &key));
      RegCloseKey(key);
    }
  }
  EXPECT_EQ(u"Halvora HTML Tag Objects",
            RegistryValue(HKEY_CLASSES_ROOT,
                          u"Component Categories\\" + qz::GuidToString(CATID_HalvoraHTMLTagObjects), u"409"));
  EXPECT_EQ(u"QZHTMLParser Class", RegistryValue(HKEY_CLASSES_ROOT, u"Halvora.QZHTMLParser", nullptr));

  ASSERT_EQ(S_OK, DllUnregisterServer());
  EXPECT_EQ(u"<no key>", RegistryValue(HKEY_LOCAL_MACHINE, tags + u"FONT", u"CLSID"));
  HKEY parent = nullptr;
  EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\HTML Parser\\Tags", 0,
                                         KEY_READ, &parent));  // the parent keys stay
  RegCloseKey(parent);
}

// ---- the element methods --------------------------------------------------------------------------------------

// A tag element carrying the attributes a tag needs to give an element at index 0.
qz::ComPtr<IQZHTMLElement> Occurrence() {
  qz::ComPtr<IQZHTMLTagElement> e = Create<IQZHTMLTagElement>(CLSID_QZHTMLTagElement);
  e->SetAttribute(u"NAME", u"Title");
  e->SetAttribute(u"FACE", u"Arial");
  e->SetAttribute(u"SRC", u"a.png");
  return e.As<IQZHTMLElement>();
}

struct IndexRule {
  const char16_t* name;
  CLSID clsid;
  HRESULT begin_at_1;  // S_OK: a new element at any index; E_FAIL: nothing, *ppv untouched
  HRESULT end_at_0;    // E_NOTIMPL for the tags without end elements
};

const IndexRule kIndexRules[] = {
    {u"B", CLSID_QZHTMLTagB, E_FAIL, S_OK},           {u"SMALL", CLSID_QZHTMLTagSMALL, E_FAIL, S_OK},
    {u"FONT", CLSID_QZHTMLTagFONT, E_FAIL, E_FAIL},   {u"BR", CLSID_QZHTMLTagBR, E_FAIL, E_NOTIMPL},
    {u"IMG", CLSID_QZHTMLTagIMG, E_FAIL, E_NOTIMPL},  {u"FIELD", CLSID_QZHTMLTagFIELD, E_FAIL, E_NOTIMPL},
    {u"RATING", CLSID_QZHTMLTagRATING, S_OK, S_OK},   {u"LIST", CLSID_QZHTMLTagLIST, S_OK, S_OK},
    {u"LI", CLSID_QZHTMLTagLI, E_FAIL, S_OK},         {u"ALTLIST", CLSID_QZHTMLTagALTLIST, E_FAIL, S_OK},
    {u"CASE", CLSID_QZHTMLTagCASE, S_OK, S_OK},       {u"CI", CLSID_QZHTMLTagCI, E_FAIL, S_OK},
    {u"SERIES", CLSID_QZHTMLTagSERIES, S_OK, S_OK},
};

TEST(TagClasses, ElementMethodsFollowTheirIndexRules) {
  for (const IndexRule& r : kIndexRules) {
    SCOPED_TRACE(qz::ToUtf8(r.name));
    qz::ComPtr<IQZHTMLItemElement> tag = Create<IQZHTMLItemElement>(r.clsid);
    qz::ComPtr<IQZHTMLElement> occurrence = Occurrence();
    void* out = reinterpret_cast<void*>(0x1);
    HRESULT begin = tag->CreateBeginElement(1, occurrence, IID_IQZMarkupElement, &out);
    EXPECT_EQ(r.begin_at_1, begin);
    if (begin == S_OK) {
      ASSERT_NE(nullptr, out);
      static_cast<IUnknown*>(out)->Release();
    } else {
      EXPECT_EQ(reinterpret_cast<void*>(0x1), out);
    }
    // FONT's end elements follow the occurrence's count, which is 0 for an occurrence that never emitted.
    out = reinterpret_cast<void*>(0x1);
    HRESULT end = tag->CreateEndElement(0, occurrence, IID_IQZMarkupElement, &out);
    EXPECT_EQ(r.end_at_0, end);
    if (end == S_OK) static_cast<IUnknown*>(out)->Release();
    if (end == E_FAIL) {
      EXPECT_EQ(nullptr, out);
    }
    if (r.end_at_0 != E_NOTIMPL) {
      out = reinterpret_cast<void*>(0x1);
      EXPECT_EQ(E_FAIL, tag->CreateEndElement(1, occurrence, IID_IQZMarkupElement, &out));
      EXPECT_EQ(nullptr, out);
    } else {
      EXPECT_EQ(E_NOTIMPL, tag->CreateEndElement(0, nullptr, IID_IQZMarkupElement, nullptr));
    }
    IErrorInfo* pending = nullptr;
    EXPECT_EQ(S_FALSE, GetErrorInfo(0, &pending));  // none of these answers leaves an error behind
    EXPECT_EQ(E_INVALIDARG, tag->CreateBeginElement(0, nullptr, IID_IQZMarkupElement, nullptr));
    EXPECT_EQ(std::optional<std::u16string>(u"pElement"), TakeItem().param);
  }
}

TEST(TagClasses, AnElementThatCannotBeHandedOutIsReleasedAndReported) {
  const std::pair<CLSID, const char16_t*> begins[] = {
      {CLSID_QZHTMLTagB, u"QI Font ME"},     {CLSID_QZHTMLTagFONT, u"QI Font ME"}, {CLSID_QZHTMLTagBR, u"QI ME"},
      {CLSID_QZHTMLTagFIELD, u"QI Field ME"}, {CLSID_QZHTMLTagIMG, u"QI Bitmap ME"}, {CLSID_QZHTMLTagCASE, u"QI ME"},
  };
  for (const auto& [clsid, description] : begins) {
    SCOPED_TRACE(qz::GuidToUtf8(clsid));
    void* out = nullptr;
    EXPECT_EQ(E_NOINTERFACE,
              Create<IQZHTMLItemElement>(clsid)->CreateBeginElement(0, Occurrence(), IID_IQZHTMLTag, &out));
    EXPECT_EQ(nullptr, out);
    markuptest::Item item = TakeItem();
    EXPECT_EQ(description, item.description);
    EXPECT_EQ(static_cast<LONG>(qz::kMsgQueryInterface), item.code);
  }
  const std::pair<CLSID, const char16_t*> ends[] = {
      {CLSID_QZHTMLTagI, u"QI Font ME"},         {CLSID_QZHTMLTagRATING, u"QI RATING ME"},
      {CLSID_QZHTMLTagALTLIST, u"QI EndAltList ME"}, {CLSID_QZHTMLTagCASE, u"QI CASE ME"},
  };
  for (const auto& [clsid, description] : ends) {
    SCOPED_TRACE(qz::GuidToUtf8(clsid));
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(E_NOINTERFACE, Create<IQZHTMLItemElement>(clsid)->CreateEndElement(0, Occurrence(), IID_IQZHTMLTag, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(description, TakeItem().description);
  }
}

// An asking element that is only an IQZHTMLElement, not a tag element.
class BareElement : public qz::ComClass<BareElement, IQZHTMLElement> {
 public:
  HRESULT EmitBeginElement(LONG, IQZMarkupElement**) override { return E_NOTIMPL; }
  HRESULT EmitEndElement(LONG, IQZMarkupElement**) override { return E_NOTIMPL; }
  HRESULT GetElementCount(LONG* n) override {
    *n = 0;
    return S_OK;
  }
};

// The tags that read attributes cannot work without a tag element; the others do not need one.
TEST(TagClasses, TagsThatReadAttributesNeedATagElement) {
  qz::ComPtr<BareElement> bare;
  ASSERT_EQ(S_OK, BareElement::CreateObject(&bare));
  qz::ComPtr<IQZHTMLItemElement> list = Create<IQZHTMLItemElement>(CLSID_QZHTMLTagLIST);
  void* out = nullptr;
  EXPECT_EQ(E_NOINTERFACE, list->CreateBeginElement(0, bare, IID_IQZMarkupElement, &out));
  EXPECT_EQ(u"Get Tag Element", TakeItem().description);
  ASSERT_EQ(S_OK, list->CreateEndElement(0, bare, IID_IQZMarkupElement, &out));
  static_cast<IUnknown*>(out)->Release();
  ASSERT_EQ(S_OK, Create<IQZHTMLItemElement>(CLSID_QZHTMLTagB)->CreateBeginElement(0, bare, IID_IQZMarkupElement, &out));
  static_cast<IUnknown*>(out)->Release();
}

}  // namespace

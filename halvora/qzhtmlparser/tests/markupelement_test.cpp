// The contract every markup element class shares: its type from creation on, the resolved type and text that
// readers keep on it, the interfaces it answers, the error items of the six base operations, and the
// library's registration of the fourteen classes.
#include "markuptest.h"

#include "base/utf.h"
#include "com/guid.h"
#include "com/marshal.h"
#include "registry/classes.h"
#include "registry/regvalue.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

// The tests call these entry points directly. C linkage is needed for the declarations to match
// the undecorated names of the library's functions.
extern "C" HRESULT DllRegisterServer();
extern "C" HRESULT DllUnregisterServer();
extern "C" HRESULT DllCanUnloadNow();

namespace {

using markuptest::Create;
using markuptest::Take;
using markuptest::TakeItem;

// One row describes a class for the whole test program. The name does more than label failures:
// the registration test expects the class description to be this name followed by " Class".
struct ElementClass {
  const char* name;
  CLSID clsid;
  IID iid;
  tagQZMarkupElementType type;
  const char16_t* progid;
};

// Most tests below loop over this table, so a new element class is covered once it has a row here.
// In the first row the class's own interface is the base interface itself.
const ElementClass kClasses[] = {
    {"QZMarkupElement", CLSID_QZMarkupElement, IID_IQZMarkupElement, QZMET_Unknown_e, u"Halvora.QZMarkupElement"},
    {"QZMEText", CLSID_QZMEText, IID_IQZMEText, QZMET_Text_e, u"Halvora.QZMEText"},
    {"QZMEFont", CLSID_QZMEFont, IID_IQZMEFont, QZMET_Font_e, u"Halvora.QZMEFont"},
    {"QZMEColor", CLSID_QZMEColor, IID_IQZMEColor, QZMET_Color_e, u"Halvora.QZMEColor"},
    {"QZMEBitmap", CLSID_QZMEBitmap, IID_IQZMEBitmap, QZMET_Bitmap_e, u"Halvora.QZMEBitmap"},
    {"QZMEField", CLSID_QZMEField, IID_IQZMEField, QZMET_Field_e, u"Halvora.QZMEField"},
    {"QZMEList", CLSID_QZMEList, IID_IQZMEList, QZMET_List_e, u"Halvora.QZMEList"},
    {"QZMEAltList", CLSID_QZMEAltList, IID_IQZMEAltList, QZMET_AltList_e, u"Halvora.QZMEAltList"},
    {"QZMEListItem", CLSID_QZMEListItem, IID_IQZMEListItem, QZMET_ListItem_e, u"Halvora.QZMEListItem"},
    {"QZMELineBreak", CLSID_QZMELineBreak, IID_IQZMELineBreak, QZMET_LineBreak_e, u"Halvora.QZMELineBreak"},
    {"QZMESeries", CLSID_QZMESeries, IID_IQZMESeries, QZMET_Series_e, u"Halvora.QZMESeries"},
    {"QZMECase", CLSID_QZMECase, IID_IQZMECase, QZMET_Case_e, u"Halvora.QZMECase"},
    {"QZMECaseItem", CLSID_QZMECaseItem, IID_IQZMECaseItem, QZMET_CaseItem_e, u"Halvora.QZMECaseItem"},
    {"QZMERating", CLSID_QZMERating, IID_IQZMERating, QZMET_Rating_e, u"Halvora.QZMERating"},
};

TEST(MarkupElement, NewElementHasItsClassTypeAndIsUnresolved) {
  for (const ElementClass& c : kClasses) {
    SCOPED_TRACE(c.name);
    qz::ComPtr<IQZMarkupElement> element = Create<IQZMarkupElement>(c.clsid);
    ASSERT_TRUE(element);
    // Both start at -1 so that QZMET_Unknown_e has to be written by the getter and cannot be a
    // leftover of the initialization.
    auto type = static_cast<tagQZMarkupElementType>(-1), resolved = type;
    EXPECT_EQ(S_OK, element->GetType(&type));
    EXPECT_EQ(c.type, type);
    EXPECT_EQ(S_OK, element->GetResolvedType(&resolved));
    EXPECT_EQ(QZMET_Unknown_e, resolved);
    // Has to be null or a real string, because GetResolvedText frees what it finds in the place.
    BSTR text = nullptr;
    EXPECT_EQ(S_OK, element->GetResolvedText(&text));
    EXPECT_EQ(nullptr, text);
  }
}

TEST(MarkupElement, AnswersItsInterfacesThroughOneIdentity) {
  for (const ElementClass& c : kClasses) {
    SCOPED_TRACE(c.name);
    qz::ComPtr<IUnknown> element = Create<IUnknown>(c.clsid);
    ASSERT_TRUE(element);
    // Raw pointers are used because the addresses themselves are compared. Each successful
    // QueryInterface added a reference, which the two Release calls below give back.
    void* own = nullptr;
    void* base = nullptr;
    ASSERT_EQ(S_OK, element->QueryInterface(c.iid, &own));
    ASSERT_EQ(S_OK, element->QueryInterface(IID_IQZMarkupElement, &base));
    EXPECT_EQ(own, base);  // the base interface is the own interface's pointer
    static_cast<IUnknown*>(own)->Release();
    static_cast<IUnknown*>(base)->Release();

    qz::ComPtr<ISupportErrorInfo> support = element.As<ISupportErrorInfo>();
    ASSERT_TRUE(support);
    EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(c.iid));
    EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQZMarkupElement));
    // The element does answer IMarshal, as shown below, but gives no error information for it:
    // support is reported per interface and not for whatever QueryInterface returns.
    EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IMarshal));
    // Picks an interface the class does not have: the field interface for the text class, the text
    // interface for the others.
    EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IQZMEText == c.iid ? IID_IQZMEField : IID_IQZMEText));

    qz::ComPtr<IMarshal> marshal = element.As<IMarshal>();
    ASSERT_TRUE(marshal);  // the aggregated free-threaded marshaler
    // An aggregated object passes a query for IUnknown on to its owner, so the marshaler and the
    // element must turn out to be one COM object.
    EXPECT_TRUE(qz::IsSameObject(marshal, element));
  }
}

// Code that switches on a type must expect numbers outside the enum, since both setters take them:
// 99 and -7 come back as they went in.
TEST(MarkupElement, TypesAreStoredWithoutCheck) {
  qz::ComPtr<IQZMarkupElement> plain = Create<IQZMarkupElement>(CLSID_QZMarkupElement);
  ASSERT_TRUE(plain);
  for (auto value : {QZMET_EndList_e, static_cast<tagQZMarkupElementType>(99), static_cast<tagQZMarkupElementType>(-7)}) {
    tagQZMarkupElementType type = QZMET_Unknown_e, resolved = QZMET_Unknown_e;
    EXPECT_EQ(S_OK, plain->SetType(value));
    EXPECT_EQ(S_OK, plain->GetType(&type));
    EXPECT_EQ(value, type);
    EXPECT_EQ(S_OK, plain->SetResolvedType(value));
    EXPECT_EQ(S_OK, plain->GetResolvedType(&resolved));
    EXPECT_EQ(value, resolved);
  }
  // An element whose type is set to an end type still answers its own interface.
  qz::ComPtr<IQZMEField> field = Create<IQZMEField>(CLSID_QZMEField);
  ASSERT_TRUE(field);
  // The type is a stored value and not tied to the class, so code that reads an end type may still
  // be holding a full field element.
  EXPECT_EQ(S_OK, field->SetType(QZMET_EndSeries_e));
  EXPECT_EQ(S_OK, field->SetRowNumber(4));
  LONG row = 0;
  EXPECT_EQ(S_OK, field->GetRowNumber(&row));
  EXPECT_EQ(4, row);
}

// Setting the resolved type has a side effect in one case: QZMET_Unknown_e also drops the
// collected text, while another type such as QZMET_Text_e keeps it. So the text has to be read
// before the reset.
TEST(MarkupElement, ResolvedTextGrowsUntilTheResolvedTypeIsReset) {
  for (const ElementClass& c : kClasses) {
    SCOPED_TRACE(c.name);
    qz::ComPtr<IQZMarkupElement> element = Create<IQZMarkupElement>(c.clsid);
    ASSERT_TRUE(element);
    BSTR text = nullptr;
    EXPECT_EQ(S_OK, element->AppendResolvedText(const_cast<LPWSTR>(u"Late")));  // while still unresolved
    // An empty text is accepted and adds nothing, so the result is "Late" + "" + "Show" =
    // "LateShow". A null text is refused, as a test further down shows.
    EXPECT_EQ(S_OK, element->AppendResolvedText(const_cast<LPWSTR>(u"")));
    EXPECT_EQ(S_OK, element->AppendResolvedText(const_cast<LPWSTR>(u"Show")));
    EXPECT_EQ(S_OK, element->SetResolvedType(QZMET_Text_e));
    EXPECT_EQ(S_OK, element->GetResolvedText(&text));
    EXPECT_EQ(u"LateShow", Take(text));
    // Take has used up the string. GetResolvedText frees what the place holds, so the old pointer
    // left here would be freed a second time.
    text = nullptr;

    // The reset before a new layout pass.
    EXPECT_EQ(S_OK, element->SetResolvedType(QZMET_Unknown_e));
    EXPECT_EQ(S_OK, element->GetResolvedText(&text));
    EXPECT_EQ(nullptr, text);
    // Appending after the reset shows that the old text is gone: "News" comes back and not
    // "LateShowNews".
    EXPECT_EQ(S_OK, element->AppendResolvedText(const_cast<LPWSTR>(u"News")));
    EXPECT_EQ(S_OK, element->GetResolvedText(&text));
    EXPECT_EQ(u"News", Take(text));
  }
}

TEST(MarkupElement, GetResolvedTextFreesTheStringItIsHanded) {
  // The result place is in and out: what it holds is the caller's old result, which the element frees (the
  // leak checker would report it otherwise), whether the new result is a string or null.
  qz::ComPtr<IQZMarkupElement> element = Create<IQZMarkupElement>(CLSID_QZMEText);
  ASSERT_TRUE(element);
  BSTR text = SysAllocString(u"earlier result");
  // Nothing has been resolved yet, so the result is null, but the earlier string is freed all the
  // same. Its ownership passed to the element with the call, and the test must not free it again.
  EXPECT_EQ(S_OK, element->GetResolvedText(&text));
  EXPECT_EQ(nullptr, text);
  element->AppendResolvedText(const_cast<LPWSTR>(u"now"));
  text = SysAllocString(u"earlier result");
  EXPECT_EQ(S_OK, element->GetResolvedText(&text));
  EXPECT_EQ(u"now", Take(text));
}

// Covers the four base operations that take a pointer. SetType and SetResolvedType take plain
// values, so they have no null argument to report.
TEST(MarkupElement, BaseOperationsReportAgainstTheBaseInterface) {
  for (const ElementClass& c : kClasses) {
    SCOPED_TRACE(c.name);
    qz::ComPtr<IQZMarkupElement> element = Create<IQZMarkupElement>(c.clsid);
    ASSERT_TRUE(element);
    struct Case {
      const char16_t* method;
      // The lambdas hold the element by reference and are run within the same pass of the outer
      // loop, while it is still alive.
      std::function<HRESULT()> call;
      HRESULT hr;
      DWORD code;
      const char16_t* param;
    } cases[] = {
        {u"GetType", [&] { return element->GetType(nullptr); }, E_POINTER, qz::kMsgCheckingPointer, u"peType"},
        {u"GetResolvedType", [&] { return element->GetResolvedType(nullptr); }, E_POINTER, qz::kMsgCheckingPointer,
         u"peType"},
        {u"GetResolvedText", [&] { return element->GetResolvedText(nullptr); }, E_POINTER, qz::kMsgCheckingPointer,
         u"pbstrText"},
        {u"AppendResolvedText", [&] { return element->AppendResolvedText(nullptr); }, E_INVALIDARG,
         qz::kMsgCheckingParameter, u"pwszText"},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(qz::ToUtf8(k.method));
      EXPECT_EQ(k.hr, k.call());
      markuptest::Item item = TakeItem();
      EXPECT_EQ(k.hr, item.hr);
      EXPECT_EQ(qz::kCategoryError, item.category);
      EXPECT_EQ(static_cast<LONG>(k.code), item.code);
      EXPECT_EQ(std::optional<std::u16string>(k.param), item.param);
      // The item names the concrete class together with the base interface, so a log entry shows
      // which kind of element failed even though the operation is shared.
      EXPECT_EQ(c.clsid, item.clsid);
      EXPECT_EQ(IID_IQZMarkupElement, item.iid);
      EXPECT_EQ(k.method, item.method);
    }
  }
}

// A caller may release elements on its way out of a failure. If the element's cleanup cleared or
// replaced the thread's error object, the caller's own error would be lost.
TEST(MarkupElement, ReleasingAnElementKeepsTheCallersPendingError) {
  qz::ComPtr<IQZMarkupElement> element = Create<IQZMarkupElement>(CLSID_QZMEField);
  ASSERT_TRUE(element);
  qz::ComPtr<ICreateErrorInfo> made;
  ASSERT_EQ(S_OK, CreateErrorInfo(&made));
  qz::ComPtr<IErrorInfo> pending = made.As<IErrorInfo>();
  ASSERT_EQ(S_OK, SetErrorInfo(0, pending));
  element.Reset();  // the last reference: the element goes
  qz::ComPtr<IErrorInfo> after;
  // GetErrorInfo hands over the pending object and clears it from the thread, so it can be read
  // just once. The next check wants the very object that was set, not one with equal contents.
  ASSERT_EQ(S_OK, GetErrorInfo(0, &after));
  EXPECT_EQ(pending.Get(), after.Get());
}

TEST(MarkupElement, LibraryStaysLoadedWhileAnElementLives) {
  // Needs a library with no live objects, so a reference leaked by an earlier test in the same
  // process would show up here.
  ASSERT_EQ(S_OK, DllCanUnloadNow());
  qz::ComPtr<IQZMarkupElement> element = Create<IQZMarkupElement>(CLSID_QZMECase);
  EXPECT_EQ(S_FALSE, DllCanUnloadNow());
  element.Reset();
  EXPECT_EQ(S_OK, DllCanUnloadNow());
}

TEST(MarkupElement, RegistrationWritesEveryClassAsFreeThreaded) {
  ASSERT_EQ(S_OK, DllRegisterServer());
  for (const ElementClass& c : kClasses) {
    SCOPED_TRACE(c.name);
    // Cleared for each class, so a failed lookup cannot pass with the CLSID of the class before
    // it.
    CLSID found{};
    EXPECT_EQ(S_OK, CLSIDFromProgID(c.progid, &found));
    EXPECT_EQ(c.clsid, found);

    const std::u16string key = u"CLSID\\" + qz::GuidToString(c.clsid);
    HKEY clsid_key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &clsid_key));
    std::u16string description, threading, progid, vi_progid;
    // A null value name reads the default value of the key, which holds the description, for
    // example "QZMEText Class".
    EXPECT_EQ(ERROR_SUCCESS, qz::RegReadString(clsid_key, nullptr, &description));
    EXPECT_EQ(qz::ToUtf16(c.name) + u" Class", description);
    HKEY sub = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(clsid_key, u"InprocServer32", 0, KEY_READ, &sub));
    EXPECT_EQ(ERROR_SUCCESS, qz::RegReadString(sub, u"ThreadingModel", &threading));
    EXPECT_EQ(u"Free", threading);
    RegCloseKey(sub);
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(clsid_key, u"ProgID", 0, KEY_READ, &sub));
    EXPECT_EQ(ERROR_SUCCESS, qz::RegReadString(sub, nullptr, &progid));
    RegCloseKey(sub);
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(clsid_key, u"VersionIndependentProgID", 0, KEY_READ, &sub));
    EXPECT_EQ(ERROR_SUCCESS, qz::RegReadString(sub, nullptr, &vi_progid));
    RegCloseKey(sub);
    RegCloseKey(clsid_key);
    EXPECT_EQ(c.progid, progid);
    // Both keys hold the same text, because these ProgIDs carry no version suffix.
    EXPECT_EQ(c.progid, vi_progid);
  }
  ASSERT_EQ(S_OK, DllUnregisterServer());
  for (const ElementClass& c : kClasses) {
    CLSID found{};
    // After unregistering, the ProgID must no longer resolve. This second loop starts once the
    // whole library is unregistered, so a class left behind is reported by name.
    EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromProgID(c.progid, &found)) << c.name;
  }
}

}  // namespace

// IQZHTMLTagImpl: what every markup tag class shares. It holds the tag's upper-case name and its declared
// attribute items, implements IQZHTMLItem and IQZHTMLTag, takes the policies for ISupportErrorInfo and the
// aggregated free-threaded marshaler, names the object in FinalConstruct and gives the class its method frame
// (qz::ClassMethods, for IQZHTMLItemElement). A tag with content also lists IQZHTMLItemElement and implements
// its two methods.
//
//   class CoQZHTMLTagB : public IQZHTMLTagImpl<CoQZHTMLTagB, IQZHTMLItemElement> {
//    public:
//     static constexpr const char16_t* kTagName = u"B";
//     static constexpr qz::ClassInfo kClassInfo = TagClassInfo(CLSID_QZHTMLTagB, u"Halvora.QZHTMLTagB",
//                                                              u"QZHTMLTagB Class");
//     HRESULT CreateBeginElement(...) override { return Method(u"CreateBeginElement", [&](const auto& ctx) {...}); }
//     ...
//
// A tag object is made once per process by the parser's class object and shared by every parse: after
// FinalConstruct its state is only read, and the element methods keep their working state in locals, so any
// number of threads call it at once without a lock.
#pragma once

#include "com/classinfo.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "framework/qzerrors.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "qzhtmltagsupport.h"
#include "qzmarkupsupport.h"
#include "idl/halvoracategories.h"

#include <map>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>

// The categories every tag class is registered in.

// The registration data of a tag class: the ProgID doubles as the version-independent ProgID, the class is
// free-threaded and belongs to both tag categories.
constexpr qz::ClassInfo TagClassInfo(const CLSID& clsid, const char16_t* progid, const char16_t* description) {
  return qz::ClassInfo{
      .clsid = clsid,
      .progid = progid,
      .version_independent_progid = progid,
      .description = description,
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraHTMLTagCategories,
  };
}

template <class Derived, class... Content>
class IQZHTMLTagImpl
    : public qz::ComClass<Derived, IQZHTMLTag, Content..., qz::SupportsErrorInfo<IQZHTMLTag, IQZHTMLItem, Content...>,
                          qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<Derived, IQZHTMLItemElement> {
  using Methods = qz::ClassMethods<Derived, IQZHTMLItemElement>;

 public:
  static constexpr bool kHasContent = (std::is_same_v<Content, IQZHTMLItemElement> || ...);

  // ---- IQZHTMLItem --------------------------------------------------------------------------------------------
  HRESULT SetName(LPCWSTR pwszName) override {
    return Methods::template MethodOf<IQZHTMLItem>(u"SetName", [&](const CQZMethodContext& ctx) {
      qz::CheckPointer(ctx, pwszName, u"pwszName");
      name_ = qz::markup::UpperAscii(pwszName);
    });
  }
  HRESULT GetName(BSTR* pbstrName) override {
    return Methods::template MethodOf<IQZHTMLItem>(u"GetName", [&](const CQZMethodContext& ctx) {
      qz::CheckPointer(ctx, pbstrName, u"pbstrName");
      qz::markup::ReplaceTextOut(ctx, name_, pbstrName);
    });
  }

  // ---- IQZHTMLTag ---------------------------------------------------------------------------------------------
  HRESULT GetAttribute(LPCWSTR pwszName, REFIID riid, void** ppvObject) override {
    return Methods::template MethodOf<IQZHTMLTag>(u"GetAttribute", [&](const CQZMethodContext& ctx) -> HRESULT {
      qz::CheckParameter(ctx, pwszName != nullptr, u"pwszName");
      qz::CheckPointer(ctx, ppvObject, u"ppvObject");
      auto found = attributes_.find(std::u16string_view(pwszName));  // exactly as passed: no uppercase rule
      if (found == attributes_.end()) return S_FALSE;
      qz::markup::HandOut(ctx, found->second, riid, ppvObject, u"QI Object");
      return S_OK;
    });
  }

  // Declares an attribute item under its name (replacing and releasing one of the same name). Reached only
  // through the implementation: the interface has no such method.
  HRESULT DeclareAttribute(IQZHTMLAttribute* pAttribute) {
    return Methods::template MethodOf<IQZHTMLTag>(u"DeclareAttribute", [&](const CQZMethodContext& ctx) {
      qz::CheckParameter(ctx, pAttribute != nullptr, u"pAttribute");
      qz::Bstr name;
      qz::ChainIfFailed(pAttribute->GetName(&name), pAttribute, ctx, u"Get Attr Name");
      attributes_[name.ToU16()] = pAttribute;
    });
  }

  // ---- creation and release -----------------------------------------------------------------------------------
  HRESULT FinalConstruct() {
    SetName(Derived::kTagName);
    return S_OK;
  }

 protected:
  // The begin or end method of a tag that has no elements of that kind: E_NOTIMPL, with no argument checked
  // and no error info left.
  static HRESULT NoElements() { return E_NOTIMPL; }

 private:
  std::u16string name_;             // upper case; written only while the object is made
  std::map<std::u16string, qz::ComPtr<IQZHTMLAttribute>, std::less<>> attributes_;  // declared items, by name
};

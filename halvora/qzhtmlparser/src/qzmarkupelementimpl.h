// QZMarkupElementImpl: the contract every markup element class shares. It holds the element type, the
// resolved type and the resolved text; implements the six IQZMarkupElement operations; takes the class
// policies for ISupportErrorInfo (S_OK for IQZMarkupElement and the class's own interface) and the aggregated
// free-threaded marshaler; gives the class its method frame (qz::ClassMethods); and takes its objects from the
// running parse's arena (qzparsearena.h).
//
// A class derives as
//   class CoQZMEThing : public QZMarkupElementImpl<CoQZMEThing, IQZMEThing> {
//    public:
//     static constexpr qz::ClassInfo kClassInfo = MarkupElementClassInfo(CLSID_QZMEThing, u"Halvora.QZMEThing",
//                                                                        u"QZMEThing Class");
//     static constexpr tagQZMarkupElementType kElementType = QZMET_Thing_e;
//     ...
// and writes each of its own operations as
//   return Method(u"GetThing", [&](const CQZMethodContext& ctx) { ... });
//
// No operation takes a lock: the values are plain fields, written by one thread at a time.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "qzmarkupsupport.h"
#include "qzparsearena.h"

#include <source_location>
#include <string>

// The registration data of an element class: the ProgID doubles as the version-independent ProgID, and the
// class is free-threaded.
constexpr qz::ClassInfo MarkupElementClassInfo(const CLSID& clsid, const char16_t* progid, const char16_t* description) {
  return qz::ClassInfo{
      .clsid = clsid,
      .progid = progid,
      .version_independent_progid = progid,
      .description = description,
      .threading_model = qz::ThreadingModel::kFree,
  };
}

template <class Derived, class Itf>
class QZMarkupElementImpl
    : public qz::ComClass<Derived, Itf, qz::SupportsErrorInfo<IQZMarkupElement, Itf>, qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<Derived, Itf>,
      public qz::markup::ParseArenaAllocated {
 public:
  QZMarkupElementImpl() : type_(Derived::kElementType) {}

  // ---- IQZMarkupElement -----------------------------------------------------------------------------------
  HRESULT SetType(tagQZMarkupElementType eType) override {
    return BaseMethod(u"SetType", [&](const CQZMethodContext&) { type_ = eType; });
  }
  HRESULT GetType(tagQZMarkupElementType* peType) override {
    return BaseMethod(u"GetType", [&](const CQZMethodContext& ctx) {
      qz::CheckPointer(ctx, peType, u"peType");
      *peType = type_;
    });
  }
  HRESULT SetResolvedType(tagQZMarkupElementType eType) override {
    return BaseMethod(u"SetResolvedType", [&](const CQZMethodContext&) {
      resolved_type_ = eType;
      if (eType == QZMET_Unknown_e) resolved_text_.clear();  // readers reset an element this way before a new pass
    });
  }
  HRESULT GetResolvedType(tagQZMarkupElementType* peType) override {
    return BaseMethod(u"GetResolvedType", [&](const CQZMethodContext& ctx) {
      qz::CheckPointer(ctx, peType, u"peType");
      *peType = resolved_type_;
    });
  }
  HRESULT GetResolvedText(BSTR* pbstrText) override {
    return BaseMethod(u"GetResolvedText", [&](const CQZMethodContext& ctx) {
      qz::CheckPointer(ctx, pbstrText, u"pbstrText");
      qz::markup::ReplaceTextOut(ctx, resolved_text_, pbstrText);
    });
  }
  HRESULT AppendResolvedText(LPWSTR pwszText) override {
    return BaseMethod(u"AppendResolvedText", [&](const CQZMethodContext& ctx) {
      qz::CheckParameter(ctx, pwszText != nullptr, u"pwszText");
      resolved_text_.append(qz::markup::TextArg(pwszText));
    });
  }

 protected:
  // The frame of the six IQZMarkupElement operations, whose contexts name IQZMarkupElement.
  template <class Body>
  static HRESULT BaseMethod(LPCWSTR name, Body&& body, std::source_location loc = std::source_location::current()) {
    return qz::ClassMethods<Derived, Itf>::template MethodOf<IQZMarkupElement>(name, std::forward<Body>(body), loc);
  }

  std::u16string resolved_text_;  // what readers produced for the element

 private:
  tagQZMarkupElementType type_;
  tagQZMarkupElementType resolved_type_ = QZMET_Unknown_e;
};

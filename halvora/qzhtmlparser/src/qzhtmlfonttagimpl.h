// QZHTMLFontTagImpl: the tags that change one thing about the font between their begin and end tags (B, I,
// U, S, BIG, SMALL, SUB, SUP). Each occurrence gives one font element whose record marks exactly the change
// the tag stands for, and one pop-context element at its end tag. Attributes written on these tags are never
// read. A class names its tag and fills the record:
//
//   class CoQZHTMLTagB : public QZHTMLFontTagImpl<CoQZHTMLTagB> {
//    public:
//     static constexpr const char16_t* kTagName = u"B";
//     static constexpr qz::ClassInfo kClassInfo = TagClassInfo(...);
//     static void FillRecord(tagQZMEFontInfo& info) { info.dwFlags = QZMEFI_Weight; info.nFontWeight = 700; }
//   };
#pragma once

#include "coqzmefont.h"
#include "iqzhtmltagimpl.h"

template <class Derived>
class QZHTMLFontTagImpl : public IQZHTMLTagImpl<Derived, IQZHTMLItemElement> {
 public:
  // Index 0 gives the font element and S_OK; any other index E_FAIL, with nothing made or written.
  HRESULT CreateBeginElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) override {
    return this->Method(u"CreateBeginElement", [&](const CQZMethodContext& ctx) -> HRESULT {
      qz::CheckParameter(ctx, pElement != nullptr, u"pElement");
      qz::CheckPointer(ctx, ppvObject, u"ppvObject");
      if (nIndex != 0) return E_FAIL;
      qz::ComPtr<IQZMEFont> font = qz::markup::CreateElement<CoQZMEFont, IQZMEFont>(ctx);
      tagQZMEFontInfo info{};
      Derived::FillRecord(info);
      qz::ChainIfFailed(font->SetFontInfo(&info, sizeof info), font, ctx, u"Set Font Info");
      qz::markup::HandOut(ctx, font, riid, ppvObject, u"QI Font ME");
      return S_OK;
    });
  }

  // Index 0 gives the pop-context element and S_OK; any other index E_FAIL. *ppvObject is null on failure.
  HRESULT CreateEndElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) override {
    return this->Method(u"CreateEndElement", [&](const CQZMethodContext& ctx) -> HRESULT {
      qz::CheckParameter(ctx, pElement != nullptr, u"pElement");
      qz::CheckPointer(ctx, ppvObject, u"ppvObject");
      *ppvObject = nullptr;
      if (nIndex != 0) return E_FAIL;
      qz::markup::HandOutEndElement(ctx, QZMET_PopContext_e, riid, ppvObject, u"QI Font ME");
      return S_OK;
    });
  }
};

// CoQZHTMLTagRATING: the rating tag; see coqzhtmltagrating.h.
#include "coqzhtmltagrating.h"

#include "coqzmerating.h"

using qz::markup::ReadAttribute;

HRESULT CoQZHTMLTagRATING::CreateBeginElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) {
  return Method(u"CreateBeginElement", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pElement != nullptr, u"pElement");
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    qz::ComPtr<IQZMERating> rating = qz::markup::CreateElement<CoQZMERating, IQZMERating>(ctx);
    qz::ComPtr<IQZHTMLTagElement> tag = qz::markup::GetTagElement(ctx, pElement);
    if (auto spacing = ReadAttribute(tag, u"IMGSPACE"))
      qz::ChainIfFailed(rating->SetImageSpacing(qz::markup::DecimalOf(*spacing)), rating, ctx, u"SetImageSpacing");
    if (auto format = ReadAttribute(tag, u"FORMAT"))
      qz::ChainIfFailed(rating->SetDataFormat(*format), rating, ctx, u"SetDataFormat");
    qz::markup::HandOut(ctx, rating, riid, ppvObject, u"QI ME");
    return S_OK;
  });
}

HRESULT CoQZHTMLTagRATING::CreateEndElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) {
  return Method(u"CreateEndElement", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pElement != nullptr, u"pElement");
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    *ppvObject = nullptr;
    if (nIndex != 0) return E_FAIL;
    qz::markup::HandOutEndElement(ctx, QZMET_EndRating_e, riid, ppvObject, u"QI RATING ME");
    return S_OK;
  });
}

// CoQZHTMLTagLI: the LI tag; see coqzhtmltagli.h.
#include "coqzhtmltagli.h"

#include "coqzmelistitem.h"

HRESULT CoQZHTMLTagLI::CreateBeginElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) {
  return Method(u"CreateBeginElement", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pElement != nullptr, u"pElement");
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    if (nIndex != 0) return E_FAIL;
    qz::ComPtr<IQZMEListItem> element = qz::markup::CreateElement<CoQZMEListItem, IQZMEListItem>(ctx);
    qz::ComPtr<IQZHTMLTagElement> tag = qz::markup::GetTagElement(ctx, pElement);
    if (auto required = qz::markup::ReadAttribute(tag, u"REQ"))
      qz::ChainIfFailed(element->SetRequiredStatus(*required), element, ctx, u"Set required");
    qz::markup::HandOut(ctx, element, riid, ppvObject, u"QI ME");
    return S_OK;
  });
}

HRESULT CoQZHTMLTagLI::CreateEndElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) {
  return Method(u"CreateEndElement", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pElement != nullptr, u"pElement");
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    *ppvObject = nullptr;
    if (nIndex != 0) return E_FAIL;
    qz::markup::HandOutEndElement(ctx, QZMET_EndListItem_e, riid, ppvObject, u"QI ME");
    return S_OK;
  });
}

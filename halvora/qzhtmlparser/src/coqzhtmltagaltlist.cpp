// CoQZHTMLTagALTLIST: the ALTLIST tag; see coqzhtmltagaltlist.h.
#include "coqzhtmltagaltlist.h"

#include "coqzmealtlist.h"

// The list element is finished before HandOut passes it on, so a REQ that the element refuses
// raises first and the caller gets no half-set list.
HRESULT CoQZHTMLTagALTLIST::CreateBeginElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) {
  return Method(u"CreateBeginElement", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pElement != nullptr, u"pElement");
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    if (nIndex != 0) return E_FAIL;
    qz::ComPtr<IQZMEAltList> element = qz::markup::CreateElement<CoQZMEAltList, IQZMEAltList>(ctx);
    qz::ComPtr<IQZHTMLTagElement> tag = qz::markup::GetTagElement(ctx, pElement);
    // Without REQ the setter is skipped and the element keeps the status it was created with. REQ
    // written with an empty value still counts as present and reaches SetRequiredStatus.
    if (auto required = qz::markup::ReadAttribute(tag, u"REQ"))
      qz::ChainIfFailed(element->SetRequiredStatus(*required), element, ctx, u"Set required.");
    qz::markup::HandOut(ctx, element, riid, ppvObject, u"QI ME");
    return S_OK;
  });
}

HRESULT CoQZHTMLTagALTLIST::CreateEndElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) {
  return Method(u"CreateEndElement", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pElement != nullptr, u"pElement");
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    *ppvObject = nullptr;
    if (nIndex != 0) return E_FAIL;
    // The end element carries only its type, so nothing is read from pElement, which is merely
    // checked for null.
    qz::markup::HandOutEndElement(ctx, QZMET_EndAltList_e, riid, ppvObject, u"QI EndAltList ME");
    return S_OK;
  });
}

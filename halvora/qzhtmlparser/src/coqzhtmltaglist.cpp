// CoQZHTMLTagLIST: the list tag; see coqzhtmltaglist.h.
#include "coqzhtmltaglist.h"

#include "coqzmelist.h"

using qz::markup::ReadAttribute;

HRESULT CoQZHTMLTagLIST::CreateBeginElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) {
  return Method(u"CreateBeginElement", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pElement != nullptr, u"pElement");
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    qz::ComPtr<IQZMEList> list = qz::markup::CreateElement<CoQZMEList, IQZMEList>(ctx);
    qz::ComPtr<IQZHTMLTagElement> tag = qz::markup::GetTagElement(ctx, pElement);
    if (auto separator = ReadAttribute(tag, u"SEP"))
      qz::ChainIfFailed(list->SetSeparator(*separator), list, ctx, u"Set separator.");
    if (auto terminator = ReadAttribute(tag, u"TERM"))
      qz::ChainIfFailed(list->SetTerminator(*terminator), list, ctx, u"Set terminator");
    if (auto required = ReadAttribute(tag, u"REQ"))
      qz::ChainIfFailed(list->SetRequiredStatus(*required), list, ctx, u"Set required");
    qz::markup::HandOut(ctx, list, riid, ppvObject, u"QI ME");
    return S_OK;
  });
}

HRESULT CoQZHTMLTagLIST::CreateEndElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) {
  return Method(u"CreateEndElement", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pElement != nullptr, u"pElement");
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    *ppvObject = nullptr;
    if (nIndex != 0) return E_FAIL;
    qz::markup::HandOutEndElement(ctx, QZMET_EndList_e, riid, ppvObject, u"QI ME");
    return S_OK;
  });
}

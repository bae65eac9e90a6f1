// CoQZHTMLTagCI: the case item tag; see coqzhtmltagci.h.
#include "coqzhtmltagci.h"

#include "coqzmecaseitem.h"

// The item is handed out last, once its value is set, so a setter that fails raises before the
// caller receives an element.
HRESULT CoQZHTMLTagCI::CreateBeginElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) {
  return Method(u"CreateBeginElement", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pElement != nullptr, u"pElement");
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    if (nIndex != 0) return E_FAIL;
    qz::ComPtr<IQZMECaseItem> item = qz::markup::CreateElement<CoQZMECaseItem, IQZMECaseItem>(ctx);
    qz::ComPtr<IQZHTMLTagElement> tag = qz::markup::GetTagElement(ctx, pElement);
    // VALUE reaches the item as written, with no conversion here. An absent VALUE skips the setter
    // and leaves the value of a new item.
    if (auto value = qz::markup::ReadAttribute(tag, u"VALUE"))
      qz::ChainIfFailed(item->SetCaseValue(*value), item, ctx, u"Set case value");
    qz::markup::HandOut(ctx, item, riid, ppvObject, u"QI ME");
    return S_OK;
  });
}

HRESULT CoQZHTMLTagCI::CreateEndElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) {
  return Method(u"CreateEndElement", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pElement != nullptr, u"pElement");
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    *ppvObject = nullptr;
    if (nIndex != 0) return E_FAIL;
    // Only the type tells this element from other end elements. It must stay the case item's own
    // type, distinct from the QZMET_EndCase_e that closes the whole case.
    qz::markup::HandOutEndElement(ctx, QZMET_EndCaseItem_e, riid, ppvObject, u"QI ME");
    return S_OK;
  });
}

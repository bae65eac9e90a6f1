// CoQZHTMLTagCASE: the case tag; see coqzhtmltagcase.h.
#include "coqzhtmltagcase.h"

#include "coqzmecase.h"

using qz::markup::ReadAttribute;

// Unlike the end element below, nIndex is not looked at here: asking for index 0 and then 1 makes
// two case elements.
HRESULT CoQZHTMLTagCASE::CreateBeginElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) {
  return Method(u"CreateBeginElement", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pElement != nullptr, u"pElement");
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    qz::ComPtr<IQZHTMLTagElement> tag = qz::markup::GetTagElement(ctx, pElement);
    std::optional<qz::Bstr> name = ReadAttribute(tag, u"NAME");
    // *ppvObject is not written on this path. EmitBeginElement has set it to null beforehand, so
    // it counts no begin element, and EmitEndElement later refuses the matching end element.
    if (!name) {
      qz::ErrorItem(ctx, qz::halvora::kMsgNoCaseField, E_FAIL, u"No field with case tag.", qz::kCategoryStatus).Log();
      return S_OK;
    }
    qz::ComPtr<IQZMECase> element = qz::markup::CreateElement<CoQZMECase, IQZMECase>(ctx);
    qz::ChainIfFailed(element->SetColumnName(*name), element, ctx, u"Set Name");
    // INDEX="2" is passed on as row number 2. Without INDEX the element keeps the row it was
    // created with.
    if (auto row = ReadAttribute(tag, u"INDEX"))
      qz::ChainIfFailed(element->SetRowNumber(qz::markup::DecimalOf(*row)), element, ctx, u"Set Row Num");
    qz::markup::HandOut(ctx, element, riid, ppvObject, u"QI ME");
    return S_OK;
  });
}

HRESULT CoQZHTMLTagCASE::CreateEndElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) {
  return Method(u"CreateEndElement", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pElement != nullptr, u"pElement");
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    *ppvObject = nullptr;
    if (nIndex != 0) return E_FAIL;
    // Reached only for an occurrence that had a NAME, when the call comes through EmitEndElement.
    qz::markup::HandOutEndElement(ctx, QZMET_EndCase_e, riid, ppvObject, u"QI CASE ME");
    return S_OK;
  });
}

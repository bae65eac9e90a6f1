// CoQZHTMLTagSERIES: the series tag; see coqzhtmltagseries.h.
#include "coqzhtmltagseries.h"

#include "coqzmeseries.h"

namespace {

// The settings of a series, in the order they are applied, with the step text of a failing setter.
struct Setting {
  const char16_t* attribute;
  HRESULT (IQZMESeries::*setter)(BSTR);
  const char16_t* step;
};

constexpr Setting kSettings[] = {
    {u"INIT", &IQZMESeries::SetInitiator, u"Set initiator."},
    {u"SEP", &IQZMESeries::SetSeparator, u"Set separator."},
    {u"TERM", &IQZMESeries::SetTerminator, u"Set terminator"},
    {u"MAX", &IQZMESeries::SetMaximumCount, u"Set count"},
    {u"BEGIN", &IQZMESeries::SetBeginningIndex, u"Set count"},
    {u"STEP", &IQZMESeries::SetStep, u"Set count"},
};

}  // namespace

HRESULT CoQZHTMLTagSERIES::CreateBeginElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) {
  return Method(u"CreateBeginElement", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pElement != nullptr, u"pElement");
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    qz::ComPtr<IQZMESeries> series = qz::markup::CreateElement<CoQZMESeries, IQZMESeries>(ctx);
    qz::ComPtr<IQZHTMLTagElement> tag = qz::markup::GetTagElement(ctx, pElement);
    for (const Setting& setting : kSettings) {
      if (auto value = qz::markup::ReadAttribute(tag, setting.attribute))
        qz::ChainIfFailed((series.Get()->*setting.setter)(*value), series, ctx, setting.step);
    }
    qz::markup::HandOut(ctx, series, riid, ppvObject, u"QI ME");
    return S_OK;
  });
}

HRESULT CoQZHTMLTagSERIES::CreateEndElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) {
  return Method(u"CreateEndElement", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pElement != nullptr, u"pElement");
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    *ppvObject = nullptr;
    if (nIndex != 0) return E_FAIL;
    qz::markup::HandOutEndElement(ctx, QZMET_EndSeries_e, riid, ppvObject, u"QI ME");
    return S_OK;
  });
}

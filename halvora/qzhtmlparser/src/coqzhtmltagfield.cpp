// CoQZHTMLTagFIELD: the field tag; see coqzhtmltagfield.h.
#include "coqzhtmltagfield.h"

#include "coqzmefield.h"

using qz::markup::ReadAttribute;

namespace {

// The text settings of a field, in the order they are applied, with the step text of a failing setter.
struct TextSetting {
  const char16_t* attribute;
  HRESULT (IQZMEField::*setter)(BSTR);
  const char16_t* step;
};

constexpr TextSetting kTextSettings[] = {
    {u"DEFAULT", &IQZMEField::SetDefaultValue, u"Set Default"},
    {u"TYPE", &IQZMEField::SetDataType, u"SetDataType"},
    {u"FORMAT", &IQZMEField::SetDataFormat, u"SetDataFormat"},
    {u"FM", &IQZMEField::SetFailMode, u"Set Fail Mode"},
    {u"SKIP", &IQZMEField::SetSkipValue, u"Set Image Skip Value"},
    {u"REQ", &IQZMEField::SetRequired, u"Set required"},
};

}  // namespace

HRESULT CoQZHTMLTagFIELD::CreateBeginElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) {
  return Method(u"CreateBeginElement", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pElement != nullptr, u"pElement");
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    qz::ComPtr<IQZHTMLTagElement> tag = qz::markup::GetTagElement(ctx, pElement);
    std::optional<qz::Bstr> name = ReadAttribute(tag, u"NAME");
    if (nIndex != 0) return E_FAIL;
    if (!name) {
      qz::markup::LogWarning(ctx, u"FIELD tag without NAME left out");
      return S_OK;
    }
    qz::ComPtr<IQZMEField> field = qz::markup::CreateElement<CoQZMEField, IQZMEField>(ctx);
    qz::ChainIfFailed(field->SetColumnName(*name), field, ctx, u"Set Name");
    if (auto row = ReadAttribute(tag, u"INDEX"))
      qz::ChainIfFailed(field->SetRowNumber(qz::markup::DecimalOf(*row)), field, ctx, u"Set Row Num");
    for (const TextSetting& setting : kTextSettings) {
      if (auto value = ReadAttribute(tag, setting.attribute))
        qz::ChainIfFailed((field.Get()->*setting.setter)(*value), field, ctx, setting.step);
    }
    qz::markup::HandOut(ctx, field, riid, ppvObject, u"QI Field ME");
    return S_OK;
  });
}

// CoQZHTMLTagFONT: the FONT tag; see coqzhtmltagfont.h.
#include "coqzhtmltagfont.h"

#include "com/wstring.h"
#include "coqzmecolor.h"
#include "coqzmefont.h"

using qz::markup::CreateElement;
using qz::markup::HandOut;
using qz::markup::ReadAttribute;

void CoQZHTMLTagFONT::ReadFace(const std::optional<qz::Bstr>& face, tagQZMEFontInfo& info) {
  if (!face) return;
  info.dwFlags |= QZMEFI_FaceName;
  qz::markup::CopyToField(info.wszFaceName, std::size(info.wszFaceName), face->View());
}

void CoQZHTMLTagFONT::ReadSize(const std::optional<qz::Bstr>& size, tagQZMEFontInfo& info) {
  if (!size || size->Empty()) return;
  const char16_t* text = size->Get();
  if (text[0] < u'0' || text[0] > u'9') return;  // no sign, no blank: a size starts with its digits
  char16_t* end = nullptr;
  const LONG number = qz::WcsToL(text, &end, 10);
  const std::u16string suffix = qz::markup::UpperAscii(end);
  if (suffix == u"PT" && number > 0) {
    info.eFontSizeType = QZMEFST_Points_e;
    info.nFontSize = number;
  } else if (suffix.empty() && number >= 1 && number <= 7) {
    info.eFontSizeType = QZMEFST_BaseRelative_e;
    info.nFontSize = 2 * number - 6;  // 3 is the base size
  } else {
    return;
  }
  info.dwFlags |= QZMEFI_Size;
}

std::optional<DWORD> CoQZHTMLTagFONT::ColorOf(const std::optional<qz::Bstr>& color) {
  if (!color || color->Empty() || color->Get()[0] != u'#') return std::nullopt;
  const DWORD number = qz::WcsToUL(color->Get() + 1, nullptr, 16);
  switch (color->Length()) {
    case 7:  // #RRGGBB: opaque
      return number | 0xFF000000u;
    case 9:  // #RRGGBBAA: the alpha byte moves to the top
      return (number >> 8) | (number << 24);
    default:
      return std::nullopt;
  }
}

HRESULT CoQZHTMLTagFONT::CreateBeginElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) {
  return Method(u"CreateBeginElement", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pElement != nullptr, u"pElement");
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    qz::ComPtr<IQZHTMLTagElement> tag = qz::markup::GetTagElement(ctx, pElement);
    tagQZMEFontInfo info{};
    ReadFace(ReadAttribute(tag, u"FACE"), info);
    ReadSize(ReadAttribute(tag, u"SIZE"), info);
    const std::optional<DWORD> color = ColorOf(ReadAttribute(tag, u"COLOR"));

    const LONG fontAt = info.dwFlags != 0 ? 0 : -1;
    const LONG colorAt = color ? fontAt + 1 : -1;
    const LONG count = (fontAt >= 0) + (colorAt >= 0);
    if (count == 0) {
      if (nIndex != 0) return E_FAIL;
      qz::markup::LogWarning(ctx, u"FONT tag without a usable FACE, SIZE or COLOR left out");
      return S_OK;
    }
    if (nIndex == fontAt) {
      qz::ComPtr<IQZMEFont> font = CreateElement<CoQZMEFont, IQZMEFont>(ctx);
      qz::ChainIfFailed(font->SetFontInfo(&info, sizeof info), font, ctx, u"Set Font Info");
      HandOut(ctx, font, riid, ppvObject, u"QI Font ME");
    } else if (nIndex == colorAt) {
      qz::ComPtr<IQZMEColor> element = CreateElement<CoQZMEColor, IQZMEColor>(ctx);
      qz::ChainIfFailed(element->SetColor(QZMECT_Foreground_e, *color), element, ctx, u"Set Color");
      HandOut(ctx, element, riid, ppvObject, u"QI Color ME");
    } else {
      return E_FAIL;
    }
    return nIndex < count - 1 ? S_FALSE : S_OK;
  });
}

HRESULT CoQZHTMLTagFONT::CreateEndElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) {
  return Method(u"CreateEndElement", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pElement != nullptr, u"pElement");
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    *ppvObject = nullptr;
    LONG count = 0;
    qz::ChainIfFailed(pElement->GetElementCount(&count), pElement, ctx, u"Get Count");
    if (nIndex < 0 || nIndex >= count) return E_FAIL;
    qz::markup::HandOutEndElement(ctx, QZMET_PopContext_e, riid, ppvObject, u"QI Font ME");
    return nIndex < count - 1 ? S_FALSE : S_OK;
  });
}

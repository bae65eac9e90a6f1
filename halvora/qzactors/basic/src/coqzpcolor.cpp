// The colour property object; see coqzpcolor.h.
#include "coqzpcolor.h"

#include "framework/qzerrors.h"
#include "actorframework/qzcostumereaders.h"
#include "actorframework/qzobjectinfo.h"

#include <string>

// The attribute name is the prefix directly followed by "color", so a null or empty prefix reads
// plain "color". The object's present colour goes to the reader packed, and the result is unpacked
// by SetRGBA32, so both must use that method's byte layout.
HRESULT CoQZPColor::SetCostume(IQZCostume* pIQZCostume, LPWSTR lpwsPrefix) {
  return Method(u"SetCostume", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZCostume != nullptr, u"pIQZCostume");
    std::u16string name = lpwsPrefix ? std::u16string(lpwsPrefix) : std::u16string();
    name += u"color";
    DWORD current = 0;
    GetRGBA32(&current);
    SetRGBA32(GetCostumeRGBA(pIQZCostume, name.c_str(), current));
  });
}

// Each output is optional: a null pointer is skipped, whereas the single-component getters check
// theirs through GetOne.
HRESULT CoQZPColor::GetComponents(BYTE* pbRed, BYTE* pbGreen, BYTE* pbBlue, BYTE* pbAlpha) {
  return Method(u"GetComponents", [&](const CQZMethodContext&) {
    if (pbRed) *pbRed = m_bRed;
    if (pbGreen) *pbGreen = m_bGreen;
    if (pbBlue) *pbBlue = m_bBlue;
    if (pbAlpha) *pbAlpha = m_bAlpha;
  });
}

HRESULT CoQZPColor::SetComponents(BYTE bRed, BYTE bGreen, BYTE bBlue, BYTE bAlpha) {
  m_bRed = bRed;
  m_bGreen = bGreen;
  m_bBlue = bBlue;
  m_bAlpha = bAlpha;
  return S_OK;
}

// Shared body of the four single-component getters; param is the name handed to the pointer check,
// and value is read from the member before the call.
HRESULT CoQZPColor::GetOne(LPCWSTR method, LPCWSTR param, BYTE* out, BYTE value) {
  return Method(method, [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, out, param);
    *out = value;
  });
}

HRESULT CoQZPColor::GetRed(BYTE* pbRed) { return GetOne(u"GetRed", u"pbRed", pbRed, m_bRed); }
HRESULT CoQZPColor::GetGreen(BYTE* pbGreen) { return GetOne(u"GetGreen", u"pbGreen", pbGreen, m_bGreen); }
HRESULT CoQZPColor::GetBlue(BYTE* pbBlue) { return GetOne(u"GetBlue", u"pbBlue", pbBlue, m_bBlue); }
HRESULT CoQZPColor::GetAlpha(BYTE* pbAlpha) { return GetOne(u"GetAlpha", u"pbAlpha", pbAlpha, m_bAlpha); }

HRESULT CoQZPColor::SetRed(BYTE bRed) {
  m_bRed = bRed;
  return S_OK;
}
HRESULT CoQZPColor::SetGreen(BYTE bGreen) {
  m_bGreen = bGreen;
  return S_OK;
}
HRESULT CoQZPColor::SetBlue(BYTE bBlue) {
  m_bBlue = bBlue;
  return S_OK;
}
HRESULT CoQZPColor::SetAlpha(BYTE bAlpha) {
  m_bAlpha = bAlpha;
  return S_OK;
}

// Packs alpha into the top byte, then red, green and blue: red, green and blue 230 with alpha 255
// give 0xFFE6E6E6. Each byte is widened to DWORD first, because a plain BYTE would be promoted to
// signed int and a large alpha shifted by 24 would reach the sign bit.
HRESULT CoQZPColor::GetRGBA32(DWORD* pdwColor) {
  return Method(u"GetRGBA32", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pdwColor, u"pdwColor");
    *pdwColor = (DWORD{m_bAlpha} << 24) | (DWORD{m_bRed} << 16) | (DWORD{m_bGreen} << 8) | DWORD{m_bBlue};
  });
}

// Exact inverse of GetRGBA32; each cast keeps just the low eight bits of the shifted value.
HRESULT CoQZPColor::SetRGBA32(DWORD dwColor) {
  m_bAlpha = static_cast<BYTE>(dwColor >> 24);
  m_bRed = static_cast<BYTE>(dwColor >> 16);
  m_bGreen = static_cast<BYTE>(dwColor >> 8);
  m_bBlue = static_cast<BYTE>(dwColor);
  return S_OK;
}

// The byte order is reversed against GetRGBA32, with red lowest, and alpha is dropped: red 255,
// green 128, blue 0 give 0x000080FF.
HRESULT CoQZPColor::GetCOLORREF(DWORD* pcrColor) {
  return Method(u"GetCOLORREF", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pcrColor, u"pcrColor");
    *pcrColor = (DWORD{m_bBlue} << 16) | (DWORD{m_bGreen} << 8) | DWORD{m_bRed};
  });
}

HRESULT CoQZPColor::SetCOLORREF(DWORD crColor) {
  m_bRed = static_cast<BYTE>(crColor);
  m_bGreen = static_cast<BYTE>(crColor >> 8);
  m_bBlue = static_cast<BYTE>(crColor >> 16);
  // A COLORREF carries no alpha, so the colour becomes opaque; a trip through GetCOLORREF and back
  // loses any transparency.
  m_bAlpha = 255;
  return S_OK;
}

HRESULT CoQZPColor::GetObjectInfo(tagQZObjectInfo* pInfo) {
  return Method(u"GetObjectInfo", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pInfo, u"pInfo");
    FillObjectInfo(ctx, pInfo,
                   {u"QZPColor", u"Color Property Object", u"Encapsulates basic color properties.", OT_Property_e});
  });
}

HRESULT CoQZPColor::EnumAttributes(IQZEnumAttributes** ppEnum) {
  return MethodOf<IQZStoryBoardRegister>(u"EnumAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppEnum, u"ppEnum");
    *ppEnum = nullptr;
    QZAttributeListScope scope(m_attributes);
    m_attributes.AddAttribute(u"color", AT_RGBA_e);
    m_attributes.SetDefaultValue(u"230 230 230 255");
    // These values are only described here; the setters don't enforce them, so SetRed(255) is
    // stored unchanged.
    for (const char16_t* v : {u"0", u"230", u"0", u"230", u"0", u"230", u"0", u"255"}) m_attributes.AddValidValue(v);
    m_attributes.CreateEnumerator(ctx, ppEnum);
  });
}

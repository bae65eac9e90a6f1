// CoQZPColor (Halvora.QZPColor): one colour as red, green, blue and alpha bytes, read from a costume's "color"
// attribute (behind an optional prefix) and handed on packed as 0xAARRGGBB or as a COLORREF.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "qzactorclasses.h"
#include "actorframework/qzattributelist.h"

class CoQZPColor : public qz::ComClass<CoQZPColor, IQZPColor, IQZStoryBoardRegister,
                                       qz::SupportsErrorInfo<IQZPColor, IQZStoryBoardRegister>,  // ISupportErrorInfo
                                       qz::FreeThreadedMarshaler>,                               // IMarshal
                   public qz::ClassMethods<CoQZPColor, IQZPColor> {
 public:
  static constexpr qz::ClassInfo kClassInfo = qz::actors::kClassTable[qz::actors::kRowQZPColor];

  // ---- IQZPColor ---------------------------------------------------------------------------------------------
  // Reads prefix + "color" ("R G B [A]"); a missing or malformed value keeps the colour.
  HRESULT SetCostume(IQZCostume* pIQZCostume, LPWSTR lpwsPrefix) override;
  // Null pointers are skipped.
  HRESULT GetComponents(BYTE* pbRed, BYTE* pbGreen, BYTE* pbBlue, BYTE* pbAlpha) override;
  HRESULT SetComponents(BYTE bRed, BYTE bGreen, BYTE bBlue, BYTE bAlpha) override;
  HRESULT GetRed(BYTE* pbRed) override;
  HRESULT SetRed(BYTE bRed) override;
  HRESULT GetGreen(BYTE* pbGreen) override;
  HRESULT SetGreen(BYTE bGreen) override;
  HRESULT GetBlue(BYTE* pbBlue) override;
  HRESULT SetBlue(BYTE bBlue) override;
  HRESULT GetAlpha(BYTE* pbAlpha) override;
  HRESULT SetAlpha(BYTE bAlpha) override;
  HRESULT GetRGBA32(DWORD* pdwColor) override;
  HRESULT SetRGBA32(DWORD dwColor) override;
  // 0x00BBGGRR; setting one makes the colour opaque.
  HRESULT GetCOLORREF(DWORD* pcrColor) override;
  HRESULT SetCOLORREF(DWORD crColor) override;

  // ---- IQZStoryBoardRegister ---------------------------------------------------------------------------------
  HRESULT GetObjectInfo(tagQZObjectInfo* pInfo) override;
  HRESULT EnumAttributes(IQZEnumAttributes** ppEnum) override;

 private:
  HRESULT GetOne(LPCWSTR method, LPCWSTR param, BYTE* out, BYTE value);

  // Each component is a byte of its own; a packed read racing a write may mix old and new components.
  BYTE m_bRed = 230;
  BYTE m_bGreen = 230;
  BYTE m_bBlue = 230;
  BYTE m_bAlpha = 255;
  QZAttributeList m_attributes;  // filled only while EnumAttributes runs
};

// CoQZPFont (Halvora.QZPFont): one font description (height, width, weight, style, character set, face name)
// and the renderer the process's font engine made for it. The description changes freely; only CreateFont
// renews the renderer, and equal descriptions get the engine's one cached renderer.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "qzactorclasses.h"
#include "actorframework/qzattributelist.h"

#include <string>

class CoQZPFont : public qz::ComClass<CoQZPFont, IQZPFont, IQZStoryBoardRegister,
                                      qz::SupportsErrorInfo<IQZPFont, IQZStoryBoardRegister>,  // ISupportErrorInfo
                                      qz::FreeThreadedMarshaler>,                              // IMarshal
                  public qz::ClassMethods<CoQZPFont, IQZPFont> {
 public:
  static constexpr qz::ClassInfo kClassInfo = qz::actors::kClassTable[qz::actors::kRowQZPFont];

  ~CoQZPFont() override;

  // ---- IQZPFont ----------------------------------------------------------------------------------------------
  // Drops the held renderer, then asks the font engine for one for the current description.
  HRESULT CreateFont() override;
  HRESULT GetRenderer(REFIID riid, void** ppInterface) override;
  // Reads prefix + "font-size", "font-family", "font-weight" and "font-style".
  HRESULT SetCostume(IQZCostume* pIQZCostume, LPWSTR lpwsPrefix) override;
  // Sets all six members; a null face name is refused and changes nothing.
  HRESULT SetFontDirect(LONG lHeight, LONG lWidth, LONG lWeight, tagQZFontStyle eStyle, DWORD dwCharSet,
                        LPWSTR lpwsFaceName) override;
  HRESULT GetAttributes(tagQZPFontStruct* psAttrib) override;
  HRESULT SetAttributes(tagQZPFontStruct* psAttrib) override;
  HRESULT GetHeight(LONG* plHeight) override;
  HRESULT SetHeight(LONG lHeight) override;
  HRESULT GetWidth(LONG* plWidth) override;
  HRESULT SetWidth(LONG lWidth) override;
  HRESULT GetWeight(LONG* plWeight) override;
  HRESULT SetWeight(LONG lWeight) override;
  HRESULT GetStyle(tagQZFontStyle* peStyle) override;
  HRESULT SetStyle(tagQZFontStyle eStyle) override;
  HRESULT GetCharSet(DWORD* pdwCharSet) override;
  HRESULT SetCharSet(DWORD dwCharSet) override;
  HRESULT GetFaceName(BSTR* pbstrFaceName) override;
  HRESULT SetFaceName(LPWSTR lpwsFaceName) override;

  // ---- IQZStoryBoardRegister ---------------------------------------------------------------------------------
  HRESULT GetObjectInfo(tagQZObjectInfo* pInfo) override;
  HRESULT EnumAttributes(IQZEnumAttributes** ppEnum) override;

  // Empties the face name, drops the renderer and restores the defaults; always S_OK.
  HRESULT Reset();

 private:
  LONG m_lHeight = 24;
  LONG m_lWidth = 0;
  LONG m_lWeight = 400;
  tagQZFontStyle m_eStyle = FS_Normal_e;
  DWORD m_dwCharSet = 0;
  std::u16string m_wsFaceName;
  qz::ComPtr<IQZFontRenderer> m_pIQZFontRenderer;
  QZAttributeList m_attributes;  // filled only while EnumAttributes runs
};

// CoQZDX7Graphic: a surface of the full-screen stage device, a rectangle of the device's target surface (see
// qzdx7graphicbase.h). Only the device makes them (no class object, never registered): it binds each to
// itself and the target (PreCreate), sends it its clip list (IQZGraphicClip) and is told of its changes.
// IQZGraphicRegistry builds one from a registry key; the device makes its global surfaces that way.
//
// A local surface can be hidden and shown again (IQZShowHide): hidden, it paints nothing and covers nothing,
// and the device takes what it showed off the target. It owns no pixels, so Show brings back no picture: what
// it draws from then on is seen. A surface built from the registry is part of the stage itself and is never
// hidden (Show and Hide answer S_FALSE).
#pragma once

#include "com/errorinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "idl/halvora.h"
#include "qzdx7graphicbase.h"

#include <atomic>

class CoQZDX7Graphic
    : public qz::ComClass<CoQZDX7Graphic, QZDX7GraphicBase, IQZGraphicClip, IQZGraphicRegistry, IQZShowHide,
                          qz::SupportsErrorInfo<IQZGraphic, IQZGraphic2, IQZGraphicRegistry, IQZGraphicClip,
                                                IQZShowHide>,
                          qz::FreeThreadedMarshaler> {
 public:
  // Names the class in the reports of its policies (it has no registration data of its own).
  static constexpr const CLSID& kClsid = CLSID_QZDX7Graphic;

  // ---- IQZGraphicClip -----------------------------------------------------------------------------------------
  HRESULT SetClipList(DWORD nCount, RECT* pRects) override { return QZDX7GraphicBase::SetClipList(nCount, pRects); }

  // ---- IQZGraphicRegistry ---------------------------------------------------------------------------------------
  // Sizes, places and fills the surface from the REG_DWORD values Top, Left, Width, Height and Color of
  // HKEY_LOCAL_MACHINE\strRegistryKey. A missing value counts as 0 and is logged, so Width and Height must be
  // there; Top and Left are signed.
  HRESULT CreateFromRegistry(LPWSTR strRegistryKey) override;

  // ---- IQZShowHide ----------------------------------------------------------------------------------------------
  // S_OK (also when already so), S_FALSE for a surface built from the registry.
  HRESULT Show() override { return ChangeVisibility(u"Show", true); }
  HRESULT Hide() override { return ChangeVisibility(u"Hide", false); }

  const CLSID& GetObjectCLSID() const override { return CLSID_QZDX7Graphic; }

 private:
  HRESULT ChangeVisibility(const char16_t* method, bool shown);

  std::atomic<bool> m_bStageSurface{false};  // built from the registry: never hidden
};

// CoQZDX7Graphic: the stage device's surface; see coqzdx7graphic.h.
#include "coqzdx7graphic.h"

#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <string>

// Builds the surface in one call from its key: it opens the key, reads five values, closes it,
// then runs the ordinary Create, SetOrigin and Clear on this same object. Those three run in turn,
// and a failing one ends the build.
HRESULT CoQZDX7Graphic::CreateFromRegistry(LPWSTR strRegistryKey) {
  CQZMethodContext ctx(CLSID_QZDX7Graphic, IID_IQZGraphicRegistry, u"CreateFromRegistry");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckParameter(ctx, strRegistryKey != nullptr, u"strRegistryKey");
    // Set before the key is even opened, so ChangeVisibility answers S_FALSE for this surface from
    // here on, also when a later step fails.
    m_bStageSurface = true;
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, strRegistryKey) != static_cast<LONG>(ERROR_SUCCESS)) {
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Surface Key").Param(u"RegKey", strRegistryKey).Throw();
    }
    // Each value missing or of another type is logged and counts as 0.
    auto read = [&](LPCWSTR name, std::u16string_view step) {
      DWORD value = 0;
      if (qz::RegReadDword(key.Get(), name, &value) != static_cast<LONG>(ERROR_SUCCESS)) {
        qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, E_FAIL, step)
            .Param(u"RegKey", strRegistryKey)
            .Param(u"RegValue", name)
            .Log();
        return DWORD{0};
      }
      return value;
    };
    // A DWORD is unsigned, so the cast is what allows a negative position: 0xFFFFFFF6 becomes -10.
    const LONG top = static_cast<LONG>(read(u"Top", u"Query Top"));
    const LONG left = static_cast<LONG>(read(u"Left", u"Query Left"));
    const LONG width = static_cast<LONG>(read(u"Width", u"Query Width"));
    const LONG height = static_cast<LONG>(read(u"Height", u"Query Height"));
    const DWORD color = read(u"Color", u"Query Color");
    if (key.Close() != static_cast<LONG>(ERROR_SUCCESS))
      qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, E_FAIL, u"Close Surface Key").Param(u"RegKey", strRegistryKey).Log();

    qz::ComPtr<IQZGraphic> self(Self());
    qz::ChainIfFailed(self->Create(width, height, nullptr), self, ctx, u"Create Surface");
    // The origin is set before the fill, so the colour is painted where the surface finally lies.
    qz::ChainIfFailed(self->SetOrigin(left, top), self, ctx, u"Set Origin on Surface");
    qz::ChainIfFailed(self->Clear(left, top, width, height, color), self, ctx, u"Clear Surface");
  });
}

HRESULT CoQZDX7Graphic::ChangeVisibility(const char16_t* method, bool shown) {
  CQZMethodContext ctx(CLSID_QZDX7Graphic, IID_IQZShowHide, method);
  return qz::MethodFrame(ctx, [&]() -> HRESULT {
    // Answered before the device is asked, so nothing changes on the target.
    if (m_bStageSurface) return S_FALSE;
    // Told without any lock of the surface held: the device sends every surface its clip list.
    if (qz::ComPtr<IQZDX7GraphicNotify> device = Device()) {
      // The surface only passes itself and the new state; the device does the rest. When Device()
      // gives null, nobody is told and the answer is still S_OK.
      qz::ChainIfFailed(device->VisibilityChanged(Self(), shown ? TRUE : FALSE), device, ctx,
                        shown ? u"Show the surface on the target" : u"Take the surface off the target");
    }
    return S_OK;
  });
}

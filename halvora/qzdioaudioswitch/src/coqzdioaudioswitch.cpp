// CoQZDIOAudioSwitch: configuration, the card link and the selections; see coqzdioaudioswitch.h.
#include "coqzdioaudioswitch.h"

#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"
#include "halvora/qzmessagecodes.h"

#include <string_view>

// Runs in a frame of its own, so a failure comes back as an HRESULT that Initialize can chain.
// ReadDeviceName must come first, since it supplies the key from which the pin is read.
HRESULT CoQZDIOAudioSwitch::ReadRegistry(const std::u16string& path) {
  CQZMethodContext ctx(CLSID_QZDIOAudioSwitch, u"ReadRegistry");
  return qz::FunctionFrame(ctx, [&] {
    qz::ScopedRegKey key;
    link_.ReadDeviceName(ctx, CLSID_QZDIOAudioSwitch, path, &key);
    qz::QZDIODeviceLink::ReadPin(key.Get(), u"ActuatePin", &actuate_pin_);
  });
}

// This object's own configuration is read before the source is initialized, so a failure in the
// registry leaves the source untouched. Both steps work from the same registry path.
HRESULT CoQZDIOAudioSwitch::Initialize(LPWSTR strRegistrySource, IUnknown* pHalvora) {
  return Method(u"Initialize", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, strRegistrySource, u"strRegistrySource");
    link_.TakeDiagnostics(ctx, pHalvora);
    qz::ChainIfFailed(ReadRegistry(strRegistrySource), ctx, u"Reading configuration from Registry");
    qz::ChainIfFailed(InitializeSource(strRegistrySource, pHalvora), ctx, u"InitializeSource");
  });
}

HRESULT CoQZDIOAudioSwitch::Connect() {
  return Method(u"Connect", [&](const CQZMethodContext& ctx) {
    link_.Attach(ctx);
    qz::ComPtr<IQZDIO> card = link_.Card(ctx);
    // Resetting the pin puts the relay where SelectAudioSource puts it for "left", so each
    // connection starts from a known input before the source is connected.
    qz::ChainIfFailed(card->ResetPin(actuate_pin_), card, ctx, u"Opening relay controlling external audio switch");
    qz::ChainIfFailed(ConnectSource(), ctx, u"ConnectSource");
  });
}

HRESULT CoQZDIOAudioSwitch::DisConnect() {
  return Method(u"Disconnect", [&](const CQZMethodContext& ctx) {
    // A failure to release the source is only logged, so that the card link is detached in any
    // case.
    qz::LogIfFailed(ReleaseSource(), ctx, u"DisconnectSource");
    (void)link_.Detach();  // the relay stays where it is
  });
}

HRESULT CoQZDIOAudioSwitch::Destroy() {
  return MethodOf<IQZDestroy>(u"Destroy", [&](const CQZMethodContext& ctx) {
    qz::LogIfFailed(ReleaseDiagnostics(), ctx, u"DestroySource");
    link_.ReleaseDiagnostics();
  });
}

// Names must match exactly, case included. "left" resets the pin and "right" sets it, and the
// message is logged only once the card has accepted the change. "background" succeeds without
// needing the card, and other names give S_FALSE, which is not a failure code.
HRESULT CoQZDIOAudioSwitch::SelectAudioSource(LPCWSTR pwszSource) {
  return MethodOf<IQZAudioSelector>(u"SelectAudioSource", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, pwszSource, u"strSource");
    const std::u16string_view name(pwszSource);
    if (name == u"left") {
      qz::ComPtr<IQZDIO> card = link_.Card(ctx);
      qz::ChainIfFailed(card->ResetPin(actuate_pin_), card, ctx, u"Opening relay controlling external audio switch");
      qz::ErrorItem(ctx, qz::halvora::kMsgAudioSwitchLeft, S_OK, u"").Log();
      return S_OK;
    }
    if (name == u"right") {
      qz::ComPtr<IQZDIO> card = link_.Card(ctx);
      qz::ChainIfFailed(card->SetPin(actuate_pin_), card, ctx, u"Closing relay controlling external audio switch");
      qz::ErrorItem(ctx, qz::halvora::kMsgAudioSwitchRight, S_OK, u"").Log();
      return S_OK;
    }
    return name == u"background" ? S_OK : S_FALSE;
  });
}

HRESULT CoQZDIOAudioSwitch::SelectVideoSource(LPCWSTR pwszSource) {
  return MethodOf<IQZVideoSelector>(u"SelectVideoSource", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, pwszSource, u"strSource");
    if (std::u16string_view(pwszSource) == u"satvideo") return S_OK;
    qz::ComPtr<IQZVideoSelector> upstream;
    // This object is a video selector too, so the search has to leave it out, or the request could
    // come straight back to this method.
    const HRESULT found = GetSourceExcludeSelf(QZ_IID_PPV_ARGS(&upstream));
    qz::ChainIfFailed(found, static_cast<IQZDeviceSource*>(this), ctx, u"GetSourceExcludeSelf(VideoSelector)");
    if (!upstream) return S_FALSE;  // nobody up the chain serves video: not supported
    const HRESULT hr = upstream->SelectVideoSource(pwszSource);
    qz::ChainIfFailed(hr, upstream, ctx, u"SelectVideoSource");
    // Returned as it came, so an S_FALSE from upstream, which ChainIfFailed lets through, still
    // reaches the caller.
    return hr;
  });
}

// CoQZDIOInserter: configuration, the card link, the actuate pin and the two inputs; see coqzdioinserter.h.
#include "coqzdioinserter.h"

#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"

// Only the device name has to be present: a pin value missing from the key leaves its member at
// the default, 4 for actuate, 3 for enable detect and 2 for on air. ReadDeviceName comes first
// because it opens the key that the pin reads use.
HRESULT CoQZDIOInserter::ReadRegistry(const std::u16string& path) {
  CQZMethodContext ctx(CLSID_QZDIOInserter, u"ReadRegistry");
  return qz::FunctionFrame(ctx, [&] {
    qz::ScopedRegKey key;
    link_.ReadDeviceName(ctx, CLSID_QZDIOInserter, path, &key);
    qz::QZDIODeviceLink::ReadPin(key.Get(), u"ActuatePin", &actuate_pin_);
    qz::QZDIODeviceLink::ReadPin(key.Get(), u"EnableDetectPin", &enable_detect_pin_);
    qz::QZDIODeviceLink::ReadPin(key.Get(), u"OnAirDetectPin", &on_air_detect_pin_);
  });
}

HRESULT CoQZDIOInserter::Initialize(LPWSTR strRegistrySource, IUnknown* pHalvora) {
  return Method(u"Initialize", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, strRegistrySource, u"strRegistrySource");
    link_.TakeDiagnostics(ctx, pHalvora);
    qz::ChainIfFailed(ReadRegistry(strRegistrySource), ctx, u"Reading configuration from Registry");
    qz::ChainIfFailed(InitializeSource(strRegistrySource, pHalvora), ctx, u"InitializeSource");
  });
}

HRESULT CoQZDIOInserter::Connect() {
  return Method(u"Connect", [&](const CQZMethodContext& ctx) {
    // The card has to be attached before Stop, which gets it from link_ and fails with E_POINTER
    // while there is none.
    link_.Attach(ctx);
    qz::ChainIfFailed(Stop(), static_cast<IQZLocalInsertionDevice2*>(this), ctx,
                      u"Setting initial insertion state to off");
    qz::ChainIfFailed(ConnectSource(), ctx, u"ConnectSource");
  });
}

HRESULT CoQZDIOInserter::DisConnect() {
  return Method(u"Disconnect", [&](const CQZMethodContext& ctx) {
    // A failure here is only logged, so the actuate pin is still reset below.
    qz::LogIfFailed(ReleaseSource(), ctx, u"DisconnectSource");
    // Detach empties link_ and hands over the card, so the reset goes straight to it; Stop would
    // no longer find one. On a second DisConnect there is no card and the reset is skipped.
    if (qz::ComPtr<IQZDIO> card = link_.Detach()) {
      const HRESULT hr = card->ResetPin(actuate_pin_);
      qz::LogIfFailed(hr, card, ctx, u"Setting final insertion state to off");
    }
  });
}

HRESULT CoQZDIOInserter::Destroy() {
  return MethodOf<IQZDestroy>(u"Destroy", [&](const CQZMethodContext& ctx) {
    qz::LogIfFailed(ReleaseDiagnostics(), ctx, u"DestroySource");
    link_.ReleaseDiagnostics();
  });
}

HRESULT CoQZDIOInserter::Start() {
  return MethodOf<IQZLocalInsertionDevice2>(u"Start", [&](const CQZMethodContext& ctx) {
    // The local reference keeps the card alive for this call even if DisConnect empties link_
    // meanwhile. Starting twice just sets the same level again.
    qz::ComPtr<IQZDIO> card = link_.Card(ctx);
    qz::ChainIfFailed(card->SetPin(actuate_pin_), card, ctx, u"Starting insertion");
  });
}

HRESULT CoQZDIOInserter::Stop() {
  return MethodOf<IQZLocalInsertionDevice2>(u"Stop", [&](const CQZMethodContext& ctx) {
    qz::ComPtr<IQZDIO> card = link_.Card(ctx);
    qz::ChainIfFailed(card->ResetPin(actuate_pin_), card, ctx, u"Stopping insertion");
  });
}

// Shared body of the two getters: `method` names the frame and `step` the failing action. The
// output is zeroed before the card is looked up, so a caller passing -1 with no card connected
// gets E_POINTER and 0.
HRESULT CoQZDIOInserter::ReadInput(LPCWSTR method, LONG pin, LPCWSTR step, LONG* pVal) {
  return MethodOf<IQZLocalInsertionDevice2>(method, [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pVal, u"pVal");
    *pVal = 0;
    qz::ComPtr<IQZDIO> card = link_.Card(ctx);
    LONG status = 0;
    qz::ChainIfFailed(card->ReadPin(pin, &status), card, ctx, step);
    *pVal = status ? 1 : 0;
  });
}

HRESULT CoQZDIOInserter::get_ExternalEnable(LONG* pVal) {
  return ReadInput(u"get_ExternalEnable", enable_detect_pin_, u"Checking status of enable detect pin", pVal);
}

HRESULT CoQZDIOInserter::get_OnAir(LONG* pVal) {
  return ReadInput(u"get_OnAir", on_air_detect_pin_, u"Checking status of on air pin", pVal);
}

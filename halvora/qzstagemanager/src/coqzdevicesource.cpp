// CoQZDeviceSource: each device operation runs one base operation and adds its own context to a failure.
#include "coqzdevicesource.h"

#include "framework/qzerrors.h"

// Forwards the four device operations to calls this class inherits: Initialize passes its
// arguments on unchanged, and DisConnect maps to ReleaseSource. Destroy calls just
// ReleaseDiagnostics, so the two are separate steps; the stage manager's own Destroy runs
// DisConnect first, then Destroy.
HRESULT CoQZDeviceSource::Destroy() {
  return MethodOf<IQZDestroy>(u"Destroy", [&](const CQZMethodContext& ctx) {
    // Going by way of IQZDevice names one IUnknown base; the class has several interface bases, so
    // a direct cast could be ambiguous.
    qz::ChainIfFailed(ReleaseDiagnostics(), static_cast<IUnknown*>(static_cast<IQZDevice*>(this)), IID_IQZDeviceSource,
                      ctx, u"Destroy Source");
  });
}

HRESULT CoQZDeviceSource::Initialize(LPWSTR strRegistrySource, IUnknown* pHalvora) {
  return Method(u"Initialize", [&](const CQZMethodContext& ctx) {
    qz::ChainIfFailed(InitializeSource(strRegistrySource, pHalvora),
                      static_cast<IUnknown*>(static_cast<IQZDevice*>(this)), IID_IQZDeviceSource, ctx,
                      u"Initialize Source");
  });
}

HRESULT CoQZDeviceSource::Connect() {
  return Method(u"Connect", [&](const CQZMethodContext& ctx) {
    qz::ChainIfFailed(ConnectSource(), static_cast<IUnknown*>(static_cast<IQZDevice*>(this)), IID_IQZDeviceSource,
                      ctx, u"Connect Source");
  });
}

HRESULT CoQZDeviceSource::DisConnect() {
  return Method(u"Disconnect", [&](const CQZMethodContext& ctx) {
    qz::ChainIfFailed(ReleaseSource(), static_cast<IUnknown*>(static_cast<IQZDevice*>(this)),
                      IID_IQZDeviceSource, ctx, u"Disconnect Source");
  });
}

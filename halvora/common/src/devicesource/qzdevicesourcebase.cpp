// QZDeviceSourceBase: the chain walk and the key's "Source" value.
#include "halvora/qzdevicesourcebase.h"

#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmethodframe.h"
#include "framework/qzregistryreaders.h"
#include "registry/scopedregkey.h"

namespace {

// Links of the chain walked on this thread right now: each GetSourceExcludeSelf that hands a request to an
// upstream device source counts one while the call runs.
thread_local int t_links = 0;

// Ties the count to a scope, so that it drops again when the upstream call returns and also when
// ChainIfFailed throws.
class LinkCount {
 public:
  LinkCount() { ++t_links; }
  ~LinkCount() { --t_links; }
  LinkCount(const LinkCount&) = delete;
  LinkCount& operator=(const LinkCount&) = delete;
};

}  // namespace

QZDeviceSourceBase::~QZDeviceSourceBase() = default;

HRESULT QZDeviceSourceBase::GetSource(REFIID riid, void** ppInterface) {
  return Method(u"GetSource", [&](const CQZMethodContext& ctx) -> HRESULT {
    // Checked before the pointer is cleared, so every later path, including S_FALSE, starts from a
    // null result.
    qz::CheckParameter(ctx, ppInterface != nullptr, u"GetSource");
    *ppInterface = nullptr;
    // The device itself is asked first, so the nearest object in the chain that offers the
    // interface wins.
    HRESULT hr = QueryInterface(riid, ppInterface);
    if (SUCCEEDED(hr)) return S_OK;
    // Only E_NOINTERFACE moves the search upstream; another failure is a real error and ends it.
    if (hr != E_NOINTERFACE) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"GetSource").Param(u"IID", riid).Throw();
    }
    hr = GetSourceExcludeSelf(riid, ppInterface);
    qz::ChainIfFailed(hr, static_cast<IUnknown*>(this), IID_IQZDeviceSource, ctx, u"GetSourceExcludeSelf");
    // Either S_OK, or S_FALSE with a null pointer when nothing upstream offers the interface. A
    // caller that tests only SUCCEEDED must check the pointer as well.
    return hr;
  });
}

HRESULT QZDeviceSourceBase::GetSourceExcludeSelf(REFIID riid, void** ppInterface) {
  return Method(u"GetSourceExcludeSelf", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, ppInterface != nullptr, u"GetSource");
    *ppInterface = nullptr;
    // The end of the chain is not an error.
    if (!m_pSource) return S_FALSE;
    // If the source is a device source too, its GetSource checks itself and then its own upstream,
    // so the walk recurses one device at a time. Any other object is asked directly below.
    if (qz::ComPtr<IQZDeviceSource> upstream; SUCCEEDED(m_pSource->QueryInterface(&upstream)) && upstream) {
      // Stops a configuration that loops, such as A naming B and B naming A, before it exhausts
      // the stack. The test precedes the increment: with a limit of 3, calls that see 0, 1 and 2
      // proceed and the one that sees 3 throws.
      if (t_links >= kMaxSourceLinks) {
        qz::ErrorItem(ctx, qz::kMsgInvalidConfiguration, E_FAIL, u"Device source chain too long")
            .Param(u"Links", static_cast<LONG>(kMaxSourceLinks))
            .Param(u"RegKey", m_strRegistrySource)
            .Throw();
      }
      LinkCount link;
      HRESULT hr = upstream->GetSource(riid, ppInterface);
      qz::ChainIfFailed(hr, upstream, ctx, u"GetSource");
      return hr;
    }
    HRESULT hr = m_pSource->QueryInterface(riid, ppInterface);
    if (SUCCEEDED(hr)) return S_OK;
    // Translated to the same S_FALSE as a missing source, so GetSource does not treat it as a
    // failure.
    if (hr == E_NOINTERFACE) return S_FALSE;
    qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"GetSourceExcludeSelf").Param(u"IID", riid).Throw();
  });
}

HRESULT QZDeviceSourceBase::InitializeSource(LPCWSTR strRegistrySource, IUnknown* pHalvora) {
  return Method(u"InitializeSource", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, strRegistrySource, u"strRegistrySource");
    qz::CheckPointer(ctx, pHalvora, u"pHalvora");
    // Cleared first, so a failed query leaves no earlier diagnostics object behind.
    m_pDiagnostics = nullptr;
    HRESULT hr = pHalvora->QueryInterface(&m_pDiagnostics);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get IQZDiagnostics").Param(u"IID", IID_IQZDiagnostics).Throw();
    }
    // Only the path is stored here; the key is read by ConnectSource, which therefore has to come
    // after this call.
    m_strRegistrySource = strRegistrySource;
  });
}

HRESULT QZDeviceSourceBase::ConnectSource() {
  return Method(u"ConnectSource", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, m_pDiagnostics.Get(), u"m_pDiagnostics");
    // The old source goes before anything is read, so each early exit below leaves the device
    // without an upstream.
    m_pSource = nullptr;
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, m_strRegistrySource.c_str()) != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Device Key")
          .Param(u"RegKey", m_strRegistrySource)
          .Log();
      // A key that cannot be opened is logged, yet the method does not fail: the device simply has
      // no upstream.
      return;
    }
    std::u16string name;
    const HRESULT read = QueryStringFromRegistry(GetObjectCLSID(), key.Get(), m_strRegistrySource.c_str(), u"Source",
                                                 &name, kMaxSourceName);
    // Tested ahead of the general failure below, which would quietly turn an overlong name into
    // "no upstream".
    if (read == HRESULT_FROM_WIN32(ERROR_MORE_DATA)) {
      // Read whole, a longer name would name another object than the one configured: refuse it.
      qz::DiscardErrorInfo();
      qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, read, u"Source name longer than 39 characters")
          .Param(u"RegKey", m_strRegistrySource)
          .Param(u"RegValue", u"Source")
          .Throw();
    }
    if (FAILED(read)) {
      qz::DiscardErrorInfo();  // no value: a device without upstream
    } else {
      // The name is resolved through the diagnostics object, so the named source has to be
      // obtainable there by now; otherwise connecting fails.
      HRESULT hr = m_pDiagnostics->GetObject(name.c_str(), QZ_IID_PPV_ARGS(&m_pSource));
      qz::ChainIfFailed(hr, m_pDiagnostics, ctx, u"Diagnostics GetObject(Source)");
    }
    // Only logged: the source found above stays connected.
    if (key.Close() != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, E_FAIL, u"Close Device Key")
          .Param(u"RegKey", m_strRegistrySource)
          .Log();
    }
  });
}

HRESULT QZDeviceSourceBase::ReleaseSource() {
  // From here on GetSourceExcludeSelf answers S_FALSE, until ConnectSource or SetSource supplies a
  // source again.
  return Method(u"SetSource", [&](const CQZMethodContext&) { m_pSource = nullptr; });
}

HRESULT QZDeviceSourceBase::ReleaseDiagnostics() {
  // ConnectSource needs this pointer, so InitializeSource must run again before the next connect.
  return Method(u"SetSource", [&](const CQZMethodContext&) { m_pDiagnostics = nullptr; });
}

HRESULT QZDeviceSourceBase::SetSource(IUnknown* pSource) {
  // Sets the upstream directly, without the registry; null has the same effect as ReleaseSource.
  return Method(u"SetSource", [&](const CQZMethodContext&) { m_pSource = pSource; });
}

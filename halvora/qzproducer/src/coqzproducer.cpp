// CoQZProducer: construction, the named-object registry, Start, Stop, Destroy, the getters and the producer's
// own events.
#include "coqzproducer.h"

#include "base/lasterror.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "kernel/event.h"

namespace {

// Queries object for I; a failure raises 0xC0001005 with `step` and the IID.
template <class I>
qz::ComPtr<I> QueryOrRaise(const CQZMethodContext& ctx, IUnknown* object, std::u16string_view step,
                           std::source_location loc = std::source_location::current()) {
  qz::ComPtr<I> result;
  const HRESULT hr = object->QueryInterface(&result);
  if (FAILED(hr)) {
    qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, step, qz::kCategoryError, loc).Param(u"IID", qz::IidOf<I>()).Throw();
  }
  return result;
}

}  // namespace

CoQZProducer::CoQZProducer() = default;

CoQZProducer::~CoQZProducer() = default;

HRESULT CoQZProducer::FinalConstruct() {
  CQZMethodContext ctx(CLSID_QZProducer, u"FinalConstruct");
  return qz::LoggingFrame(ctx, [&] {
    const HRESULT hr = qz::CreateInstance(CLSID_QZDiagnostics, &m_pUnkDiagnostics, CLSCTX_INPROC_SERVER,
                                          GetControllingUnknown());
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgCreateObject, E_FAIL, u"Create QZDiagnostics Object")
          .Param(u"CLSID", CLSID_QZDiagnostics)
          .Param(u"IID", IID_IUnknown)
          .Throw();
    }
  });
}

void CoQZProducer::FinalRelease() {
  CQZErrorInfoKeeper keep;
  // A producer let go without Stop (its host failed between Start and Stop) still ends its thread before
  // the members it reads go.
  StopAndJoin();
  if (m_hSTBReload) {
    CloseHandle(m_hSTBReload);
    m_hSTBReload = nullptr;
  }
  m_pUnkDiagnostics = nullptr;
}

HRESULT CoQZProducer::QueryInterfaceExtra(REFIID iid, void** ppv) {
  if (!m_pUnkDiagnostics) return E_NOINTERFACE;
  return m_pUnkDiagnostics->QueryInterface(iid, ppv);
}

// ---- the named-object registry ---------------------------------------------------------------------------------

HRESULT CoQZProducer::CreateProcessObject(LPCWSTR pwszName, REFCLSID clsid, REFIID iid, void** lpInterface) {
  CQZMethodContext ctx(CLSID_QZProducer, u"CreateProcessObject");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pwszName != nullptr, u"pwszName");
    qz::CheckParameter(ctx, lpInterface != nullptr, u"lpInterface");
    const HRESULT created = CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, iid, lpInterface);
    if (FAILED(created)) {
      qz::ErrorItem(ctx, qz::kMsgCreateObject, created, pwszName).Param(u"CLSID", clsid).Param(u"IID", iid).Throw();
    }
    auto diagnostics = QueryOrRaise<IQZDiagnostics>(ctx, GetControllingUnknown(), u"Get IQZDiagnostics");
    qz::ChainIfFailed(diagnostics->AddObject(pwszName, static_cast<IUnknown*>(*lpInterface)), diagnostics, ctx,
                      u"Adding Object to Diagnostics");
  });
}

template <class I>
HRESULT CoQZProducer::CreateProcessObject(LPCWSTR pwszName, REFCLSID clsid, qz::ComPtr<I>* member) {
  qz::ComPtr<I> made;
  const HRESULT hr = CreateProcessObject(pwszName, clsid, QZ_IID_PPV_ARGS(&made));
  // A reference made before a later step failed stays in the member, for Destroy to tear down.
  if (made) {
    std::lock_guard lock(members_lock_);
    *member = std::move(made);
  }
  return hr;
}

template HRESULT CoQZProducer::CreateProcessObject(LPCWSTR, REFCLSID, qz::ComPtr<IQZFactory>*);

// ---- the named event -------------------------------------------------------------------------------------------

HRESULT CoQZProducer::CreateEvents() {
  CQZMethodContext ctx(CLSID_QZProducer, u"CreateEvents");
  return qz::FunctionFrame(ctx, [&] {
    // The platform's named objects are reachable by the site's accounts only; no descriptor opens it wider.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, kQZStoryboardReloadEventName);
    if (!event) {
      qz::ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), u"Create New Transfer Event").Throw();
    }
    m_hSTBReload = event;
  });
}

HRESULT CoQZProducer::DestroyEvents() {
  CQZMethodContext ctx(CLSID_QZProducer, u"DestroyEvents");
  return qz::FunctionFrame(ctx, [&] {
    HANDLE event = std::exchange(m_hSTBReload, nullptr);
    if (event && !CloseHandle(event)) {
      qz::ErrorItem(ctx, qz::kMsgCloseHandle, qz::HResultFromLastError(), u"Close New Transfer Event").Log();
    }
  });
}

// ---- Start -----------------------------------------------------------------------------------------------------

HRESULT CoQZProducer::Start(IQZHalvora* pHalvora, LPWSTR pwszRegKey) {
  return Method(u"Start", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pHalvora != nullptr, u"pHalvora");
    qz::CheckParameter(ctx, pwszRegKey != nullptr, u"pwszRegKey");
    // Start builds the engine once; a second Start would find every name taken and tear the first down.
    qz::CheckPrecondition(ctx, !started_, u"Start");
    started_ = true;
    try {
      StartSteps(ctx, pHalvora, pwszRegKey);
    } catch (...) {
      // A failed start leaves nothing behind: no thread, no registered component, no started service.
      CQZErrorInfoKeeper keep;
      try {
        TearDown(ctx);
      } catch (IQZErrorInfo* item) {
        LogErrorItem(item);
        item->Release();
      } catch (...) {
      }
      throw;
    }
    Fire_OnStartupComplete();
  });
}

void CoQZProducer::StartSteps(const CQZMethodContext& ctx, IQZHalvora* pHalvora, LPWSTR pwszRegKey) {
  {
    std::lock_guard lock(members_lock_);
    m_pHalvora = pHalvora;
    m_strRegKey = pwszRegKey;
  }
  qz::ChainIfFailed(LoadRegistryValues(), ctx, u"Loading registry values for Grid.");

  qz::ComPtr<IQZProducer> self;
  {
    // The local reference goes with the thread's error info kept, whatever the outcome.
    struct Release {
      qz::ComPtr<IQZProducer>& p;
      ~Release() {
        CQZErrorInfoKeeper keep;
        p = nullptr;
      }
    } release{self};
    self = QueryOrRaise<IQZProducer>(ctx, GetControllingUnknown(), u"Get IQZProducer");

    qz::ChainIfFailed(CreateProcessObject(u"Stage Manager", CLSID_QZStageManager, std::addressof(m_pStageManager)), ctx,
                      u"Stage Manager");
    auto stage = Held(m_pStageManager);
    qz::ChainIfFailed(stage->Create(self.Get(), pwszRegKey), stage, ctx, u"Stage Manager");

    qz::ChainIfFailed(
        CreateProcessObject(u"DB Connection Pool", CLSID_QZDBConnectionPool, std::addressof(m_pIQZDBConnectionPool)),
        ctx, u"Connection Pool");
    auto pool = Held(m_pIQZDBConnectionPool);
    qz::ChainIfFailed(pool->Create(pwszRegKey), pool, ctx, u"Connection Pool");

    qz::ChainIfFailed(CreatePropertyManager(), ctx, u"CreatePropertyManager");
    qz::ChainIfFailed(CreateFactories(pwszRegKey), ctx, u"CreateFactories");

    qz::ChainIfFailed(
        CreateProcessObject(u"Executive Director", CLSID_QZExecutiveDirector, std::addressof(m_pExecutiveDirector)),
        ctx, u"Executive Director");
    auto director = Held(m_pExecutiveDirector);
    qz::ChainIfFailed(director->Create(self.Get(), pwszRegKey), director, ctx, u"Executive Director");

    qz::ChainIfFailed(
        CreateProcessObject(u"Automation Channel", CLSID_QZAutomationChannel, std::addressof(m_pAutomationChannel)),
        ctx, u"Automation Channel");
    auto channel = Held(m_pAutomationChannel);
    qz::ChainIfFailed(channel->Create(self.Get(), pwszRegKey), channel, ctx, u"Automation Channel");
  }

  qz::ChainIfFailed(CreateEvents(), ctx, u"CreateEvents");

  {
    qz::ComPtr<IQZPropertyManager> properties;
    qz::ChainIfFailed(GetPropertyManager(&properties), ctx, u"GetPropertyManager");
    std::lock_guard lock(members_lock_);
    m_pPropertyManager = properties;
  }
  {
    auto properties = Held(m_pPropertyManager);
    qz::ComPtr<IConnectionPointContainer> container;
    qz::ComPtr<IConnectionPoint> point;
    HRESULT hr = properties->QueryInterface(&container);
    if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(IID_IQZConfigurationEvents, &point);
    if (SUCCEEDED(hr)) hr = point->Advise(GetControllingUnknown(), &m_dwConfigEventsCookie);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgSystemCall, hr, u"AtlAdvise").Throw();
  }

  qz::ChainIfFailed(GetConfigurationData(), ctx, u"Getting configuration data.");
  qz::ChainIfFailed(SetLocale(), ctx, u"Setting current locale.");

  const HRESULT started = StartAndWait(kThreadStartWaitMs);
  if (FAILED(started)) qz::ErrorItem(ctx, qz::kMsgStartThread, started, u"Start Thread").Throw();
}

// ---- Stop, the tear-down and Destroy ---------------------------------------------------------------------------

HRESULT CoQZProducer::Stop() {
  return Method(u"Stop", [&](const CQZMethodContext& ctx) {
    Fire_OnBeginShutdown(0);
    TearDown(ctx);
    Fire_OnShutdownComplete();
  });
}

void CoQZProducer::TearDown(const CQZMethodContext& ctx) {
  qz::PendingFailure failure;
  // The thread first: it uses the event that Destroy closes.
  try {
    const HRESULT hr = CQZWorkerThread::Stop();
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgStopThread, hr, u"Stop Thread").Throw();
  } catch (...) {
    failure.Capture();
  }
  // Cookie 0: the advise never happened.
  if (m_dwConfigEventsCookie != 0) {
    try {
      auto properties = Held(m_pPropertyManager);
      qz::ComPtr<IConnectionPointContainer> container;
      qz::ComPtr<IConnectionPoint> point;
      HRESULT hr = properties
                       ? properties->QueryInterface(&container)
                       : E_POINTER;
      if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(IID_IQZConfigurationEvents, &point);
      if (SUCCEEDED(hr)) hr = point->Unadvise(m_dwConfigEventsCookie);
      if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgSystemCall, hr, u"AtlUnadvise").Throw();
      m_dwConfigEventsCookie = 0;
    } catch (...) {
      failure.Capture();
    }
  }
  {
    CQZErrorInfoKeeper keep;
    const HRESULT hr = Destroy();
    try {
      qz::ChainIfFailed(hr, ctx, u"Destroy");
    } catch (...) {
      failure.Capture();
    }
  }
  failure.RethrowIfAny();
}

HRESULT CoQZProducer::Destroy() {
  CQZMethodContext ctx(CLSID_QZProducer, u"Destroy");
  return qz::FunctionFrame(ctx, [&] {
    // Each step is logged when it fails, and the next one runs.
    qz::LoggingFrame(ctx, [&] {
      auto diagnostics = QueryOrRaise<IQZDiagnostics>(ctx, GetControllingUnknown(), u"Get IQZDiagnostics");
      qz::ChainIfFailed(diagnostics->ReleaseAllObjects(), diagnostics, ctx, u"Release All Objects");
    });
    // The automation channel first: no command reaches the director or the stage while they go down.
    if (auto channel = Take(m_pAutomationChannel)) {
      qz::LogIfFailed(channel->Destroy(), channel, ctx, u"Destroy Automation Channel");
    }
    if (auto director = Take(m_pExecutiveDirector)) {
      qz::LogIfFailed(director->Destroy(), director, ctx, u"Executive Director");
    }
    if (auto stage = Take(m_pStageManager)) {
      qz::LogIfFailed(stage->Destroy(), stage, ctx, u"Stage Manager");
    }
    qz::LogIfFailed(DestroyFactories(), ctx, u"DestroyFactories");
    qz::LogIfFailed(DestroyEvents(), ctx, u"DestroyEvents");
    Take(m_pPropertyManager) = nullptr;
    if (auto service = Take(m_pIQZPropertyManagerService)) {
      qz::LogIfFailed(service->Stop(), service, ctx, u"Stop!");
      qz::LogIfFailed(service->Destroy(), service, ctx, u"Die!");
    }
    // The pool is the process's: the host destroys it last.
    Take(m_pIQZDBConnectionPool) = nullptr;
    Take(m_pHalvora) = nullptr;
  });
}

// ---- the producer's events ----------------------------------------------------------------------------------------

void CoQZProducer::Fire_OnStartupComplete() {
  qz::ObjectLockGuard guard(this);
  for (auto& c : producer_events_.Connections()) (void)c.sink->OnStartupComplete();
  qz::DiscardErrorInfo();
}

void CoQZProducer::Fire_OnBeginShutdown(LONG nReasonCode) {
  qz::ObjectLockGuard guard(this);
  for (auto& c : producer_events_.Connections()) (void)c.sink->OnBeginShutdown(nReasonCode);
  qz::DiscardErrorInfo();
}

void CoQZProducer::Fire_OnShutdownComplete() {
  qz::ObjectLockGuard guard(this);
  for (auto& c : producer_events_.Connections()) (void)c.sink->OnShutdownComplete();
  qz::DiscardErrorInfo();
}

// ---- getters --------------------------------------------------------------------------------------------------------

HRESULT CoQZProducer::GetHalvora(IQZHalvora** ppHalvora) {
  return Method(u"GetHalvora", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppHalvora, u"ppHalvora");
    *ppHalvora = nullptr;
    auto halvora = Held(m_pHalvora);
    qz::CheckPointer(ctx, halvora.Get(), u"m_pHalvora");
    *ppHalvora = halvora.Detach();
  });
}

HRESULT CoQZProducer::GetDBConnectionPool(IQZDBConnectionPool** ppDBConnectionPool) {
  return Method(u"GetDBConnectionPool", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppDBConnectionPool, u"ppDBConnectionPool");
    *ppDBConnectionPool = nullptr;
    auto pool = Held(m_pIQZDBConnectionPool);
    qz::CheckPointer(ctx, pool.Get(), u"m_pIQZDBConnectionPool");
    *ppDBConnectionPool = pool.Detach();
  });
}

HRESULT CoQZProducer::GetStageManager(REFIID riid, void** ppvObject) {
  return Method(u"GetStageManager", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    *ppvObject = nullptr;
    auto stage = Held(m_pStageManager);
    qz::CheckPointer(ctx, stage.Get(), u"m_pStageManager");
    const HRESULT hr = stage->QueryInterface(riid, ppvObject);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Stage Manager").Param(u"IID", riid).Throw();
    return hr;
  });
}

HRESULT CoQZProducer::GetRegistryKey(BSTR* pbRegistryKey) {
  return Method(u"GetRegistryKey", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbRegistryKey, u"pbRegistryKey");
    std::u16string key;
    {
      std::lock_guard lock(members_lock_);
      key = m_strRegKey;
    }
    *pbRegistryKey = SysAllocStringLen(key.data(), static_cast<UINT>(key.size()));
    if (!*pbRegistryKey) qz::ErrorItem(ctx, qz::kMsgAllocateString, E_FAIL, u"Allocate String").Throw();
  });
}

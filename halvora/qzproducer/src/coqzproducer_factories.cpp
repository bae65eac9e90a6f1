// CoQZProducer: the four storyboard factories, GetFactory, and the storyboard reload that a configuration change
// runs on the property manager's thread.
#include "coqzproducer.h"

#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "kernel/wait.h"

namespace {

struct FactoryInfo {
  const char16_t* name;  // registered name
  const CLSID& clsid;
  const char16_t* query;  // GetFactory's query failure
  const char16_t* stopping;
  const char16_t* destroying;
  const char16_t* loading;
  const char16_t* emptying;
  const char16_t* switching;
};

// In identifier order (the lFactoryId of GetFactory), the order of every loop over the factories.
const FactoryInfo kFactories[4] = {
    {u"Act Factory", CLSID_QZActFactory, u"QI Act Factory", u"Stopping QZActFactory from IQZService interface.",
     u"Destroying QZActFactory from IQZService interface.", u"Loading act alt map during reload.",
     u"Emptying act alt map after reload failure.", u"Switching to act alt map during reload."},
    {u"Scene Factory", CLSID_QZSceneFactory, u"QI Scene Factory", u"Stopping QZSceneFactory from IQZService interface.",
     u"Destroying QZSceneFactory from IQZService interface.", u"Loading scene alt map during reload.",
     u"Emptying scene alt map after reload failure.", u"Switching to scene alt map during reload."},
    {u"Actor Factory", CLSID_QZActorFactory, u"QI Actor Factory", u"Stopping QZActorFactory from IQZService interface.",
     u"Destroying QZActorFactory from IQZService interface.", u"Loading actor alt map during reload.",
     u"Emptying actor alt map after reload failure.", u"Switching to actor alt map during reload."},
    {u"Costume Factory", CLSID_QZCostumeFactory, u"QI Costume Factory",
     u"Stopping QZCostumeFactory from IQZService interface.", u"Destroying QZCostumeFactory from IQZService interface.",
     u"Loading costume alt map during reload.", u"Emptying costume alt map after reload failure.",
     u"Switching to costume alt map during reload."},
};

qz::ComPtr<IQZService> ServiceOf(const CQZMethodContext& ctx, IQZFactory* factory) {
  qz::ComPtr<IQZService> service;
  const HRESULT hr = factory->QueryInterface(&service);
  if (FAILED(hr))
    qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get IQZService").Param(u"IID", IID_IQZService).Throw();
  return service;
}

// Hands a caught failure of one step to the logger (an item), or drops it (an HRESULT alone).
void LogCaught() {
  try {
    throw;
  } catch (IQZErrorInfo* item) {
    LogErrorItem(item);
    item->Release();
  } catch (...) {
  }
}

}  // namespace

HRESULT CoQZProducer::GetFactory(LONG lFactoryId, REFIID riid, void** ppvObject) {
  return Method(u"GetFactory", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    *ppvObject = nullptr;
    if (lFactoryId < 0 || lFactoryId > 3) {
      qz::ErrorItem(ctx, kMsgFactoryIdNotFound, E_FAIL, u"Factory ID Not Found", qz::kCategoryStatus).Throw();
    }
    static constexpr const char16_t* kMembers[4] = {u"m_pActFactory", u"m_pSceneFactory", u"m_pActorFactory",
                                                    u"m_pCostumeFactory"};
    auto factory = Held(*FactoryMembers()[lFactoryId]);
    qz::CheckPointer(ctx, factory.Get(), kMembers[lFactoryId]);
    const HRESULT hr = factory->QueryInterface(riid, ppvObject);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, kFactories[lFactoryId].query).Param(u"IID", riid).Throw();
    }
    return hr;
  });
}

HRESULT CoQZProducer::CreateFactories(LPCWSTR pwszRegKey) {
  CQZMethodContext ctx(CLSID_QZProducer, u"CreateFactories");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZServiceManager> manager;
    const HRESULT hr =
        GetControllingUnknown()->QueryInterface(&manager);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get IQZServiceManager")
          .Param(u"IID", IID_IQZServiceManager)
          .Throw();
    }
    auto members = FactoryMembers();
    for (size_t i = 0; i < std::size(kFactories); ++i) {
      const FactoryInfo& info = kFactories[i];
      qz::ChainIfFailed(CreateProcessObject(info.name, info.clsid, members[i]), ctx, info.name);
      auto service = ServiceOf(ctx, Held(*members[i]).Get());
      qz::ChainIfFailed(service->Create(manager.Get(), pwszRegKey), service, ctx, info.name);
      qz::ChainIfFailed(service->Start(), service, ctx, info.name);
    }
  });
}

HRESULT CoQZProducer::DestroyFactories() {
  CQZMethodContext ctx(CLSID_QZProducer, u"DestroyFactories");
  return qz::FunctionFrame(ctx, [&] {
    // Every factory is stopped and destroyed, whatever another did: none is left running with its thread.
    qz::PendingFailure failure;
    auto members = FactoryMembers();
    for (size_t i = 0; i < std::size(kFactories); ++i) {
      auto factory = Held(*members[i]);
      if (!factory) continue;
      try {
        auto service = ServiceOf(ctx, factory.Get());
        qz::PendingFailure step;
        try {
          qz::ChainIfFailed(service->Stop(), service, ctx, kFactories[i].stopping);
        } catch (...) {
          step.Capture();
        }
        try {
          qz::ChainIfFailed(service->Destroy(), service, ctx, kFactories[i].destroying);
        } catch (...) {
          step.Capture();
        }
        step.RethrowIfAny();
      } catch (...) {
        failure.Capture();
      }
    }
    failure.RethrowIfAny();
  });
}

// ---- the configuration change and the reload -----------------------------------------------------------------------

HRESULT CoQZProducer::ConfigurationDataChanged() {
  return MethodOf<IQZConfigurationEvents>(u"ConfigurationDataChanged", [&](const CQZMethodContext& ctx) {
    // A locale the run-time refuses is logged; the rest of the change still applies.
    qz::LogIfFailed(SetLocale(), ctx, u"Setting current locale.");
    bool restarting = false;
    qz::ChainIfFailed(CheckMachineUsage(&restarting), ctx, u"CheckMachineUsage");
    if (!restarting) qz::ChainIfFailed(ReloadFactories(), ctx, u"Reload Factories");
  });
}

HRESULT CoQZProducer::ReloadFactories() {
  CQZMethodContext ctx(CLSID_QZProducer, u"ReloadFactories");
  return qz::FunctionFrame(ctx, [&] {
    std::array<qz::ComPtr<IQZFactory>, 4> factories;
    auto members = FactoryMembers();
    for (size_t i = 0; i < factories.size(); ++i) factories[i] = Held(*members[i]);
    auto emptyAll = [&] {
      for (size_t i = 0; i < factories.size(); ++i) {
        if (!factories[i]) continue;
        qz::LogIfFailed(factories[i]->EmptyAltMap(), factories[i], ctx, kFactories[i].emptying);
      }
    };

    qz::ErrorItem(ctx, kMsgReloadStarted, S_OK, u"", qz::kCategoryStatus).Log();
    const DWORD tries = STBReloadTries;
    try {
      bool loaded = false;
      for (DWORD attempt = 0; attempt < tries && !loaded; ++attempt) {
        if (attempt != 0) Sleep(kReloadPauseMs);
        try {
          for (size_t i = 0; i < factories.size(); ++i) {
            qz::CheckPointer(ctx, factories[i].Get(), kFactories[i].name);
            qz::ChainIfFailed(factories[i]->LoadAltMap(), factories[i], ctx, kFactories[i].loading);
          }
          loaded = true;
        } catch (...) {
          LogCaught();
        }
      }
      if (!loaded) {
        emptyAll();
        qz::ErrorItem(ctx, kMsgReloadUnsuccessful, E_FAIL, u"Reload unsuccessful.", kCategoryOperation)
            .Param(u"Number Of Tries", tries)
            .Throw();
      }
      for (size_t i = 0; i < factories.size(); ++i) {
        qz::ChainIfFailed(factories[i]->SwitchToAltMap(), factories[i], ctx, kFactories[i].switching);
      }
      qz::ErrorItem(ctx, kMsgReloadSwitched, S_OK, u"", qz::kCategoryStatus).Log();
      qz::ChainIfFailed(Fire_OnStoryboardReloaded(0), ctx, u"Notify Connections");
    } catch (...) {
      // Whatever failed, no alternate map keeps a half-loaded storyboard.
      {
        CQZErrorInfoKeeper keep;
        emptyAll();
      }
      throw;
    }
  });
}

HRESULT CoQZProducer::Fire_OnStoryboardReloaded(LONG nOptions) {
  CQZMethodContext ctx(CLSID_QZProducer, u"Fire_OnStoryboardReloaded");
  return qz::FunctionFrame(ctx, [&] {
    // The sinks connected now, each called outside the lock; one sink's failure never keeps the next from
    // being called.
    for (auto& c : reload_events_.Connections()) {
      const HRESULT hr = c.sink->OnStoryboardReloaded(nOptions);
      if (hr == kHrActNotInStoryboard) {
        qz::DiscardErrorInfo();
        continue;
      }
      qz::LogIfFailed(hr, c.sink, ctx, u"Call Connection");
    }
  });
}

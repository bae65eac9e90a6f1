// CoQZProducer: the property manager, the starting node and the process locale.
#include "coqzproducer.h"

#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzprocesslocale.h"

HRESULT CoQZProducer::GetPropertyManager(IQZPropertyManager** ppPropertyManager) {
  return Method(u"GetPropertyManager", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, ppPropertyManager, u"ppPropertyManager");
    *ppPropertyManager = nullptr;
    auto service = Held(m_pIQZPropertyManagerService);
    qz::CheckPointer(ctx, service.Get(), u"m_pIQZPropertyManagerService");
    const HRESULT hr = service->QueryInterface(ppPropertyManager);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI PropertyManager")
          .Param(u"IID", IID_IQZPropertyManager)
          .Throw();
    }
    return hr;
  });
}

HRESULT CoQZProducer::CreatePropertyManager() {
  CQZMethodContext ctx(CLSID_QZProducer, u"CreatePropertyManager");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZServiceManager> manager;
    HRESULT hr = GetControllingUnknown()->QueryInterface(&manager);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get IQZServiceManager Pointer")
          .Param(u"IID", IID_IQZServiceManager)
          .Throw();
    }
    qz::ComPtr<IQZService> service;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZPropertyManager, &service, u"Property manager");
    std::u16string key;
    {
      std::lock_guard lock(members_lock_);
      key = m_strRegKey;
    }
    qz::ChainIfFailed(service->Create(manager.Get(), key.c_str()), service, ctx, u"Creating Property Manager");
    // From here on a failure stops the manager's thread before it is let go.
    try {
      qz::ChainIfFailed(service->Start(), service, ctx, u"Starting Property Manager");
      qz::ComPtr<IQZDiagnostics> diagnostics;
      hr = GetControllingUnknown()->QueryInterface(&diagnostics);
      if (FAILED(hr)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get IQZDiagnostics Pointer")
            .Param(u"IID", IID_IQZDiagnostics)
            .Throw();
      }
      qz::ChainIfFailed(diagnostics->AddObject(u"Property Manager", service.Get()), diagnostics, ctx,
                        u"Adding Service to Diagnostics");
    } catch (...) {
      CQZErrorInfoKeeper keep;
      (void)service->Stop();
      (void)service->Destroy();
      throw;
    }
    {
      std::lock_guard lock(members_lock_);
      m_pIQZPropertyManagerService = service;
    }
    qz::ErrorItem(ctx, qz::kMsgServiceStarted, S_OK, u"", kCategoryOperation)
        .Param(u"Service", u"Property Manager")
        .Log();
  });
}

HRESULT CoQZProducer::GetConfigurationData() {
  CQZMethodContext ctx(CLSID_QZProducer, u"GetConfigurationData");
  return qz::FunctionFrame(ctx, [&] {
    auto properties = Held(m_pPropertyManager);
    qz::CheckPointer(ctx, properties.Get(), u"m_pPropertyManager");
    LONG node = m_lStartingNode;
    qz::ChainIfFailed(properties->GetLongValue(u"gen_starting_node", &node), properties, ctx,
                      u"Getting starting node.");
    m_lStartingNode = node;
  });
}

HRESULT CoQZProducer::SetLocale() {
  CQZMethodContext ctx(CLSID_QZProducer, u"SetLocale");
  return qz::FunctionFrame(ctx, [&] {
    auto properties = Held(m_pPropertyManager);
    qz::CheckPointer(ctx, properties.Get(), u"m_pPropertyManager");
    qz::Bstr name;
    const HRESULT hr = properties->GetStringValue(u"locale", &name);
    qz::ChainIfFailed(hr, properties, ctx, u"Getting locale from property manager");
    const std::u16string text = hr == S_FALSE ? std::u16string() : std::u16string(name.View());
    // The locale is built first and swapped in whole; nothing changes the run-time's global locale.
    if (qz::SetProcessLocale(qz::ToUtf8(text))) return;
    (void)qz::SetProcessLocale("");
    qz::ErrorItem(ctx, kMsgSetLocale, E_FAIL, u"Set current locale").Param(u"Locale", text).Throw();
  });
}

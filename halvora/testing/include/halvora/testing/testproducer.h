// A test double of a producer (IQZProducer): the factories by id, the connection pool, the property manager and
// the engine root and the stage manager, as the test gives them. An id without a factory fails with E_INVALIDARG, a missing pool or property manager
// with E_POINTER, a missing engine root with E_NOTIMPL; the registry key is the one the test set (E_NOTIMPL without
// one); the other operations answer E_NOTIMPL. Given a diagnostics registry, it answers IQZDiagnostics with it, as
// the real producer answers with the registry it aggregates. It is also the service manager the producer hands to
// the services it creates (IQZServiceManager, accepting every status report).
// Its constructors and destructor, and with them its vtable and virtual methods, are compiled once in
// halvoraframeworkdoubles (halvora/testing/doubles/): a test that makes one links halvoraframeworkdoubles.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/iqzservicemanagerimpl.h"
#include "idl/halvora.h"

#include <map>
#include <string>
#include <utility>

namespace qz::testing {

class TestProducer : public qz::ComClass<TestProducer, IQZProducer, IQZServiceManagerImpl<TestProducer>> {
 public:
  TestProducer();
  ~TestProducer() override;

  static constexpr qz::ClassInfo kClassInfo{.clsid = QZ_GUID("7E570002-0000-4000-8000-0000000000A1")};

  HRESULT GetFactory(LONG lFactoryId, REFIID riid, void** ppvObject) override {
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    auto it = factories_.find(lFactoryId);
    return it == factories_.end() ? E_INVALIDARG : it->second->QueryInterface(riid, ppvObject);
  }
  HRESULT GetPropertyManager(IQZPropertyManager** ppPropertyManager) override {
    if (!ppPropertyManager) return E_POINTER;
    *ppPropertyManager = nullptr;
    return properties_ ? properties_.CopyTo(ppPropertyManager) : E_POINTER;
  }

  HRESULT Start(IQZHalvora*, LPWSTR) override { return E_NOTIMPL; }
  HRESULT Stop() override { return E_NOTIMPL; }
  HRESULT GetHalvora(IQZHalvora** ppHalvora) override {
    if (!ppHalvora) return E_POINTER;
    *ppHalvora = nullptr;
    return halvora_ ? halvora_.CopyTo(ppHalvora) : E_NOTIMPL;
  }
  HRESULT GetDBConnectionPool(IQZDBConnectionPool** ppDBConnectionPool) override {
    if (!ppDBConnectionPool) return E_POINTER;
    *ppDBConnectionPool = nullptr;
    return pool_ ? pool_.CopyTo(ppDBConnectionPool) : E_POINTER;
  }
  HRESULT GetStageManager(REFIID riid, void** ppvObject) override {
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    return stage_manager_ ? stage_manager_->QueryInterface(riid, ppvObject) : E_NOTIMPL;
  }
  HRESULT GetRegistryKey(BSTR* pbRegistryKey) override {
    if (!pbRegistryKey) return E_POINTER;
    *pbRegistryKey = nullptr;
    if (registry_key_.empty()) return E_NOTIMPL;
    *pbRegistryKey = SysAllocStringLen(registry_key_.data(), static_cast<UINT>(registry_key_.size()));
    return *pbRegistryKey ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) {
    if (iid == IID_IQZDiagnostics && diagnostics_) return diagnostics_->QueryInterface(iid, ppv);
    return E_NOINTERFACE;
  }

  void SetFactory(LONG id, IUnknown* factory) { factories_[id] = factory; }
  void SetDiagnostics(IUnknown* diagnostics) { diagnostics_ = diagnostics; }
  void SetPropertyManager(IQZPropertyManager* properties) { properties_ = properties; }
  void SetPool(IQZDBConnectionPool* pool) { pool_ = pool; }
  void SetHalvora(IQZHalvora* halvora) { halvora_ = halvora; }
  void SetRegistryKey(std::u16string key) { registry_key_ = std::move(key); }
  // The stage manager (or what answers for it, a green room double): GetStageManager queries it.
  void SetStageManager(IUnknown* stage_manager) { stage_manager_ = stage_manager; }

 private:
  std::map<LONG, qz::ComPtr<IUnknown>> factories_;
  qz::ComPtr<IQZPropertyManager> properties_;
  qz::ComPtr<IQZDBConnectionPool> pool_;
  qz::ComPtr<IQZHalvora> halvora_;
  qz::ComPtr<IUnknown> diagnostics_;
  qz::ComPtr<IUnknown> stage_manager_;
  std::u16string registry_key_;
};

}  // namespace qz::testing

// A test double of a producer (IQZProducer): the factories by id and the property manager, as the test gives
// them. An id without a factory fails with E_INVALIDARG; the other operations answer E_NOTIMPL. Header-only.
#pragma once

#include "com/object.h"
#include "idl/halvora.h"

#include <map>

namespace qz::testing {

class TestProducer : public qz::ComClass<TestProducer, IQZProducer> {
 public:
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
  HRESULT GetHalvora(IQZHalvora**) override { return E_NOTIMPL; }
  HRESULT GetDBConnectionPool(IQZDBConnectionPool**) override { return E_NOTIMPL; }
  HRESULT GetStageManager(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetRegistryKey(BSTR*) override { return E_NOTIMPL; }

  void SetFactory(LONG id, IUnknown* factory) { factories_[id] = factory; }
  void SetPropertyManager(IQZPropertyManager* properties) { properties_ = properties; }

 private:
  std::map<LONG, qz::ComPtr<IUnknown>> factories_;
  qz::ComPtr<IQZPropertyManager> properties_;
};

}  // namespace qz::testing

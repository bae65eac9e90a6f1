// A test double of a scene: it names the act that owns it (IQZScene::GetParentAct). Header-only.
#pragma once

#include "com/object.h"
#include "idl/halvora.h"

namespace qz::testing {

class TestScene : public qz::ComClass<TestScene, IQZScene> {
 public:
  explicit TestScene(IUnknown* act) : act_(act) {}

  HRESULT GetParentAct(REFIID riid, void** ppInterface) override {
    if (!ppInterface) return E_POINTER;
    *ppInterface = nullptr;
    return act_ ? act_->QueryInterface(riid, ppInterface) : E_POINTER;
  }

 private:
  qz::ComPtr<IUnknown> act_;
};

}  // namespace qz::testing

// A test double of an actor's place in its scene and actor tree (IQZActor): its parent actor (none at the top:
// S_FALSE and null), its sequence order and its scene. Every other operation answers E_NOTIMPL (ActorStub).
// Its constructors and destructor, and with them its vtable and virtual methods, are compiled once in
// halvoratestdoubles (halvora/testing/doubles/): a test that makes one links halvoratestdoubles.
#pragma once

#include "com/object.h"
#include "idl/halvora.h"
#include "halvora/testing/actorstub.h"

namespace qz::testing {

class TestActor : public qz::ComClass<TestActor, ActorStub<>> {
 public:
  TestActor(IUnknown* scene, IUnknown* parent, LONG sequence);
  ~TestActor() override;

  HRESULT GetParentScene(REFIID riid, void** ppInterface) override {
    if (!ppInterface) return E_POINTER;
    *ppInterface = nullptr;
    return scene_ ? scene_->QueryInterface(riid, ppInterface) : E_POINTER;
  }
  HRESULT GetParentActor(REFIID riid, void** ppInterface) override {
    if (!ppInterface) return E_POINTER;
    *ppInterface = nullptr;
    return parent_ ? parent_->QueryInterface(riid, ppInterface) : S_FALSE;
  }
  HRESULT GetSeqOrder(LONG* plSeqOrder) override {
    if (!plSeqOrder) return E_POINTER;
    *plSeqOrder = sequence_;
    return S_OK;
  }


 private:
  qz::ComPtr<IUnknown> scene_;
  qz::ComPtr<IUnknown> parent_;
  LONG sequence_;
};

}  // namespace qz::testing

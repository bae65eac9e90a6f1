// A test double of a scene's muppet stage (IQZMuppetStage), as the act's scene change drives it. AddMuppet
// offers the muppet to the stage's muppeteers in order (CanAcceptMuppet, then AcceptMuppet on the first that
// says S_OK), then makes that muppeteer the muppet's parent actor and the stage's scene its parent scene, and
// answers S_OK; without a taker it answers S_FALSE. TransferMuppets hands each muppeteer of the stage the
// destination (TransferMuppet). Every call is recorded ("AddMuppet 50 -> 1", "AddMuppet 50 refused",
// "TransferMuppet S_OK"). Header-only.
#pragma once

#include "com/object.h"
#include "idl/halvora.h"
#include "testing/callrecorder.h"

#include <string>
#include <vector>

namespace qz::testing {

class TestMuppetStage : public qz::ComClass<TestMuppetStage, IQZMuppetStage> {
 public:
  explicit TestMuppetStage(IQZScene* scene) : scene_(scene) {}

  HRESULT TransferMuppets(IQZMuppetStage* pIQZMSDestination) override {
    if (!pIQZMSDestination) return E_INVALIDARG;
    for (auto& m : muppeteers_) {
      HRESULT hr = m->TransferMuppet(pIQZMSDestination);
      calls_.Add(std::string("TransferMuppet ") + (hr == S_OK ? "S_OK" : hr == S_FALSE ? "S_FALSE" : "failed"));
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  HRESULT AddMuppet(IQZMuppet* pIQZMuppet) override {
    if (!pIQZMuppet) return E_INVALIDARG;
    qz::ComPtr<IQZActor> muppet;
    if (FAILED(pIQZMuppet->QueryInterface(IID_IQZActor, muppet.ReleaseAndGetVoidAddress()))) return E_NOINTERFACE;
    LONG id = 0;
    muppet->GetInstanceID(&id);
    for (size_t i = 0; i < muppeteers_.size(); ++i) {
      if (muppeteers_[i]->CanAcceptMuppet(pIQZMuppet) != S_OK) continue;
      HRESULT hr = muppeteers_[i]->AcceptMuppet(pIQZMuppet);
      if (hr != S_OK) return hr;
      qz::ComPtr<IQZActor> master;
      muppeteers_[i]->QueryInterface(IID_IQZActor, master.ReleaseAndGetVoidAddress());
      muppet->SetParentActor(master.Get());
      muppet->SetParentScene(scene_);
      taken_.push_back(muppet);
      calls_.Add("AddMuppet " + std::to_string(id) + " -> " + std::to_string(i));
      return S_OK;
    }
    calls_.Add("AddMuppet " + std::to_string(id) + " refused");
    return S_FALSE;
  }

  // A muppeteer of the stage's scene, in actor order.
  void AddMuppeteer(IUnknown* actor) {
    qz::ComPtr<IQZMuppeteer> m;
    if (SUCCEEDED(actor->QueryInterface(IID_IQZMuppeteer, m.ReleaseAndGetVoidAddress()))) muppeteers_.push_back(m);
  }
  CallRecorder& Calls() { return calls_; }
  // The muppets this stage took, in order.
  const std::vector<qz::ComPtr<IQZActor>>& Taken() const { return taken_; }

 private:
  IQZScene* scene_;  // the scene this stage belongs to (not held: the scene holds its stage)
  std::vector<qz::ComPtr<IQZMuppeteer>> muppeteers_;
  std::vector<qz::ComPtr<IQZActor>> taken_;
  CallRecorder calls_;
};

}  // namespace qz::testing

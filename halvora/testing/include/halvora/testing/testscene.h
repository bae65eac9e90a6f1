// A test double of a scene: it names the act that owns it (IQZScene::GetParentAct); its identity answers with
// settable values, and the lifecycle operations answer E_NOTIMPL.
// Its constructors and destructor, and with them its vtable and virtual methods, are compiled once in
// halvoratestdoubles (halvora/testing/doubles/): a test that makes one links halvoratestdoubles.
#pragma once

#include "com/object.h"
#include "idl/halvora.h"
#include "halvora/testing/scenestub.h"

namespace qz::testing {

class TestScene : public qz::ComClass<TestScene, SceneStub<>> {
 public:
  explicit TestScene(IUnknown* act);
  ~TestScene() override;

  HRESULT GetParentAct(REFIID riid, void** ppInterface) override {
    if (!ppInterface) return E_POINTER;
    *ppInterface = nullptr;
    return act_ ? act_->QueryInterface(riid, ppInterface) : E_POINTER;
  }
  HRESULT GetInstanceID(LONG* pID) override { return pID ? (*pID = id_, S_OK) : E_POINTER; }
  HRESULT GetSequence(LONG* pSequence) override { return pSequence ? (*pSequence = sequence_, S_OK) : E_POINTER; }

  // The play time and duration the test set (SetTimes); E_NOTIMPL until then.
  HRESULT GetPlayTime(FILETIME* pft) override {
    if (!timed_) return E_NOTIMPL;
    return pft ? (*pft = play_time_, S_OK) : E_POINTER;
  }
  HRESULT GetDuration(LONG* pl) override {
    if (!timed_) return E_NOTIMPL;
    return pl ? (*pl = duration_, S_OK) : E_POINTER;
  }

  void SetTimes(FILETIME playTime, LONG duration) {
    timed_ = true;
    play_time_ = playTime;
    duration_ = duration;
  }
  void SetIdentity(LONG id, LONG sequence) {
    id_ = id;
    sequence_ = sequence;
  }

 private:
  qz::ComPtr<IUnknown> act_;
  LONG id_ = 0;
  LONG sequence_ = 0;
  bool timed_ = false;
  FILETIME play_time_{};
  LONG duration_ = 0;
};

}  // namespace qz::testing

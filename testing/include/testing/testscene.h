// A test double of a scene: it names the act that owns it (IQZScene::GetParentAct); its identity answers with
// settable values, and the lifecycle operations answer E_NOTIMPL.
// Its constructors and destructor, and with them its vtable and virtual methods, are compiled once in qztestdoubles
// (testing/doubles/): a test that makes one links qztestdoubles.
#pragma once

#include "com/object.h"
#include "idl/halvora.h"

namespace qz::testing {

class TestScene : public qz::ComClass<TestScene, IQZScene> {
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

  HRESULT Create(IQZAct*, LONG, LONG, LPWSTR, LPWSTR) override { return E_NOTIMPL; }
  HRESULT Destroy() override { return E_NOTIMPL; }
  HRESULT GetName(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetQuery(BSTR*) override { return E_NOTIMPL; }
  // The play time and duration the test set (SetTimes); E_NOTIMPL until then.
  HRESULT GetPlayTime(FILETIME* pft) override {
    if (!timed_) return E_NOTIMPL;
    return pft ? (*pft = play_time_, S_OK) : E_POINTER;
  }
  HRESULT SetPlayTime(FILETIME) override { return E_NOTIMPL; }
  HRESULT GetDuration(LONG* pl) override {
    if (!timed_) return E_NOTIMPL;
    return pl ? (*pl = duration_, S_OK) : E_POINTER;
  }
  HRESULT SetDuration(LONG) override { return E_NOTIMPL; }
  HRESULT InitContent(IQZTelePrompter*, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT Cue(IUnknown*) override { return E_NOTIMPL; }
  HRESULT Build(IQZGraphic*) override { return E_NOTIMPL; }
  HRESULT Refresh(IQZGraphic*) override { return E_NOTIMPL; }
  HRESULT OnStage() override { return E_NOTIMPL; }
  HRESULT OffStage() override { return E_NOTIMPL; }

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

// A test double of the program-listing grid's act as the grid's self-drawing actors see it: an act (take, stage
// manager, producer and rectangle; the other IQZAct operations answer E_NOTIMPL) that is the grid director
// (IQZVentryGrid) and records, under its own lock, the clocks and autonomous grid actors that register with it
// and withdraw (IQZActSizing2). A test can make the registrations fail.
// Its constructors and destructor, and with them its vtable and virtual methods, are compiled once in
// halvoratestdoubles (halvora/testing/doubles/): a test that makes one links halvoratestdoubles.
#pragma once

#include "com/object.h"
#include "idl/halvora.h"

#include <mutex>
#include <vector>

namespace qz::testing {

class TestGridAct : public qz::ComClass<TestGridAct, IQZAct, IQZVentryGrid, IQZActSizing2> {
 public:
  struct Registration {
    bool clock = false;          // SetGridClockInterface, else SetAGAInterface
    IUnknown* actor = nullptr;   // identity only, no reference
    LONG add = 0;                // 1 register, 0 withdraw
    IUnknown* buffer = nullptr;  // SetAGAInterface's buffer (identity only)
    BYTE subjectToEVD = 0, containsClock = 0;
    RECT start{};
  };

  TestGridAct(IQZTake* take, IQZStageManager* stageManager);
  ~TestGridAct() override;

  // ---- IQZAct ------------------------------------------------------------------------------------------------
  HRESULT Create(IQZProducer*, LONG, RECT*, LPWSTR, LPWSTR) override { return E_NOTIMPL; }
  HRESULT Destroy() override { return E_NOTIMPL; }
  HRESULT ProcessTake(IQZTake*, IQZTelePrompter*) override { return E_NOTIMPL; }
  HRESULT Cue(IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetOffScreenBuffer(IQZOffScreenBuffer**) override { return E_NOTIMPL; }
  HRESULT GetID(LONG*) override { return E_NOTIMPL; }
  HRESULT GetName(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetQuery(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetTrack(LONG*) override { return E_NOTIMPL; }
  HRESULT GetProducer(REFIID riid, void** ppvObject) override {
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    return producer_ ? producer_->QueryInterface(riid, ppvObject) : E_POINTER;
  }
  HRESULT GetRect(RECT* lprc) override {
    if (!lprc) return E_POINTER;
    *lprc = rect_;
    return S_OK;
  }
  HRESULT GetTake(IQZTake** ppTake) override {
    if (!ppTake) return E_POINTER;
    *ppTake = nullptr;
    return take_ ? take_.CopyTo(ppTake) : E_POINTER;
  }
  HRESULT GetStageManager(IQZStageManager** ppStageManager) override {
    if (!ppStageManager) return E_POINTER;
    *ppStageManager = nullptr;
    return stage_manager_ ? stage_manager_.CopyTo(ppStageManager) : E_POINTER;
  }

  // ---- IQZActSizing / IQZActSizing2 --------------------------------------------------------------------------
  HRESULT NotifyActSizeChange(FILETIME, RECT, LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT GetActSizeInfo(RECT* prcGrid, RECT* prcAct) override {
    if (prcGrid) *prcGrid = rect_;
    if (prcAct) *prcAct = rect_;
    return S_OK;
  }
  HRESULT SetGridClockInterface(IQZAClock* pIQZClock, LONG lRegister) override {
    if (!pIQZClock) return E_POINTER;
    std::lock_guard hold(mutex_);
    registrations_.push_back({true, Identity(pIQZClock), lRegister, nullptr, 0, 0, RECT{}});
    return fail_;
  }
  HRESULT SetAGAInterface(IQZAutonomousGridActor* pIQZAGA, LONG lRegister, IQZOffScreenBuffer* pIQZOSB,
                          BYTE bSubjectToEVD, BYTE bContainsClock, RECT rcStart) override {
    if (!pIQZAGA) return E_POINTER;
    std::lock_guard hold(mutex_);
    registrations_.push_back(
        {false, Identity(pIQZAGA), lRegister, Identity(pIQZOSB), bSubjectToEVD, bContainsClock, rcStart});
    return fail_;
  }

  // ---- for the test ------------------------------------------------------------------------------------------
  void SetProducer(IUnknown* producer) { producer_ = producer; }
  void SetRect(const RECT& rect) { rect_ = rect; }
  // Every later registration call records itself and answers hr (S_OK serves again).
  void FailRegistrations(HRESULT hr) {
    std::lock_guard hold(mutex_);
    fail_ = hr;
  }
  std::vector<Registration> Registrations() const {
    std::lock_guard hold(mutex_);
    return registrations_;
  }

 private:
  static IUnknown* Identity(IUnknown* p) {
    if (!p) return nullptr;
    IUnknown* id = nullptr;
    p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&id));
    if (id) id->Release();
    return id;
  }

  qz::ComPtr<IQZTake> take_;
  qz::ComPtr<IQZStageManager> stage_manager_;
  qz::ComPtr<IUnknown> producer_;
  RECT rect_{};
  mutable std::mutex mutex_;
  std::vector<Registration> registrations_;  // guarded by mutex_
  HRESULT fail_ = S_OK;                      // guarded by mutex_
};

}  // namespace qz::testing

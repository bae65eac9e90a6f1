// A test double of an act as the green room sees it: IQZAct with its take, rectangle and (once the test gives
// one) an off-screen buffer whose stage surface it answers; IQZActStaging with the visibility mark in bit 0;
// and IQZAutomationDispatch. Every Cue, Destroy, SetStagingInfo and Execute is recorded as one line ("Cue",
// "Destroy", "Staging set 1", "Execute Abort"); a test can make Destroy, Cue or GetTake fail, or leave out
// the staging interface. An act told it can change its size also offers IQZActSizing and records each
// NotifyActSizeChange ("Size 0 0 10 10 at 133..." with the FILETIME as one number).
// TestStagedAct's constructors and destructor, and with them its vtable and virtual methods, are compiled once in
// halvoratestdoubles (halvora/testing/doubles/): a test that makes one links halvoratestdoubles.
#pragma once

#include "com/object.h"
#include "idl/halvora.h"
#include "testing/callrecorder.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace qz::testing {

// An off-screen buffer that only answers its stage surface.
class TestStageBuffer : public qz::ComClass<TestStageBuffer, IQZOffScreenBuffer> {
 public:
  explicit TestStageBuffer(IUnknown* surface) : surface_(surface) {}
  HRESULT Create(IUnknown*, LONG, LONG, LONG, LONG, DWORD) override { return E_NOTIMPL; }
  HRESULT Destroy() override { return S_OK; }
  HRESULT InvalidateRect(RECT*, FILETIME, LONG*) override { return E_NOTIMPL; }
  HRESULT GetOptions(DWORD*) override { return E_NOTIMPL; }
  HRESULT GetStageSurface(REFIID riid, void** ppInterface) override {
    if (!ppInterface) return E_POINTER;
    *ppInterface = nullptr;
    return surface_ ? surface_->QueryInterface(riid, ppInterface) : E_POINTER;
  }

 private:
  qz::ComPtr<IUnknown> surface_;
};

class TestStagedAct
    : public qz::ComClass<TestStagedAct, IQZAct, IQZActStaging, IQZAutomationDispatch, IQZActSizing> {
 public:
  // What the double can be told to fail, to lack or to offer besides.
  enum Fault : unsigned { kNone = 0, kFailDestroy = 1, kFailCue = 2, kFailTake = 4, kNoStaging = 8, kSizing = 16 };

  TestStagedAct(IQZTake* take, RECT rect, unsigned faults = kNone);
  ~TestStagedAct() override;

  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (iid == IID_IQZActStaging && (faults_ & kNoStaging)) {
      if (ppv) *ppv = nullptr;
      return E_NOINTERFACE;
    }
    if (iid == IID_IQZActSizing && !(faults_ & kSizing)) {
      if (ppv) *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return ComClass::QueryInterface(iid, ppv);
  }

  // ---- IQZAct ------------------------------------------------------------------------------------------------
  HRESULT Create(IQZProducer*, LONG, RECT*, LPWSTR, LPWSTR) override { return E_NOTIMPL; }
  HRESULT Destroy() override {
    calls_.Add("Destroy");
    return (faults_ & kFailDestroy) ? E_FAIL : S_OK;
  }
  HRESULT ProcessTake(IQZTake*, IQZTelePrompter*) override { return E_NOTIMPL; }
  HRESULT Cue(IUnknown* pUnkStageManager) override {
    calls_.Add("Cue");
    if (!pUnkStageManager) return E_INVALIDARG;
    return (faults_ & kFailCue) ? E_FAIL : S_OK;
  }
  // The buffer the test gave; E_POINTER before (an act that was not cued has none).
  HRESULT GetOffScreenBuffer(IQZOffScreenBuffer** ppOSB) override {
    if (!ppOSB) return E_POINTER;
    *ppOSB = nullptr;
    std::lock_guard lock(mutex_);
    return buffer_ ? buffer_.CopyTo(ppOSB) : E_POINTER;
  }
  HRESULT GetProducer(REFIID, void** ppvObject) override {
    if (ppvObject) *ppvObject = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetID(LONG*) override { return E_NOTIMPL; }
  HRESULT GetRect(RECT* lprc) override {
    if (!lprc) return E_POINTER;
    *lprc = rect_;
    return S_OK;
  }
  HRESULT GetName(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetQuery(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetTake(IQZTake** ppTake) override {
    if (!ppTake) return E_POINTER;
    *ppTake = nullptr;
    if (faults_ & kFailTake) return E_FAIL;
    return take_ ? take_.CopyTo(ppTake) : E_POINTER;
  }
  HRESULT GetStageManager(IQZStageManager** ppStageManager) override {
    if (ppStageManager) *ppStageManager = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetTrack(LONG*) override { return E_NOTIMPL; }

  // ---- IQZActStaging -----------------------------------------------------------------------------------------
  HRESULT SetStagingInfo(DWORD dwFlags, tagQZFlagMode eMode) override {
    calls_.Add(std::string("Staging ") + (eMode == QZFM_Set_e ? "set " : "clear ") + std::to_string(dwFlags));
    std::lock_guard lock(mutex_);
    if (eMode == QZFM_Set_e) flags_ |= dwFlags;
    if (eMode == QZFM_Clear_e) flags_ &= ~dwFlags;
    return S_OK;
  }
  HRESULT GetStagingInfo(DWORD* lpdwFlags) override {
    if (!lpdwFlags) return E_POINTER;
    std::lock_guard lock(mutex_);
    *lpdwFlags = flags_;
    return S_OK;
  }

  // ---- IQZAutomationDispatch -----------------------------------------------------------------------------------
  HRESULT Execute(LPWSTR method, VARIANT*) override {
    std::string name;
    for (const char16_t* c = method; c && *c; ++c) name.push_back(static_cast<char>(*c));
    calls_.Add("Execute " + name);
    return S_OK;
  }

  // ---- IQZActSizing ------------------------------------------------------------------------------------------
  HRESULT NotifyActSizeChange(FILETIME ftTime, RECT rc, LONG, LONG* pnStatus) override {
    const uint64_t at = (static_cast<uint64_t>(ftTime.dwHighDateTime) << 32) | ftTime.dwLowDateTime;
    calls_.Add("Size " + std::to_string(rc.left) + " " + std::to_string(rc.top) + " " + std::to_string(rc.right) +
               " " + std::to_string(rc.bottom) + " at " + std::to_string(at));
    if (pnStatus) *pnStatus = 1;
    return S_OK;
  }
  HRESULT GetActSizeInfo(RECT* prcGrid, RECT* prcAct) override {
    if (prcGrid) *prcGrid = rect_;
    if (prcAct) *prcAct = rect_;
    return S_OK;
  }

  // ---- for the test ------------------------------------------------------------------------------------------
  void SetBuffer(IQZOffScreenBuffer* buffer) {
    std::lock_guard lock(mutex_);
    buffer_ = buffer;
  }
  CallRecorder& Calls() { return calls_; }

 private:
  qz::ComPtr<IQZTake> take_;
  const RECT rect_;
  const unsigned faults_;
  std::mutex mutex_;
  qz::ComPtr<IQZOffScreenBuffer> buffer_;  // guarded by mutex_
  DWORD flags_ = 1;                        // visible at first; guarded by mutex_
  CallRecorder calls_;
};

}  // namespace qz::testing

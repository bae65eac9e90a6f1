// A test double of a video window as the green room's clean-up and the video actor drive it: size and position,
// crop, effects, show and hide, video and audio source (at once or at a time), each call recorded as one line
// ("SetSizePos 160 0 560 300", "SetCrop ...", "SetEffects 30 10 20 110 70", "Hide", "Show", "SelectVideoSource
// satvideo", "SelectAudioSource left", "DelayedSelectAudioSource left"). Like the card's window it has no z-order
// of its own (that comes from a device up its chain). The test may withdraw any of its interfaces
// (Withdraw(IID_IQZVideoEffects)), after which QueryInterface refuses it, and may share a log with the other
// device doubles (SetSharedLog).
// Its constructors and destructor, and with them its vtable and virtual methods, are compiled once in
// halvoratestdoubles (halvora/testing/doubles/): a test that makes one links halvoratestdoubles.
#pragma once

#include "com/object.h"
#include "idl/halvora.h"
#include "testing/callrecorder.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qz::testing {

class TestVideoWindow : public qz::ComClass<TestVideoWindow, IQZSizePos, IQZCrop, IQZShowHide, IQZVideoSelector,
                                            IQZAudioSelector2, IQZVideoEffects> {
 public:
  TestVideoWindow();
  ~TestVideoWindow() override;

  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    {
      std::lock_guard lock(mutex_);
      for (const IID& w : withdrawn_) {
        if (w == iid) {
          *ppv = nullptr;
          return E_NOINTERFACE;
        }
      }
    }
    return ComClass::QueryInterface(iid, ppv);
  }

  HRESULT SetSizePos(SHORT x1, SHORT y1, SHORT x2, SHORT y2) override { return Record("SetSizePos", x1, y1, x2, y2); }
  HRESULT GetSizePos(SHORT*, SHORT*, SHORT*, SHORT*) override { return E_NOTIMPL; }
  HRESULT SetCrop(SHORT x1, SHORT y1, SHORT x2, SHORT y2) override { return Record("SetCrop", x1, y1, x2, y2); }
  HRESULT Show() override {
    Add("Show");
    return S_OK;
  }
  HRESULT Hide() override {
    Add("Hide");
    return S_OK;
  }
  HRESULT SelectVideoSource(LPCWSTR source) override {
    Add("SelectVideoSource " + Narrow(source));
    return S_OK;
  }
  HRESULT SelectAudioSource(LPCWSTR source) override {
    if (!source) return E_POINTER;
    Add("SelectAudioSource " + Narrow(source));
    return S_OK;
  }
  HRESULT DelayedSelectAudioSource(LPCWSTR source, FILETIME ftSwitchTime) override {
    if (!source) return E_POINTER;
    switch_time_ = (static_cast<uint64_t>(ftSwitchTime.dwHighDateTime) << 32) | ftSwitchTime.dwLowDateTime;
    Add("DelayedSelectAudioSource " + Narrow(source));
    return S_OK;
  }
  // Accepts and ignores its arguments, as the card's window does.
  HRESULT SetEffects(IUnknown**, LONG lParameter, LONG l, LONG t, LONG r, LONG b) override {
    Add("SetEffects " + std::to_string(lParameter) + " " + std::to_string(l) + " " + std::to_string(t) + " " +
        std::to_string(r) + " " + std::to_string(b));
    return S_OK;
  }
  HRESULT GetSupportedEffects(IUnknown**) override { return E_NOTIMPL; }

  // ---- for the test ------------------------------------------------------------------------------------------
  void Withdraw(const IID& iid) {
    std::lock_guard lock(mutex_);
    withdrawn_.push_back(iid);
  }
  void SetSharedLog(CallRecorder* shared) { shared_ = shared; }
  // The time of the last delayed audio switch, in FILETIME ticks.
  uint64_t SwitchTime() const { return switch_time_; }
  CallRecorder& Calls() { return calls_; }

 private:
  void Add(const std::string& line) {
    calls_.Add(line);
    if (CallRecorder* shared = shared_.load()) shared->Add(line);
  }
  HRESULT Record(const char* what, SHORT a, SHORT b, SHORT c, SHORT d) {
    Add(std::string(what) + " " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " +
        std::to_string(d));
    return S_OK;
  }
  static std::string Narrow(const char16_t* text) {
    std::string out;
    for (; text && *text; ++text) out.push_back(static_cast<char>(*text));
    return out;
  }
  CallRecorder calls_;
  std::atomic<CallRecorder*> shared_{nullptr};
  std::atomic<uint64_t> switch_time_{0};
  std::mutex mutex_;
  std::vector<IID> withdrawn_;  // guarded by mutex_
};

}  // namespace qz::testing

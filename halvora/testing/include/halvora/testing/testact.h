// A test double of an act as the owner of an off-screen buffer and of scenes: it hands out its take, stage
// manager, producer and rectangle, and its own buffer and track once the test gives them (IQZAct; the other
// operations answer E_NOTIMPL) and records the buffer's update notifications in order (IQZOSBNotification), answering as the test
// chooses. Like the real act it answers PreUpdateNotify with OSBNA_Abort_e whenever bit 0 of the status is
// clear. A test can make either notification fail, can hold the buffer's thread inside PreUpdateNotify until it
// opens the gate, and waits for the notifications a worker thread sends.
// Its constructors and destructor, and with them its vtable and virtual methods, are compiled once in
// halvoratestdoubles (halvora/testing/doubles/): a test that makes one links halvoratestdoubles.
#pragma once

#include "base/clock.h"
#include "com/object.h"
#include "idl/halvora.h"
#include "testing/callrecorder.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace qz::testing {

class TestAct : public qz::ComClass<TestAct, IQZAct, IQZOSBNotification> {
 public:
  struct Notification {
    bool pre = false;     // PreUpdateNotify, else PostUpdateNotify
    uint64_t time = 0;    // ftNotifyTime in FILETIME ticks
    LONG cookie = 0;
    DWORD status = 0;     // dwStatusIn
  };

  TestAct(IQZTake* take, IQZStageManager* stageManager);
  ~TestAct() override;

  // The act's side of its autonomous actors, when the test gives one (SetActorNotification).
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) {
    if (iid == IID_IQZAutonomousActorNotification && actor_notification_)
      return actor_notification_->QueryInterface(iid, ppv);
    return E_NOINTERFACE;
  }

  // ---- IQZAct ------------------------------------------------------------------------------------------------
  HRESULT Create(IQZProducer*, LONG, RECT*, LPWSTR, LPWSTR) override { return E_NOTIMPL; }
  HRESULT Destroy() override { return E_NOTIMPL; }
  HRESULT ProcessTake(IQZTake*, IQZTelePrompter*) override { return E_NOTIMPL; }
  HRESULT Cue(IUnknown*) override { return E_NOTIMPL; }
  // The buffer the test gave (SetBuffer); E_NOTIMPL without one.
  HRESULT GetOffScreenBuffer(IQZOffScreenBuffer** ppOSB) override {
    if (!ppOSB) return E_POINTER;
    *ppOSB = nullptr;
    std::lock_guard lock(mutex_);
    return buffer_ ? buffer_.CopyTo(ppOSB) : E_NOTIMPL;
  }
  HRESULT GetID(LONG*) override { return E_NOTIMPL; }
  HRESULT GetName(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetQuery(BSTR*) override { return E_NOTIMPL; }
  // The track the test gave (SetTrack); E_NOTIMPL without one.
  HRESULT GetTrack(LONG* plTrack) override {
    if (!plTrack) return E_POINTER;
    if (track_ < 0) return E_NOTIMPL;
    *plTrack = track_;
    return S_OK;
  }
  // The producer queried for riid; E_POINTER without one.
  HRESULT GetProducer(REFIID riid, void** ppvObject) override {
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    return producer_ ? producer_->QueryInterface(riid, ppvObject) : E_POINTER;
  }
  // The act's stage rectangle (SetRect; empty at first).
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

  // ---- IQZOSBNotification ------------------------------------------------------------------------------------
  HRESULT PreUpdateNotify(FILETIME ftNotifyTime, LONG lCookie, DWORD dwStatusIn, tagQZOSBNAction* peActionOut) override {
    HRESULT hr = Notify(true, ftNotifyTime, lCookie, dwStatusIn, peActionOut);
    std::unique_lock lock(mutex_);
    gate_.wait(lock, [&] { return gate_open_; });
    return hr;
  }
  HRESULT PostUpdateNotify(FILETIME ftNotifyTime, LONG lCookie, DWORD dwStatusIn,
                           tagQZOSBNAction* peActionOut) override {
    return Notify(false, ftNotifyTime, lCookie, dwStatusIn, peActionOut);
  }

  // ---- for the test ------------------------------------------------------------------------------------------
  void SetProducer(IUnknown* producer) { producer_ = producer; }
  void SetActorNotification(IUnknown* notification) { actor_notification_ = notification; }
  void SetRect(const RECT& rect) { rect_ = rect; }
  // The act's own buffer (null lets it go: the buffer names the act as its owner) and its track.
  void SetBuffer(IQZOffScreenBuffer* buffer) {
    std::lock_guard lock(mutex_);
    buffer_ = buffer;
  }
  void SetTrack(LONG track) { track_ = track; }
  // The answer to PreUpdateNotify while bit 0 of the status is set (Proceed unless told otherwise).
  void SetPreAnswer(tagQZOSBNAction action) {
    std::lock_guard lock(mutex_);
    pre_answer_ = action;
  }
  // Makes every later pre- or post-notification fail with hr (S_OK serves again).
  void FailNotification(bool pre, HRESULT hr) {
    std::lock_guard lock(mutex_);
    (pre ? fail_pre_ : fail_post_) = hr;
  }
  // Closes or opens the gate in PreUpdateNotify (open at first): a closed gate holds the caller, after the
  // notification was recorded, until it opens.
  void SetGate(bool open) {
    {
      std::lock_guard lock(mutex_);
      gate_open_ = open;
    }
    gate_.notify_all();
  }
  std::vector<Notification> Notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
  }
  // Waits until count notifications arrived in all.
  bool WaitForNotifications(size_t count) const { return arrived_.WaitFor("", count); }

 private:
  HRESULT Notify(bool pre, FILETIME time, LONG cookie, DWORD status, tagQZOSBNAction* action) {
    HRESULT hr = S_OK;
    {
      std::lock_guard lock(mutex_);
      notifications_.push_back({pre, FileTimeToTicks(time), cookie, status});
      hr = pre ? fail_pre_ : fail_post_;
      if (action) *action = pre && (status & QZOSBNS_Ok) ? pre_answer_ : OSBNA_Abort_e;
    }
    arrived_.Add(pre ? "pre" : "post");
    return hr;
  }

  qz::ComPtr<IQZTake> take_;
  qz::ComPtr<IUnknown> producer_;
  qz::ComPtr<IUnknown> actor_notification_;
  RECT rect_{};
  qz::ComPtr<IQZStageManager> stage_manager_;
  LONG track_ = -1;
  mutable std::mutex mutex_;
  qz::ComPtr<IQZOffScreenBuffer> buffer_;         // guarded by mutex_
  tagQZOSBNAction pre_answer_ = OSBNA_Proceed_e;  // guarded by mutex_
  HRESULT fail_pre_ = S_OK;                       // guarded by mutex_
  HRESULT fail_post_ = S_OK;                      // guarded by mutex_
  std::vector<Notification> notifications_;       // guarded by mutex_
  bool gate_open_ = true;                         // guarded by mutex_
  std::condition_variable gate_;
  CallRecorder arrived_;
};

}  // namespace qz::testing

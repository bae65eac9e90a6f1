// A test double of the stage manager, for the off-screen buffer and the act: it hands out one global stage surface
// per track (index 0), lends local surfaces when the test allows it, and answers IQZSchedule with the scheduler
// double it holds, as the real stage manager answers with the scheduler it aggregates, or with a scheduler the
// test gives it (the real one, say). Like the real stage manager it keeps one stage lock per track (a semaphore of
// count 1 made on the track's first LockStage, waited on without a time-out, given back from any thread) and
// answers IQZGreenRoomActNotify as the green room it aggregates would: each report is kept ("<act id>:<status>")
// and handed to a hook the test may set.
//
// The test chooses the newest interface it answers (IQZStageManager, ...2 or ...3), whether the global surface
// record calls the surface resizeable, and what GetLocalSurface does:
//   - kNoLocal: S_FALSE with a null pointer (a stage that makes no local surfaces);
//   - kLendLocal: a new TestStageSurface with the features given, kept in the list of lent surfaces;
//   - kFailLocal: E_FAIL.
// A lent surface can be made to fail one of its operations. ReleaseLocalSurface takes a lent surface back
// (E_INVALIDARG for one it did not lend). Every call is recorded as one line. The global surface record carries
// a clean-up path string, which the receiver must free.
//
// Header-only; a test that includes it links qzcom and qzbase.
#pragma once

#include "com/bstr.h"
#include "com/object.h"
#include "kernel/handle.h"
#include "kernel/semaphore.h"
#include "kernel/wait.h"
#include "idl/halvora.h"
#include "testing/callrecorder.h"
#include "testing/testscheduler.h"
#include "testing/teststagesurface.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qz::testing {

class TestStageManager : public qz::ComClass<TestStageManager, IQZStageManager3, IQZGreenRoomActNotify> {
 public:
  enum class LocalMode { kNoLocal, kLendLocal, kFailLocal };

  // level: the newest stage-manager interface answered (1, 2 or 3).
  explicit TestStageManager(int level = 3) : level_(level) { TestScheduler::CreateObject(&scheduler_); }
  // Answers IQZSchedule (and IQZHeartBeatSink) with the scheduler given.
  TestStageManager(int level, IUnknown* schedule) : level_(level), schedule_(schedule) {
    TestScheduler::CreateObject(&scheduler_);
  }
  ~TestStageManager() override {
    for (auto& [track, semaphore] : stage_locks_) CloseHandle(semaphore);
  }

  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if ((iid == IID_IQZStageManager2 && level_ < 2) || (iid == IID_IQZStageManager3 && level_ < 3))
      return E_NOINTERFACE;
    return ComClass::QueryInterface(iid, ppv);
  }
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) {
    if (schedule_ && (iid == IID_IQZSchedule || iid == IID_IQZHeartBeatSink)) return schedule_->QueryInterface(iid, ppv);
    if (!schedule_ && iid == IID_IQZSchedule) return scheduler_->QueryInterface(iid, ppv);
    return E_NOINTERFACE;
  }

  // ---- IQZStageManager ---------------------------------------------------------------------------------------
  HRESULT GetGlobalSurface(REFIID riid, void** ppInterface) override {
    calls_.Add("GetGlobalSurface");
    if (!ppInterface) return E_POINTER;
    *ppInterface = nullptr;
    std::lock_guard lock(mutex_);
    return frame_buffer_ ? frame_buffer_->QueryInterface(riid, ppInterface) : E_FAIL;
  }
  HRESULT GetLocalSurface(LONG lTrack, REFIID riid, void** ppInterface) override {
    calls_.Add("GetLocalSurface " + std::to_string(lTrack));
    if (!ppInterface) return E_POINTER;
    *ppInterface = nullptr;
    std::lock_guard lock(mutex_);
    switch (local_mode_) {
      case LocalMode::kNoLocal:
        return S_FALSE;
      case LocalMode::kFailLocal:
        return E_FAIL;
      case LocalMode::kLendLocal:
        break;
    }
    qz::ComPtr<TestStageSurface> surface;
    TestStageSurface::CreateObject(&surface, local_features_);
    if (!local_failing_.empty()) surface->FailOperation(local_failing_, E_FAIL);
    lent_.push_back(surface);
    return surface->QueryInterface(riid, ppInterface);
  }
  HRESULT ReleaseLocalSurface(IUnknown* pIUnkSurface) override {
    calls_.Add("ReleaseLocalSurface");
    std::lock_guard lock(mutex_);
    auto it = std::find_if(lent_.begin(), lent_.end(),
                           [&](const qz::ComPtr<TestStageSurface>& s) { return qz::IsSameObject(s->GetUnknown(), pIUnkSurface); });
    if (it == lent_.end()) return E_INVALIDARG;
    returned_.push_back(*it);
    lent_.erase(it);
    return S_OK;
  }

  // Waits without a time-out for the track's stage lock; made free on the track's first call.
  HRESULT LockStage(LONG lTrack) override {
    calls_.Add("LockStage " + std::to_string(lTrack));
    HANDLE semaphore = nullptr;
    {
      std::lock_guard lock(mutex_);
      HANDLE& made = stage_locks_[lTrack];
      if (!made) made = CreateSemaphoreW(nullptr, 1, 1, nullptr);
      semaphore = made;
    }
    if (!semaphore) return E_FAIL;
    if (WaitForSingleObject(semaphore, INFINITE) != WAIT_OBJECT_0) return E_FAIL;
    std::lock_guard lock(mutex_);
    ++holds_[lTrack];
    return S_OK;
  }
  // Gives the track's stage lock back (E_FAIL for a track never locked or a lock that is free).
  HRESULT UnlockStage(LONG lTrack) override {
    calls_.Add("UnlockStage " + std::to_string(lTrack));
    std::lock_guard lock(mutex_);
    auto it = stage_locks_.find(lTrack);
    if (it == stage_locks_.end() || holds_[lTrack] == 0) return E_FAIL;
    --holds_[lTrack];
    return ReleaseSemaphore(it->second, 1, nullptr) ? S_OK : E_FAIL;
  }

  // ---- IQZGreenRoomActNotify ---------------------------------------------------------------------------------
  HRESULT NotifyActStatus(IQZAct* pAct, LONG lStatus) override {
    if (!pAct) return E_INVALIDARG;
    LONG id = -1;
    pAct->GetID(&id);
    std::function<void(IQZAct*, LONG)> hook;
    {
      std::lock_guard lock(mutex_);
      reports_.push_back(std::to_string(id) + ":" + std::to_string(lStatus));
      hook = report_hook_;
    }
    if (hook) hook(pAct, lStatus);
    return S_OK;
  }

  // ---- IQZStageManager2, IQZStageManager3 --------------------------------------------------------------------
  HRESULT GetGlobalSurfaceEx(LONG lTrack, LONG lIndex, REFIID riid, void** ppInterface) override {
    calls_.Add("GetGlobalSurfaceEx " + std::to_string(lTrack) + " " + std::to_string(lIndex));
    qz::ComPtr<TestStageSurface> surface = Global(lTrack);
    if (!surface || lIndex != 0) return E_HANDLE;
    return surface->QueryInterface(riid, ppInterface);
  }
  HRESULT GetGlobalSurfaceInfo(LONG lTrack, LONG lIndex, tagQZGlobalSurfaceInfo* pInfo) override {
    calls_.Add("GetGlobalSurfaceInfo " + std::to_string(lTrack) + " " + std::to_string(lIndex));
    if (!pInfo) return E_POINTER;
    qz::ComPtr<TestStageSurface> surface = Global(lTrack);
    if (!surface || lIndex != 0) return E_HANDLE;
    *pInfo = {};
    pInfo->lTrack = lTrack;
    pInfo->lIndex = lIndex;
    pInfo->eCleanupFillScope = CFS_Act_e;
    pInfo->eCleanupFillType = CFT_Stock_e;
    pInfo->bstrCleanupFillPath = qz::Bstr(u"stock.png").Detach();
    pInfo->fIsResizeable = resizeable_ ? 1 : 0;
    pInfo->fIsHideable = hideable_ ? 1 : 0;
    pInfo->fIsBlended = blended_ ? 1 : 0;
    pInfo->pIUnknown = surface->GetUnknown();
    pInfo->pIUnknown->AddRef();
    return S_OK;
  }

  // ---- for the test ------------------------------------------------------------------------------------------
  // The global surface of a track (index 0); the first one set is also the stage's frame buffer
  // (GetGlobalSurface). The test keeps its own reference to look at it.
  void SetGlobalSurface(LONG track, TestStageSurface* surface, bool resizeable = false) {
    std::lock_guard lock(mutex_);
    globals_[track] = surface;
    if (!frame_buffer_) frame_buffer_ = surface;
    resizeable_ = resizeable;
  }
  // What GetLocalSurface does; lent surfaces get the features given, and fail the named operation when one
  // is given.
  void SetLocalMode(LocalMode mode, unsigned features = 0, std::string failing = {}) {
    std::lock_guard lock(mutex_);
    local_mode_ = mode;
    local_features_ = features;
    local_failing_ = std::move(failing);
  }
  std::vector<qz::ComPtr<TestStageSurface>> LentSurfaces() const {
    std::lock_guard lock(mutex_);
    return lent_;
  }
  std::vector<qz::ComPtr<TestStageSurface>> ReturnedSurfaces() const {
    std::lock_guard lock(mutex_);
    return returned_;
  }
  // The flags of the global surface record beside "resizeable".
  void SetSurfaceFlags(bool hideable, bool blended) {
    std::lock_guard lock(mutex_);
    hideable_ = hideable;
    blended_ = blended;
  }
  // Whether a track's stage lock is held now.
  bool StageHeld(LONG track) {
    std::lock_guard lock(mutex_);
    return holds_[track] > 0;
  }
  // The green room's reports so far, "<act id>:<status>" in order.
  std::vector<std::string> Reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // Runs on the act's thread after each report is kept, without any lock of the double held.
  void OnReport(std::function<void(IQZAct*, LONG)> hook) {
    std::lock_guard lock(mutex_);
    report_hook_ = std::move(hook);
  }
  TestScheduler& Scheduler() { return *scheduler_; }
  CallRecorder& Calls() { return calls_; }

 private:
  qz::ComPtr<TestStageSurface> Global(LONG track) const {
    std::lock_guard lock(mutex_);
    auto it = globals_.find(track);
    return it == globals_.end() ? nullptr : it->second;
  }

  const int level_;
  qz::ComPtr<TestScheduler> scheduler_;
  const qz::ComPtr<IUnknown> schedule_;  // the scheduler given by the test, or none
  mutable std::mutex mutex_;
  std::map<LONG, qz::ComPtr<TestStageSurface>> globals_;  // guarded by mutex_
  qz::ComPtr<TestStageSurface> frame_buffer_;             // guarded by mutex_
  bool resizeable_ = false;                               // guarded by mutex_
  bool hideable_ = false;                                 // guarded by mutex_
  bool blended_ = false;                                  // guarded by mutex_
  std::map<LONG, HANDLE> stage_locks_;                    // guarded by mutex_; closed by the destructor
  std::map<LONG, int> holds_;                             // guarded by mutex_
  std::vector<std::string> reports_;                      // guarded by mutex_
  std::function<void(IQZAct*, LONG)> report_hook_;        // guarded by mutex_
  LocalMode local_mode_ = LocalMode::kNoLocal;            // guarded by mutex_
  unsigned local_features_ = 0;                           // guarded by mutex_
  std::string local_failing_;                             // guarded by mutex_
  std::vector<qz::ComPtr<TestStageSurface>> lent_;        // guarded by mutex_
  std::vector<qz::ComPtr<TestStageSurface>> returned_;    // guarded by mutex_
  CallRecorder calls_;
};

}  // namespace qz::testing

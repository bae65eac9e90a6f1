// A test double of the stage manager, for the off-screen buffer and the act: it hands out one global stage surface
// per track (index 0), lends local surfaces when the test allows it, and answers IQZSchedule with the scheduler
// double it holds, as the real stage manager answers with the scheduler it aggregates, or with a scheduler the
// test gives it (the real one, say). It answers IQZGreenRoomActNotify as the green room it aggregates would: each
// report is kept ("<act id>:<status>") and handed to a hook the test may set.
//
// The test chooses the newest interface it answers (IQZStageManager, ...2 or ...3), whether the global surface
// record calls the surface resizeable, and what GetLocalSurface does:
//   - kNoLocal: S_FALSE with a null pointer (a stage that makes no local surfaces);
//   - kLendLocal: a new TestStageSurface with the features given, kept in the list of lent surfaces;
//   - kFailLocal: E_FAIL.
// A lent surface can be made to fail one of its operations. ReleaseLocalSurface takes a lent surface back
// (E_INVALIDARG for one it did not lend). In place of the surface doubles the test may name a real stage
// device (SetStageDevice): every track's global surface is then the device's surface given, and local
// surfaces are the device's own, handed out and taken back through its IQZGraphicRetriever. Every call is
// recorded as one line. The global surface record carries
// a clean-up path string, which the receiver must free.
//
// LockStage and UnlockStage keep one free-or-held mark per track (a second lock waits). At level 4 it keeps
// the device sources the test adds: EnumDeviceSources hands them out (a negative track selects all), every
// handle request is granted and recorded ("RequestDeviceSourceHandle <track> <index> <priority> <duration>",
// "ReleaseDeviceSourceHandle <handle>"; a source that is not there fails "Couldn't find allocation map entry", an
// unknown handle "Handle not found in handle map"), and RequestDeviceInterface answers the device's interface (up
// its source chain when the device answers IQZDeviceSource), S_FALSE when it lacks it, or E_ACCESSDENIED while
// the test says the handles do not own their devices. The stage and table
// operations that the doubles' users do not call answer E_NOTIMPL.
//
// The constructors and destructors of the stage manager and its device-source enumerator, and with them their vtables
// and virtual methods, are compiled once in halvoratestdoubles (halvora/testing/doubles/): a test that makes one links
// halvoratestdoubles.
#pragma once

#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "idl/halvora.h"
#include "testing/callrecorder.h"
#include "testing/doublereturns.h"
#include "halvora/testing/testscheduler.h"
#include "halvora/testing/teststagesurface.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <set>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qz::testing {

// The device-source enumerator the double hands out: Next only.
class TestDeviceSourceEnum : public qz::ComClass<TestDeviceSourceEnum, IQZEnumDeviceSources> {
 public:
  explicit TestDeviceSourceEnum(std::vector<tagQZDeviceSourceInfo> records);
  ~TestDeviceSourceEnum() override;
  HRESULT Next(ULONG celt, tagQZDeviceSourceInfo* pElems, ULONG* pulNumFetched) override {
    if (!pElems) return E_POINTER;
    ULONG n = 0;
    for (; n < celt && at_ < records_.size(); ++n, ++at_) {
      pElems[n] = records_[at_];
      if (pElems[n].pIUnknown) pElems[n].pIUnknown->AddRef();
    }
    if (pulNumFetched) *pulNumFetched = n;
    return n == celt ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT Reset() override { return E_NOTIMPL; }
  HRESULT Clone(IQZEnumDeviceSources**) override { return E_NOTIMPL; }
  HRESULT InitElems(ULONG, tagQZDeviceSourceInfo*) override { return E_NOTIMPL; }
  HRESULT CopyElems(ULONG, tagQZDeviceSourceInfo*, tagQZDeviceSourceInfo*) override { return E_NOTIMPL; }
  HRESULT FreeElems(ULONG, tagQZDeviceSourceInfo*) override { return E_NOTIMPL; }
  HRESULT ResetBy(LONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT CurrentPosition(ULONG*) override { return E_NOTIMPL; }

 private:
  std::vector<tagQZDeviceSourceInfo> records_;
  size_t at_ = 0;
};

class TestStageManager : public qz::ComClass<TestStageManager, IQZStageManager4, IQZGreenRoomActNotify> {
 public:
  enum class LocalMode { kNoLocal, kLendLocal, kFailLocal };

  // level: the newest stage-manager interface answered (1, 2 or 3).
  explicit TestStageManager(int level = 3);
  ~TestStageManager() override;
  // Answers IQZSchedule (and IQZHeartBeatSink) with the scheduler given.
  TestStageManager(int level, IUnknown* schedule);

  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if ((iid == IID_IQZStageManager2 && level_ < 2) || (iid == IID_IQZStageManager3 && level_ < 3) ||
        (iid == IID_IQZStageManager4 && level_ < 4))
      return E_NOINTERFACE;
    return ComClass::QueryInterface(iid, ppv);
  }
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) {
    if (schedule_ && (iid == IID_IQZSchedule || iid == IID_IQZHeartBeatSink)) return schedule_->QueryInterface(iid, ppv);
    if (!schedule_ && iid == IID_IQZSchedule) return scheduler_->QueryInterface(iid, ppv);
    return E_NOINTERFACE;
  }

  // ---- IQZStageManager ---------------------------------------------------------------------------------------
  HRESULT Create(IQZProducer*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT Destroy() override { return E_NOTIMPL; }
  HRESULT RequestDeviceSourceHandle(LONG lTrack, LONG lIndex, LONG lPriority, FILETIME, LONG lDuration,
                                    LONG* plHandle) override {
    if (!plHandle) return E_POINTER;
    NoteHandleCall("RequestDeviceSourceHandle " + std::to_string(lTrack) + " " + std::to_string(lIndex) + " " +
                   std::to_string(lPriority) + " " + std::to_string(lDuration));
    std::lock_guard lock(mutex_);
    auto it = std::find_if(sources_.begin(), sources_.end(),
                           [&](const auto& s) { return s.lTrack == lTrack && s.lIndex == lIndex; });
    if (it == sources_.end()) {
      *plHandle = -1;
      SetDescription(u"Couldn't find allocation map entry");
      return E_FAIL;
    }
    *plHandle = next_handle_++;
    handles_[*plHandle] = it->pIUnknown;
    return S_OK;
  }
  HRESULT ReleaseDeviceSourceHandle(LONG lHandle) override {
    NoteHandleCall("ReleaseDeviceSourceHandle " + std::to_string(lHandle));
    if (lHandle == -1) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    if (handles_.erase(lHandle)) return S_OK;
    SetDescription(u"Handle not found in handle map");
    return E_HANDLE;
  }
  // A device that answers IQZDeviceSource is asked through it, which walks up its chain of upstream devices.
  HRESULT RequestDeviceInterface(LONG lHandle, REFIID riid, void** ppInterface) override {
    if (!ppInterface) return E_POINTER;
    *ppInterface = nullptr;
    qz::ComPtr<IUnknown> device;
    {
      std::lock_guard lock(mutex_);
      auto it = handles_.find(lHandle);
      if (it == handles_.end()) {
        SetDescription(u"Handle not found in handle map");
        return E_HANDLE;
      }
      if (!owned_) {
        SetDescription(u"Handle does not own device source");
        return E_ACCESSDENIED;
      }
      device = it->second;
    }
    qz::ComPtr<IQZDeviceSource> source;
    if (SUCCEEDED(device->QueryInterface(IID_IQZDeviceSource, source.ReleaseAndGetVoidAddress())))
      return source->GetSource(riid, ppInterface) == S_OK && *ppInterface ? S_OK : S_FALSE;
    return SUCCEEDED(device->QueryInterface(riid, ppInterface)) ? S_OK : S_FALSE;
  }
  HRESULT GetStage(REFIID, void** ppInterface) override {
    if (ppInterface) *ppInterface = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetLocalSurfaceCount(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT EnumLocalSurfaces(LONG, IQZEnumLocalSurfaces**, LONG*) override { return E_NOTIMPL; }
  HRESULT ForEachLocalSurface(LONG, LONG, LONG, IQZForEachCallback*) override { return E_NOTIMPL; }
  HRESULT LockStage(LONG lTrack) override {
    calls_.Add("LockStage " + std::to_string(lTrack));
    std::unique_lock lock(mutex_);
    stage_free_.wait(lock, [&] { return held_stages_.count(lTrack) == 0; });
    held_stages_.insert(lTrack);
    return S_OK;
  }
  HRESULT UnlockStage(LONG lTrack) override {
    calls_.Add("UnlockStage " + std::to_string(lTrack));
    {
      std::lock_guard lock(mutex_);
      if (held_stages_.erase(lTrack) == 0) return E_FAIL;
    }
    stage_free_.notify_all();
    return S_OK;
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
  HRESULT GetGlobalSurface(REFIID riid, void** ppInterface) override {
    calls_.Add("GetGlobalSurface");
    if (!ppInterface) return E_POINTER;
    *ppInterface = nullptr;
    std::lock_guard lock(mutex_);
    if (device_global_) return device_global_->QueryInterface(riid, ppInterface);
    return frame_buffer_ ? frame_buffer_->QueryInterface(riid, ppInterface) : E_FAIL;
  }
  HRESULT GetLocalSurface(LONG lTrack, REFIID riid, void** ppInterface) override {
    calls_.Add("GetLocalSurface " + std::to_string(lTrack));
    if (!ppInterface) return E_POINTER;
    *ppInterface = nullptr;
    if (qz::ComPtr<IQZGraphicRetriever> device = Retriever()) {
      // The device's own surface; no lock of the double is held while the device works.
      qz::ComPtr<IQZGraphic> made;
      HRESULT hr = device->GetIQZGraphicObject(made.ReleaseAndGetAddressOf());
      if (FAILED(hr) || !made) return FAILED(hr) ? hr : E_FAIL;
      hr = made->QueryInterface(riid, ppInterface);
      if (FAILED(hr)) {
        device->ReleaseIQZGraphicObject(made.Get());
        return hr;
      }
      std::lock_guard lock(mutex_);
      device_lent_.push_back(made);
      return S_OK;
    }
    std::lock_guard lock(mutex_);
    switch (local_mode_) {
      case LocalMode::kNoLocal:
        return S_FALSE;
      case LocalMode::kFailLocal:
        return E_FAIL;
      case LocalMode::kLendLocal:
        break;
    }
    if (local_factory_) {
      qz::ComPtr<IUnknown> other = local_factory_();
      if (!other) return E_OUTOFMEMORY;
      lent_other_.push_back(other);
      return other->QueryInterface(riid, ppInterface);
    }
    qz::ComPtr<TestStageSurface> surface;
    TestStageSurface::CreateObject(&surface, local_features_);
    if (!local_failing_.empty()) surface->FailOperation(local_failing_, E_FAIL);
    lent_.push_back(surface);
    return surface->QueryInterface(riid, ppInterface);
  }
  HRESULT ReleaseLocalSurface(IUnknown* pIUnkSurface) override {
    calls_.Add("ReleaseLocalSurface");
    if (qz::ComPtr<IQZGraphicRetriever> device = Retriever()) {
      qz::ComPtr<IQZGraphic> taken;
      {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(device_lent_.begin(), device_lent_.end(),
                               [&](const qz::ComPtr<IQZGraphic>& g) { return qz::IsSameObject(g.Get(), pIUnkSurface); });
        if (it == device_lent_.end()) return E_INVALIDARG;
        taken = *it;
        device_lent_.erase(it);
      }
      return device->ReleaseIQZGraphicObject(taken.Get());
    }
    std::lock_guard lock(mutex_);
    auto it = std::find_if(lent_.begin(), lent_.end(),
                           [&](const qz::ComPtr<TestStageSurface>& s) { return qz::IsSameObject(s->GetUnknown(), pIUnkSurface); });
    if (it == lent_.end()) {
      auto other = std::find_if(lent_other_.begin(), lent_other_.end(),
                                [&](const qz::ComPtr<IUnknown>& s) { return qz::IsSameObject(s.Get(), pIUnkSurface); });
      if (other == lent_other_.end()) return E_INVALIDARG;
      returned_other_.push_back(*other);
      lent_other_.erase(other);
      return S_OK;
    }
    returned_.push_back(*it);
    lent_.erase(it);
    return S_OK;
  }

  // ---- IQZStageManager2, IQZStageManager3 --------------------------------------------------------------------
  HRESULT GetGlobalSurfaceEx(LONG lTrack, LONG lIndex, REFIID riid, void** ppInterface) override {
    calls_.Add("GetGlobalSurfaceEx " + std::to_string(lTrack) + " " + std::to_string(lIndex));
    if (qz::ComPtr<IUnknown> device = DeviceGlobal()) return lIndex == 0 ? device->QueryInterface(riid, ppInterface) : E_HANDLE;
    qz::ComPtr<TestStageSurface> surface = Global(lTrack);
    if (!surface || lIndex != 0) return E_HANDLE;
    return surface->QueryInterface(riid, ppInterface);
  }
  HRESULT GetGlobalSurfaceCount(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT EnumGlobalSurfaces(LONG, IQZEnumGlobalSurfaces**, LONG*) override { return E_NOTIMPL; }
  HRESULT ForEachGlobalSurface(LONG, LONG, LONG, IQZForEachCallback*) override { return E_NOTIMPL; }
  HRESULT GetGlobalSurfaceInfo(LONG lTrack, LONG lIndex, tagQZGlobalSurfaceInfo* pInfo) override {
    calls_.Add("GetGlobalSurfaceInfo " + std::to_string(lTrack) + " " + std::to_string(lIndex));
    if (!pInfo) return E_POINTER;
    qz::ComPtr<IUnknown> surface = DeviceGlobal();
    if (!surface) {
      if (qz::ComPtr<TestStageSurface> double_surface = Global(lTrack)) surface = double_surface->GetUnknown();
    }
    if (!surface || lIndex != 0) return E_HANDLE;
    *pInfo = {};
    pInfo->lTrack = lTrack;
    pInfo->lIndex = lIndex;
    std::lock_guard lock(mutex_);
    pInfo->eCleanupFillScope = static_cast<tagQZCleanupFillScope>(cleanup_.scope);
    pInfo->eCleanupFillType = static_cast<tagQZCleanupFillType>(cleanup_.type);
    pInfo->dwCleanupFillColor = cleanup_.colour;
    pInfo->bstrCleanupFillPath = qz::Bstr(u"stock.png").Detach();
    pInfo->fIsHideable = cleanup_.hideable || hideable_ ? 1 : 0;
    pInfo->fIsBlended = blended_ ? 1 : 0;
    pInfo->fIsBuffered = cleanup_.buffered ? 1 : 0;
    pInfo->fIsResizeable = resizeable_ ? 1 : 0;
    pInfo->pIUnknown = surface.Detach();
    return S_OK;
  }

  // ---- IQZStageManager4 ---------------------------------------------------------------------------------------
  HRESULT GetDeviceSourceCount(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT EnumDeviceSources(LONG lTrack, IQZEnumDeviceSources** ppEnum, LONG* plCount) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    calls_.Add("EnumDeviceSources " + std::to_string(lTrack));
    std::vector<tagQZDeviceSourceInfo> selected;
    {
      std::lock_guard lock(mutex_);
      for (const auto& s : sources_)
        if (lTrack < 0 || s.lTrack == lTrack) selected.push_back(s);
    }
    if (plCount) *plCount = static_cast<LONG>(selected.size());
    qz::ComPtr<TestDeviceSourceEnum> e;
    HRESULT hr = TestDeviceSourceEnum::CreateObject(&e, std::move(selected));
    return SUCCEEDED(hr) ? e->QueryInterface(IID_IQZEnumDeviceSources, reinterpret_cast<void**>(ppEnum)) : hr;
  }
  HRESULT ForEachDeviceSource(LONG, LONG, LONG, IQZForEachCallback*) override { return E_NOTIMPL; }
  HRESULT GetDeviceSourceInfo(LONG, LONG, tagQZDeviceSourceInfo*) override { return E_NOTIMPL; }

  // ---- for the test ------------------------------------------------------------------------------------------
  // The global surface of a track (index 0); the first one set is also the stage's frame buffer
  // (GetGlobalSurface). The test keeps its own reference to look at it.
  void SetGlobalSurface(LONG track, TestStageSurface* surface, bool resizeable = false) {
    std::lock_guard lock(mutex_);
    globals_[track] = surface;
    if (!frame_buffer_) frame_buffer_ = surface;
    resizeable_ = resizeable;
  }
  // A real stage device in place of the surface doubles: global is every track's global surface (index 0)
  // and the stage's frame buffer, device hands out and takes back the local surfaces. Nulls go back to the
  // doubles; the surfaces still lent stay with the device.
  void SetStageDevice(IUnknown* global, IQZGraphicRetriever* device) {
    std::lock_guard lock(mutex_);
    device_global_ = global;
    device_ = device;
    device_lent_.clear();
  }
  // The device's surfaces lent and not yet taken back.
  size_t DeviceSurfacesLent() const {
    std::lock_guard lock(mutex_);
    return device_lent_.size();
  }
  // What GetLocalSurface does; lent surfaces get the features given, and fail the named operation when one
  // is given.
  void SetLocalMode(LocalMode mode, unsigned features = 0, std::string failing = {}) {
    std::lock_guard lock(mutex_);
    local_mode_ = mode;
    local_features_ = features;
    local_failing_ = std::move(failing);
  }
  // A device source with its clean-up settings; info.pIUnknown is the device (the double keeps a reference).
  void AddDeviceSource(const tagQZDeviceSourceInfo& info) {
    std::lock_guard lock(mutex_);
    sources_.push_back(info);
    if (info.pIUnknown) held_.emplace_back(info.pIUnknown);
  }
  // The clean-up settings every global surface record carries (at first: act, stock, not hideable, not
  // buffered).
  struct Cleanup {
    LONG scope = CFS_Act_e;
    LONG type = CFT_Stock_e;
    DWORD colour = 0;
    bool hideable = false;
    bool buffered = false;
  };
  void SetCleanup(const Cleanup& cleanup) {
    std::lock_guard lock(mutex_);
    cleanup_ = cleanup;
  }
  // Whether the handles own their devices (true at first).
  void SetOwned(bool owned) {
    std::lock_guard lock(mutex_);
    owned_ = owned;
  }
  // Local surfaces of the test's own kind (a scroll-buffer double, say) in place of TestStageSurface: each
  // GetLocalSurface in the lending mode lends a new one from the factory.
  void SetLocalSurfaceFactory(std::function<qz::ComPtr<IUnknown>()> factory) {
    std::lock_guard lock(mutex_);
    local_factory_ = std::move(factory);
  }
  std::vector<qz::ComPtr<IUnknown>> LentOtherSurfaces() const {
    std::lock_guard lock(mutex_);
    return lent_other_;
  }
  std::vector<qz::ComPtr<IUnknown>> ReturnedOtherSurfaces() const {
    std::lock_guard lock(mutex_);
    return returned_other_;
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
    return held_stages_.count(track) != 0;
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
  // The handle calls go to this recorder as well (the one the device doubles share, say).
  void SetSharedLog(CallRecorder* shared) { shared_log_ = shared; }
  // The handles granted and not yet given back.
  size_t HeldHandles() const {
    std::lock_guard lock(mutex_);
    return handles_.size();
  }

 private:
  void NoteHandleCall(const std::string& line) {
    calls_.Add(line);
    if (CallRecorder* shared = shared_log_.load()) shared->Add(line);
  }

  qz::ComPtr<IUnknown> DeviceGlobal() const {
    std::lock_guard lock(mutex_);
    return device_global_;
  }
  qz::ComPtr<IQZGraphicRetriever> Retriever() const {
    std::lock_guard lock(mutex_);
    return device_;
  }
  qz::ComPtr<TestStageSurface> Global(LONG track) const {
    std::lock_guard lock(mutex_);
    auto it = globals_.find(track);
    return it == globals_.end() ? nullptr : it->second;
  }

  const int level_;
  const qz::ComPtr<IUnknown> schedule_;  // the scheduler given by the test, or none
  qz::ComPtr<TestScheduler> scheduler_;
  mutable std::mutex mutex_;
  std::map<LONG, qz::ComPtr<TestStageSurface>> globals_;  // guarded by mutex_
  qz::ComPtr<TestStageSurface> frame_buffer_;             // guarded by mutex_
  bool resizeable_ = false;                               // guarded by mutex_
  LocalMode local_mode_ = LocalMode::kNoLocal;            // guarded by mutex_
  unsigned local_features_ = 0;                           // guarded by mutex_
  std::string local_failing_;                             // guarded by mutex_
  std::vector<qz::ComPtr<TestStageSurface>> lent_;        // guarded by mutex_
  std::function<qz::ComPtr<IUnknown>()> local_factory_;   // guarded by mutex_
  std::vector<qz::ComPtr<IUnknown>> lent_other_;          // guarded by mutex_
  std::vector<qz::ComPtr<IUnknown>> returned_other_;      // guarded by mutex_
  std::vector<qz::ComPtr<TestStageSurface>> returned_;    // guarded by mutex_
  qz::ComPtr<IUnknown> device_global_;                    // guarded by mutex_; the stage device's global surface
  qz::ComPtr<IQZGraphicRetriever> device_;                // guarded by mutex_; the stage device, or none
  std::vector<qz::ComPtr<IQZGraphic>> device_lent_;       // guarded by mutex_; its surfaces lent
  std::set<LONG> held_stages_;                            // tracks whose stage is held; guarded by mutex_
  std::vector<tagQZDeviceSourceInfo> sources_;            // guarded by mutex_
  std::vector<qz::ComPtr<IUnknown>> held_;                // the devices of sources_
  std::map<LONG, IUnknown*> handles_;                     // guarded by mutex_
  LONG next_handle_ = 0;                                  // guarded by mutex_
  bool owned_ = true;                                     // guarded by mutex_
  Cleanup cleanup_;                                       // guarded by mutex_
  std::condition_variable stage_free_;                    // signalled by UnlockStage
  bool hideable_ = false;                                 // guarded by mutex_
  bool blended_ = false;                                  // guarded by mutex_
  std::vector<std::string> reports_;                      // guarded by mutex_
  std::function<void(IQZAct*, LONG)> report_hook_;        // guarded by mutex_
  CallRecorder calls_;
  std::atomic<CallRecorder*> shared_log_{nullptr};
};

// The Make of a device-source contract's traits (devicecontracts.h) whose stage manager is this double (level 4);
// the traits derive from it and add their AddSource.
struct DoubleStageManagerMaker {
  static qz::ComPtr<IQZStageManager> Make() {
    qz::ComPtr<TestStageManager> m;
    EXPECT_EQ(S_OK, TestStageManager::CreateObject(&m, 4));
    return m.As<IQZStageManager>();
  }
};

}  // namespace qz::testing

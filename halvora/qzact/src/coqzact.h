// CoQZAct (Halvora.QZAct): one take on one track as a timed sequence of scenes. The act factory creates it
// and calls Create (its scenes from the storyboard) or CreateProxy (its scenes from the take's own rows, the
// take processed at once); ProcessTake spreads the take's duration over the scenes, gives each its play time,
// lets it load its content, and reads the act's animations and automation commands from the take's rows.
//
// Playback: Cue (on the green room's thread) takes the stage services from the stage manager, starts the act's
// worker thread, creates the off-screen buffer and schedules the end of the act (type 1) and one synchronous
// refresh per scene (type 4). The scheduler's thread only records each delivery: refreshes in the adapter's
// slot, the end in a slot of its own, so neither can push the other out. The worker takes a delivery out of its
// slot before it works on it, refreshes the scene into the buffer and releases the track's sync lock; the
// buffer's update thread then asks PreUpdateNotify (take the track's stage, swap the scenes) and tells
// PostUpdateNotify (the first time: IN command, animation or placing, show, report on stage).
//
// Threads and locks:
//   - the act lock (the object's lock) guards the scene sets, the cookie maps, the next and on-stage scenes,
//     the buffer reference and the update cookie;
//   - stage_lock_ (the stage-lock section) guards m_bStageLocked and the stage wait; it is taken after the act
//     lock when both are held, and never while the act waits for the stage;
//   - the act never holds either lock while it waits for the stage, reports its status, or calls the green room
//     or the stage manager: the green room calls acts while holding its own lock, and the track's stage may be
//     held by another act for as long as that act plays;
//   - status and staging flags are atomics.
#pragma once

#include "qzactanimation.h"

#include "base/clock.h"
#include "com/classinfo.h"
#include "actorframework/qzattributelist.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzworkerthread.h"
#include "halvora/cqzscheduleevent.h"
#include "idl/halvora.h"
#include "idl/halvoracategories.h"
#include "kernel/handle.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

inline constexpr CATID CATID_HalvoraActObjects = QZ_GUID("DABA1002-1998-11D1-B9E5-00805FCD9693");

namespace qz::act {

// FILETIME ticks (100 ns) in a millisecond, signed for the act's arithmetic on play times.
inline constexpr int64_t kTicksPerMs = 10000;
// A FILETIME as a signed count of ticks.
inline int64_t Ticks(FILETIME t) { return static_cast<int64_t>(qz::FileTimeToTicks(t)); }

}  // namespace qz::act

struct QZActStageWait;

class CoQZAct : public qz::ComClass<CoQZAct, IQZAct2, IQZActStaging, IQZOSBNotification,
                                    IQZAutonomousActorNotification, CQZScheduleEvent,
                                    qz::SupportsErrorInfo<IQZAct, IQZAct2, IQZScheduleEvent, IQZOSBNotification,
                                                          IQZActStaging, IQZStoryBoardRegister,
                                                          IQZAutomationDispatch>,
                                    IQZStoryBoardRegister, IQZAutomationDispatch, qz::FreeThreadedMarshaler>,
                public qz::ClassMethods<CoQZAct, IQZAct>,
                public CQZWorkerThread {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZAct, IQZAct>::Method;
  using qz::ClassMethods<CoQZAct, IQZAct>::MethodOf;

 public:
  static constexpr qz::CategoryInfo kCategories[] = {
      kCategoryHalvoraObjects,
      {CATID_HalvoraActObjects, u"Halvora Act Objects"},
      {CATID_HalvoraStoryBoardRegistrableObjects, u"Halvora StoryBoard Registrable Objects"},
  };
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZAct,
      .progid = u"Halvora.QZAct",
      .description = u"QZAct Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kCategories,
  };

  // Status values of the act.
  enum Status : LONG {
    kInvalid = 0,
    kCreated = 1,
    kTakeProcessed = 2,
    kCued = 3,
    kProceeded = 4,
    kOnStage = 5,
    kEnded = 6,
    kAborted = 7,
  };

  CoQZAct();
  ~CoQZAct() override;

  // ---- IQZAct ------------------------------------------------------------------------------------------------
  HRESULT Create(IQZProducer* pProducer, LONG nActID, RECT* lprc, LPWSTR pwszName, LPWSTR pwszQuery) override;
  HRESULT Destroy() override;
  HRESULT ProcessTake(IQZTake* pTake, IQZTelePrompter* pTelePrompter) override;
  HRESULT Cue(IUnknown* pUnkStageManager) override;
  HRESULT GetOffScreenBuffer(IQZOffScreenBuffer** ppOSB) override;
  HRESULT GetProducer(REFIID riid, void** ppvObject) override;
  HRESULT GetID(LONG* pnID) override;
  HRESULT GetRect(RECT* lprc) override;
  HRESULT GetName(BSTR* pbstrName) override;
  HRESULT GetQuery(BSTR* pbstrQuery) override;
  HRESULT GetTake(IQZTake** ppTake) override;
  HRESULT GetStageManager(IQZStageManager** ppStageManager) override;
  HRESULT GetTrack(LONG* plTrack) override;

  // ---- IQZAct2 -----------------------------------------------------------------------------------------------
  HRESULT CreateProxy(IQZProducer* pProducer, LONG nActID, RECT* lprc, LPWSTR pwszName, LPWSTR pwszQuery,
                      IQZTake* pTake, IQZTelePrompter* pTelePrompter, IUnknown* pIUnkADOConnection,
                      LONG lNodeID) override;
  // The proxy act's take processing (CreateProxy calls it).
  HRESULT ProcessProxyTake(IQZTake* pTake, IQZTelePrompter* pTelePrompter);

  // ---- IQZActStaging, IQZAutomationDispatch, IQZStoryBoardRegister ----------------------------------------
  // Set (bit 0x1 refused once the act ended or was aborted: S_FALSE) or Clear (while the act plays and is
  // visible, hiding aborts it instead); any other mode fails with E_FAIL. The visible event follows the flag.
  HRESULT SetStagingInfo(DWORD dwFlags, tagQZFlagMode eMode) override;
  HRESULT GetStagingInfo(DWORD* lpdwFlags) override;
  // "Show", "Hide" or "Abort", without arguments.
  HRESULT Execute(LPWSTR method, VARIANT* pvarArgs) override;
  HRESULT GetObjectInfo(tagQZObjectInfo* pInfo) override;
  HRESULT EnumAttributes(IQZEnumAttributes** ppEnum) override;

  // ---- IQZOSBNotification: on the buffer's update thread --------------------------------------------------
  // Before the copy of an update: hidden or failed updates are refused; the act's latest refresh takes the
  // track's stage (waiting for it without any lock of the act, given up when the act is aborted or reset) and
  // puts the next scene on stage.
  HRESULT PreUpdateNotify(FILETIME ftNotifyTime, LONG lCookie, DWORD dwStatusIn, tagQZOSBNAction* peActionOut) override;
  // After the copy: the first shown update brings the act on stage; a refused one aborts the act.
  HRESULT PostUpdateNotify(FILETIME ftNotifyTime, LONG lCookie, DWORD dwStatusIn,
                           tagQZOSBNAction* peActionOut) override;

  // ---- IQZAutonomousActorNotification: on the actors' threads ----------------------------------------------
  HRESULT PreEventNotify(FILETIME ftNotifyTime, tagQZAANEvent eEvent, DWORD dwStatusIn,
                         tagQZAANAction* peActionOut) override;
  HRESULT PostEventNotify(FILETIME ftNotifyTime, tagQZAANEvent eEvent, DWORD dwStatusIn,
                          tagQZAANAction* peActionOut) override;
  HRESULT OnStageWaitNotify() override;

  // ---- IQZScheduleEvent: the end of the act goes to its own slot, everything else to the adapter's ----------
  HRESULT NotifyEvent(LONG nType, LONG nCookie, FILETIME ftNotifyTime) override;
  HRESULT MissedEvent(LONG nType, LONG nCookie, FILETIME ftNotifyTime) override;
  const CLSID& GetObjectCLSID() const override { return CLSID_QZAct; }

  // ---- for the act's own tests -------------------------------------------------------------------------------
  LONG GetStatus() const { return m_eStatus.load(); }
  DWORD GetBackgroundColor() const { return m_clrBackground; }
  const QZActAnimation* AnimationIn() const { return m_pAnimationIn.get(); }
  const QZActAnimation* AnimationOut() const { return m_pAnimationOut.get(); }
  const std::u16string& AutoCommandIn() const { return m_strAutoCommandIn; }
  const std::u16string& AutoCommandOut() const { return m_strAutoCommandOut; }
  // Whether the abort or the visible event is set.
  bool AbortRequested() const;
  bool VisibleSignalled() const;
  void SetStatusForTest(LONG status) { m_eStatus = status; }
  bool StageLockedForTest() {
    std::lock_guard lock(stage_lock_);
    return m_bStageLocked;
  }
  // Gives the act a buffer, a rectangle and a track blend flag, and finishes the rectangle as a refresh does.
  HRESULT FinalizeForTest(IQZOffScreenBuffer* buffer, RECT rc, LONG blended) {
    qz::ObjectLockGuard lock(this);
    m_pOffScreenBuffer = buffer;
    m_rcAct = rc;
    m_GlobalSurfaceInfo.fIsBlended = blended;
    return FinalizeGraphic();
  }

 private:
  // One scene of the act, ordered by the sequence the scene gave when it was inserted.
  struct CQZSceneEntry {
    qz::ComPtr<IQZScene> pScene;
    LONG lSequence = 0;
    FILETIME ftPlayTime{};
  };
  using SceneSet = std::vector<CQZSceneEntry>;

  void ResetMembers();
  HRESULT Build(LPCWSTR method, IQZProducer* pProducer, LONG nActID, RECT* lprc, LPWSTR pwszName, LPWSTR pwszQuery,
                IQZTake* pTake, IQZTelePrompter* pTelePrompter, IUnknown* pIUnkADOConnection, bool proxy);
  HRESULT Process(LPCWSTR method, IQZTake* pTake, IQZTelePrompter* pTelePrompter, bool proxy);
  static void Insert(SceneSet& set, qz::ComPtr<IQZScene> scene);
  void InitCostume(const CQZMethodContext& ctx, IQZProducer* pProducer);
  void InitAnimations(const CQZMethodContext& ctx, IQZTelePrompter* pTelePrompter);
  void InitAutomationCommand(IQZTelePrompter* pTelePrompter);
  void DestroyScenes(SceneSet& set, const char16_t* step);
  void DestroyAllScenes(const CQZMethodContext& ctx);

  // ---- playback (worker thread unless said otherwise) --------------------------------------------------------
  HRESULT OnCue();  // on the green room's thread
  DWORD RunThread() override;
  HRESULT ProcessRefresh(const ScheduleDelivery& delivery);
  HRESULT ProcessEnd();
  HRESULT RefreshNextScene(LONG cookie);
  HRESULT ReleaseSchedulerLock();
  HRESULT AbortAct();
  // Under the act lock: cancels what is still scheduled and lets go of a delivery still waiting in a slot.
  HRESULT CancelScheduledEvents();
  HRESULT DestroyOffscreenBuffer();
  HRESULT DispatchAutomationCommand(const std::u16string& command);
  // Records the end of the act in its slot (the scheduler's thread).
  HRESULT RecordEnd(LONG kind, LONG nCookie, FILETIME ftNotifyTime, LPCWSTR method);
  // Stops deliveries for good: the adapter and the end slot refuse from now on.
  void CloseDeliveries();

  // ---- the stage ----------------------------------------------------------------------------------------------
  // With the act lock held.
  HRESULT NextSceneOnStage();
  HRESULT CurrentSceneOffStage();
  // Takes the track's stage, waiting without any lock of the act: S_OK when held, S_FALSE when the act already
  // held it, E_ABORT when the act was aborted, ended or reset first.
  HRESULT LockStage(const CQZMethodContext& ctx);
  HRESULT UnlockStage();
  // Ends the act's claim on the stage: a wait still running gives up (a stage granted later goes back at once).
  void CloseStage();
  // The stage surface (track's global surface 0) queried for riid; null when the act has none.
  template <class I>
  qz::ComPtr<I> StageSurface(const CQZMethodContext& ctx, const char16_t* step);

  void Reset();
  // On a blended track, turns the act's rectangle of the off-screen buffer from premultiplied into straight
  // alpha (StraightenPixel); on any other track nothing changes. The caller holds the act lock.
  HRESULT FinalizeGraphic();
  // The act's cross-thread signals (0xC0001014 / 0xC0001015 with the Win32 error when they fail).
  void SignalEvent(const CQZMethodContext& ctx, HANDLE h, bool set, const char16_t* description);

  qz::ComPtr<IQZOffScreenBuffer> m_pOffScreenBuffer;  // guarded by the act lock
  qz::ComPtr<IQZProducer> m_pProducer;
  qz::ComPtr<IQZSchedule> m_pSchedule;
  qz::ComPtr<IQZStageManager> m_pStageManager;
  qz::ComPtr<IQZGreenRoomActNotify> m_pGreenRoomNotify;
  qz::ComPtr<IQZTake> m_pTake;
  qz::ComPtr<IQZScene> m_pNextScene;     // guarded by the act lock
  qz::ComPtr<IQZScene> m_pOnStageScene;  // guarded by the act lock
  LONG m_lActID = -1;
  RECT m_rcAct{};
  std::u16string m_strName;
  std::u16string m_strQuery;
  FILETIME m_ftPromoTime{};
  LONG m_lTrack = 0;
  HANDLE m_hCueEvent = nullptr;
  HANDLE m_hAbortEvent = nullptr;
  HANDLE m_hVisibleEvent = nullptr;
  SceneSet m_setScenes;       // guarded by the act lock
  SceneSet m_setProxyScenes;  // guarded by the act lock
  // Scheduled refreshes not yet processed, by cookie (each a copy of the scene's entry).
  std::map<LONG, CQZSceneEntry> m_mapSceneCookies;       // guarded by the act lock
  std::map<LONG, CQZSceneEntry> m_mapProxySceneCookies;  // guarded by the act lock
  LONG m_lUpdateCookie = -1;                             // guarded by the act lock
  std::atomic<LONG> m_lOffStageCookie{-1};
  bool m_bStageLocked = false;  // guarded by stage_lock_
  bool m_bProxy = false;
  std::atomic<DWORD> m_dwStagingFlags{3};
  std::atomic<LONG> m_eStatus{kInvalid};
  DWORD m_clrBackground = 0xFF000000;
  // The track's global surface 0 as the stage manager describes it; its string and object are the act's.
  tagQZGlobalSurfaceInfo m_GlobalSurfaceInfo{};
  std::unique_ptr<QZActAnimation> m_pAnimationIn;   // guarded by the act lock
  std::unique_ptr<QZActAnimation> m_pAnimationOut;  // guarded by the act lock
  std::u16string m_strAutoCommandIn;
  std::u16string m_strAutoCommandOut;
  QZAttributeList m_attributes;  // built and emptied inside one EnumAttributes

  std::mutex stage_lock_;                        // the stage-lock section
  std::shared_ptr<QZActStageWait> stage_wait_;   // guarded by stage_lock_; the wait for the stage under way
  bool stage_closed_ = false;                    // guarded by stage_lock_; set by the end, abort and Reset
  // The end-of-act slot: set while an end delivery waits for the worker; the scheduler's thread writes the
  // cookie before it sets the event.
  HANDLE end_event_ = nullptr;
  std::atomic<bool> end_open_{false};   // deliveries of the end are taken (from Cue to Destroy)
  std::atomic<bool> stopping_{false};   // the worker thread is being stopped: deliveries are refused
  std::atomic<LONG> end_cookie_{-1};
};

// CoQZVentryGrid (Halvora.QZVentryGrid): the program-listing grid's director and, at once, the act that plays
// on the grid's track. The executive director makes it as the track's director (IQZDirector::Create) and hands
// it the standing grid take; the grid then queues itself as the track's act in the green room, is cued like any
// act, and shows the grid from threads of its own.
// In the library's object map file: QZ_OBJECT_ENTRY(CoQZVentryGrid).
//
// Sources: coqzventrygrid.cpp (construction, Create, Destroy, the act's entry points, automation),
// gridconfiguration.cpp (registry and property-manager settings, storyboard registration),
// gridscheduleevents.cpp (the scheduler's deliveries and the track-lock check), griddisplay.cpp (the display
// thread's loop).
//
// Threads: Create, ProcessTake and Destroy on the executive director's threads; Cue on the green room's;
// NotifyEvent/MissedEvent on the scheduler's; Execute on the automation channel's; the display thread
// (the worker thread's body) beside them.
//
// Locks (none is held while another of them is taken, and none while the grid calls the scheduler):
//   destroy_lock_  - Destroy from start to end (the object's own critical section);
//   take_lock_     - takes_ (the takes waiting for their act change);
//   buffers_lock_  - the shown flag and rectangles that "Show"/"Hide" and the display thread change;
//   timing_lock_   - the timing records' state that a registry reload may clear.
// Settings that a registry reload rewrites while other threads read them are atomics; the mailbox between the
// scheduler's thread and the display thread is ordered by the notification event (see NotifyEvent).
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/iqzmonitorimpl.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzworkerthread.h"
#include "idl/halvora.h"
#include "idl/halvoracategories.h"
#include "halvora/cperfstopwatch.h"
#include "kernel/handle.h"
#include "actorframework/qzattributelist.h"
#include "registry/scopedregkey.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CoQZVentryGrid
    : public qz::ComClass<CoQZVentryGrid, IQZVentryGrid,
                          qz::SupportsErrorInfo<IQZVentryGrid, IQZStoryBoardRegister, IQZScheduleEvent, IQZDirector,
                                                IQZAct, IQZMonitor, IQZStoryboardReloadEvent,
                                                IQZEventScrollNotification, IQZEventScrollNotification2,
                                                IQZActSizing, IQZActSizing2, IQZAutomationDispatch>,
                          IQZStoryBoardRegister, IQZScheduleEvent, IQZDirector, IQZAct, IQZMonitorImpl<CoQZVentryGrid>,
                          IQZStoryboardReloadEvent, IQZEventScrollNotification2, IQZActSizing2, IQZAutomationDispatch,
                          qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZVentryGrid, IQZVentryGrid>,
      public CQZWorkerThread {
 public:
  static constexpr qz::CategoryInfo kCategories[] = {
      kCategoryHalvoraObjects,
      {QZ_GUID("DABA1002-1998-11D1-B9E5-00805FCD9693"), u"Halvora Act Objects"},
      {CATID_HalvoraStoryBoardRegistrableObjects, u"Halvora StoryBoard Registrable Objects"},
  };
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZVentryGrid,
      .progid = u"Halvora.QZVentryGrid",
      .description = u"QZVentryGrid Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kCategories,
  };

  // Bounds of the settings that size the rotation query window.
  static constexpr LONG kMaxMinutesPerSlot = 1440;
  static constexpr LONG kMaxTimeslots = 96;
  // The largest millisecond value a 32-bit setting holds.
  static constexpr DWORD kMaxMilliseconds = 0xFFFFFFFFu;
  // Consecutive locked checks after which the track is taken as stuck.
  static constexpr LONG kTrackLockLimit = 24;
  // The check-queue tick's period.
  static constexpr DWORD kCheckQueueIntervalMs = 500;

  HRESULT FinalConstruct();
  void FinalRelease();
  ~CoQZVentryGrid() override;

  // ---- IQZStoryBoardRegister (gridconfiguration.cpp) -----------------------------------------------------------
  HRESULT GetObjectInfo(tagQZObjectInfo* pInfo) override;
  HRESULT EnumAttributes(IQZEnumAttributes** ppEnum) override;

  // ---- IQZScheduleEvent (gridscheduleevents.cpp) ----------------------------------------------------------------
  HRESULT NotifyEvent(LONG nType, LONG nCookie, FILETIME ftNotifyTime) override;
  HRESULT MissedEvent(LONG nType, LONG nCookie, FILETIME ftNotifyTime) override;

  // ---- IQZDirector ------------------------------------------------------------------------------------------------
  HRESULT Create(IQZProducer* pProducer, IQZExecutiveDirector* pExecutiveDirector, LONG nTrack, LPWSTR pwszRegKey,
                 LONG boStartThread) override;
  HRESULT Destroy() override;  // also IQZAct::Destroy
  HRESULT GetExecutiveDirector(REFIID riid, void** ppvObject) override;
  HRESULT GetActFactory(REFIID riid, void** ppvObject) override;
  HRESULT ProcessTake(IQZTake* pTake) override;
  HRESULT GetTakeInSemaphoreName(BSTR* pbstrName) override;
  HRESULT GetProducer(REFIID riid, void** ppvObject) override;  // both interfaces: the inner director's

  // ---- IQZAct -----------------------------------------------------------------------------------------------------
  HRESULT Create(IQZProducer* pProducer, LONG nActID, RECT* lprc, LPWSTR pwszName, LPWSTR pwszQuery) override;
  HRESULT ProcessTake(IQZTake* pTake, IQZTelePrompter* pTelePrompter) override;
  HRESULT Cue(IUnknown* pUnkStageManager) override;
  HRESULT GetOffScreenBuffer(IQZOffScreenBuffer** ppOSB) override;
  HRESULT GetID(LONG* pnID) override;
  HRESULT GetRect(RECT* lprc) override;
  HRESULT GetName(BSTR* pbstrName) override;
  HRESULT GetQuery(BSTR* pbstrQuery) override;
  HRESULT GetTake(IQZTake** ppTake) override;
  HRESULT GetStageManager(IQZStageManager** ppStageManager) override;
  HRESULT GetTrack(LONG* plTrack) override;

  // ---- IQZStoryboardReloadEvent ---------------------------------------------------------------------------------
  HRESULT OnStoryboardReloaded(LONG nOptions) override;

  // ---- IQZEventScrollNotification2 ---------------------------------------------------------------------------------
  HRESULT Notify(DWORD dwNotificationCookie, LONG* pbStopScrolling) override;
  HRESULT NotifyHeaderScrollIn(DWORD dwNotificationCookie) override;

  // ---- IQZActSizing2 -------------------------------------------------------------------------------------------------
  HRESULT NotifyActSizeChange(FILETIME ftTime, RECT rc, LONG lType, LONG* pnStatus) override;
  HRESULT GetActSizeInfo(RECT* prcGrid, RECT* prcAct) override;
  HRESULT SetGridClockInterface(IQZAClock* pIQZClock, LONG lRegister) override;
  HRESULT SetAGAInterface(IQZAutonomousGridActor* pIQZAGA, LONG lRegister, IQZOffScreenBuffer* pIQZOSB,
                          BYTE bSubjectToEVD, BYTE bContainsClock, RECT rcStart) override;

  // ---- IQZAutomationDispatch --------------------------------------------------------------------------------------
  HRESULT Execute(LPWSTR method, VARIANT* pvarArgs) override;

  // ---- internal operations ------------------------------------------------------------------------------------------
  // Registry settings of <key>\Ventry Grid (all but the first load skip "Start Delay" and the data source).
  HRESULT LoadRegistryValues(bool bReload);
  // Arms the change notification of the grid's key on m_hRegChangeEvent.
  HRESULT SetRegistryChangeNotify();
  // The producer's property-manager settings.
  HRESULT GetConfigurationData();
  // Empties the display thread's mailbox so that the next scheduler event is accepted.
  HRESULT ResetScheduleEvent();
  // Releases the track's sync lock and forces an act change when the track has stayed locked too long.
  HRESULT TrackLockCheck();
  // Puts the current take back at the head of the queue and schedules an act change half a second from now.
  HRESULT ForceActChange();
  // The act switch (gridactswitch.cpp): the next take's act into the alternate scenes, then made current.
  HRESULT SwitchToNewScenes();
  HRESULT EmptyAltContainers();
  LONG SwitchPhase() const { return m_lSwitchPhase.load(); }
  bool ForcedActChange() const { return m_bForcedActChange.load(); }
  size_t QueuedTakes() const;
  HRESULT CreateSemaphoresAndEvents();
  HRESULT CloseSemaphoresAndEvents();
  // Paging whenever the stage cannot scroll; otherwise the take's choice.
  bool IsPaging() const { return !m_bScrollCapable.load() || m_bPagingMode.load(); }

  // ---- settings as read (tests and the other threads) ---------------------------------------------------------------
  struct Settings {
    DWORD dwStartDelay, dwMaxDrift;
    bool bTimingCorrection, bRotationCacheResizing, bBlendedScrollBuffers, bThreadPriorityNormal, bBackupProcedure,
        bRotationCacheAsync, bVariableScrollSpeed, bEVDScrollSpeedValid, bFullScrollSpeedValid, bStartingNodeChanged;
    LONG lRotationCacheSize, lReportingLevel, lScrollQueueSize, lPagingQueueSize, lStartingNode, lGridOffsetThreshold,
        lAdvanceMinutes, lMinutesPerSlot, lNumberOfTimeslots;
    DWORD dwScrollSpeed, dwEVDScrollSpeed, dwFullScrollSpeed;
    std::u16string strDSN, strLocPath;
  };
  Settings CurrentSettings() const;
  bool GridShown() const { return m_bGridShown.load(); }
  // The rectangle "Show" brings the grid to.
  RECT ShownRect() const;
  LONG ActSwitchState() const { return act_switch_state_.load(); }
  // ---- the act of a take (gridacts.cpp) ---------------------------------------------------------------------
  // The paging mode of the current act, from the cache or the screenplay.
  HRESULT GetMode(bool* pbPaging);
  // Act id, instance id and rectangles of the current take's act (the screenplay's act when the storyboard
  // does not know the take's).
  HRESULT SetActInfo();
  // The act's grid scenes, sorted by sequence, each told the act's mode.
  HRESULT CreateScenes(std::vector<qz::ComPtr<IQZGridScene>>* scenes);
  // Enters the scenes into the scene map by instance id (a repeated id keeps the first).
  HRESULT CreateSceneMap(const std::vector<qz::ComPtr<IQZGridScene>>& scenes);
  // Background colour and static background image from the act's costume.
  HRESULT SetCostume();
  HRESULT SendActToGreenRoom();
  // Destroys and lets go of the act's scenes (the scene set and the scene map).
  HRESULT EmptyContainers();
  RECT ActRect() const;
  RECT GridRect() const;
  LONG ActInstanceID() const { return m_lActInstanceID.load(); }
  DWORD BackgroundColor() const;
  qz::ComPtr<IQZGraphic> StaticBackground() const;
  std::vector<qz::ComPtr<IQZGridScene>> GridScenes() const;
  // The cached paging mode of an act: -1 unknown, else 0 or 1.
  int CachedPaging(LONG act) const;
  bool PrevPaging() const { return m_bPrevPaging.load(); }
  // ---- the rotation cache (gridrotationcache.cpp) --------------------------------------------------------------
  // The start of the header slot that shows `time`, moved by `slots`; "Precondition Not Met" without a slot
  // length.
  HRESULT RequestHeaderTime(FILETIME time, LONG slots, FILETIME* start);
  HRESULT GetQueryTimes(FILETIME reference, FILETIME* begin, FILETIME* end);
  // Now, moved by the expected show times still ahead while timing correction applies.
  FILETIME ReferenceTime();
  // One fetch of a rotation item. A fetching thread passes its kill event: once it is set no further query
  // attempt starts (each may wait a command time-out for a database another program holds), and the fetch fails.
  HRESULT GetNextRotationItemToCache(FILETIME reference, IQZRotationItem** ppIQZRotationItem, HANDLE kill = nullptr);
  HRESULT GetNextRotationItemToBuild(IQZRotationItem** ppIQZRotationItem);
  HRESULT FlushRotationCache();
  HRESULT StartCacheSceneThread();
  HRESULT StopCacheSceneThread();
  void WakeCacheThread();
  size_t CachedItems() const;
  // The scene map's entry for a scene (the act's scenes go in when the act is built).
  void AddSceneForRotation(LONG id, IQZGridScene* scene);
  LONG FetchBackoffs() const { return fetch_backoffs_.load(); }

  // The most items read ahead; larger configured sizes are clamped.
  static constexpr LONG kMaxRotationCacheSize = 100;
  static constexpr DWORD kFetchBackoffFirstMs = 1000;
  static constexpr DWORD kFetchBackoffLastMs = 60000;
  static constexpr DWORD kThreadStopTimeoutMs = 60000;

  // ---- frame buffers and paging (gridframebuffers.cpp) ---------------------------------------------------------
  // Whether the track has local surfaces, and whether they scroll; "Digimix card?" without local surfaces.
  HRESULT SetCardCapabilities();
  // Frees the frame buffers and builds them for the current mode at the first scene's rects.
  HRESULT InitializeFrameBuffers(IQZGridScene* firstScene);
  HRESULT FreeSurfacePointers();
  // A built set waits under the cookie of its sync-refresh event.
  HRESULT AddGraphicPairToQueue(IQZGraphicPair* pair);
  LONG GetRefreshedSetCount() const;
  // At the sync refresh: the set becomes the prepared page and its stage update is scheduled.
  HRESULT PrepareFrameBuffersPaging(LONG cookie);
  // At the stage update: the prepared page is copied into the frame buffers and its set destroyed.
  HRESULT UpdateStage();
  bool LocalSurfaceCapable() const { return m_bLocalSurfaceCapable.load(); }
  LONG PagesShown() const { return pages_shown_.load(); }

  // ---- scrolling (gridscrolling.cpp) ---------------------------------------------------------------------------
  // What comes back when a strip's cookie returns from a scroll buffer or a scheduler event.
  struct ScrollInfo {
    DWORD action = 0;  // kScroll... bits
    LONG pause = 0;    // seconds a holding row stops the body
    FILETIME promo{0, 0};
    RECT rect{0, 0, 0, 0};  // the new rectangle of a size change
    DWORD set = 0;
    LONG scene_id = -1;
    LONG rotation_item_id = 0;
  };
  static constexpr DWORD kScrollStartBuffer = 0x01;
  static constexpr DWORD kScrollHeader = 0x04;
  static constexpr DWORD kScrollRestart = 0x08;
  static constexpr DWORD kScrollHold = 0x10;
  static constexpr DWORD kScrollResize = 0x20;
  // Cookies run 1 to 100001 and then start again at 1.
  static constexpr DWORD kMaxScrollCookie = 100000;
  // Records older than this (milliseconds past their promo time) are dropped by CleanupContainers.
  static constexpr int64_t kScrollInfoLifetimeMs = 3600000;
  // The first built set into the scroll buffers: the header strip into both buffers under one cookie (the
  // header buffer as the body's sink), the body rows after it.
  HRESULT PrepareFrameBuffersScrolling();
  HRESULT CreateScrollNotification(DWORD action, LONG pause, FILETIME promo, DWORD set, LONG sceneId,
                                   LONG rotationItemId, DWORD* cookie);
  HRESULT CleanupContainers();
  // An act switch away from scrolling: both buffers stopped, the cookies forgotten and the scheduled starts,
  // restarts and size changes cancelled.
  HRESULT DropScrollingState(const CQZMethodContext& ctx);
  // The build thread's scrolling work: sets built and appended until the body holds the scroll queue size.
  HRESULT FeedScrollBuffers();
  // A new in-process graphic at rc, cleared.
  HRESULT CreateGraphic(qz::ComPtr<IQZGraphic>* ppIQZGraphic, const RECT& rc);
  // A sync update while scrolling: the record of the event's cookie says what to do with the scroll buffers.
  HRESULT HandleScrollEvent(LONG cookie);
  // Schedules the body buffer's start at `when` (a record with kScrollStartBuffer).
  HRESULT ScheduleScrollStart(FILETIME when);
  // Tests: the display thread's handle (null while it does not run).
  HANDLE DisplayThreadHandle() const { return GetThreadHandle(); }
  size_t ScrollInfoCount() const;
  size_t SchedulerScrollInfoCount() const;
  // The scheduler record of a cookie (false when there is none).
  bool SchedulerScrollInfoOf(LONG cookie, ScrollInfo* info) const;
  bool HeaderTransition() const { return header_transition_.load(); }
  LONG LastSceneInstanceId() const { return last_scene_instance_id_.load(); }
  // The scroll buffers (tests): null while paging.
  qz::ComPtr<IQZGraphicScroll2> HeaderScrollBuffer() const;
  qz::ComPtr<IQZGraphicScroll2> BodyScrollBuffer() const;
  // Tests: the scene that builds the next set.
  void SetCurrentScene(IQZGridScene* scene);
  // Tests: the scroll cookie counter's value.
  void SetScrollCookieCounter(DWORD value);

  // ---- scroll rate and drift correction (gridscrollrate.cpp) --------------------------------------------------
  // The measured rate, or the speed's default while none was measured (lines per 1000 s).
  DWORD GetScrollRate() const;
  // One appended set's lines into the running measurement; the caller holds buffers_lock_.
  HRESULT CalcScrollRate(DWORD lines);
  // The scene's build time, moved by the drift once per correction window.
  HRESULT CorrectBuildTime(FILETIME* time);
  HRESULT CalcDelayBetweenCorrections();
  DWORD DelayBetweenCorrectionsMs() const { return m_dwDelayBetweenCorrections.load(); }
  LONG CurrentDrift() const { return m_lCurrentDrift.load(); }
  LONG LinesForScrollReCalc() const;
  DWORD HoldTimeMs() const;
  // The measured rate; 0 (at every act switch) gives the default again until a measurement ends.
  void SetScrollRate(DWORD rate);

  // ---- resize handling (gridresize.cpp) -----------------------------------------------------------------------
  // Moves the grid's top to prcTarget->bottom: one line per 16 ms in 32 ms steps, or a line per ms when fast.
  HRESULT HandleResizeNotification(const RECT* prcTarget, bool bFast, bool bLog);
  // The steps of a transition (buffers_lock_ held): the scroll speed for it, and one step's move.
  void SetTransitionScrollSpeed(const CQZMethodContext& ctx, LONG target);
  void MoveGridDisplay(const CQZMethodContext& ctx, LONG dy);
  HRESULT FindClock();
  HRESULT TransitionAutonomousGridActors();
  RECT HeaderDisplayRect() const;
  RECT BodyDisplayRect() const;
  LONG SizeMode() const { return m_lSizeMode.load(); }
  // The scheduler cookie of the pending size change at `when` (S_FALSE when none).
  HRESULT FindSizeCookie(FILETIME when, LONG* cookie) const;
  // Tests: the act's rectangle, and the grid's and the shown rectangle as the first take leaves them.
  void SetActRect(const RECT& act);
  RECT BackgroundDisplayRect() const;
  // Tests: the costume's static background image.
  void SetStaticBackground(IQZGraphic* image) {
    std::lock_guard lock(buffers_lock_);
    m_pIQZStaticBackground = image;
  }
  qz::ComPtr<IQZGraphicScroll2> BackgroundScrollBuffer() const {
    std::lock_guard lock(buffers_lock_);
    return m_pIQZBackgroundScrollBuffer;
  }
  // The highest top a grid can be moved to (the picture's last line).
  static constexpr LONG kScreenLines = 480;

  // ---- the set build thread (gridbuild.cpp) ------------------------------------------------------------------
  HRESULT StartBuildSceneThread();
  HRESULT StopBuildSceneThread();
  // The next set(s) of the current scene, or of the next rotation item's scene, into the pages ahead.
  HRESULT BuildAndRefreshNextSet(FILETIME buildTime);
  // The display start's first sets, built on the display thread before the other threads run: until the pages
  // (or the body's lines) ahead are full, or every scene of the act has had its turn.
  HRESULT InitialSetBuild(FILETIME buildTime);
  HRESULT GetNextBuildTime(FILETIME* time);
  HRESULT HandleScheduledAct();
  LONG ActChanges() const { return act_changes_.load(); }
  LONG BuildWakes() const { return build_wakes_.load(); }
  // The most rotation items one build passes over looking for a scene with sets.
  static constexpr LONG kMaxScenePasses = 16;
  // Builds in a row that fail or hand no set on after which the start-up build leaves the rest to the build
  // thread.
  static constexpr LONG kMaxStartUpIdleBuilds = 3;

  // Tests: whether the build side's check-queue event is set (the test consumes it).
  bool CheckQueueSignalled() const;
  // Tests: whether a scheduler event waits in the display thread's mailbox or is being handled (the display
  // thread empties the mailbox once it is done with it).
  bool ScheduledEventPending() const;
  LONG AutoEventCookie() const { return m_lAutoEventCookie.load(); }
  LONG ForcedActChanges() const { return forced_act_changes_.load(); }
  LONG TrackLockCount() const { return m_lTrackLockCount.load(); }
  LONG CurrentShowTime() const { return m_lCurrentShowTime.load(); }
  size_t TimingRecordCount() const;
  // For the paging side: the cookie of the prepared page's stage update (-1 when none).
  void SetStageUpdateCookie(LONG cookie) { m_lStageUpdateCookie.store(cookie); }
  void SetScrollCapable(bool capable) { m_bScrollCapable.store(capable); }

 protected:
  DWORD RunThread() override;  // the display thread (griddisplay.cpp)

 private:
  // The mailbox's handling on the display thread: one delivered event, then the mailbox emptied and the track's
  // sync lock released.
  void HandleScheduledEvent();
  HRESULT HandleStartUp();
  // Tells the green room to reset the track's video windows (the grid came on air or moved); a failure is
  // chained under the caller's context.
  void CleanVideoWindows(const CQZMethodContext& ctx);
  qz::ComPtr<IQZGridScene> GetSceneById(LONG id) const;
  qz::ComPtr<IQZGridScene> FirstScene() const;
  HRESULT BuildFrameBuffer(qz::ComPtr<IQZGraphic2>* frame, const RECT& rc, LONG quarterHeights, LONG zOrder);
  // The speed the size mode chooses (EVD, FULL, or the configured one).
  DWORD ScrollSpeedForSizeMode() const;
  void TakeScrollBuffers(const CQZMethodContext& ctx);
  HRESULT BuildRegistryFrameBuffer(qz::ComPtr<IQZGraphic2>* frame, const std::u16string& key, const RECT& rc,
                                   bool* blend);
  // Cancels the waiting sets' events and destroys them and the prepared page.
  HRESULT DropPagingState(const CQZMethodContext& ctx);
  // The display thread's own priority again after an act change raised it.
  void RestoreDisplayThreadPriority();
  static unsigned BuildThreadProc(void* start);
  DWORD RunBuildSceneThread();
  // One wake of the build thread; S_FALSE when the display thread has gone and the build thread ends.
  HRESULT BuildCycle(const CQZMethodContext& ctx, LONG wakes);
  qz::ComPtr<IQZGridScene> CurrentScene() const;
  LONG CacheTarget(const CQZMethodContext& ctx);
  // Fetches until the cache holds its target; S_FALSE when `kill` was set between fetches.
  HRESULT FillRotationCache(HANDLE kill, bool stopAtFirstFailure);
  static unsigned CacheThreadProc(void* start);
  DWORD RunSceneCacheThread();
  bool DisplayThreadRunning() const;
  HRESULT NotifyOrMissed(const CQZMethodContext& ctx, LONG nType, LONG nCookie, FILETIME ftNotifyTime, bool missed);
  void ReleaseSyncLockLogged(const CQZMethodContext& ctx, std::u16string_view step);
  HRESULT CreateConnections();
  HRESULT CloseConnection();
  // Moves the grid to rc (the resize handling's entry for "Show" and "Hide").
  void MoveGridTo(const RECT& rc);
  struct ScreenplayRow {
    LONG act_id = -1;
    bool paging = false;
    LONG rows = 0;
  };
  // The screenplay's current act of the track (act id -1 unless exactly one row came back). A failed load is
  // logged and returned, or (throwLoad) chained.
  HRESULT GetCurrentAct(LONG track, ScreenplayRow* row, bool throwLoad = false);
  void ProcessFirstTake(const CQZMethodContext& ctx, IQZTake* pTake);

  // Identity, take and collaborators. The interface members are set by Create and Cue before any thread of the
  // grid starts and cleared by Destroy after every thread has ended.
  std::atomic<LONG> m_lActID{-1};
  std::atomic<LONG> received_act_id_{-1};  // the last take's act id (a repeat of it is ignored)
  std::atomic<bool> first_take_{true};     // set until the first take has been processed
  std::atomic<LONG> forced_act_changes_{0};
  LONG m_lTrack = 0;
  RECT m_rcAct{0, 0, 0, 0};  // written under buffers_lock_ (the first take, the act switch)
  // A copy of m_rcAct under a lock of its own, taken last and never held across a call: GetRect answers from
  // it, because actors ask for the act's rectangle while the grid holds buffers_lock_ and calls them (a clock
  // registering itself, a resize step finding the clock).
  mutable std::mutex act_rect_lock_;
  RECT act_rect_{0, 0, 0, 0};  // guarded by act_rect_lock_
  void PublishActRect(const RECT& act) {
    std::lock_guard lock(act_rect_lock_);
    act_rect_ = act;
  }
  qz::ComPtr<IQZDirector> m_pIQZDirector;
  qz::ComPtr<IQZProducer> m_pIQZProducer;
  qz::ComPtr<IQZSchedule> m_pIQZScheduler;
  qz::ComPtr<IQZStageManager> m_pIQZStageManager;
  qz::ComPtr<IQZGreenRoom> m_pIQZGreenRoom;
  qz::ComPtr<IQZTake> m_pIQZTake;
  qz::ComPtr<IQZDBConnectionPool> m_pIQZConnectionPool;
  std::list<qz::ComPtr<IQZTake>> takes_;  // guarded by take_lock_
  DWORD m_dwReloadCookie = 0;
  std::atomic<LONG> m_lAutoEventCookie{-1};
  std::atomic<LONG> m_lStageUpdateCookie{-1};
  std::atomic<bool> m_bGridShown{true};
  RECT m_rcShown{0, 0, 0, 0};  // guarded by buffers_lock_
  std::atomic<bool> m_bScrollCapable{false};
  std::atomic<bool> m_bPagingMode{true};

  // Scheduler hand-over (see NotifyEvent).
  std::atomic<bool> m_bDisplayStarted{false};
  LONG m_lNotifyType = 0;    // written by the scheduler's thread while m_hScheduleEvent is reset
  LONG m_lNotifyCookie = 0;  // read by the display thread once it is set
  std::atomic<LONG> m_lLastSyncUpdateCookie{-1};
  std::atomic<bool> sync_update_delivered_{false};
  std::atomic<LONG> m_lTrackLockCount{0};
  LONG track_lock_seen_cookie_ = -1;  // the delivered update the previous check saw; the build thread's own
  std::atomic<LONG> act_switch_state_{0};
  std::atomic<LONG> m_lCurrentShowTime{0};  // guarded by timing_lock_ for writes that go with the records

  // Events (unnamed). Made by CreateSemaphoresAndEvents (the first take) and Create (the registry's), closed by
  // CloseSemaphoresAndEvents after every thread has ended.
  HANDLE m_hScheduleEvent = nullptr;     // manual: the mailbox is full
  HANDLE m_hCheckQueueEvent = nullptr;   // auto: wakes the set build thread
  HANDLE m_hKillBuildEvent = nullptr;    // manual: ends the set build thread
  HANDLE m_hRegChangeEvent = nullptr;    // auto: the grid's key changed

  // Configuration (gridconfiguration.cpp); written by Create and the display thread, read anywhere. A value the
  // registry does not hold keeps the default of its table.
  std::atomic<DWORD> m_dwStartDelay{15000};
  std::atomic<DWORD> m_dwMaxDrift{300};  // seconds until the first load, milliseconds from then on
  std::atomic<bool> max_drift_in_ms_{false};
  std::atomic<DWORD> m_dwDelayBetweenCorrections{300000};
  std::atomic<bool> m_bTimingCorrection{true};
  std::atomic<bool> m_bRotationCacheResizing{true};
  std::atomic<LONG> m_lRotationCacheSize{0};
  std::atomic<bool> m_bBlendedScrollBuffers{false};
  std::atomic<bool> m_bThreadPriorityNormal{false};
  std::atomic<bool> m_bBackupProcedure{true};
  std::atomic<bool> m_bRotationCacheAsync{true};
  std::atomic<LONG> m_lReportingLevel{0};
  std::atomic<LONG> m_lScrollQueueSize{2000};
  std::atomic<LONG> m_lPagingQueueSize{3};
  std::atomic<LONG> m_lStartingNode{-1};
  std::atomic<bool> m_bStartingNodeChanged{true};
  std::atomic<DWORD> m_dwScrollSpeed{6};
  std::atomic<bool> m_bVariableScrollSpeed{false};
  std::atomic<LONG> m_lGridOffsetThreshold{0};
  std::atomic<DWORD> m_dwEVDScrollSpeed{0};
  std::atomic<bool> m_bEVDScrollSpeedValid{false};
  std::atomic<DWORD> m_dwFullScrollSpeed{0};
  std::atomic<bool> m_bFullScrollSpeedValid{false};
  std::atomic<LONG> m_lAdvanceMinutes{0};
  std::atomic<LONG> m_lMinutesPerSlot{0};
  std::atomic<LONG> m_lNumberOfTimeslots{0};
  std::u16string m_strDSN;      // written by the first load only, before any thread starts
  std::u16string m_bstrLocPath;  // written by GetConfigurationData (Create, or the build thread at an act switch)
  qz::ScopedRegKey m_regKey;    // open from Create to Destroy
  std::u16string m_strRegKey;   // <key>\Ventry Grid

  // Scenes by instance id (guarded by scenes_lock_).
  std::map<LONG, qz::ComPtr<IQZGridScene>> scene_map_;
  // The rotation cache (guarded by cache_lock_) and its thread.
  std::deque<qz::ComPtr<IQZRotationItem>> rotation_cache_;
  std::atomic<LONG> m_lRotationItemNumber{0};
  HANDLE cache_thread_ = nullptr;       // set and cleared by the build side's start and Destroy
  HANDLE cache_kill_event_ = nullptr;   // manual; made before the thread starts
  std::atomic<HANDLE> cache_wake_event_{nullptr};  // auto
  std::atomic<bool> cache_thread_running_{false};
  std::atomic<HANDLE> kill_build_for_fill_{nullptr};
  std::atomic<LONG> fetch_backoffs_{0};
  // Timing records of the fetched items and the scenes' measured show times (guarded by timing_lock_).
  struct TimingRecord {
    LONG item_number;
    LONG scene_instance_id;
    LONG expected_show_ms;
    FILETIME reference;
  };
  std::deque<TimingRecord> timing_records_;
  std::map<LONG, LONG> scene_show_ms_;  // guarded by timing_lock_
  // How long the item on screen has been shown: started by the display side when its first set scrolls in,
  // read by the fetches; guarded by timing_lock_.
  CPerfStopwatch scene_timer_;

  std::vector<qz::ComPtr<IQZGridScene>> grid_scenes_;  // in showing order; guarded by scenes_lock_
  qz::ComPtr<IQZGridScene> current_scene_;             // the scene that builds the next set; scenes_lock_
  LONG current_item_number_ = -1;                      // its rotation item's number; scenes_lock_
  HANDLE build_thread_ = nullptr;                      // set by the display start-up, cleared by Destroy
  std::atomic<bool> start_time_warned_{false};
  std::atomic<LONG> act_changes_{0};
  std::atomic<LONG> build_wakes_{0};
  std::atomic<LONG> sets_queued_{0};  // built sets handed to the display side (the start-up build's progress)

  // Frame buffers (guarded by buffers_lock_).
  std::atomic<bool> m_bLocalSurfaceCapable{false};
  qz::ComPtr<IQZGraphic2> header_frame_buffer_;
  qz::ComPtr<IQZGraphic2> body_frame_buffer_;
  qz::ComPtr<IQZGraphic> act_frame_buffer_;  // the stage's global surface, without local surfaces
  RECT scene_header_rect_{0, 0, 0, 0};
  RECT scene_body_rect_{0, 0, 0, 0};
  bool frame_buffers_paging_ = true;  // the mode the frame buffers were last built for (the mode on air)
  // Paging (guarded by sets_lock_): built sets by sync-refresh cookie, and the prepared page.
  std::map<LONG, qz::ComPtr<IQZGraphicPair>> refreshed_sets_;
  qz::ComPtr<IQZGraphicPair> prepared_pair_;
  qz::ComPtr<IQZGraphic> prepared_header_;
  qz::ComPtr<IQZGraphic> prepared_body_;
  RECT paging_header_rect_{0, 0, 0, 0};
  RECT paging_body_rect_{0, 0, 0, 0};
  std::atomic<LONG> pages_shown_{0};

  // Scrolling (gridscrolling.cpp). Scroll buffers, blend flags and display rects are guarded by buffers_lock_.
  qz::ComPtr<IQZGraphicScroll2> m_pIQZHeaderScrollBuffer;
  qz::ComPtr<IQZGraphicScroll2> m_pIQZBodyScrollBuffer;
  qz::ComPtr<IQZGraphicScroll2> m_pIQZBackgroundScrollBuffer;
  qz::ComPtr<IQZGraphic2> background_frame_buffer_;  // scrolling over the costume's static image only
  bool m_bBackgroundBlend = false;
  IQZEventScrollNotification* m_pIQZScrollSink = nullptr;  // the grid itself (the buffers hold the references)
  bool m_bHeaderBlend = false;
  bool m_bBodyBlend = false;
  RECT header_display_rect_{0, 0, 0, 0};
  RECT body_display_rect_{0, 0, 0, 0};
  RECT m_rcBackgroundDisplay{0, 0, 0, 0};
  std::deque<qz::ComPtr<IQZGraphicPair>> m_dqRefreshedSets;  // guarded by sets_lock_: built sets while scrolling
  std::map<DWORD, ScrollInfo> m_mapScrollInfo;                // guarded by scroll_info_lock_
  std::map<LONG, ScrollInfo> m_mapSchedulerScrollInfo;        // guarded by scheduler_scroll_info_lock_
  DWORD scroll_cookie_counter_ = 0;                           // guarded by cookie_lock_
  std::atomic<bool> header_transition_{false};
  std::atomic<LONG> last_scene_instance_id_{-1};
  uint64_t last_cleanup_ms_ = 0;  // the build thread only: monotonic time of the last hourly clean-up
  mutable std::mutex scroll_info_lock_;
  mutable std::mutex scheduler_scroll_info_lock_;
  mutable std::mutex cookie_lock_;
  // Scroll rate and drift (guarded by rate_lock_; the drift is also read without it).
  LONG m_lLinesForScrollReCalc = -1;
  DWORD m_dwScrollRate = 0;
  std::atomic<LONG> m_lCurrentDrift{0};
  DWORD m_dwHoldTime = 0;
  CPerfStopwatch rate_stopwatch_;
  int64_t rate_line_total_ = 0;
  LONG rate_begin_queue_ = 0;
  int64_t last_corrected_ticks_ = -1;  // -1 until the first build time asked of a scene
  mutable std::mutex rate_lock_;  // taken after buffers_lock_ when both are held
  // Resize handling (gridresize.cpp). The rects (and m_rcGrid) are guarded by buffers_lock_, the sizes by
  // scheduler_scroll_info_lock_, the clocks by clock_lock_ and the actors by aga_lock_.
  RECT m_rcRequested{0, 0, 0, 0};
  RECT m_rcClockBounds{0, 0, 0, 0};
  RECT m_rcClockDisplay{0, 0, 0, 0};
  std::atomic<LONG> m_lSizeMode{0};
  struct SizeEntry {
    RECT rect;
    FILETIME time;
    LONG type;
    LONG cookie;
  };
  std::map<uint64_t, SizeEntry> m_GridSizingInfo;  // by scheduled time in ticks
  qz::ComPtr<IQZAClock> m_pIQZGridClock[2];
  qz::ComPtr<IQZAClock> m_pIQZClockInFocus;
  qz::ComPtr<IQZGraphicScroll2> m_pIQZClockScrollBuffer[2];
  struct AgaEntry {
    qz::ComPtr<IQZAutonomousGridActor> actor;
    qz::ComPtr<IQZGraphicScroll2> surface;
    RECT start;
    RECT current;
    BYTE flag1, flag2;
  };
  std::map<IQZAutonomousGridActor*, AgaEntry> m_mapAGA;
  mutable std::recursive_mutex clock_lock_;
  mutable std::mutex aga_lock_;
  // The act (gridacts.cpp). The act rectangles are written by the first take and the act switch (build thread)
  // and read by the green room and the scenes.
  std::atomic<LONG> m_lActInstanceID{-1};
  RECT m_rcGrid{0, 0, 0, 0};                     // guarded by buffers_lock_ (as m_rcAct's writes)
  std::atomic<LONG> m_lScreenplayActID{-1};
  std::atomic<bool> m_bScreenplayPaging{false};
  std::atomic<bool> m_bPrevPaging{false};
  std::map<LONG, bool> m_mapActPaging;           // guarded by paging_cache_lock_
  DWORD m_dwBackgroundColor = 0;                 // guarded by buffers_lock_
  qz::ComPtr<IQZGraphic> m_pIQZStaticBackground;  // guarded by buffers_lock_
  std::vector<qz::ComPtr<IQZGridScene>> alt_grid_scenes_;  // the next act's scenes; guarded by scenes_lock_
  std::atomic<LONG> m_lSwitchPhase{0};
  std::atomic<uint16_t> m_wSwitchCounter{0};
  std::atomic<bool> m_bForcedActChange{false};
  mutable std::mutex paging_cache_lock_;

  QZAttributeList m_attributes;  // built and emptied inside one EnumAttributes

  mutable std::mutex destroy_lock_;
  mutable std::mutex take_lock_;
  mutable std::mutex buffers_lock_;
  mutable std::mutex timing_lock_;
  mutable std::mutex scenes_lock_;
  mutable std::mutex cache_lock_;
  mutable std::mutex sets_lock_;  // taken before buffers_lock_ when both are held
};

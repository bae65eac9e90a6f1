// CoQZVentryGrid: construction, the director's Create and Destroy, the act's entry points, the takes, the
// storyboard-reload advise and the automation verbs.
#include "coqzventrygrid.h"

#include "base/clock.h"
#include "base/lasterror.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/connpoint.h"
#include "com/variant.h"
#include "com/wstring.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzdatetime.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "halvora/qzmessagecodes.h"
#include "halvora/timeofday.h"
#include "gridtime.h"
#include "kernel/event.h"
#include "kernel/handle.h"
#include "kernel/wait.h"

#include <string>

namespace {

constexpr LONG kCategoryInformation = 5;
// Where Execute sends the grid for "hide"; for "show" it is replaced by the remembered m_rcShown.
constexpr RECT kOffScreenRect{0, 0, 720, 480};

// "hide" and "Hide" are one verb.
bool SameVerb(const char16_t* a, std::u16string_view b) { return a && qz::EqualsNoCase(a, b); }

}  // namespace

// ---- construction -----------------------------------------------------------------------------------------------

HRESULT CoQZVentryGrid::FinalConstruct() {
  // The inner director is made with the object, so the forwarding getters have something to call
  // until Destroy lets it go. A failure is logged and returned as the result of the construction.
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"FinalConstruct");
  return qz::LoggingFrame(ctx, [&] {
    qz::CreateInstanceOrRaise(ctx, CLSID_QZDirector, &m_pIQZDirector, u"CoCreate QZDirector failed");
  });
}

void CoQZVentryGrid::FinalRelease() {
  // Keeps the calling thread's error info across the releases below, which may run code that
  // changes it.
  CQZErrorInfoKeeper keeper;
  // The display thread reads the pointers below, so it has to be gone before they are let go.
  StopAndJoin();
  m_pIQZProducer = nullptr;
  m_pIQZScheduler = nullptr;
  m_pIQZStageManager = nullptr;
  m_pIQZGreenRoom = nullptr;
  m_pIQZTake = nullptr;
  m_pIQZConnectionPool = nullptr;
  std::lock_guard lock(take_lock_);
  takes_.clear();
}

CoQZVentryGrid::~CoQZVentryGrid() {
  // Joined before the handles are closed, so that the thread cannot use a closed one.
  StopAndJoin();
  // Handles already closed by CloseSemaphoresAndEvents are null here and are passed over.
  for (HANDLE* h : {&m_hScheduleEvent, &m_hCheckQueueEvent, &m_hKillBuildEvent, &m_hRegChangeEvent}) {
    if (*h) CloseHandle(*h);
    *h = nullptr;
  }
}

// ---- IQZDirector ------------------------------------------------------------------------------------------------

HRESULT CoQZVentryGrid::Create(IQZProducer* pProducer, IQZExecutiveDirector* pExecutiveDirector, LONG nTrack,
                               LPWSTR pwszRegKey, LONG /*boStartThread: the grid starts its threads when cued*/) {
  // The order carries dependencies: the event exists before the registry notification is asked
  // for, and the producer is stored before CreateConnections uses it. A throw part way leaves what
  // was set up in place for Destroy to clear.
  return MethodOf<IQZDirector>(u"Create", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pProducer != nullptr, u"pProducer");
    qz::CheckParameter(ctx, pExecutiveDirector != nullptr, u"pExecutiveDirector");
    qz::CheckParameter(ctx, pwszRegKey != nullptr, u"pwszRegKey");
    m_pIQZProducer = pProducer;
    m_lTrack = nTrack;

    // Auto-reset and kept if it exists, so a repeated Create does not lose the handle of the
    // first.
    if (!m_hRegChangeEvent) {
      m_hRegChangeEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
      if (!m_hRegChangeEvent) {
        qz::ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), u"Create Registry Changed Event").Throw();
      }
    }
    m_strRegKey = std::u16string(pwszRegKey) + u"\\Ventry Grid";
    if (m_regKey.OpenForRead(HKEY_LOCAL_MACHINE, m_strRegKey.c_str()) != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Ventry Grid key").Param(u"RegKey", m_strRegKey).Throw();
    }
    // Asked for before the values are read, so a change made during the reading is still
    // signalled.
    qz::ChainIfFailed(SetRegistryChangeNotify(), ctx, u"Setting registry change notification.");
    qz::ChainIfFailed(LoadRegistryValues(false), ctx, u"Loading registry values for Grid.");
    qz::ChainIfFailed(m_pIQZDirector->Create(pProducer, pExecutiveDirector, nTrack, pwszRegKey, FALSE), m_pIQZDirector,
                      ctx, u"Director Create");

    qz::ComPtr<IQZDiagnostics> diagnostics;
    HRESULT hr = pProducer->QueryInterface(&diagnostics);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for Producer Diagnostics").Param(u"IID", IID_IQZDiagnostics).Throw();
    }
    // The producer registers this object under the name "Stage Manager"; what the grid takes from
    // it here is the green room interface.
    qz::ChainIfFailed(diagnostics->GetObject(u"Stage Manager", QZ_IID_PPV_ARGS(&m_pIQZGreenRoom)),
                      diagnostics, ctx, u"GetObject: QZGreenRoom");
    qz::ChainIfFailed(pProducer->GetDBConnectionPool(&m_pIQZConnectionPool), pProducer, ctx,
                      u"Get ConnectionPool from producer.");
    // From here on reload events can arrive. They cope with a grid that has neither a take nor a
    // scheduler yet.
    qz::ChainIfFailed(CreateConnections(), ctx, u"Making connections to notification sources.");
    qz::ChainIfFailed(GetConfigurationData(), ctx, u"Getting starting node.");
    qz::ErrorItem(ctx, qz::halvora::kMsgGridCreated, S_OK, u"QZVentryGrid Create", kCategoryInformation).Log();
  });
}

// Takes the grid down in order: scheduled tick, threads, scenes and sets, surfaces, connection,
// events, and at last the pointers all of these needed. Failures are logged and passed over so
// that the rest still runs.
HRESULT CoQZVentryGrid::Destroy() {
  return MethodOf<IQZDirector>(u"Destroy", [&](const CQZMethodContext& ctx) {
    // Makes a second caller wait until the first has finished; it then finds the pointers null and
    // the cookies at -1.
    std::lock_guard whole(destroy_lock_);
    auto step = [&](HRESULT hr, std::u16string_view what) { qz::LogIfFailed(hr, ctx, what); };
    auto cancel_tick = [&] {
      // Reading and clearing in one atomic step means a cookie is cancelled by one caller at most.
      // -1 means that nothing is scheduled.
      const LONG auto_cookie = m_lAutoEventCookie.exchange(-1);
      if (auto_cookie != -1 && m_pIQZScheduler) {
        qz::LogIfFailed(m_pIQZScheduler->CancelAutoEvent(auto_cookie), m_pIQZScheduler, ctx,
                        u"Canceling auto event in DisplayThread");
      }
    };
    cancel_tick();
    // The worker base waits up to a minute and then joins without limit: the body never outlives the state it
    // reads.
    if (GetThreadHandle()) {
      if (Stop() != S_OK) {
        qz::ErrorItem(ctx, qz::kMsgStopThread, E_FAIL, u"Stop Thread").Log();
      }
      StopAndJoin();
    }
    cancel_tick();  // a tick the display thread scheduled while the first cancel ran
    // Both threads are stopped before the containers are emptied further down, so that neither
    // works on scenes being destroyed.
    step(StopBuildSceneThread(), u"Stop scene build thread");
    step(StopCacheSceneThread(), u"Stop scene caching thread");
    step(FlushRotationCache(), u"Flush the cache of rotation items.");
    // The scenes hold the grid as their act: destroyed, not only let go.
    step(EmptyContainers(), u"Emptying containers");
    step(EmptyAltContainers(), u"Emptying alt containers");

    step(DropPagingState(ctx), u"Destroy on entries in map of refreshed sets.");
    // The scheduler is needed for this cancel, so it is let go only near the end.
    if (m_pIQZScheduler && m_lStageUpdateCookie.load() != -1) {
      qz::LogIfFailed(m_pIQZScheduler->CancelEvent(m_lTrack, SET_SyncUpdate_e, m_lStageUpdateCookie.load()),
                      m_pIQZScheduler, ctx, u"Cancelling SyncUpdate for prepared buffers.");
      m_lStageUpdateCookie.store(-1);
    }
    if (m_pIQZStageManager) step(FreeSurfacePointers(), u"Freeing surface pointers");
    // A surface the stage will not take back is logged and the rest of the clean-up still runs (the events, the
    // inner director and the producer must go whatever the stage says); the first such failure is returned.
    HRESULT release_failure = S_OK;
    if (act_frame_buffer_ && m_pIQZStageManager) {
      release_failure = m_pIQZStageManager->ReleaseLocalSurface(act_frame_buffer_);
      qz::LogIfFailed(release_failure, m_pIQZStageManager, ctx, u"Release local surface");
    }
    act_frame_buffer_ = nullptr;
    // Must come before the producer is let go, as CloseConnection reaches the connection point
    // through it.
    step(CloseConnection(), u"Closing connections.");
    // Comes after all three threads have been stopped, since closing an event that a thread still
    // waits on is undefined in Windows.
    step(CloseSemaphoresAndEvents(), u"Close semaphores and events.");
    m_pIQZProducer = nullptr;
    if (m_pIQZDirector) {
      const HRESULT hr = m_pIQZDirector->Destroy();
      if (FAILED(hr)) {
        qz::LogIfFailed(hr, m_pIQZDirector, ctx, u"Director destroy.");
      }
      // After this the forwarding getters answer E_POINTER.
      m_pIQZDirector = nullptr;
    }
    {
      std::lock_guard lock(take_lock_);
      takes_.clear();
    }
    m_pIQZTake = nullptr;
    m_pIQZScheduler = nullptr;
    m_pIQZStageManager = nullptr;
    m_pIQZGreenRoom = nullptr;
    m_pIQZConnectionPool = nullptr;
    // Thrown as the last act, so the caller learns of the failure although the clean-up is
    // complete.
    if (FAILED(release_failure)) {
      qz::ErrorItem(ctx, qz::kMsgSystemCall, release_failure, u"Release local surface").Throw();
    }
  });
}

// The inner director answers the four getters itself, with its own frames.
HRESULT CoQZVentryGrid::GetProducer(REFIID riid, void** ppvObject) {
  // A plain E_POINTER with no frame and no error info when there is no inner director. The three
  // getters below do the same.
  return m_pIQZDirector ? m_pIQZDirector->GetProducer(riid, ppvObject) : E_POINTER;
}
HRESULT CoQZVentryGrid::GetExecutiveDirector(REFIID riid, void** ppvObject) {
  return m_pIQZDirector ? m_pIQZDirector->GetExecutiveDirector(riid, ppvObject) : E_POINTER;
}
HRESULT CoQZVentryGrid::GetActFactory(REFIID riid, void** ppvObject) {
  return m_pIQZDirector ? m_pIQZDirector->GetActFactory(riid, ppvObject) : E_POINTER;
}
HRESULT CoQZVentryGrid::GetTakeInSemaphoreName(BSTR* pbstrName) {
  return m_pIQZDirector ? m_pIQZDirector->GetTakeInSemaphoreName(pbstrName) : E_POINTER;
}

// ---- takes --------------------------------------------------------------------------------------------------------

HRESULT CoQZVentryGrid::ProcessTake(IQZTake* pTake) {
  return MethodOf<IQZDirector>(u"ProcessTake", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pTake != nullptr, u"pTake");
    if (first_take_.load()) {
      ProcessFirstTake(ctx, pTake);
      // Cleared only once the set-up has gone through. If ProcessFirstTake throws, the next take
      // is treated as the first again.
      first_take_.store(false);
      return;
    }
    LONG act_id = -1;
    FILETIME promo{};
    LONG duration = 0;
    qz::ChainIfFailed(pTake->GetActID(&act_id), pTake, ctx, u"Get ActID from Take");
    qz::ChainIfFailed(pTake->GetPromoTime(&promo), pTake, ctx, u"Get promo time for this take");
    qz::ChainIfFailed(pTake->GetDuration(&duration), pTake, ctx, u"Get duration from take");
    if (act_id == received_act_id_.load()) return;  // the same act again
    // Remembered before the time check, so a late take is logged once and its repeats are ignored
    // by the test above.
    received_act_id_.store(act_id);

    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // The target is the end of the take, not its start. A take of 30000 ms with promo time
    // 20:00:00 is still accepted at 20:00:10 but dropped at 20:00:31.
    const FILETIME target = qz::grid::AddMs(promo, duration);
    if (qz::grid::Ticks(target) < qz::grid::Ticks(now)) {
      qz::ErrorItem(ctx, qz::halvora::kMsgGridTakeAfterTarget, S_OK,
                    u"Grid::ProcessTake called after the Target Time.", qz::kCategoryStatus)
          .Param(u"ActID: ", act_id)
          .Param(u"Track: ", m_lTrack)
          .Param(u"TargetTime: ", CQZDateTime(target).Format())
          .Param(u"Diff: ", static_cast<LONG>(qz::grid::DiffMs(target, now)))
          .Log();
      return;
    }
    if (m_pIQZScheduler) {
      // The take's promo time is a time of day (the screenplay's): the change moves with the clock when it is set.
      LONG cookie = 0;
      IQZScheduleEvent* const sink = static_cast<IQZScheduleEvent*>(this);
      qz::ChainIfFailed(
          qz::halvora::ScheduleAtTimeOfDay(m_pIQZScheduler.Get(), sink, promo, m_lTrack, SET_SyncActChange_e, &cookie),
          m_pIQZScheduler, ctx, u"Scheduling grid change");
    }
    // Locked after the scheduler call, so the lock is never held while the scheduler runs. If the
    // scheduling throws, the take is not queued.
    std::lock_guard lock(take_lock_);
    takes_.emplace_back(pTake);
  });
}

// Brings up the current act within the call instead of waiting for a scheduled change. Each step
// builds on the one before: act info, scenes, costume, scene map, events, and then the hand-over
// to the green room.
void CoQZVentryGrid::ProcessFirstTake(const CQZMethodContext& ctx, IQZTake* pTake) {
  m_pIQZTake = pTake;
  LONG track = 0;
  qz::ChainIfFailed(pTake->GetTrack(&track), pTake, ctx, u"Get track from take");
  ScreenplayRow row;
  // A screenplay that cannot be read is no reason to stop: act_id stays -1 and the take is used as
  // it came.
  qz::LogIfFailed(GetCurrentAct(track, &row), ctx, u"GetCurrentAct");
  m_lScreenplayActID.store(row.act_id);
  m_bScreenplayPaging.store(row.paging);
  if (row.act_id != -1) {
    // The standing take is rewritten from the screenplay: due half a second from now, for as long as it was.
    LONG duration_ms = 0;
    qz::ChainIfFailed(pTake->GetDuration(&duration_ms), pTake, ctx, u"Get duration from take");
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // GetDuration gives milliseconds while Create is handed frames, hence the conversion. The take
    // object itself is refilled, so whoever holds it sees the new act.
    qz::ChainIfFailed(pTake->Create(track, row.act_id, 99, qz::grid::AddMs(now, 500),
                                    qz::grid::DurationMsToFrames(duration_ms), u""),
                      pTake, ctx, u"Create");
    qz::ChainIfFailed(pTake->SetPaging(row.paging ? 1 : 0), pTake, ctx, u"Create");
  }
  qz::ChainIfFailed(SetActInfo(), ctx, u"From ProcessTake: Set act info.");
  // Makes a later ProcessTake for the act just set up count as a repeat.
  received_act_id_.store(m_lActID.load());
  // A repeated first take (an earlier one failed part way) starts from an empty act.
  qz::LogIfFailed(EmptyContainers(), ctx, u"Emptying the scenes of an earlier first take");
  std::vector<qz::ComPtr<IQZGridScene>> scenes;
  qz::ChainIfFailed(CreateScenes(&scenes), ctx, u"CreateScenes");
  {
    std::lock_guard lock(scenes_lock_);
    // Stores a copy under the lock. The calls below work on the local list, so the lock is not
    // held while they run.
    grid_scenes_ = scenes;
  }
  qz::ChainIfFailed(SetCostume(), ctx, u"Setting costume");
  qz::ChainIfFailed(CreateSceneMap(scenes), ctx, u"CreateSceneMap");
  qz::ChainIfFailed(CreateSemaphoresAndEvents(), ctx, u"Create Semaphores and Events");
  qz::ChainIfFailed(SendActToGreenRoom(), ctx, u"SendActToGreenRoom");
}

// Asks the database which act the screenplay has on this track. row->act_id is -1 unless exactly
// one row comes back, and row->paging is written in that case alone. A failed load is thrown when
// throwLoad is set; otherwise it is logged and returned, and the frame's name tells the two uses
// apart in the log.
HRESULT CoQZVentryGrid::GetCurrentAct(LONG track, ScreenplayRow* row, bool throwLoad) {
  CQZMethodContext ctx(CLSID_QZVentryGrid, throwLoad ? u"GetMode" : u"GetCurrentAct");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    row->act_id = -1;
    row->rows = 0;
    qz::ComPtr<IQZTelePrompter> table;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZTelePrompter, &table, u"CoCreate CLSID_QZTelePrompter Object", CLSCTX_ALL);
    qz::CheckPointer(ctx, m_pIQZConnectionPool.Get(), u"m_pIQZConnectionPool");
    qz::ComPtr<IUnknown> connection;
    LONG connection_id = 0;
    // The grid names only its data source; the pool's configuration supplies the credentials.
    qz::ChainIfFailed(m_pIQZConnectionPool->RequestConnection(m_strDSN.c_str(), u"", u"", &connection, &connection_id),
                      m_pIQZConnectionPool, ctx, u"Request connection from connection pool.");
    // The track is a number: the text carries nothing but the procedure's name and its argument.
    const std::u16string command = u"usp_get_current_screenplay_act " + qz::IToW(track);
    const HRESULT load = table->LoadDBWithConn(connection, command.c_str());
    LONG rows = 0;
    // Kept instead of checked at once, so that a failing row count cannot skip the release of the
    // connection.
    HRESULT counted = S_OK;
    if (FAILED(load)) {
      if (throwLoad) {
        // ReleaseConnection may overwrite the error info that the failed load left, and the throw
        // below still has to report it.
        CQZErrorInfoKeeper keep;  // the connection goes back first
        qz::LogIfFailed(m_pIQZConnectionPool->ReleaseConnection(connection_id), m_pIQZConnectionPool, ctx,
                        u"Release connection.");
      } else {
        qz::LogIfFailed(load, table, ctx, u"Execute stored procedure.");
      }
    }
    // This throw leaves before the second ReleaseConnection, so the connection goes back once on
    // either path.
    if (FAILED(load) && throwLoad) qz::ChainIfFailed(load, table, ctx, u"Execute stored procedure.");
    if (SUCCEEDED(load)) counted = table->GetRowCount(&rows);
    qz::ChainIfFailed(m_pIQZConnectionPool->ReleaseConnection(connection_id), m_pIQZConnectionPool, ctx,
                      u"Release connection.");
    qz::ChainIfFailed(counted, table, ctx, u"Get count of returned rows.");
    row->rows = SUCCEEDED(load) ? rows : 0;
    // No row or several rows is not an error: act_id stays -1, the load's success code is
    // returned, and row->rows tells the caller which it was.
    if (SUCCEEDED(load) && rows == 1) {
      LONG act = -1;
      qz::ChainIfFailed(table->GetLongValue(u"ActID", 0, &act), table, ctx, u"Get ActID");
      LONG paging = 0;
      qz::ChainIfFailed(table->GetLongValue(u"Paging", 0, &paging), table, ctx, u"Get Paging");
      row->act_id = act;
      row->paging = paging != 0;
      return S_OK;
    }
    return load;
  });
}

// Rebuilds the current act by queueing its take again and scheduling an ordinary act change. Also
// called directly by the "reloadcustumes" verb.
HRESULT CoQZVentryGrid::OnStoryboardReloaded(LONG /*nOptions*/) {
  return MethodOf<IQZStoryboardReloadEvent>(u"OnStorybaordReloaded", [&](const CQZMethodContext& ctx) {
    qz::ErrorItem(ctx, qz::halvora::kMsgProducerEvent, S_OK, u"Producer event.", kCategoryInformation).Log();
    {
      std::lock_guard lock(take_lock_);
      if (!takes_.empty()) return;  // an act change is already on its way and reads the reloaded storyboard
      // Makes the queue non-empty, so a second reload arriving before this take is taken out
      // returns above: a burst of reloads leads to one rebuild.
      if (m_pIQZTake) takes_.emplace_back(m_pIQZTake);
    }
    // The current act is built again from the reloaded storyboard.
    m_bForcedActChange.store(true);
    // Before the first Cue there is no scheduler. The queued take and the forced flag then stay
    // set, with no event scheduled here.
    if (!m_pIQZScheduler) return;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    LONG cookie = 0;
    // Half a second ahead, and called after take_lock_ has been released.
    qz::ChainIfFailed(m_pIQZScheduler->ScheduleEvent(static_cast<IQZScheduleEvent*>(this), qz::grid::AddMs(now, 500),
                                                    m_lTrack, SET_SyncActChange_e, &cookie),
                      m_pIQZScheduler, ctx, u"Scheduling grid change");
  });
}

// ---- IQZAct -------------------------------------------------------------------------------------------------------

HRESULT CoQZVentryGrid::Create(IQZProducer*, LONG, RECT*, LPWSTR, LPWSTR) {
  // The grid implements both IQZDirector and IQZAct, which share the names Create and ProcessTake.
  // A caller on the act interface gets E_NOTIMPL with error info, as it does from
  // GetOffScreenBuffer, GetName and GetQuery.
  return MethodOf<IQZAct>(u"Create QZAct Interface", [&](const CQZMethodContext& ctx) {
    qz::ErrorItem(ctx, qz::kMsgNotImplemented, E_NOTIMPL, u"Call Correct Create function for VentryGrid").Throw();
  });
}
HRESULT CoQZVentryGrid::ProcessTake(IQZTake*, IQZTelePrompter*) {
  return MethodOf<IQZAct>(u"ProcessTake QZAct Interface", [&](const CQZMethodContext& ctx) {
    qz::ErrorItem(ctx, qz::kMsgNotImplemented, E_NOTIMPL, u"Call Correct ProcessTake function for VentryGrid").Throw();
  });
}
HRESULT CoQZVentryGrid::GetOffScreenBuffer(IQZOffScreenBuffer**) {
  return MethodOf<IQZAct>(u"GetOffScreenBuffer", [&](const CQZMethodContext& ctx) {
    qz::ErrorItem(ctx, qz::kMsgNotImplemented, E_NOTIMPL, u"This function is not implemented for the VentryGrid").Throw();
  });
}
HRESULT CoQZVentryGrid::GetName(BSTR*) {
  return MethodOf<IQZAct>(u"GetName", [&](const CQZMethodContext& ctx) {
    qz::ErrorItem(ctx, qz::kMsgNotImplemented, E_NOTIMPL, u"This function is not implemented for the VentryGrid").Throw();
  });
}
HRESULT CoQZVentryGrid::GetQuery(BSTR*) {
  return MethodOf<IQZAct>(u"GetQuery", [&](const CQZMethodContext& ctx) {
    qz::ErrorItem(ctx, qz::kMsgNotImplemented, E_NOTIMPL, u"This function is not implemented for the VentryGrid").Throw();
  });
}

// Both interfaces are fetched into locals first, so a stage manager that lacks one of them leaves
// the members as they were.
HRESULT CoQZVentryGrid::Cue(IUnknown* pUnkStageManager) {
  return MethodOf<IQZAct>(u"Cue", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pUnkStageManager, u"pUnkStageManager");
    qz::ComPtr<IQZSchedule> scheduler;
    HRESULT hr = pUnkStageManager->QueryInterface(&scheduler);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for Scheduler").Param(u"IID", IID_IQZSchedule).Throw();
    qz::ComPtr<IQZStageManager> stage;
    hr = pUnkStageManager->QueryInterface(&stage);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for StageManager").Param(u"IID", IID_IQZStageManager).Throw();
    }
    // The display thread reads both from its start on: a Cue that finds it running leaves them as they are.
    if (DisplayThreadRunning()) return;
    // Stored before Start, because the new thread reads them from its first moment. If Start fails
    // they stay set, and the next Cue replaces them.
    m_pIQZScheduler = scheduler;
    m_pIQZStageManager = stage;
    if (FAILED(Start())) qz::ErrorItem(ctx, qz::kMsgStartThread, E_FAIL, u"Start Thread").Throw();
  });
}

// A thread handle becomes signalled when the thread ends, so a wait of 0 ms that times out means
// it is still running. With no handle, or after the thread has ended, the answer is false and Cue
// may start it.
bool CoQZVentryGrid::DisplayThreadRunning() const {
  const HANDLE thread = GetThreadHandle();
  return thread && WaitForSingleObject(thread, 0) == WAIT_TIMEOUT;
}

HRESULT CoQZVentryGrid::GetID(LONG* pnID) {
  return MethodOf<IQZAct>(u"GetID", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnID, u"pnID");
    *pnID = m_lActID.load();
  });
}
HRESULT CoQZVentryGrid::GetRect(RECT* lprc) {
  return MethodOf<IQZAct>(u"GetRect", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, lprc, u"lprc");
    *lprc = ActRect();
  });
}
HRESULT CoQZVentryGrid::GetTake(IQZTake** ppTake) {
  return MethodOf<IQZAct>(u"GetTake", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, ppTake, u"ppTake");
    if (!m_pIQZTake) return E_FAIL;  // no take yet: nothing written, no error info
    return m_pIQZTake.CopyTo(ppTake);
  });
}
HRESULT CoQZVentryGrid::GetStageManager(IQZStageManager** ppStageManager) {
  return MethodOf<IQZAct>(u"GetStageManager", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppStageManager, u"ppStageManager");
    // Fails until the first successful Cue and again after Destroy.
    qz::CheckPointer(ctx, m_pIQZStageManager.Get(), u"m_pIQZStageManager");
    m_pIQZStageManager.CopyTo(ppStageManager);
  });
}
HRESULT CoQZVentryGrid::GetTrack(LONG* plTrack) {
  return MethodOf<IQZAct>(u"GetTrack", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, plTrack, u"plTrack");
    *plTrack = m_lTrack;
  });
}

// ---- events ---------------------------------------------------------------------------------------------------------

HRESULT CoQZVentryGrid::CreateSemaphoresAndEvents() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"CreateSemaphoresAndEvents");
  return qz::FunctionFrame(ctx, [&] {
    auto make = [&](HANDLE* h, BOOL manual, std::u16string_view what) {
      // An existing handle is kept, so a repeated first take neither leaks it nor swaps it under a
      // thread that waits on it.
      if (*h) return;
      *h = CreateEvent(nullptr, manual, FALSE, nullptr);
      if (!*h) qz::ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), what).Throw();
    };
    // Auto-reset: one signal wakes one waiter and clears itself.
    make(&m_hCheckQueueEvent, FALSE, u"CheckQueue event.");
    // Manual-reset: once set, it stays signalled for every later wait until it is reset.
    make(&m_hKillBuildEvent, TRUE, u"Kill Scene Build thread Event.");
    make(&m_hScheduleEvent, TRUE, u"ScheduleEvent.");
  });
}

HRESULT CoQZVentryGrid::CloseSemaphoresAndEvents() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"CloseSemaphoresAndEvents");
  // A handle is set to null even when closing it fails, so the destructor does not try it again.
  // The registry event, made in Create and not in CreateSemaphoresAndEvents, is closed here too.
  for (HANDLE* h : {&m_hKillBuildEvent, &m_hCheckQueueEvent, &m_hScheduleEvent, &m_hRegChangeEvent}) {
    if (*h && !CloseHandle(*h)) qz::ErrorItem(ctx, qz::kMsgSystemCall, qz::HResultFromLastError(), u"CloseHandle").Log();
    *h = nullptr;
  }
  m_regKey.Close();
  return S_OK;
}

// ---- the storyboard-reload advise -----------------------------------------------------------------------------------

HRESULT CoQZVentryGrid::CreateConnections() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"CreateConnections");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IConnectionPointContainer> container;
    HRESULT hr = m_pIQZProducer->QueryInterface(&container);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting connection pointer container from producer")
          .Param(u"IID", IID_IConnectionPointContainer)
          .Throw();
    }
    qz::ComPtr<IConnectionPoint> point;
    hr = container->FindConnectionPoint(IID_IQZStoryboardReloadEvent, &point);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgGetConnectionPoint, hr, u"Getting connection point for producer").Throw();
    // By COM's rules the connection point holds a reference to the grid from now on, so the grid
    // cannot reach its final release until CloseConnection has unadvised. A cookie of 0 stands for
    // "not advised".
    hr = point->Advise(GetUnknown(), &m_dwReloadCookie);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgAdvise, hr, u"Advising producer connection point of our interest.").Throw();
    }
  });
}

// Undoes CreateConnections. Failures are logged and S_OK is returned, as Destroy has more to clean
// up whatever the producer answers.
HRESULT CoQZVentryGrid::CloseConnection() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"CloseConnection");
  if (!m_pIQZProducer || m_dwReloadCookie == 0) return S_OK;
  qz::ComPtr<IConnectionPointContainer> container;
  HRESULT hr = m_pIQZProducer->QueryInterface(&container);
  if (FAILED(hr)) {
    qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting connection pointer container from producer").Log();
    return S_OK;
  }
  qz::ComPtr<IConnectionPoint> point;
  hr = container->FindConnectionPoint(IID_IQZStoryboardReloadEvent, &point);
  if (FAILED(hr)) {
    qz::ErrorItem(ctx, qz::kMsgGetConnectionPoint, hr, u"Getting connection point for producer").Log();
    return S_OK;
  }
  hr = point->Unadvise(m_dwReloadCookie);
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgAdvise, hr, u"Advising producer connection point of our lack of interest.").Log();
  // Cleared even if Unadvise failed, so the same cookie is not used twice.
  m_dwReloadCookie = 0;
  return S_OK;
}

// ---- automation --------------------------------------------------------------------------------------------------

HRESULT CoQZVentryGrid::Execute(LPWSTR method, VARIANT* pvarArgs) {
  return MethodOf<IQZAutomationDispatch>(u"Execute", [&](const CQZMethodContext& ctx) {
    // None of the verbs takes arguments: a null pointer or an empty VARIANT passes, anything else
    // is refused.
    qz::CheckParameter(ctx, pvarArgs == nullptr || pvarArgs->vt == VT_EMPTY, u"pvarArgs");
    if (SameVerb(method, u"show") || SameVerb(method, u"hide")) {
      const bool show = SameVerb(method, u"show");
      RECT target = kOffScreenRect;
      {
        // The flag and the rectangle change hands under one lock, so they belong together. It is
        // released before the resize is handled.
        std::lock_guard lock(buffers_lock_);
        m_bGridShown.store(show);
        if (show) target = m_rcShown;
      }
      qz::ChainIfFailed(HandleResizeNotification(&target, true, false), ctx,
                        show ? u"Transition grid onto screen" : u"Transition grid off of screen");
    } else if (SameVerb(method, u"reloadcustumes")) {
      // The verb has to arrive in exactly this spelling, apart from case. It takes the same path
      // as the producer's event, so the rebuild is scheduled and not finished when Execute
      // returns.
      qz::ChainIfFailed(OnStoryboardReloaded(0), ctx, u"Reload storyboard");
    } else {
      qz::ErrorItem(ctx, qz::halvora::kMsgUnknownMethod, E_NOTIMPL, u"Unknown method", qz::kCategoryStatus)
          .Param(u"Method", method ? method : u"")
          .Param(u"Target", u"QZVentryGrid")
          .Throw();
    }
  });
}

RECT CoQZVentryGrid::ShownRect() const {
  // The copy is made under the lock, so its four edges come from the same update.
  std::lock_guard lock(buffers_lock_);
  return m_rcShown;
}

// CoQZAct: the stage updates around each copy of the act's buffer to the stage, the track's stage lock, and the
// notifications of the autonomous actors of its scenes.
#include "coqzact.h"

#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "kernel/event.h"
#include "kernel/wait.h"

// One wait for the track's stage, on a thread of its own, so that the act that waits holds none of its locks
// and can give up: an abort, the end or Reset sets `done` and marks the wait abandoned; a stage granted to an
// abandoned wait goes back at once. The thread keeps the wait alive until it has its answer.
struct QZActStageWait : public CQZWorkerThread {
  QZActStageWait(qz::ComPtr<IQZStageManager> m, LONG t)
      : done(CreateEventW(nullptr, TRUE, FALSE, nullptr)), manager(std::move(m)), track(t) {}
  ~QZActStageWait() override {
    StopAndJoin();
    if (done) CloseHandle(done);
  }

  DWORD RunThread() override {
    std::shared_ptr<QZActStageWait> keep;
    {
      // Taking `self` over breaks the cycle in which the object owns itself. From here the local
      // pointer keeps it alive until RunThread returns, even if the act has dropped stage_wait_.
      std::lock_guard lock(mutex);
      keep = std::move(self);
    }
    // This call may block for long, so it runs without the mutex; otherwise CloseStage could not
    // mark the wait abandoned meanwhile.
    const HRESULT hr = manager->LockStage(track);
    bool giveBack = false;
    {
      // Storing the answer and reading `abandoned` happen in one locked section. CloseStage uses
      // the same mutex, so a granted stage is returned by one side only: by this thread if the
      // mark came first, by CloseStage if `granted` did.
      std::lock_guard lock(mutex);
      result = hr;
      if (SUCCEEDED(hr)) {
        if (abandoned) {
          giveBack = true;
        } else {
          granted = true;
        }
      }
      SetEvent(done);
    }
    if (giveBack) {
      CQZMethodContext ctx(CLSID_QZAct, u"LockStage");
      qz::LogIfFailed(manager->UnlockStage(track), manager, ctx, u"Unlock stage granted after the act gave up");
    }
    return 0;
  }

  std::mutex mutex;
  bool granted = false;    // guarded by mutex
  bool abandoned = false;  // guarded by mutex
  HRESULT result = S_OK;   // guarded by mutex
  std::shared_ptr<QZActStageWait> self;  // guarded by mutex; handed to the thread when it starts
  // Manual-reset and at first unsignalled: once set it stays set, so a waiter that arrives after
  // the answer does not block.
  HANDLE done;
  const qz::ComPtr<IQZStageManager> manager;
  const LONG track;
};

// ---- the track's stage ---------------------------------------------------------------------------------------

HRESULT CoQZAct::LockStage(const CQZMethodContext& ctx) {
  // Answers S_OK when this call took the stage, S_FALSE when the act already holds it, E_ABORT
  // when the stage was closed or the wait was given up, and a failure code otherwise.
  std::shared_ptr<QZActStageWait> wait;
  {
    std::lock_guard lock(stage_lock_);
    if (stage_closed_) return E_ABORT;
    if (m_bStageLocked) return S_FALSE;
    // A second caller joins a pending wait instead of queueing for the same track twice.
    wait = stage_wait_;
  }
  if (!wait) {
    const HRESULT hr = qz::FunctionFrame(ctx, [&] {
      qz::CheckPointer(ctx, m_pTake.Get(), u"m_pTake");
      qz::CheckPointer(ctx, m_pStageManager.Get(), u"m_pStageManager");
      LONG track = 0;
      qz::ChainIfFailed(m_pTake->GetTrack(&track), m_pTake, ctx, u"Get track from take");
      auto made = std::make_shared<QZActStageWait>(m_pStageManager, track);
      made->self = made;
      std::lock_guard lock(stage_lock_);
      if (stage_closed_) return;
      if (stage_wait_) {
        wait = stage_wait_;
        return;
      }
      const HRESULT started = made->Start();
      if (FAILED(started)) {
        made->self = nullptr;
        qz::ErrorItem(ctx, qz::kMsgStartThread, started, u"Lock stage for current track").Throw();
      }
      stage_wait_ = wait = made;
    });
    if (FAILED(hr)) return hr;
    // Neither a failure nor a wait: stage_closed_ was set after the first check.
    if (!wait) return E_ABORT;
  }
  // No lock of the act is held here: the stage may stay with another act for as long as that act plays.
  HANDLE handles[] = {wait->done, m_hAbortEvent};
  // Without an abort event only `done` is waited for; CloseStage sets `done` too, so closing wakes
  // the caller either way. The result of the wait is ignored, because what counts is the state
  // read under the locks below: a grant that arrives together with the abort event is still taken
  // unless the stage was closed.
  WaitForMultipleObjects(m_hAbortEvent ? 2 : 1, handles, FALSE, INFINITE);

  // stage_lock_ comes before the wait's mutex here and in CloseStage; the reverse order in one
  // place could deadlock.
  std::lock_guard lock(stage_lock_);
  std::lock_guard waitLock(wait->mutex);
  // Of several callers sharing one wait, only the first finds stage_wait_ still equal to its wait.
  // It clears the pointer and takes the stage; the others fall through to E_ABORT.
  if (wait->granted && !wait->abandoned && !stage_closed_ && stage_wait_ == wait) {
    stage_wait_ = nullptr;
    m_bStageLocked = true;
    return S_OK;
  }
  // `result` is S_OK until the thread answers, so an abort before the answer does not look like a
  // failure. Clearing stage_wait_ lets the next call start a new wait.
  if (FAILED(wait->result) && stage_wait_ == wait) {
    stage_wait_ = nullptr;
    const HRESULT failed = wait->result;
    return qz::FunctionFrame(ctx, [&] {
      qz::ChainIfFailed(failed, m_pStageManager.Get(), IID_IQZStageManager, ctx, u"Lock stage for current track");
    });
  }
  // After the abort event alone stage_wait_ stays set, and a later call joins that wait until
  // CloseStage abandons it.
  return E_ABORT;
}

HRESULT CoQZAct::UnlockStage() {
  CQZMethodContext ctx(CLSID_QZAct, u"UnlockStage");
  {
    std::lock_guard lock(stage_lock_);
    if (!m_bStageLocked) return S_FALSE;
    // The flag is cleared before the call to the manager, so that of two concurrent calls just one
    // releases the stage. It stays cleared if the release fails, and the release is not tried
    // again.
    m_bStageLocked = false;
  }
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, m_pTake.Get(), u"m_pTake");
    qz::CheckPointer(ctx, m_pStageManager.Get(), u"m_pStageManager");
    LONG track = 0;
    qz::ChainIfFailed(m_pTake->GetTrack(&track), m_pTake, ctx, u"Get track from take");
    qz::ChainIfFailed(m_pStageManager->UnlockStage(track), m_pStageManager, ctx, u"Unlock stage for current track");
  });
}

// Withdraws a pending wait and makes LockStage answer E_ABORT while stage_closed_ is set. A stage
// already taken, with m_bStageLocked set, is left for UnlockStage.
void CoQZAct::CloseStage() {
  std::shared_ptr<QZActStageWait> wait;
  bool giveBack = false;
  {
    std::lock_guard lock(stage_lock_);
    stage_closed_ = true;
    // Emptying stage_wait_ also tells a caller that wakes up in LockStage that its wait is no
    // longer current.
    wait = std::move(stage_wait_);
    if (wait) {
      std::lock_guard waitLock(wait->mutex);
      giveBack = wait->granted;  // granted but not yet taken by the waiting update
      wait->abandoned = true;
      SetEvent(wait->done);
    }
  }
  if (giveBack) {
    CQZMethodContext ctx(CLSID_QZAct, u"CloseStage");
    qz::LogIfFailed(wait->manager->UnlockStage(wait->track), wait->manager, ctx, u"Unlock stage for current track");
  }
}

// ---- scenes on and off stage (act lock held) -------------------------------------------------------------------

HRESULT CoQZAct::NextSceneOnStage() {
  CQZMethodContext ctx(CLSID_QZAct, u"NextSceneOnStage");
  return qz::FunctionFrame(ctx, [&] {
    if (!m_pNextScene) return;
    // The scene counts as on stage before OnStage is called, so PreUpdateNotify can take it off
    // again when the call fails.
    m_pOnStageScene = std::move(m_pNextScene);
    m_pNextScene = nullptr;
    qz::ChainIfFailed(m_pOnStageScene->OnStage(), m_pOnStageScene, ctx, u"Call Scene's OnStage method");
  });
}

HRESULT CoQZAct::CurrentSceneOffStage() {
  CQZMethodContext ctx(CLSID_QZAct, u"CurrentSceneOffStage");
  return qz::FunctionFrame(ctx, [&] {
    if (!m_pOnStageScene) return;
    // The pointer is cleared only after OffStage succeeded; a scene that failed to leave stays
    // current, and the next call tries it again.
    qz::ChainIfFailed(m_pOnStageScene->OffStage(), m_pOnStageScene, ctx, u"Call Scene's OffStage method");
    m_pOnStageScene = nullptr;
  });
}

template <class I>
qz::ComPtr<I> CoQZAct::StageSurface(const CQZMethodContext& ctx, const char16_t* step) {
  qz::CheckPointer(ctx, m_GlobalSurfaceInfo.pIUnknown, u"pIUnknown");
  qz::ComPtr<I> out;
  const HRESULT hr = m_GlobalSurfaceInfo.pIUnknown->QueryInterface(&out);
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, step).Param(u"IID", qz::IidOf<I>()).Throw();
  return out;
}
template qz::ComPtr<IQZGraphicAnimation> CoQZAct::StageSurface<IQZGraphicAnimation>(const CQZMethodContext&,
                                                                                    const char16_t*);

// ---- IQZOSBNotification --------------------------------------------------------------------------------------

HRESULT CoQZAct::PreUpdateNotify(FILETIME, LONG lCookie, DWORD dwStatusIn, tagQZOSBNAction* peActionOut) {
  return MethodOf<IQZOSBNotification>(u"PreUpdateNotify", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, peActionOut, u"peActionOut");
    *peActionOut = OSBNA_Abort_e;
    {
      // The act's lock is dropped at the end of this block because LockStage may block without
      // limit.
      qz::ObjectLockGuard lock(this);
      if (!(dwStatusIn & 1) || !(m_dwStagingFlags.load() & 1) || m_eStatus.load() >= kEnded) return;
      // An update with another cookie is let through without the stage lock or a change of scene.
      if (lCookie != m_lUpdateCookie) {
        *peActionOut = OSBNA_Proceed_e;
        return;
      }
    }
    const HRESULT locked = LockStage(ctx);
    if (locked == E_ABORT) return;  // aborted, ended or reset while waiting
    qz::ChainIfFailed(locked, ctx, u"Lock the stage");

    // The act may have changed during the wait, so closing and status are checked again under its
    // lock.
    qz::ObjectLockGuard lock(this);
    {
      std::lock_guard stage(stage_lock_);
      if (stage_closed_) return;  // ended or aborted meanwhile: no scene goes on stage any more
    }
    if (m_eStatus.load() >= kEnded) return;
    // A scene's failure is logged and not thrown on: the caller learns of it from the Abort
    // action.
    const HRESULT off = CurrentSceneOffStage();
    if (FAILED(off)) {
      qz::LogIfFailed(off, ctx, u"Put current scene off stage");
      return;
    }
    const HRESULT on = NextSceneOnStage();
    if (FAILED(on)) {
      qz::LogIfFailed(on, ctx, u"Put next scene on stage");
      qz::LogIfFailed(CurrentSceneOffStage(), ctx, u"Put current scene off stage");
      return;
    }
    *peActionOut = OSBNA_Proceed_e;
  });
}

HRESULT CoQZAct::PostUpdateNotify(FILETIME, LONG, DWORD dwStatusIn, tagQZOSBNAction* peActionOut) {
  bool onStage = false;
  const HRESULT hr = MethodOf<IQZOSBNotification>(u"PostUpdateNotify", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, peActionOut, u"peActionOut");
    *peActionOut = OSBNA_Abort_e;
    qz::ObjectLockGuard lock(this);
    {
      // An update after the end or the abort (or while they run) changes nothing.
      std::lock_guard stage(stage_lock_);
      if (stage_closed_) return;
    }
    if (m_eStatus.load() >= kEnded) return;
    if (!(dwStatusIn & 1) || !(m_dwStagingFlags.load() & 1)) {
      // Setting the abort event also releases threads blocked in LockStage or PreEventNotify.
      qz::ChainedStep(ctx, u"Setting abort event", [&] { SignalEvent(ctx, m_hAbortEvent, true, u"Set Abort Event"); });
      return;
    }
    if (m_eStatus.load() < kOnStage) {
      // The status moves on before the steps below, so the entrance is tried once: a step that
      // fails is not repeated by the next update.
      m_eStatus = kOnStage;
      if (!m_strAutoCommandIn.empty()) {
        qz::ChainIfFailed(DispatchAutomationCommand(m_strAutoCommandIn), ctx, u"Dispatch In automation command");
      }
      const bool resizeable = m_GlobalSurfaceInfo.fIsResizeable == 1;
      if (m_pAnimationIn && resizeable && m_GlobalSurfaceInfo.fIsHideable == 1) {
        qz::ComPtr<IQZZOrder> zorder = StageSurface<IQZZOrder>(ctx, u"Get surface's IQZZOrder interface");
        LONG priority = 0;
        qz::ChainIfFailed(m_pTake->GetPriority(&priority), m_pTake, ctx, u"Get Priority");
        qz::ChainIfFailed(zorder->SetZOrder(priority * 100), zorder, ctx, u"Set z-order");
        qz::ComPtr<IQZGraphicAnimation> animation =
            StageSurface<IQZGraphicAnimation>(ctx, u"Query for surface's IQZGraphicAnimation interface");
        RECT rc = m_rcAct;
        qz::ChainedStep(ctx, u"Animate Act In", [&] { m_pAnimationIn->Animate(animation.Get(), &rc); });
      } else {
        if (resizeable) {
          qz::ComPtr<IQZSizePos> sizePos = StageSurface<IQZSizePos>(ctx, u"Get stage surface IQZSizePos pointer");
          // SetSizePos gets the right and bottom edges, not a width and height, each narrowed to
          // 16 bits.
          qz::ChainIfFailed(sizePos->SetSizePos(static_cast<SHORT>(m_rcAct.left), static_cast<SHORT>(m_rcAct.top),
                                                static_cast<SHORT>(m_rcAct.right), static_cast<SHORT>(m_rcAct.bottom)),
                            sizePos, ctx, u"Move/Resize stage surface");
        }
        qz::CheckPointer(ctx, m_pOffScreenBuffer.Get(), u"m_pOffScreenBuffer");
        qz::ComPtr<IQZShowHide> show;
        const HRESULT is = m_pOffScreenBuffer->QueryInterface(&show);
        if (FAILED(is)) {
          qz::ErrorItem(ctx, qz::kMsgQueryInterface, is, u"Get OSB's IQZShowHide interface")
              .Param(u"IID", IID_IQZShowHide)
              .Throw();
        }
        qz::ChainIfFailed(show->Show(), show, ctx, u"Show the surface");
      }
      onStage = true;
    }
    *peActionOut = OSBNA_Proceed_e;
  });
  // The green room hears of it without any lock of the act held.
  if (SUCCEEDED(hr) && onStage && m_pGreenRoomNotify) {
    CQZMethodContext ctx(CLSID_QZAct, IID_IQZOSBNotification, u"PostUpdateNotify");
    CQZErrorInfoKeeper keep;
    qz::LogIfFailed(m_pGreenRoomNotify->NotifyActStatus(static_cast<IQZAct*>(this), 1), m_pGreenRoomNotify, ctx,
                    u"Notify Green Room of OnStage");
  }
  return hr;
}

// ---- IQZAutonomousActorNotification --------------------------------------------------------------------------

HRESULT CoQZAct::PreEventNotify(FILETIME, tagQZAANEvent, DWORD dwStatusIn, tagQZAANAction* peActionOut) {
  return MethodOf<IQZAutonomousActorNotification>(u"PreEventNotify", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, peActionOut, u"peActionOut");
    *peActionOut = AANA_Abort_e;
    if (!(dwStatusIn & 1) || m_eStatus.load() >= kEnded) return;
    HANDLE handles[] = {m_hVisibleEvent, m_hAbortEvent};
    if (!handles[0] || !handles[1]) return;
    // With both events set the lower index wins, so a visible act proceeds even when an abort is
    // pending.
    if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0) *peActionOut = AANA_Proceed_e;
  });
}

HRESULT CoQZAct::PostEventNotify(FILETIME, tagQZAANEvent, DWORD dwStatusIn, tagQZAANAction* peActionOut) {
  return MethodOf<IQZAutonomousActorNotification>(u"PostEventNotify", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, peActionOut, u"peActionOut");
    *peActionOut = AANA_Abort_e;
    if ((dwStatusIn & 1) && (m_dwStagingFlags.load() & 1)) {
      // An act that ended or was aborted stays so: only a playing act goes back to "proceeded".
      LONG status = m_eStatus.load();
      // A failed exchange reloads `status`, so an end or abort that comes in between ends the loop
      // instead of being overwritten.
      while (status < kEnded && !m_eStatus.compare_exchange_weak(status, kProceeded)) {
      }
      if (status < kEnded) *peActionOut = AANA_Proceed_e;
      return;
    }
    if (m_eStatus.load() >= kEnded) return;
    qz::ChainedStep(ctx, u"Setting abort event", [&] { SignalEvent(ctx, m_hAbortEvent, true, u"Set Abort Event"); });
  });
}

HRESULT CoQZAct::OnStageWaitNotify() {
  return MethodOf<IQZAutonomousActorNotification>(u"OnStageWaitNotify", [&](const CQZMethodContext& ctx) {
    qz::ObjectLockGuard lock(this);
    qz::CheckPointer(ctx, m_pOffScreenBuffer.Get(), u"m_pOffScreenBuffer");
    qz::ComPtr<IQZGraphic> stage;
    qz::ChainIfFailed(m_pOffScreenBuffer->GetStageSurface(QZ_IID_PPV_ARGS(&stage)),
                      m_pOffScreenBuffer, ctx, u"Get OSB's stage surface");
    // Clear takes a width and a height: the rectangle 10, 20, 330, 260 is cleared as 320 by 240 in
    // opaque black.
    qz::ChainIfFailed(stage->Clear(m_rcAct.left, m_rcAct.top, m_rcAct.right - m_rcAct.left,
                                   m_rcAct.bottom - m_rcAct.top, 0xFF000000),
                      stage, ctx, u"Clear the stage surface");
  });
}

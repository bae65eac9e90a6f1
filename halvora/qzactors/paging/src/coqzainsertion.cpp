// CoQZAInsertion; see coqzainsertion.h.
#include "coqzainsertion.h"

#include "base/clock.h"
#include "base/lasterror.h"
#include "com/bstr.h"
#include "com/wstring.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmethodframe.h"
#include "halvora/timeofday.h"
#include "kernel/event.h"
#include "kernel/handle.h"
#include "kernel/thread.h"
#include "kernel/wait.h"
#include "kernel/waitabletimer.h"
#include "actorframework/qzcostumereaders.h"
#include "actorframework/qzobjectinfo.h"

#include <algorithm>

namespace {

// Runs a video insertion from a local insertion device, from a scheduled start to the loss of its
// on-air signal. Cue schedules the start ahead of play time; the worker thread then acquires and
// starts the device and signals the pre-roll event, on which OnStage waits before it shows the
// video. From the start on, a timer makes the worker poll the on-air line, and a loss that lasts
// too long takes the actor off stage. Where several locks are held together, their order is
// onstage_lock_, stage_lock_, device_lock_, event_lock_.
constexpr DWORD kMsgCreateEvent = 0xC0001013;
constexpr DWORD kMsgSetEvent = 0xC0001014;
constexpr DWORD kMsgResetEvent = 0xC0001015;
constexpr DWORD kMsgCloseHandle = 0xC0001016;
constexpr DWORD kMsgCreateTimer = 0xC0001047;
constexpr DWORD kMsgSetTimer = 0xC0001048;
constexpr DWORD kMsgCancelTimer = 0xC0001083;
constexpr DWORD kMsgOnStageFailed = 0xC000210D;
constexpr DWORD kMsgEnableOff = 0xC00021A7;
constexpr DWORD kMsgDeviceStarted = 0x400021A8;
constexpr DWORD kMsgDeviceStopped = 0x400021A9;
constexpr DWORD kMsgOnAirOn = 0x400021AA;
constexpr DWORD kMsgOnAirOff = 0x400021AB;
constexpr DWORD kMsgOnAirTimeout = 0xC00021AC;
constexpr DWORD kMsgOnAirLost = 0xC00021AD;
constexpr DWORD kMsgShown = 0x000021AE;
constexpr DWORD kMsgOffStage = 0x000021AF;
constexpr DWORD kMsgDestroyedOnAir = 0x400021B0;

// Polls with a zero timeout. The events are manual-reset, so looking does not consume the signal;
// a null handle counts as not signalled.
bool Signalled(HANDLE event) { return event && WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

void Info(const CQZMethodContext& ctx, DWORD code) { qz::ErrorItem(ctx, code, S_OK, u"").Log(); }

}  // namespace

// The events are manual-reset and start unsignalled. A constructor returns no HRESULT, so a handle
// that could not be made stays null until Create reports it.
CoQZAInsertion::CoQZAInsertion() {
  m_ftOnAirLost = qz::CurrentFileTime();
  m_hOnAirEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  m_hPrerollCompleteEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  kill_event_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  ResetMembers();
}

CoQZAInsertion::~CoQZAInsertion() {
  // Reset uses the event handles, so it has to run before they are closed.
  if (m_dwStatus != AS_None_e) (void)Reset();
  for (HANDLE h : {m_hOnAirEvent, m_hPrerollCompleteEvent, kill_event_})
    if (h) CloseHandle(h);
}

// The timer is auto-reset: each tick wakes the worker once and needs no explicit reset. Unlike the
// events, a failure here is reported at once through the returned HRESULT.
HRESULT CoQZAInsertion::FinalConstruct() {
  CQZMethodContext ctx(kClassInfo.clsid, IID_NULL, u"FinalConstruct");
  return qz::LoggingFrame(ctx, [&] {
    m_hOnAirTimer = CreateWaitableTimer(nullptr, FALSE, nullptr);
    if (!m_hOnAirTimer) {
      qz::ErrorItem(ctx, kMsgCreateTimer, qz::HResultFromLastError(), u"Creating waitable timer for on-air check")
          .Throw();
    }
  });
}

void CoQZAInsertion::FinalRelease() {
  // The worker waits on the timer handle, so it is stopped before that handle is cancelled and
  // closed.
  StopWorker();
  CQZMethodContext ctx(kClassInfo.clsid, IID_NULL, u"FinalRelease");
  CQZErrorInfoKeeper keep;
  if (!m_hOnAirTimer) return;
  qz::LoggingFrame(ctx, [&] {
    if (!CancelWaitableTimer(m_hOnAirTimer))
      qz::ErrorItem(ctx, kMsgCancelTimer, qz::HResultFromLastError(), u"Canceling on-air timer").Throw();
  });
  // Cancelling and closing have a frame each, so a failed cancel is logged and the handle is still
  // closed.
  qz::LoggingFrame(ctx, [&] {
    if (!CloseHandle(m_hOnAirTimer))
      qz::ErrorItem(ctx, kMsgCloseHandle, qz::HResultFromLastError(), u"Closing on-air timer handle").Throw();
  });
  m_hOnAirTimer = nullptr;
}

// In both the source handle and the pre-roll cookie, -1 means none held. The handle is overwritten
// without being given back, so Destroy releases it before it gets to Reset.
void CoQZAInsertion::ResetMembers() {
  m_lDeviceSourceIndex = 0;
  m_lDeviceSourceHandle = -1;
  m_lPrerollCookie = -1;
  m_lPreRollTime = 0;
  m_lOnAirSignalLoss = 0;
  m_lPreRollCheck = 0;
  m_lPostRollCheck = 0;
  m_bEnableSignalAvailable = false;
  m_bOnAirSignalAvailable = false;
  m_rcVideoCrop = RECT{0, 0, 720, 484};
}

// Drops the device reference without stopping the device; Destroy does the stopping beforehand.
// The device and event locks are held while the members go back to their defaults, since the
// worker uses the same fields.
HRESULT CoQZAInsertion::Reset() {
  CQZMethodContext ctx(kClassInfo.clsid, IID_NULL, u"Reset");
  CQZErrorInfoKeeper keep;
  return qz::LoggingFrame(ctx, [&] {
    m_wsAudioSource.clear();
    ReleaseStage();
    m_pIQZPropertyManager.Reset();
    for (HANDLE h : {m_hOnAirEvent, m_hPrerollCompleteEvent, kill_event_})
      if (h) ResetEvent(h);
    std::lock_guard devices(device_lock_);
    m_pIQZLocalInsertionDevice2.Reset();
    std::lock_guard events(event_lock_);
    ResetMembers();
  });
}

// ---- creation and the costume ----------------------------------------------------------------------------------

LONG CoQZAInsertion::ReadLong(const CQZMethodContext& ctx, LPCWSTR key, const char16_t* step, LONG bound) {
  LONG value = 0;
  HRESULT hr = m_pIQZPropertyManager->GetLongValue(key, &value);
  qz::ChainIfFailed(hr, m_pIQZPropertyManager, ctx, step);
  // ChainIfFailed lets success codes other than S_OK through; for those the setting counts as 0.
  if (hr != S_OK) return 0;
  // With a bound of 1000, a value of 1500 becomes 1000 and -1 becomes 0. The lower limit matters
  // because the times are later cast to unsigned: as a wait timeout, -1 would turn into INFINITE.
  return std::clamp<LONG>(value, 0, bound);
}

// Any spelling of TRUE in upper or lower case is true; other text, such as "1" or "yes", is false.
bool CoQZAInsertion::ReadFlag(const CQZMethodContext& ctx, LPCWSTR key, const char16_t* step) {
  qz::Bstr text;  // a key the property manager does not hold reads as empty text
  qz::ChainIfFailed(m_pIQZPropertyManager->GetStringValue(key, &text), m_pIQZPropertyManager, ctx, step);
  return qz::EqualsNoCase(text.View(), u"TRUE");
}

HRESULT CoQZAInsertion::Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                               tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZActor, u"Create");
  return CreateFrame(ctx, pIQZSParentScene, pRect, [&] {
    qz::ChainIfFailed(QZActorImpl::Create(pIQZSParentScene, pIQZAParentActor, lActorInstanceID, eCoordSys, pRect,
                                          lSeqOrder, lpwsName),
                      static_cast<IQZActor*>(this), ctx, u"Call base class Create");
    // The events were made in the constructor, and this is where a missing one becomes an error
    // the caller can see.
    if (!m_hOnAirEvent) qz::ErrorItem(ctx, kMsgCreateEvent, E_OUTOFMEMORY, u"Create OnAir Event").Throw();
    if (!m_hPrerollCompleteEvent || !kill_event_)
      qz::ErrorItem(ctx, kMsgCreateEvent, E_OUTOFMEMORY, u"Create PrerollComplete Event").Throw();
    // Clears signals left from earlier use, so that an old kill or pre-roll signal cannot end the
    // wait in a later OnStage.
    for (HANDLE h : {m_hOnAirEvent, m_hPrerollCompleteEvent, kill_event_}) ResetEvent(h);
    FindActNotification(pIQZSParentScene);
    // The reads below go through this pointer, so it is set before them.
    m_pIQZPropertyManager = ScenePropertyManager(ctx, pIQZSParentScene, u"m_pIQZPropertyManager");
    m_lPreRollTime = ReadLong(ctx, u"vi_pre_roll_time", u"Get preroll time", kMaxPreRollMs);
    m_lOnAirSignalLoss = ReadLong(ctx, u"onair_signal_loss", u"Get onair_signal_loss", kMaxOnAirSignalLossMs);
    m_lPreRollCheck = ReadLong(ctx, u"vi_pre_roll_check", u"Get preroll check time", kMaxPostRollCheckMs);
    m_lPostRollCheck = ReadLong(ctx, u"vi_post_roll_check", u"Get postroll check time", kMaxPostRollCheckMs);
    m_bOnAirSignalAvailable = ReadFlag(ctx, u"vi_on_air_signal_available", u"Get on air signal availability");
    m_bEnableSignalAvailable = ReadFlag(ctx, u"vi_enable_signal_available", u"Get enable signal availability");
  });
}

HRESULT CoQZAInsertion::SetCostume(IQZCostume* pIQZCostume) {
  return Method(u"SetCostume", [&](const CQZMethodContext& ctx) {
    SetCostumeSteps(ctx, pIQZCostume);
    qz::ChainIfFailed(QZFailModeImpl::SetCostume(pIQZCostume), ctx, u"Set fail mode");
    GetCostumeRect(pIQZCostume, u"video-crop", &m_rcVideoCrop, nullptr);
    // The present index is passed as the fallback value.
    m_lDeviceSourceIndex = GetCostumeLength(pIQZCostume, u"video-window", 100, m_lDeviceSourceIndex);
    qz::Bstr text;
    // This attribute is optional: a failed read is not an error and leaves the earlier audio
    // source in place.
    if (SUCCEEDED(GetCostumeString(pIQZCostume, u"audio-source", &text))) m_wsAudioSource = text.ToU16();
  });
}

HRESULT CoQZAInsertion::InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows,
                                    FILETIME ftPlayTime) {
  return Method(u"InitContent", [&](const CQZMethodContext& ctx) {
    InitContentSteps(ctx, pIQZTPDataSource, lBaseRow, lMaxRows, ftPlayTime);
  });
}

// ---- cue, the stage and destruction -----------------------------------------------------------------------------

HRESULT CoQZAInsertion::Cue(IUnknown* pIUnkStageManager, FILETIME ftPlayTime) {
  // Leaves the actor with a running worker and a pending start whose cookie is in
  // m_lPrerollCookie. The device is not touched here; the worker acquires it when the start comes
  // due.
  return Method(u"Cue", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, Status() == AS_Created_e, kNotCreated);
    qz::CheckParameter(ctx, pIUnkStageManager != nullptr, u"pIUnkStageManager");
    // The worker handles the schedule's notifications, so it runs before anything is scheduled.
    qz::ChainIfFailed(StartWorker(), ctx, u"Enable the event notifications");
    qz::ComPtr<IQZScheduleEvent> sink = JoinStage(ctx, pIUnkStageManager);
    qz::ChainIfFailed(m_pIQZSParentScene->GetParentAct(QZ_IID_PPV_ARGS(&m_pIQZAct)),
                      m_pIQZSParentScene, ctx, u"Get parent IQZAct");
    const LONG track = TakeTrack(ctx);
    // FILETIME counts units of 100 ns, so a millisecond is 10000 of them. A pre-roll of 5000 ms
    // takes off 50,000,000 units and puts the start 5 seconds before play time.
    const FILETIME at = qz::TicksToFileTime(qz::FileTimeToTicks(ftPlayTime) - static_cast<uint64_t>(m_lPreRollTime) * 10000);
    // Held until the cookie is stored. A start that comes due at once makes the worker wait in
    // ProcessNotifyEvent; without the lock it could still read -1 there and drop the start.
    std::lock_guard lock(event_lock_);
    // The pre-roll leads the scene's play time, a time of day: it moves with the site's clock when it is set.
    qz::ChainIfFailed(qz::halvora::ScheduleAtTimeOfDay(m_pIQZSchedule.Get(), sink.Get(), at, track, SET_AsyncUpdate_e,
                                                       &m_lPrerollCookie),
                      m_pIQZSchedule, ctx, u"Schedule start of insertion preroll");
  });
}

HRESULT CoQZAInsertion::OnStage() {
  return Method(u"OnStage", [&](const CQZMethodContext& ctx) {
    // Held for the whole call, the waits and the clean-up included, so that Destroy can wait until
    // this method has left.
    std::lock_guard onstage(onstage_lock_);
    try {
      qz::CheckPrecondition(ctx, Status() >= AS_Refreshed_e, u"m_dwStatus - Object not Refreshed");
      // A repeated call succeeds without priming or showing the devices again.
      if (Status() >= AS_OnStage_e) return;
      // The kill event comes first because the wait reports the lowest signalled index: when both
      // are set, the kill wins.
      HANDLE wait[2] = {kill_event_, m_hPrerollCompleteEvent};
      // The wait has no time limit. It ends because the worker sets the pre-roll event even after
      // a failed start, or because Destroy sets the kill event.
      if (WaitForMultipleObjects(2, wait, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
        qz::ErrorItem(ctx, kMsgOnStageFailed, E_FAIL, u"Actor was killed before OnStage completed.").Throw();
      // With an on-air line, a finished pre-roll is not enough: the signal itself must be there
      // before anything is shown.
      if (m_bOnAirSignalAvailable && !Signalled(m_hOnAirEvent)) {
        if (m_pIQZActNotification) {
          qz::ChainIfFailed(m_pIQZActNotification->OnStageWaitNotify(), m_pIQZActNotification, ctx,
                            u"Notify Act of OnStage wait");
        }
        HANDLE onair[2] = {kill_event_, m_hOnAirEvent};
        // Here the wait is limited to m_lPostRollCheck milliseconds; 0 gives the signal no extra
        // time.
        const DWORD woke = WaitForMultipleObjects(2, onair, FALSE, static_cast<DWORD>(m_lPostRollCheck));
        if (woke == WAIT_OBJECT_0)
          qz::ErrorItem(ctx, kMsgOnStageFailed, E_FAIL, u"Actor was killed before OnStage completed.").Throw();
        // Reached on a timeout and also on a failed wait. The cause is logged on its own, and the
        // thrown item carries the failure to the caller.
        if (woke != WAIT_OBJECT_0 + 1) {
          qz::ErrorItem(ctx, kMsgOnAirTimeout, E_FAIL, u"Aborting due to lost on-air signal").Log();
          qz::ErrorItem(ctx, kMsgOnStageFailed, E_FAIL, u"On-Air signal timeout").Throw();
        }
      }
      // Taken after the waits, not before: the worker needs device_lock_ to start the insertion,
      // so holding it while waiting for that start would block both threads.
      std::lock_guard stage(stage_lock_);
      std::lock_guard devices(device_lock_);
      qz::ChainedStep(ctx, u"Priming devices", [&] { PrimeDevices(ctx); });
      qz::ChainedStep(ctx, u"Showing insertion", [&] { ShowInsertion(ctx); });
      qz::ErrorItem(ctx, kMsgShown, S_OK, u"").Log();
      // Stored last and under stage_lock_, so the worker's on-air check does not see the actor on
      // stage before the video has been shown.
      StoreStatus(AS_OnStage_e);
    } catch (...) {
      CQZErrorInfoKeeper keep;
      // Unwinding has already released the stage and device locks of the try block, so they are
      // taken again here; onstage_lock_ is still held.
      std::lock_guard stage(stage_lock_);
      std::lock_guard devices(device_lock_);
      // Stopping and releasing are framed apart, so a failed stop still gives the handle back.
      // Without a device StopInsertion returns S_FALSE, which is no failure.
      qz::LoggingFrame(ctx, [&] { qz::ChainIfFailed(StopInsertion(), ctx, u"Stop insertion"); });
      qz::LoggingFrame(ctx, [&] {
        qz::ChainedStep(ctx, u"Release the device source handle", [&] { ReleaseDeviceSourceHandle(ctx); });
      });
      // The caller gets the error that began the clean-up, not one raised during it.
      throw;
    }
  });
}

// Expects the caller to hold stage_lock_ and takes device_lock_ itself. OffStage and the worker's
// CheckOnAir share it. Failures to stop or release are logged, and the status becomes off stage
// all the same.
void CoQZAInsertion::OffStageLocked(const CQZMethodContext& ctx) {
  {
    std::lock_guard devices(device_lock_);
    if (m_lDeviceSourceHandle != -1) {
      qz::LoggingFrame(ctx, [&] { qz::ChainIfFailed(StopInsertion(), ctx, u"Stop the insertion"); });
      qz::LoggingFrame(ctx, [&] {
        qz::ChainedStep(ctx, u"Release the device source handle", [&] { ReleaseDeviceSourceHandle(ctx); });
      });
    }
  }
  // An actor that was refreshed but had not reached the stage goes off without this message.
  if (Status() >= AS_OnStage_e) qz::ErrorItem(ctx, kMsgOffStage, S_OK, u"").Log();
  StoreStatus(AS_OffStage_e);
}

HRESULT CoQZAInsertion::OffStage() {
  return Method(u"OffStage", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, Status() >= AS_Refreshed_e, u"m_dwStatus - Object not refreshed");
    std::lock_guard stage(stage_lock_);
    OffStageLocked(ctx);
  });
}

HRESULT CoQZAInsertion::Destroy() {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZActor, u"Destroy");
  // An OnStage that waits for the start is let go first, and everything below waits until it has left.
  if (kill_event_) SetEvent(kill_event_);
  std::lock_guard onstage(onstage_lock_);
  // Stopped before the cookie and the device are dealt with, so that no start or on-air check of
  // the worker runs alongside the steps below.
  qz::LoggingFrame(ctx, [&] { qz::ChainedStep(ctx, u"Kill event processing thread", [&] { StopWorker(); }); });
  qz::LoggingFrame(ctx, [&] {
    std::lock_guard lock(event_lock_);
    // Either no start was scheduled or the worker has already taken it, so there is nothing to
    // cancel.
    if (m_lPrerollCookie == -1) return;
    LONG track = 0;
    qz::ChainIfFailed(m_pIQZTake->GetTrack(&track), m_pIQZTake, ctx, u"Get track from Take");
    const LONG cookie = m_lPrerollCookie;
    // Cleared before the cancel, so the cookie is not used again even if the cancel fails.
    m_lPrerollCookie = -1;
    qz::ChainIfFailed(m_pIQZSchedule->CancelEvent(track, SET_AsyncUpdate_e, cookie), m_pIQZSchedule, ctx,
                      u"Cancel pending event");
  });
  {
    std::lock_guard stage(stage_lock_);
    std::lock_guard devices(device_lock_);
    if (m_lDeviceSourceHandle != -1) {
      qz::LoggingFrame(ctx, [&] { qz::ChainIfFailed(StopInsertion(), ctx, u"Stop the insertion"); });
      qz::LoggingFrame(ctx, [&] {
        qz::ChainedStep(ctx, u"Release the device source handle", [&] { ReleaseDeviceSourceHandle(ctx); });
      });
    }
  }
  // Has to come before Reset, which clears the on-air event.
  if (Signalled(m_hOnAirEvent)) Info(ctx, kMsgDestroyedOnAir);
  return DestroyFrame(ctx, [&] { return Reset(); });
}

// ---- the devices --------------------------------------------------------------------------------------------------

void CoQZAInsertion::ReleaseDeviceSourceHandle(const CQZMethodContext& ctx) {
  // The device goes with the handle: the next owner's insertion is never stopped through a stale reference.
  m_pIQZLocalInsertionDevice2.Reset();
  GiveBackDeviceSourceHandle(ctx);
}

// Needs device_lock_ and a device source handle. S_OK means the device runs; S_FALSE means there
// is no such device or the external enable line is off; failing device calls throw. The device
// reference stays set after S_FALSE, and the caller drops it with the handle.
HRESULT CoQZAInsertion::StartInsertion(const CQZMethodContext& ctx) {
  m_pIQZLocalInsertionDevice2 = RequestDeviceInterface<IQZLocalInsertionDevice2>();
  if (!m_pIQZLocalInsertionDevice2) return S_FALSE;
  if (m_bEnableSignalAvailable) {
    LONG enable = 0;
    qz::ChainIfFailed(m_pIQZLocalInsertionDevice2->get_ExternalEnable(&enable), m_pIQZLocalInsertionDevice2, ctx,
                      u"Checking for external enable signal");
    if (enable == 0) {
      qz::ErrorItem(ctx, kMsgEnableOff, E_FAIL, u"Checking external enable line").Log();
      return S_FALSE;
    }
  }
  qz::ChainIfFailed(m_pIQZLocalInsertionDevice2->Start(), m_pIQZLocalInsertionDevice2, ctx,
                    u"Starting the insertion device");
  Info(ctx, kMsgDeviceStarted);
  return S_OK;
}

// Reports failure through its result instead of throwing, and keeps the device reference; callers
// follow it with ReleaseDeviceSourceHandle. They hold device_lock_.
HRESULT CoQZAInsertion::StopInsertion() {
  CQZMethodContext own(kClassInfo.clsid, IID_NULL, u"StopInsertion");
  return qz::FunctionFrame(own, [&]() -> HRESULT {
    if (!m_pIQZLocalInsertionDevice2) return S_FALSE;
    qz::ChainIfFailed(m_pIQZLocalInsertionDevice2->Stop(), m_pIQZLocalInsertionDevice2, own,
                      u"Stopping the insertion device");
    Info(own, kMsgDeviceStopped);
    return S_OK;
  });
}

// Cropping and Z order are optional: when a device does not offer the interface, the step is
// skipped. Only a failing call on an interface that is there counts as an error.
void CoQZAInsertion::PrimeDevices(const CQZMethodContext& ctx) {
  PlaceWindow(ctx);
  if (auto crop = RequestDeviceInterface<IQZCrop>()) {
    qz::ChainIfFailed(crop->SetCrop(static_cast<SHORT>(m_rcVideoCrop.left), static_cast<SHORT>(m_rcVideoCrop.top),
                                    static_cast<SHORT>(m_rcVideoCrop.right), static_cast<SHORT>(m_rcVideoCrop.bottom)),
                      crop, ctx, u"Set cropping of the video");
  }
  if (auto zorder = RequestDeviceInterface<IQZZOrder>())
    qz::ChainIfFailed(zorder->SetZOrder(10000), zorder, ctx, u"Set video window Z order");
}

// The sources are selected before the window is shown, so it does not come up on a different
// source first.
void CoQZAInsertion::ShowInsertion(const CQZMethodContext& ctx) {
  if (auto video = RequestDeviceInterface<IQZVideoSelector>())
    qz::ChainIfFailed(video->SelectVideoSource(u"satvideo"), video, ctx, u"SelectVideoSource");
  if (auto audio = RequestDeviceInterface<IQZAudioSelector>())
    qz::ChainIfFailed(audio->SelectAudioSource(u"background"), audio, ctx, u"SelectAudioSource");
  if (auto show = RequestDeviceInterface<IQZShowHide>()) qz::ChainIfFailed(show->Show(), show, ctx, u"Show the Video Window");
}

// ---- the worker ----------------------------------------------------------------------------------------------------

DWORD CoQZAInsertion::RunThread() {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
  const HANDLE stop = GetStopEvent();
  if (FAILED(CQZScheduleEvent::Create(stop))) {
    // Signalled on this path too, so whoever waits for the worker to start is let go when the sink
    // cannot be created.
    SignalStarted();
    return 0;
  }
  SignalStarted();
  // The order sets the priority when several are signalled: stop first, then a schedule
  // notification, then the timer.
  const HANDLE handles[3] = {stop, GetNotifyEvent(), m_hOnAirTimer};
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZScheduleEvent, u"RunThread");
  for (;;) {
    // Without a timer only the first two handles are passed, because a null handle would make the
    // whole wait fail.
    const DWORD woke = WaitForMultipleObjects(m_hOnAirTimer ? 3 : 2, handles, FALSE, INFINITE);
    if (woke == WAIT_OBJECT_0 + 1) {
      ScheduleDelivery d = PeekDelivery();
      // The frame logs a failure and keeps it from leaving the loop, so the worker goes on to
      // signal OnStage and serve later events.
      qz::LoggingFrame(ctx, [&] {
        if (d.kind == kNotified)
          qz::ChainIfFailed(ProcessNotifyEvent(&d.type, &d.cookie, &d.target), ctx, u"Call ProcessNotifyEvent");
        else if (d.kind == kMissed)
          qz::ChainIfFailed(ProcessMissedEvent(&d.type, &d.cookie, &d.target), ctx, u"Call ProcessMissedEvent");
      });
      // A waiting OnStage goes on whatever became of the start.
      if (!SetEvent(m_hPrerollCompleteEvent))
        qz::ErrorItem(ctx, kMsgResetEvent, qz::HResultFromLastError(), u"Setting PrerollComplete notification event").Log();
      // The delivery was only peeked at, so its slot stays taken until the start has been dealt
      // with and OnStage released.
      FreeSlot();
    } else if (woke == WAIT_OBJECT_0 + 2) {
      qz::LoggingFrame(ctx, [&] { qz::ChainedStep(ctx, u"Checking on-air signal", [&] { CheckOnAir(ctx); }); });
    } else {
      break;  // the stop event, or a wait that cannot go on
    }
  }
  return 0;
}

HRESULT CoQZAInsertion::ProcessNotifyEvent(LONG* pnType, LONG*, FILETIME* pftNotifyTime) {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZScheduleEvent, u"ProcessNotifyEvent");
  return qz::FunctionFrame(ctx, [&] {
    // The start is carried out once: the cookie is taken before the work.
    {
      // Let go before the start, which takes device_lock_. Reset takes the device lock first and
      // this one second, so keeping it here could deadlock the two.
      std::lock_guard lock(event_lock_);
      // Another delivery has already used up the start, or Destroy has withdrawn it; that is not
      // an error.
      if (m_lPrerollCookie == -1) return;
      m_lPrerollCookie = -1;
    }
    qz::ChainIfFailed(ProcessStartNotification(*pnType, *pftNotifyTime), ctx, u"Start insertion");
  });
}

// A start whose time was missed is carried out late rather than dropped, under the same once-only
// cookie rule.
HRESULT CoQZAInsertion::ProcessMissedEvent(LONG* pnType, LONG* pnCookie, FILETIME* pftNotifyTime) {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZScheduleEvent, u"ProcessMissedEvent");
  return qz::FunctionFrame(ctx, [&] {
    qz::ChainIfFailed(ProcessNotifyEvent(pnType, pnCookie, pftNotifyTime), ctx, u"Process event notification");
  });
}

bool CoQZAInsertion::InsertionEnabled(const CQZMethodContext& ctx) {
  qz::Bstr text;  // read at every start; a key the property manager does not hold reads as empty: bypassed
  qz::ChainIfFailed(m_pIQZPropertyManager->GetStringValue(u"vi_bypass_insertion", &text), m_pIQZPropertyManager, ctx,
                    u"Get bypass insertion flag from property manager");
  // Only FALSE, in any case, enables the insertion. TRUE, "0" and empty text all bypass it.
  return qz::EqualsNoCase(text.View(), u"FALSE");
}

HRESULT CoQZAInsertion::ProcessStartNotification(LONG type, FILETIME time) {
  CQZMethodContext ctx(kClassInfo.clsid, IID_NULL, u"ProcessStartNotification");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    // S_FALSE stands for "not started" and holds when the act refuses, the insertion is bypassed
    // or no source handle is free. It passes the callers' failure checks, while a failed start
    // returns its error code.
    HRESULT result = S_FALSE;
    AroundAsyncEvent(ctx, time, type == SET_AsyncUpdate_e ? 2 : 0, [&](bool proceed, tagQZAANAction& answer) {
      if (!proceed) return;
      bool enabled = false;
      qz::ChainedStep(ctx, u"Check to see if insertion is enabled", [&] { enabled = InsertionEnabled(ctx); });
      // Held from acquiring the handle until the timer is set or the handle given back, so OnStage
      // and Destroy cannot work on a half-started device.
      std::lock_guard devices(device_lock_);
      if (enabled) {
        qz::ChainedStep(ctx, u"Get device source handle",
                        [&] { RequestDeviceSourceHandle(ctx, m_lDeviceSourceIndex); });
        if (m_lDeviceSourceHandle == -1) {
          result = S_FALSE;
        } else {
          // A failed start is logged; its code is the result.
          result = qz::LoggingFrame(ctx, [&]() -> HRESULT {
            HRESULT started = S_FALSE;
            qz::ChainedStep(ctx, u"Start insertion", [&] { started = StartInsertion(ctx); });
            return started;
          });
        }
      }
      if (result == S_OK) {
        LARGE_INTEGER due{};
        due.QuadPart = -1;  // at once, then every period
        if (!SetWaitableTimer(m_hOnAirTimer, &due, kOnAirCheckMs, nullptr, nullptr, FALSE)) {
          qz::ErrorItem(ctx, kMsgSetTimer, qz::HResultFromLastError(), u"Setting waitable timer interval")
              .Throw();
        }
        // A device without an on-air line counts as on air from the start.
        if (!m_bOnAirSignalAvailable && !SetEvent(m_hOnAirEvent))
          qz::ErrorItem(ctx, kMsgSetEvent, qz::HResultFromLastError(), u"Setting on-air event").Throw();
      } else {
        // Bypass, missing handle, enable line off and failed start all end here: whatever was
        // acquired goes back, and the act is told to abort.
        qz::ChainedStep(ctx, u"Releasing the device source handle", [&] { ReleaseDeviceSourceHandle(ctx); });
        answer = AANA_Abort_e;
      }
    });
    return result;
  });
}

// Runs on the worker at each timer tick and acts on changes of the line. Ticks go on after the
// device is released, until FinalRelease cancels the timer; they end at the null test below.
void CoQZAInsertion::CheckOnAir(const CQZMethodContext& ctx) {
  LONG on = 0;
  {
    // Released before the act is asked and before stage_lock_ is taken, which keeps the order of
    // stage lock before device lock.
    std::lock_guard devices(device_lock_);
    if (!m_pIQZLocalInsertionDevice2) return;  // no device held: nothing to watch
    qz::ChainIfFailed(m_pIQZLocalInsertionDevice2->get_OnAir(&on), m_pIQZLocalInsertionDevice2, ctx,
                      u"Getting state of on-air signal from local insertion device");
  }
  if (on != 0) {
    // The event remembers the last state, so the log gets one entry for each change and not one
    // for each tick.
    if (!Signalled(m_hOnAirEvent)) {
      if (!SetEvent(m_hOnAirEvent))
        qz::ErrorItem(ctx, kMsgSetEvent, qz::HResultFromLastError(), u"Setting on-air event").Throw();
      Info(ctx, kMsgOnAirOn);
    }
    return;
  }
  // The first tick without signal starts the clock and returns; later ticks judge how long the
  // loss has lasted. The tick count is used for that because it does not jump when the system
  // clock is set.
  if (Signalled(m_hOnAirEvent)) {
    m_ftOnAirLost = qz::CurrentFileTime();
    on_air_lost_ms_ = GetTickCount64();
    if (!ResetEvent(m_hOnAirEvent))
      qz::ErrorItem(ctx, kMsgResetEvent, qz::HResultFromLastError(), u"Resetting on-air event").Throw();
    Info(ctx, kMsgOnAirOff);
    return;
  }
  // Before the actor is on stage a missing signal is left to OnStage's own timed wait.
  if (!m_bOnAirSignalAvailable || Status() != AS_OnStage_e) return;
  const ULONGLONG elapsed = GetTickCount64() - on_air_lost_ms_;
  // With a tolerance of 2000 ms, an elapsed time of 2000 still returns and 2001 goes on.
  if (elapsed <= static_cast<ULONGLONG>(m_lOnAirSignalLoss)) return;
  IQZAutonomousActorNotification* act = m_pIQZActNotification.Get();
  tagQZAANAction answer = AANA_Abort_e;
  // Called with no lock held, because the act may take the actor off stage from within the call,
  // and OffStage needs stage_lock_. Its answer does not prevent the abort; it only decides whether
  // PostEventNotify follows.
  if (act) {
    qz::ChainIfFailed(act->PreEventNotify(qz::CurrentFileTime(), AANE_AsyncEvent_e, 3, &answer), act, ctx,
                      u"Notify Act of normal status");
  }
  {
    // The act may have taken the actor off stage while it was asked: then there is nothing to abort.
    std::lock_guard stage(stage_lock_);
    if (Status() != AS_OnStage_e) return;
    // A failure here is logged and does not keep the act from being notified or the loss from
    // being recorded.
    qz::LoggingFrame(ctx, [&] { qz::ChainedStep(ctx, u"Insertion Actor takes itself off stage", [&] { OffStageLocked(ctx); }); });
  }
  if (act && answer == AANA_Proceed_e) {
    tagQZAANAction ignored = AANA_Abort_e;
    qz::ChainIfFailed(act->PostEventNotify(qz::CurrentFileTime(), AANE_AsyncEvent_e, 2, &ignored), act, ctx,
                      u"Notify Act of error status");
  }
  qz::ErrorItem(ctx, kMsgOnAirLost, E_FAIL, u"Aborting due to lost on-air signal")
      .Param(u"Duration", static_cast<LONG>(elapsed))
      .Log();
}

// ---- storyboard registration -------------------------------------------------------------------------------------

HRESULT CoQZAInsertion::GetObjectInfo(tagQZObjectInfo* pInfo) {
  return MethodOf<IQZStoryBoardRegister>(u"GetObjectInfo", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pInfo, u"pInfo");
    FillObjectInfo(ctx, pInfo, {u"QZAInsertion", u"Video Insertion Actor", u"Basic video insertion element.", OT_Actor_e});
  });
}

HRESULT CoQZAInsertion::EnumAttributes(IQZEnumAttributes** ppEnum) {
  return MethodOf<IQZStoryBoardRegister>(u"EnumAttributes", [&](const CQZMethodContext& ctx) {
    // The pointer is checked before it is written and set to null before the list is built, so a
    // later failure does not leave the caller with a stale enumerator.
    qz::CheckPointer(ctx, ppEnum, u"ppEnum");
    *ppEnum = nullptr;
    QZAttributeListScope scope(m_attributes);
    AddDeviceAttributes(m_attributes);
    AddFailModeAttribute(m_attributes);
    m_attributes.AddAttributesOfClass(CLSID_QZPBackground, nullptr);
    m_attributes.CreateEnumerator(ctx, ppEnum);
  });
}

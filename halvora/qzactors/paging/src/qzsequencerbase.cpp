// QZSequencerBase; see qzsequencerbase.h.
#include "qzsequencerbase.h"

#include "base/clock.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/wstring.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"
#include "actorframework/qzcostumereaders.h"
#include "halvora/timeofday.h"
#include "qzpaginglayout.h"

#include <algorithm>
#include <limits>

namespace {

// A FILETIME counts 100 ns ticks, hence 10000 per millisecond. The sum is done signed, so a
// negative ms moves the time back.
FILETIME AddMs(FILETIME t, int64_t ms) {
  return qz::TicksToFileTime(static_cast<uint64_t>(static_cast<int64_t>(qz::FileTimeToTicks(t)) + ms * 10000));
}

// Saturates instead of wrapping: 3000000 seconds times 1000 is beyond a 32-bit LONG and becomes
// 2147483647.
LONG ClampToLong(int64_t v) {
  return static_cast<LONG>(std::clamp<int64_t>(v, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
}

}  // namespace

QZSequencerBase::QZSequencerBase() { ResetMembers(); }

// The worker runs page changes on this object's members, so it has to be stopped before they are
// destroyed.
QZSequencerBase::~QZSequencerBase() { StopWorker(); }

// Answers for the two interfaces added at this level, each with a reference the caller must
// release. For any other IID *ppv is left untouched, so the caller has to deal with it on
// E_NOINTERFACE.
HRESULT QZSequencerBase::QuerySequencerParts(REFIID iid, void** ppv) {
  if (iid == IID_IQZActorContainer) {
    auto* container = static_cast<IQZActorContainer*>(this);
    container->AddRef();
    *ppv = container;
    return S_OK;
  }
  if (iid == IID_IQZScheduleEvent) {
    // The cast goes by way of CQZScheduleEvent, as in ScheduleNextRefresh, so a client gets the
    // same sink pointer that is handed to the scheduler.
    auto* sink = static_cast<IQZScheduleEvent*>(static_cast<CQZScheduleEvent*>(this));
    sink->AddRef();
    *ppv = sink;
    return S_OK;
  }
  return E_NOINTERFACE;
}

// Shared by the constructor and Reset. It frees nothing and cancels nothing, so Reset calls it
// last, when the track and the cookie are no longer needed.
void QZSequencerBase::ResetMembers() {
  {
    std::lock_guard lock(m_csPages);
    // -1 means that no refresh is booked; Reset and ProcessNotifyEvent both test for it.
    m_lRefreshCookie = -1;
    m_itCurrentPage = m_vPages.end();
  }
  m_lTrack = -1;
  m_llMaxAllowablePages = 5;
  m_eTransitionType = OSBTT_Page_e;
  m_lTransitionSteps = 8;
  m_lTransitionInterval = 100;
  m_lSTBMaxPages = 5;
  // Kept in milliseconds, whereas the costume attribute is in seconds; 10000 here equals a
  // min-page-duration of 10.
  m_lSTBMinPageDuration = 10000;
}

// ---- lifecycle -----------------------------------------------------------------------------------------------------

HRESULT QZSequencerBase::Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                                tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) {
  CQZMethodContext ctx(GetObjectCLSID(), IID_IQZActor, u"Create");
  // The base class Create has to come first: LoadActors uses the parent scene and the instance ID,
  // which this class does not set itself.
  return CreateFrame(ctx, pIQZSParentScene, pRect, [&] {
    qz::ChainIfFailed(QZActorImpl::Create(pIQZSParentScene, pIQZAParentActor, lActorInstanceID, eCoordSys, pRect,
                                          lSeqOrder, lpwsName),
                      SelfActor(), ctx, u"Call base class Create");
    qz::ChainedStep(ctx, u"Loading actors from create method.", [&] { LoadActors(ctx); });
  });
}

// Walks from the scene to its act, the act's producer and the producer's actor factory, then has
// the factory make the children configured for this instance and puts each into the actor
// container. A missing link in that chain fails Create.
void QZSequencerBase::LoadActors(const CQZMethodContext& ctx) {
  qz::ComPtr<IQZAct> act;
  qz::ChainIfFailed(m_pIQZSParentScene->GetParentAct(QZ_IID_PPV_ARGS(&act)), m_pIQZSParentScene,
                    ctx, u"Get parent act.");
  qz::CheckPointer(ctx, act.Get(), u"pIQZAct");
  qz::ComPtr<IQZProducer> producer;
  qz::ChainIfFailed(act->GetProducer(QZ_IID_PPV_ARGS(&producer)), act, ctx,
                    u"Get producer.");
  qz::CheckPointer(ctx, producer.Get(), u"pIQZProducer");
  qz::ComPtr<IQZFactory> factory;
  qz::ChainIfFailed(producer->GetFactory(QZFID_Actor, QZ_IID_PPV_ARGS(&factory)), producer,
                    ctx, u"Get actor factory.");
  qz::CheckPointer(ctx, factory.Get(), u"pIQZFactory");
  qz::ComPtr<IQZEnumFactoryObjects> made;
  qz::ChainIfFailed(factory->CreateChildInstances(SelfActor(), GetObjectCLSID(), m_lInstanceID,
                                                  made.ReleaseAndGetAddressOf()),
                    factory, ctx, u"CreateChildInstances failed");
  qz::CheckPointer(ctx, made.Get(), u"ppEnumObjects");
  for (;;) {
    qz::ComPtr<IUnknown> object;
    ULONG fetched = 0;
    HRESULT hr = made->Next(1, object.ReleaseAndGetAddressOf(), &fetched);
    // A failed Next ends the loop just as the end of the enumeration does; the children fetched so
    // far are kept. A child without IQZActor or a failed AddActor, in contrast, throws.
    if (FAILED(hr) || fetched != 1 || !object) break;
    qz::ComPtr<IQZActor> actor;
    hr = object->QueryInterface(&actor);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for IQZActor").Param(u"IID", IID_IQZActor).Throw();
    }
    qz::ChainIfFailed(QZActorContainerImpl::AddActor(actor.Get()), ctx, u"AddActor");
  }
}

HRESULT QZSequencerBase::Destroy() {
  CQZMethodContext ctx(GetObjectCLSID(), IID_IQZActor, u"Destroy");
  // Nothing is freed while a page change runs: the worker is stopped and joined first.
  StopWorker();
  worker_started_ = false;
  // The base class teardown and Reset run in separate frames with their results unused, so a
  // failure in the first does not keep the pages and children from being released, and the caller
  // gets S_OK.
  qz::LoggingFrame(ctx, [&] {
    qz::ChainIfFailed(QZActorImpl::Destroy(), SelfActor(), ctx, u"Call base class Destroy");
  });
  qz::LoggingFrame(ctx, [&] { qz::ChainIfFailed(Reset(), ctx, u"Reset all member variables"); });
  m_dwStatus = AS_None_e;
  return S_OK;
}

// Teardown for an object that may not have gone through Destroy. Destroy leaves the status at
// AS_None_e, so after it this does not reset a second time.
void QZSequencerBase::ReleaseSequencer() {
  StopWorker();
  if (m_dwStatus != AS_None_e) (void)Reset();
}

// Expects the worker to be stopped already, as Destroy and ReleaseSequencer do before they call
// it. The order inside matters: the booked event is cancelled and the track given back while the
// scheduler pointer and m_lTrack are still valid, then children and pages go, then the interfaces
// and the plain members.
HRESULT QZSequencerBase::Reset() {
  CQZMethodContext ctx(GetObjectCLSID(), u"Reset");
  // Keeps the caller's COM error information from being overwritten by failures during this
  // cleanup.
  CQZErrorInfoKeeper keep;
  return qz::LoggingFrame(ctx, [&] {
    std::lock_guard lock(m_csActors);
    LONG cookie = -1;
    {
      // The cookie is copied out so that m_csPages is not held during the call to the scheduler.
      // Where both locks are taken, m_csActors comes first.
      std::lock_guard pages(m_csPages);
      cookie = m_lRefreshCookie;
    }
    if (cookie != -1 && m_pIQZSchedule) {
      qz::LogIfFailed(m_pIQZSchedule->CancelEvent(m_lTrack, SET_SyncRefresh_e, cookie), m_pIQZSchedule, ctx,
                      u"Cancel refresh event.");
    }
    // A refresh event the scheduler delivered but the stopped worker never handled still holds the track.
    ScheduleDelivery pending;
    if (TakePendingDelivery(&pending) && IsSyncScheduleEventType(pending.type) && m_pIQZSchedule) {
      qz::LogIfFailed(m_pIQZSchedule->ReleaseSyncLock(m_lTrack), m_pIQZSchedule, ctx,
                      u"Release scheduler's sync lock");
    }
    // Children are destroyed while the set still lists them; RemoveAll then empties the container.
    // A child that fails is logged and the rest still get their turn.
    for (auto& [order, child] : m_setActors)
      qz::LogIfFailed(child->Destroy(), child, ctx, u"IQZActorContainerImpl::Destroy");
    qz::LogIfFailed(QZActorContainerImpl::RemoveAll(), ctx, u"IQZActorContainerImpl::RemoveAll");
    PageList pages;
    {
      std::lock_guard guard(m_csPages);
      // The list is emptied under the lock, but the pages are destroyed outside it. A swap leaves
      // iterators attached to their old elements, so m_itCurrentPage must be pointed at the end of
      // the now empty member list.
      pages.swap(m_vPages);
      m_itCurrentPage = m_vPages.end();
    }
    for (auto& page : pages) qz::LogIfFailed(page->Destroy(), page, ctx, u"Destroy on pages.");
    pages.clear();
    m_pIQZSchedule.Reset();
    m_pIQZOffScreenBuffer.Reset();
    m_pIQZGSnapshot.Reset();
    ResetMembers();
  });
}

// Keeps the first count pages and destroys the others: with 5 pages and a count of 3 the 4th and
// 5th go, and a count of 0 drops them all.
void QZSequencerBase::DropPagesFrom(size_t count) {
  CQZMethodContext ctx(GetObjectCLSID(), u"Reset");
  CQZErrorInfoKeeper keep;
  PageList dropped;
  {
    std::lock_guard lock(m_csPages);
    auto from = m_vPages.begin();
    // Advancing past the end of a list is undefined, so a count above the size is cut to it and
    // nothing is dropped.
    std::advance(from, std::min(count, m_vPages.size()));
    // Splicing moves the list nodes without copying, which lets the Destroy calls below run after
    // the lock is released.
    dropped.splice(dropped.end(), m_vPages, from, m_vPages.end());
    if (m_vPages.empty()) m_itCurrentPage = m_vPages.end();
  }
  for (auto& page : dropped) qz::LogIfFailed(page->Destroy(), page, ctx, u"Destroy on pages.");
}

// Takes the transition and page limit settings from the costume, between Create and Build. The
// present values are passed along as defaults, and the limits are put right before they are
// stored, so a bad pair is reported and not treated as a failure.
HRESULT QZSequencerBase::SetCostume(IQZCostume* pIQZCostume) {
  return Method(u"SetCostume", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Invalid_e, kNotCreated);
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    qz::CheckParameter(ctx, pIQZCostume != nullptr, u"pIQZCostume");
    qz::ChainIfFailed(QZActorImpl::SetCostume(pIQZCostume), SelfActor(), ctx, u"Call base class SetCostume");
    qz::Bstr effect;
    if (SUCCEEDED(GetCostumeString(pIQZCostume, u"transition-effect", effect.GetAddress()))) {
      // Any text other than fade, in whatever case, selects the page transition; if the attribute
      // cannot be read the present type stays.
      m_eTransitionType = qz::EqualsNoCase(effect.View(), u"fade") ? OSBTT_Fade_e : OSBTT_Page_e;
    }
    m_lTransitionSteps = GetCostumeLength(pIQZCostume, u"transition-steps", m_lTransitionSteps, m_lTransitionSteps);
    m_lTransitionInterval =
        GetCostumeLength(pIQZCostume, u"transition-interval", m_lTransitionInterval, m_lTransitionInterval);
    m_lSTBMaxPages = GetCostumeLength(pIQZCostume, u"max-pages", m_lSTBMaxPages, m_lSTBMaxPages);
    // The marker -1 must bypass the division: -1 / 1000 is 0 in integer arithmetic, and "no
    // minimum" would then be taken for a zero duration and replaced below.
    const LONG current = m_lSTBMinPageDuration == -1 ? -1 : m_lSTBMinPageDuration / 1000;
    LONG seconds = GetCostumeLength(pIQZCostume, u"min-page-duration", current, current);
    if (m_lSTBMaxPages == -1 && seconds == -1) {
      ReportBadAttributes(ctx, qz::paging::kMsgNoPageLimit);
      seconds = 10;
    }
    // A minimum of 0 gives PageLimit nothing to divide by, and it would just hand back its
    // previous value; 10 seconds take its place.
    if (seconds == 0) {
      ReportBadAttributes(ctx, qz::paging::kMsgZeroPageDuration);
      seconds = 10;
    }
    // Widened to 64 bits before the multiplication, so a large number of seconds is clamped and
    // does not overflow.
    m_lSTBMinPageDuration = seconds == -1 ? -1 : ClampToLong(int64_t{seconds} * 1000);
    // The test above matches exactly -1; this one also catches other negative pairs, such as -2
    // pages with -5 seconds.
    RepairLimits(ctx);
  });
}

// Logs the code as a status entry with S_OK, and a failure to report is itself just logged, so
// callers carry on with the repaired values.
void QZSequencerBase::ReportBadAttributes(const CQZMethodContext& ctx, DWORD code) {
  CQZMethodContext report(GetObjectCLSID(), u"ReportBadAttributes");
  qz::LogIfFailed(qz::FunctionFrame(report, [&] { qz::ErrorItem(report, code, S_OK, u"", qz::kCategoryStatus).Log(); }),
                  ctx, u"Reporting invalid attributes.");
}

// One limit may be absent, not both: for such a pair PageLimit would return its previous value
// whatever the scene's length. Called wherever the limits are set and again before they are used.
void QZSequencerBase::RepairLimits(const CQZMethodContext& ctx) {
  // Neither a maximum nor a minimum would leave the page limit to a division by a negative minimum.
  if (m_lSTBMaxPages < 0 && m_lSTBMinPageDuration < 0) {
    ReportBadAttributes(ctx, qz::paging::kMsgNoPageLimit);
    m_lSTBMinPageDuration = qz::paging::kRepairedMinPageDurationMs;
  }
}

// Collects what page changes need later: the bounds, the track, the scheduler, the off-screen
// buffer and the snapshot buffer. It accepts exactly AS_Created_e, so a second Build is refused.
HRESULT QZSequencerBase::Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return Method(u"Build", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus == AS_Created_e, kNotCreatedLower);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    RECT bounds{};
    qz::ChainIfFailed(QZActorImpl::GetBoundsRect(RT_Bounding_e, CS_StageRelative_e, &bounds), SelfActor(), ctx,
                      u"Getting bounding rectangle after build.");
    // Kept for the worker, which restores and invalidates this rectangle at each page change.
    m_rcStageBounds = bounds;
    qz::ComPtr<IQZAct> act;
    qz::ChainIfFailed(m_pIQZSParentScene->GetParentAct(QZ_IID_PPV_ARGS(&act)),
                      m_pIQZSParentScene, ctx, u"Getting parent act.");
    qz::CheckPointer(ctx, act.Get(), u"pIQZAct");
    qz::ChainIfFailed(act->GetTrack(&m_lTrack), act, ctx, u"Getting track.");
    qz::ChainIfFailed(act->GetStageManager(m_pIQZStageManager.ReleaseAndGetAddressOf()), act, ctx,
                      u"Getting stage manager.");
    qz::CheckPointer(ctx, m_pIQZStageManager.Get(), u"m_pIQZStageManager");
    HRESULT hr = m_pIQZStageManager->QueryInterface(&m_pIQZSchedule);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get scheduler.").Param(u"IID", IID_IQZSchedule).Throw();
    qz::ChainIfFailed(act->GetOffScreenBuffer(m_pIQZOffScreenBuffer.ReleaseAndGetAddressOf()), act, ctx,
                      u"Getting off screen buffer.");
    qz::CheckPointer(ctx, m_pIQZOffScreenBuffer.Get(), u"m_pIQZOffScreenBuffer");
    qz::ChainedStep(ctx, u"Creating snapshot buffer.", [&] { CreateSnapshotBuffer(ctx); });
    // A page that fails to build is logged and does not stop the others or the sequencer. The list
    // is read without m_csPages here, before the worker is started.
    for (auto& page : m_vPages) qz::LogIfFailed(page->Build(pIQZGraphic, ftPlayTime), page, ctx, u"Build on pages.");
    // Started after everything it touches is in place. The status changes last, so a failure on
    // the way leaves the object at AS_Created_e, and Refresh, which books the first event, is
    // refused until then.
    qz::ChainIfFailed(StartWorker(), ctx, u"Start event processing thread");
    worker_started_ = true;
    m_dwStatus = AS_Built_e;
  });
}

// The buffer is as large as the actor's bounds, and its origin is set to their top left corner, so
// stage coordinates work on it unchanged. For left 100 and right 420 it is 320 wide and x = 100 is
// its first column.
void QZSequencerBase::CreateSnapshotBuffer(const CQZMethodContext& ctx) {
  RECT rc{};
  qz::ChainIfFailed(QZActorImpl::GetBoundsRect(RT_Bounding_e, CS_StageRelative_e, &rc), SelfActor(), ctx,
                    u"Get bounding rectangle");
  qz::CreateInstanceOrRaise(ctx, CLSID_QZGraphic, &m_pIQZGSnapshot, u"CoCreate QZGraphic for render failed");
  const LONG width = rc.right - rc.left, height = rc.bottom - rc.top;
  qz::ChainIfFailed(m_pIQZGSnapshot->Create(width, height, nullptr), m_pIQZGSnapshot, ctx, u"Create snapshot buffer");
  qz::ChainIfFailed(m_pIQZGSnapshot->SetOrigin(rc.left, rc.top), m_pIQZGSnapshot, ctx,
                    u"Set snapshot buffer's origin");
  qz::ChainIfFailed(m_pIQZGSnapshot->Clear(rc.left, rc.top, width, height, 0xFF000000), m_pIQZGSnapshot, ctx,
                    u"Clear snapshot buffer");
}

// Copies the actor's rectangle from the given surface into the snapshot. Refresh calls it before
// anything of this actor is drawn, so it holds just what lies beneath.
void QZSequencerBase::SaveSnapshot(const CQZMethodContext& ctx, IQZGraphic* source) {
  RECT rc{};
  qz::ChainIfFailed(QZActorImpl::GetBoundsRect(RT_Bounding_e, CS_StageRelative_e, &rc), SelfActor(), ctx,
                    u"Get bounding rectangle");
  qz::CheckPointer(ctx, m_pIQZGSnapshot.Get(), u"m_pIQZGSnapshot");
  qz::ChainIfFailed(m_pIQZGSnapshot->CopyBits(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, source,
                                              rc.left, rc.top),
                    m_pIQZGSnapshot, ctx, u"Snapshot background from external buffer");
}

// The reverse of SaveSnapshot, run by the worker. It wipes the page on show by putting back what
// was under the actor.
void QZSequencerBase::RestoreSnapshot(const CQZMethodContext& ctx, IQZGraphic* target) {
  const RECT& rc = m_rcStageBounds;
  qz::CheckPointer(ctx, m_pIQZGSnapshot.Get(), u"m_pIQZGSnapshot");
  qz::ChainIfFailed(target->CopyBits(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, m_pIQZGSnapshot.Get(),
                                     rc.left, rc.top),
                    target, ctx, u"Copy background snapshot to external buffer");
}

// Draws no page: that is left to Refresh and, for later pages, to RefreshNextPage.
HRESULT QZSequencerBase::Render(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return Method(u"Render", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Built_e, u"m_dwStatus - Object not Built");
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::ChainIfFailed(QZActorImpl::Render(pIQZGraphic, ftPlayTime), SelfActor(), ctx, u"Call base class Render");
  });
}

// Draws the first view and starts the chain of page changes. Afterwards m_itCurrentPage stands on
// the page that is due next, or at the end, and not on the one being shown.
HRESULT QZSequencerBase::Refresh(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return Method(u"Refresh", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Built_e, u"m_dwStatus - Object not Built");
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    // Held to the end, so the worker cannot handle an event while the page is drawn and the next
    // one is booked.
    std::lock_guard lock(m_csPages);
    // Must precede the base class Refresh; otherwise the actor's own drawing would be part of the
    // background restored at each page change.
    qz::ChainedStep(ctx, u"Take snapshot of OSB", [&] { SaveSnapshot(ctx, pIQZGraphic); });
    qz::ChainIfFailed(QZActorImpl::Refresh(pIQZGraphic, ftPlayTime), SelfActor(), ctx, u"Call base class Refresh");
    // Without pages only the actor's background shows.
    if (m_itCurrentPage != m_vPages.end()) {
      FILETIME playTime{};
      // The page is drawn for its own play time, as set by CalcPageDurations, whereas the base
      // class gets the time passed in.
      qz::ChainIfFailed((*m_itCurrentPage)->GetPlayTime(&playTime), *m_itCurrentPage, ctx,
                        u"Get current page playtime.");
      qz::ChainIfFailed((*m_itCurrentPage)->Refresh(pIQZGraphic, playTime), *m_itCurrentPage, ctx,
                        u"Refresh on current page.");
      qz::ChainedStep(ctx, u"Scheduling next refresh - if any.", [&] { ScheduleNextRefresh(ctx); });
    }
    m_dwStatus = AS_Refreshed_e;
  });
}

// Cue, OnStage and OffStage add nothing to the base class; page changes are booked from Refresh.
HRESULT QZSequencerBase::Cue(IUnknown* pIUnkStageManager, FILETIME ftPlayTime) {
  return QZActorImpl::Cue(pIUnkStageManager, ftPlayTime);
}
HRESULT QZSequencerBase::OnStage() { return QZActorImpl::OnStage(); }
HRESULT QZSequencerBase::OffStage() { return QZActorImpl::OffStage(); }

// Moves on to the next page and books its refresh. Both callers hold m_csPages. With 3 pages,
// Refresh shows the 1st and books the 2nd, that event shows the 2nd and books the 3rd, and the
// last event finds the end and books nothing.
void QZSequencerBase::ScheduleNextRefresh(const CQZMethodContext& ctx) {
  if (m_itCurrentPage == m_vPages.end()) return;
  if (++m_itCurrentPage == m_vPages.end()) return;  // the last page stays on show
  FILETIME playTime{};
  qz::ChainIfFailed((*m_itCurrentPage)->GetPlayTime(&playTime), *m_itCurrentPage, ctx, u"Refresh on current page.");
  qz::CheckPointer(ctx, m_pIQZSchedule.Get(), u"m_pIQZSchedule");
  auto* sink = static_cast<IQZScheduleEvent*>(static_cast<CQZScheduleEvent*>(this));
  // A page's play time is a time of day, as its scene's: booked so, it moves with the site's clock when it is set.
  qz::ChainIfFailed(qz::halvora::ScheduleAtTimeOfDay(m_pIQZSchedule.Get(), sink, playTime, m_lTrack, SET_SyncRefresh_e,
                                                     &m_lRefreshCookie),
                    m_pIQZSchedule, ctx, u"Schedule synchronous refresh for next page.");
}

// ---- page changes (worker thread) -------------------------------------------------------------------------------

void QZSequencerBase::RefreshNextPage(const CQZMethodContext& ctx) {
  IQZIPage* page = m_itCurrentPage == m_vPages.end() ? nullptr : m_itCurrentPage->Get();
  qz::CheckPointer(ctx, page, u"m_itCurrentPage");
  FILETIME playTime{};
  qz::ChainIfFailed(page->GetPlayTime(&playTime), page, ctx, u"Get current page playtime.");
  qz::ComPtr<IQZGraphic> surface;
  HRESULT hr = m_pIQZOffScreenBuffer->QueryInterface(&surface);
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get IQZGraphic").Param(u"IID", IID_IQZGraphic).Throw();
  qz::ChainedStep(ctx, u"Restore background snapshot to OSB", [&] { RestoreSnapshot(ctx, surface.Get()); });
  qz::ChainIfFailed(QZActorImpl::Refresh(surface.Get(), playTime), SelfActor(), ctx, u"Call base class Refresh");
  qz::ChainIfFailed(page->Refresh(surface.Get(), playTime), page, ctx, u"Refresh on current page.");
}

// Handles the event booked by ScheduleNextRefresh: draws the page, invalidates its rectangle and
// books the next one. Whatever the outcome, a synchronous event ends by giving the track back,
// since the scheduler holds it for this sink until ReleaseSyncLock.
HRESULT QZSequencerBase::ProcessNotifyEvent(LONG* pnType, LONG* pnCookie, FILETIME* pftNotifyTime) {
  (void)pftNotifyTime;
  CQZMethodContext ctx(GetObjectCLSID(), IID_IQZScheduleEvent, u"ProcessNotifyEvent");
  const LONG type = *pnType, cookie = *pnCookie;
  HRESULT hr = qz::FunctionFrame(ctx, [&] {
    std::lock_guard lock(m_csPages);
    // The separate test for -1 is needed because m_lRefreshCookie is -1 while nothing is booked,
    // so an event carrying -1 would otherwise match.
    if (cookie == -1 || cookie != m_lRefreshCookie) return;  // a stale event only gives the track back
    qz::ChainedStep(ctx, u"Refresh on current page.", [&] { RefreshNextPage(ctx); });
    FILETIME playTime{};
    qz::ChainIfFailed((*m_itCurrentPage)->GetPlayTime(&playTime), *m_itCurrentPage, ctx,
                      u"Get current page playtime.");
    RECT rc = m_rcStageBounds;
    LONG updateCookie = -1;
    qz::ComPtr<IQZOffScreenBuffer2> buffer2;
    // Transitions need IQZOffScreenBuffer2. A buffer without it still gets the new page, through a
    // plain invalidation with no transition.
    if (SUCCEEDED(m_pIQZOffScreenBuffer->QueryInterface(&buffer2)) &&
        buffer2) {
      tagOSBTransition transition{};
      transition.eTransitionType = m_eTransitionType;
      // Steps and interval are filled in for a fade; for the page transition they stay 0 from the
      // initialisation.
      if (m_eTransitionType == OSBTT_Fade_e) {
        transition.lSteps = m_lTransitionSteps;
        transition.lInterval = m_lTransitionInterval;
      }
      qz::ChainIfFailed(buffer2->InvalidateRectEx(&rc, playTime, &transition, &updateCookie), buffer2, ctx,
                        u"Invalidate OSB rectangle");
    } else {
      qz::ChainIfFailed(m_pIQZOffScreenBuffer->InvalidateRect(&rc, playTime, &updateCookie), m_pIQZOffScreenBuffer,
                        ctx, u"Invalidate OSB rectangle");
    }
    // Cleared before the next booking, so after the last page it stays -1 and Reset has nothing to
    // cancel. A failure further up skips both steps, and no further page is booked.
    m_lRefreshCookie = -1;
    qz::ChainedStep(ctx, u"Scheduling next refresh for paging.", [&] { ScheduleNextRefresh(ctx); });
  });
  // Only synchronous events hold the track, so for the other types there is nothing to release.
  if (!IsSyncScheduleEventType(type)) return hr;
  // The slot is free before the track is: the next page's event, if already due, is delivered at once.
  FreeDeliverySlot();
  // Reached for stale events and failed page changes too; without it the track would stay locked.
  // m_csPages is already free here, as its guard ended with the lambda.
  const HRESULT released = m_pIQZSchedule ? m_pIQZSchedule->ReleaseSyncLock(m_lTrack) : E_POINTER;
  if (FAILED(released)) {
    // A failed release becomes the result only if the page change itself succeeded.
    if (SUCCEEDED(hr)) {
      return qz::FunctionFrame(ctx, [&] {
        qz::ChainIfFailed(released, m_pIQZSchedule, ctx, u"Release scheduler's sync lock");
      });
    }
    CQZErrorInfoKeeper keep;  // the page change's failure stays the one reported
    qz::LogIfFailed(released, m_pIQZSchedule, ctx, u"Release scheduler's sync lock");
  }
  return hr;
}

// A late event is handled like a punctual one. Dropping it would end the paging, because each next
// page is booked by the handler of the one before, and would also leave the track locked.
HRESULT QZSequencerBase::ProcessMissedEvent(LONG* pnType, LONG* pnCookie, FILETIME* pftNotifyTime) {
  CQZMethodContext ctx(GetObjectCLSID(), IID_IQZScheduleEvent, u"ProcessMissedEvent");
  return qz::FunctionFrame(ctx, [&] {
    qz::ChainIfFailed(ProcessNotifyEvent(pnType, pnCookie, pftNotifyTime), ctx,
                      u"Missed event temporarily calling process notify event.");
  });
}

// ---- attributes ----------------------------------------------------------------------------------------------------

HRESULT QZSequencerBase::GetSequencerAttributes(tagQZASequencerStruct* psAttrib) {
  CQZMethodContext ctx(GetObjectCLSID(), GetClassIID(), u"GetAttributes");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckPointer(ctx, psAttrib, u"psAttrib");
    // The caller's bits choose the fields to fill; the others in the struct are not touched.
    // Unlike the setter, this also works after Build.
    const DWORD bits = psAttrib->dwValidFields;
    if (bits & QZASEQ_TransitionType) psAttrib->eTransitionType = m_eTransitionType;
    if (bits & QZASEQ_TransitionSteps) psAttrib->lTransitionSteps = m_lTransitionSteps;
    if (bits & QZASEQ_TransitionInterval) psAttrib->lTransitionInterval = m_lTransitionInterval;
    if (bits & QZASEQ_MaxPages) psAttrib->lSTBMaxPages = m_lSTBMaxPages;
    if (bits & QZASEQ_MinPageDuration) psAttrib->lSTBMinPageDuration = m_lSTBMinPageDuration;
  });
}

// Applies the fields chosen by dwValidFields, between Create and Build. The minimum page duration
// is taken in milliseconds here, not in seconds as in the costume.
HRESULT QZSequencerBase::SetSequencerAttributes(tagQZASequencerStruct* psAttrib) {
  CQZMethodContext ctx(GetObjectCLSID(), GetClassIID(), u"SetAttributes");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    qz::CheckParameter(ctx, psAttrib != nullptr, u"psAttrib");
    const DWORD bits = psAttrib->dwValidFields;
    bool rejected = false;
    if (bits & QZASEQ_TransitionType) m_eTransitionType = psAttrib->eTransitionType;
    if (bits & QZASEQ_TransitionSteps) m_lTransitionSteps = psAttrib->lTransitionSteps;
    if (bits & QZASEQ_TransitionInterval) m_lTransitionInterval = psAttrib->lTransitionInterval;
    if (bits & QZASEQ_MaxPages) {
      if (psAttrib->lSTBMaxPages == 0) {
        // Clearing the bit tells the caller which field was refused. With a maximum of 0 and a
        // minimum of 5000, the 5000 is stored, the maximum keeps its old value and the call fails.
        psAttrib->dwValidFields &= ~QZASEQ_MaxPages;
        rejected = true;
      } else {
        m_lSTBMaxPages = psAttrib->lSTBMaxPages;
      }
    }
    if (bits & QZASEQ_MinPageDuration) {
      if (psAttrib->lSTBMinPageDuration == 0) {
        psAttrib->dwValidFields &= ~QZASEQ_MinPageDuration;
        rejected = true;
      } else {
        m_lSTBMinPageDuration = psAttrib->lSTBMinPageDuration;
      }
    }
    RepairLimits(ctx);
    // The error comes last on purpose of the order: accepted fields are already stored and
    // repaired, so a failed call can still have changed settings.
    qz::CheckParameter(ctx, !rejected, u"psAttrib");
  });
}

HRESULT QZSequencerBase::GetSequencerPageCount(LONG* plPageCount) {
  CQZMethodContext ctx(GetObjectCLSID(), GetClassIID(), u"GetPageCount");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckParameter(ctx, plPageCount != nullptr, u"plPageCount");
    // The list can be changed by other methods under this lock, so the size is read under it too.
    // No status is required; without pages the count is 0.
    std::lock_guard lock(m_csPages);
    *plPageCount = static_cast<LONG>(m_vPages.size());
  });
}

// ---- page limit and timing -------------------------------------------------------------------------------------

void QZSequencerBase::CheckContentCall(const CQZMethodContext& ctx, IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow) {
  // Content has to arrive between Create and Build, as Build goes through the page list once and a
  // page added later would not be built.
  qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
  qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
  qz::CheckParameter(ctx, pIQZTPDataSource != nullptr, u"pIQZTPDataSource");
  qz::CheckParameter(ctx, lBaseRow >= 0, u"lBaseRow");
}

// The page comes back bare: it is not yet in m_vPages and has no play time or duration.
qz::ComPtr<IQZIPage> QZSequencerBase::NewPage(const CQZMethodContext& ctx) {
  qz::ComPtr<IQZIPage> page;
  qz::CreateInstanceOrRaise(ctx, CLSID_QZIPage, &page, u"CoCreate CLSID_QZIPage Object");
  return page;
}

// SetCostume reads these attributes by the same names, so a renamed one has to change in both
// places.
void QZSequencerBase::AddTransitionAttributes(QZAttributeList& attributes) {
  attributes.Add(u"transition-effect", AT_Single_Enum_e, u"page", {u"page", u"fade"});
  attributes.Add(u"transition-steps", AT_Integer_e, u"10", {u"2", u"100"});
  attributes.Add(u"transition-interval", AT_Integer_e, u"30", {u"10", u"1000"});
}

void QZSequencerBase::AddPageLimitAttributes(QZAttributeList& attributes) {
  // The lower bound -1 stands for "no limit" in both attributes. The duration is in seconds, and a
  // 0, though within the bounds, is replaced by SetCostume.
  attributes.Add(u"max-pages", AT_Integer_e, u"5", {u"-1", u"100"});
  attributes.Add(u"min-page-duration", AT_Integer_e, u"10", {u"-1", u"100"});
}

// Works out the page limit from the scene's duration. With the defaults of 5 pages and 10000 ms, a
// scene of 30000 ms allows 3 pages and one of 90000 ms allows 5, not 9.
HRESULT QZSequencerBase::CalcMaxAllowablePages() {
  CQZMethodContext ctx(GetObjectCLSID(), u"CalcMaxAllowablePages");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, m_pIQZSParentScene.Get(), u"m_pIQZSParentScene");
    LONG duration = 0;
    qz::ChainIfFailed(m_pIQZSParentScene->GetDuration(&duration), m_pIQZSParentScene, ctx, u"Getting duration.");
    RepairLimits(ctx);
    // The present limit goes in as the previous value, so it survives when neither rule applies.
    m_llMaxAllowablePages = qz::paging::PageLimit(duration, m_lSTBMaxPages, m_lSTBMinPageDuration, m_llMaxAllowablePages);
  });
}

// Lays the pages end to end over the scene: the first starts at the scene's play time, each later
// one where its predecessor ends. It has to run once the page list is complete, because the shares
// depend on the page count, and before Refresh, which draws and books by these play times.
HRESULT QZSequencerBase::CalcPageDurations() {
  CQZMethodContext ctx(GetObjectCLSID(), u"CalcPageDurations");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, m_pIQZSParentScene.Get(), u"m_pIQZSParentScene");
    FILETIME playTime{};
    qz::ChainIfFailed(m_pIQZSParentScene->GetPlayTime(&playTime), m_pIQZSParentScene, ctx, u"Getting play time.");
    LONG duration = 0;
    qz::ChainIfFailed(m_pIQZSParentScene->GetDuration(&duration), m_pIQZSParentScene, ctx, u"Getting play time.");
    // One lock spans the size and the loop, so durations has exactly one entry for each page
    // visited.
    std::lock_guard lock(m_csPages);
    const std::vector<LONG> durations = qz::paging::PageDurations(duration, m_vPages.size());
    size_t i = 0;
    for (auto& page : m_vPages) {
      const LONG d = durations[i++];
      qz::ChainIfFailed(page->SetPlayTime(playTime), page, ctx, u"Setting page play time.");
      qz::ChainIfFailed(page->SetDuration(d), page, ctx, u"Setting page play time.");
      // For 20000 ms and 3 pages the durations are 6667, 6666 and 6667, so the pages start 0, 6667
      // and 13333 ms into the scene.
      playTime = AddMs(playTime, d);
    }
  });
}

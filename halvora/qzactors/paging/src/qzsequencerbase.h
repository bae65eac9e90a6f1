// QZSequencerBase: what the two paging actors (page sequencer, replicator) share. A paging actor shows an ordered
// list of pages (QZIPage) one after another inside its own rectangle of the act's off-screen buffer: the first
// page when the scene is refreshed, every later one at its own play time. For each page change the base schedules
// one synchronous refresh event (type 4); its worker thread restores the background saved under the actor at the
// first refresh, draws the page into the act's buffer and invalidates the actor's rectangle with the page or
// fade transition. The scene's play time and duration are shared out over the pages.
//
//   class CoQZAThing : public qz::ComClass<CoQZAThing, IQZAThing, QZSequencerBase, ...> {
//     HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) { return QuerySequencerParts(iid, ppv); }
//     HRESULT InitContent(...) override;   // CalcMaxAllowablePages, pages into m_vPages, CalcPageDurations,
//                                          // m_itCurrentPage = first page
//   };
//
// The base implements the actor's lifecycle (Create loads the template actors from the actor factory, SetCostume
// reads the five paging attributes, Build, Render, Refresh, Destroy). The template actors stay in the actor
// container; only their copies on the pages get data and are drawn.
//
// The track's sync lock: every refresh event the worker accepted is released exactly once, on every path (a
// stale cookie, a failed page change, a missed event), after the worker's slot was freed, so the next page's
// event, already due, finds the worker ready. A delivery the worker accepted but never handled (it was stopped)
// is released by Reset. Destroy stops and joins the worker before anything is freed.
#pragma once

#include "framework/qzmethodcontext.h"
#include "idl/halvora.h"
#include "actorframework/qzactorcontainerimpl.h"
#include "actorframework/qzactorimpl.h"
#include "actorframework/qzattributelist.h"
#include "actorframework/qzscheduleeventimpl.h"

#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

class QZSequencerBase;

// Lets qz::ComClass answer IQZActor with the base listed among a class's interfaces (IQZActor2 is not answered);
// the class answers IQZActorContainer and IQZScheduleEvent from its QueryInterfaceExtra (QuerySequencerParts).
template <>
struct qz_interface_traits<QZSequencerBase> {
  static constexpr const IID& iid = IID_IQZActor;
  using base = IUnknown;
};

namespace qz::paging {

// Warnings of the paging attributes: no maximum and no minimum (or a limit that would be negative), and a
// minimum page duration of 0. Both are replaced by a minimum of 10 seconds.
inline constexpr DWORD kMsgNoPageLimit = 0x8000214A;
inline constexpr DWORD kMsgZeroPageDuration = 0x8000214B;
// The minimum page duration that replaces a missing or zero one, in milliseconds.
inline constexpr LONG kRepairedMinPageDurationMs = 10000;

}  // namespace qz::paging

class QZSequencerBase : public QZActorImpl, public QZActorContainerImpl, public QZScheduleEventImpl {
 public:
  using PageList = std::list<qz::ComPtr<IQZIPage>>;

  QZSequencerBase();
  ~QZSequencerBase() override;

  // One IUnknown for every part (the concrete class supplies it).
  using QZActorImpl::AddRef;
  using QZActorImpl::QueryInterface;
  using QZActorImpl::Release;

 protected:
  // The frames of every part and of the sequencer itself are the actor's (several parts have them).
  using qz::ObjectMethods<QZActorImpl, IQZActor>::Method;
  using qz::ObjectMethods<QZActorImpl, IQZActor>::MethodOf;

 public:
  // The one identity every part names in its method contexts, and the class interface (IQZAPageSequencer or
  // IQZAReplicator) named in the contexts of the attribute operations.
  const CLSID& GetObjectCLSID() const override = 0;
  virtual const IID& GetClassIID() const = 0;

  // IQZActorContainer and IQZScheduleEvent (one reference), else E_NOINTERFACE.
  HRESULT QuerySequencerParts(REFIID iid, void** ppv);

  // ---- IQZActor ----------------------------------------------------------------------------------------------
  // Refused at status 2 or more without a change; else status 1, the actor base's Create (costume through the
  // class's SetCostume), the template actors from the actor factory; status 2, or 0 on failure.
  HRESULT Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                 tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) override;
  // Stops and joins the worker, the actor base's Destroy, Reset, status 0; always S_OK.
  HRESULT Destroy() override;
  // The actor base's costume, then the five paging attributes.
  HRESULT SetCostume(IQZCostume* pIQZCostume) override;
  // Status exactly 2: track, stage manager, scheduler, the act's buffer, the snapshot surface, every page built
  // (a page's failure logged), the worker started; status 4.
  HRESULT Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  // The actor base's Render (the actor's background).
  HRESULT Render(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  // Saves the background under the actor, draws the actor's background and the current (first) page, schedules
  // the next page; status 8. Without pages only the background is drawn.
  HRESULT Refresh(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  // The template actors take no part in the scene's cue and stage steps.
  HRESULT Cue(IUnknown* pIUnkStageManager, FILETIME ftPlayTime) override;
  HRESULT OnStage() override;
  HRESULT OffStage() override;

  // ---- the class interface's operations (the class wraps them) -------------------------------------------
  HRESULT GetSequencerAttributes(tagQZASequencerStruct* psAttrib);
  HRESULT SetSequencerAttributes(tagQZASequencerStruct* psAttrib);
  HRESULT GetSequencerPageCount(LONG* plPageCount);

  // ---- for the class's InitContent ------------------------------------------------------------------------
  // m_llMaxAllowablePages from the scene's duration and the limits (64-bit; never negative).
  HRESULT CalcMaxAllowablePages();
  // Every page's play time and duration: the scene's time shared out without gaps, odd pages taking the spare
  // milliseconds.
  HRESULT CalcPageDurations();
  // InitContent's checks: from AS_Created_e and before AS_Built_e, a data source and a row of 0 or more.
  void CheckContentCall(const CQZMethodContext& ctx, IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow);
  // A new page object ("CoCreate CLSID_QZIPage Object" when it cannot be made).
  qz::ComPtr<IQZIPage> NewPage(const CQZMethodContext& ctx);

  // ---- for the class's EnumAttributes ---------------------------------------------------------------------
  // The paging attributes SetCostume reads: the transition (effect, steps, interval), and the page limits
  // (max-pages, min-page-duration), listed apart so that a class's own come where it lists them.
  static void AddTransitionAttributes(QZAttributeList& attributes);
  static void AddPageLimitAttributes(QZAttributeList& attributes);

 protected:
  // The worker's handlers.
  HRESULT ProcessNotifyEvent(LONG* pnType, LONG* pnCookie, FILETIME* pftNotifyTime) override;
  HRESULT ProcessMissedEvent(LONG* pnType, LONG* pnCookie, FILETIME* pftNotifyTime) override;

  // Releases everything the base holds and restores its defaults; keeps the caller's error info. Runs only when
  // the worker is stopped.
  HRESULT Reset();
  void ResetMembers();
  // Stops the worker and resets when the object goes (for the class's FinalRelease).
  void ReleaseSequencer();

  // Pages appended since mark (an iterator count) are destroyed and dropped (a failed InitContent).
  void DropPagesFrom(size_t count);

  std::mutex m_csPages;  // the page lock: the first page's drawing against a page change
  LONG m_lRefreshCookie = -1;  // guarded by m_csPages; the pending page change's cookie, -1 for none
  LONG m_lTrack = -1;
  RECT m_rcStageBounds{};  // the actor's bounding rectangle in stage coordinates, from Build
  int64_t m_llMaxAllowablePages = 5;
  tagQZOSBTransitionType m_eTransitionType = OSBTT_Page_e;
  LONG m_lTransitionSteps = 8;
  LONG m_lTransitionInterval = 100;
  LONG m_lSTBMaxPages = 5;
  LONG m_lSTBMinPageDuration = 10000;  // milliseconds
  PageList m_vPages;  // guarded by m_csPages once Build started the worker
  PageList::iterator m_itCurrentPage;  // guarded by m_csPages once Build started the worker
  qz::ComPtr<IQZSchedule> m_pIQZSchedule;
  qz::ComPtr<IQZStageManager> m_pIQZStageManager;
  qz::ComPtr<IQZOffScreenBuffer> m_pIQZOffScreenBuffer;
  qz::ComPtr<IQZGraphic> m_pIQZGSnapshot;

 private:
  void LoadActors(const CQZMethodContext& ctx);
  void CreateSnapshotBuffer(const CQZMethodContext& ctx);
  void SaveSnapshot(const CQZMethodContext& ctx, IQZGraphic* source);
  void RestoreSnapshot(const CQZMethodContext& ctx, IQZGraphic* target);
  // Advances to the next page and schedules its refresh (nothing after the last page). Under m_csPages.
  void ScheduleNextRefresh(const CQZMethodContext& ctx);
  // Restores the background, draws the actor's background and the current page into the act's buffer,
  // invalidates the actor's rectangle with the transition. Under m_csPages.
  void RefreshNextPage(const CQZMethodContext& ctx);
  void ReportBadAttributes(const CQZMethodContext& ctx, DWORD code);
  // The repaired page limit inputs: a maximum and a minimum that both mean "none" give 10 s (warning).
  void RepairLimits(const CQZMethodContext& ctx);
  IQZActor* SelfActor() { return static_cast<IQZActor*>(static_cast<QZActorImpl*>(this)); }

  bool worker_started_ = false;  // act's side only: Build started the worker, Destroy stops it
};

// QZBufferedActor: the base of the actors that draw themselves into an off-screen buffer of their own once a
// second (the clock and the autonomous grid actor), around an inner text actor (QZActorAggBase). It holds the
// buffer and runs its cycle: the image for a moment is cleared, rendered through the actor's own IQZActor
// Render, made straight-alpha and handed to the buffer (invalidated for that moment), one second ahead; the
// buffer's update thread shows it at its second and, through the actor's IQZOSBNotification, asks for the
// next. An image drawn in local time before the zone changed is drawn again as the thread is about to show it,
// so the new zone is on the stage from the next second. It also finds the grid director and tells it of the actor on
// the first Refresh and at Destroy.
//
// Its pictures go up only with its act: an actor whose scene is put on stage by its act (WaitsForItsScene)
// holds its images back until its OnStage, and lets the first one go up a moment after it, once the act's own
// first picture is on the stage (the act puts its scene on stage just before it copies that picture). OffStage
// waits for a stage update under way, then hides the stage surface: nothing of the actor reaches the stage
// after it, so the stage clean-up that follows its act's end finds it gone.
//
// The class lists QZBufferedActor where it would list QZActorAggBase<CoQZAText>, keeps IQZOSBNotification in
// its own list and forwards the two notifications to OnPreUpdate/OnPostUpdate, and answers GetStageSurface
// through StageSurface. It gives the grid hooks (NotifyGridOfInterfaceChange, WithdrawsOnDestroy) and Reset.
// Both draw the clock's text when they hold a clock: the base keeps the inner text actor and the clock's
// settings, and the steps of creation, costume, content, cloning and the muppet answer that read them.
#pragma once

#include "coqzatext.h"
#include "framework/qzmethodcontext.h"
#include "idl/halvora.h"
#include "actorframework/qzactoraggbase.h"
#include "qzclockface.h"

#include <condition_variable>
#include <mutex>

class QZBufferedActor;

template <>
struct qz_interface_traits<QZBufferedActor> {
  static constexpr const IID& iid = IID_IQZActor;
  using base = IUnknown;
};

class QZBufferedActor : public QZActorAggBase<CoQZAText> {
 public:
  // ---- IQZActor ----------------------------------------------------------------------------------------------
  // Stops the cycle (the buffer's thread draws nothing more once this starts), withdraws from the grid when
  // the class says so, destroys the buffer (its thread joined with no lock of ours held), the inner actor and
  // every member (Reset); always S_OK.
  HRESULT Destroy() override;
  // The status OnStage (from Refreshed); an image held back for it goes up a moment later (a failure to send
  // it is logged).
  HRESULT OnStage() override;
  // Leaves the status OffStage, waits for a stage update under way to end, then hides the buffer's stage
  // surface (a failure is not reported).
  HRESULT OffStage() override;

  // The buffer's stage surface under riid (status AS_Built_e or more); the class's own interface answers it.
  virtual HRESULT GetStageSurface(REFIID riid, void** ppInterface) = 0;

 protected:
  static constexpr char16_t kNotRefreshed[] = u"m_dwStatus - Object not refreshed";

  // ---- what the class gives ----------------------------------------------------------------------------------
  // Tells the grid director of the actor (1) or of its going (0).
  virtual HRESULT NotifyGridOfInterfaceChange(LONG nAddDelete) = 0;
  // Whether Destroy withdraws from the grid; created: the status was AS_Created_e or more when it began.
  virtual bool WithdrawsOnDestroy(bool created) const = 0;
  // Whether the actor's scene goes on stage with its act (OnStage), so that its images wait for it. Actors
  // that the grid director shows itself are never put on stage.
  virtual bool WaitsForItsScene() const { return false; }
  // Lets go of everything and puts every member back as constructed; S_OK.
  virtual HRESULT Reset() = 0;

  // ---- the inner text actor and the clock ----------------------------------------------------------------------
  // The inner text actor's IQZAText from owner (the controlling unknown), then the buffer (CreateBuffer).
  HRESULT InternalCreate(IUnknown* owner);
  // SetCostume's checks, the inner actor's costume and the clock's attributes, before the class reads its own.
  void SetCostumeSteps(const CQZMethodContext& ctx, IQZCostume* pIQZCostume);
  // InitContent's checks, the base step, the inner actor's content (placeholder) and the clock's target.
  void InitContentSteps(const CQZMethodContext& ctx, IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows,
                        FILETIME ftPlayTime, const char16_t* placeholder);
  // Render's checks, then the clock's text for the play time into the inner text actor.
  void ShowClockText(const CQZMethodContext& ctx, IQZGraphic* pIQZGraphic, FILETIME ftPlayTime);
  // InitClone's steps: the inner actor's clone of the original's, creation (owner as above), the clock's
  // costume.
  void InitCloneSteps(const CQZMethodContext& ctx, QZBufferedActor* pOriginal, IUnknown* owner);
  // IQZMuppet::IsMuppet: the clock's is-muppet attribute (status AS_Invalid_e or more).
  HRESULT MuppetAnswer();

  // ---- the buffer --------------------------------------------------------------------------------------------
  // Creates the buffer and takes its drawing surface (raised in ctx).
  void CreateBuffer(const CQZMethodContext& ctx);
  // After the base Build: the buffer over the stage bounding rectangle, owned by owner (the whole object); the
  // status becomes AS_Built_e.
  void BuildBuffer(const CQZMethodContext& ctx, IUnknown* owner);
  // The steps of Refresh after its checks: the first image (unless one is pending, or Destroy has begun) for
  // the later of the play time and now, the status at least Refreshed, and, when register_with_grid, the grid
  // told once (a failure is logged).
  void RefreshCycle(const CQZMethodContext& ctx, FILETIME ftPlayTime, bool register_with_grid);
  // The two IQZOSBNotification methods.
  HRESULT OnPreUpdate(DWORD dwStatusIn, tagQZOSBNAction* peActionOut);
  HRESULT OnPostUpdate(FILETIME ftNotifyTime, DWORD dwStatusIn, tagQZOSBNAction* peActionOut);
  // GetStageSurface, answered for the class's interface iface.
  HRESULT StageSurface(REFIID iface, REFIID riid, void** ppInterface);
  // The grid director (the parent act's IQZActSizing2) into m_pIQZActSizing: the result of the query for it.
  // The steps before it raise in ctx.
  HRESULT FindGridDirector(const CQZMethodContext& ctx);

  // The members of the cycle and the clock's settings as constructed (called by the class's own reset, with
  // cycle_lock_ held).
  void ResetCycleMembers();
  // Lets go of the inner text actor, the buffer and the grid director.
  void ReleaseCycle();

  qz::ComPtr<IQZAText> m_pIQZAText;  // the inner text actor (counts on the actor itself)
  qz::clockface::Settings clock_;        // the clock's costume settings and the countdown's target

  std::mutex cycle_lock_;  // the object lock: drawing, finalising and invalidating, image_pending_ and stopping_

  RECT bounds_{};                                  // stage coordinates, from Build
  qz::ComPtr<IQZOffScreenBuffer> m_pIQZOSBRender;  // the own buffer
  qz::ComPtr<IQZGraphic> buffer_surface_;          // the buffer's drawing surface
  qz::ComPtr<IQZActor> own_actor_;                 // first grid notification to Destroy
  qz::ComPtr<IQZScene> parent_scene_;
  qz::ComPtr<IQZAct> parent_act_;
  qz::ComPtr<IQZActSizing2> m_pIQZActSizing;
  bool image_pending_ = false;  // guarded by cycle_lock_
  FILETIME pending_time_{};      // guarded by cycle_lock_: the moment the pending image is drawn for
  uint64_t pending_zone_ = 0;    // guarded by cycle_lock_: the zone's generation it was drawn under
  // Guarded by cycle_lock_: the part of the box (box-relative) outside which the buffer holds only transparent
  // black, as the last image left it; not known before the first image, nor after one that failed on its way.
  RECT drawn_{};
  bool drawn_known_ = false;
  bool stopping_ = false;       // guarded by cycle_lock_: Destroy has begun
  bool grid_notified_ = false;
  bool held_ = false;           // guarded by cycle_lock_: the pending image waits for OnStage

  // The stage gate: the status seen by the update notifications, and the stage update under way.
  std::mutex stage_mutex_;
  std::condition_variable stage_idle_;  // signalled when an update under way ends
  bool updating_ = false;               // guarded by stage_mutex_: a copy to the stage was let go, not yet over
  bool skipped_ = false;                // guarded by stage_mutex_: the update under way was held back

 private:
  // Clears, renders, converts to straight alpha and invalidates the bounding rectangle for time (the clear
  // covers what the last image drew, the rest being transparent black still). Called with cycle_lock_ held.
  HRESULT PreRenderNextImage(FILETIME time);
  // The pending image drawn again for its moment (into the update under way) when the zone changed since it
  // was drawn. Called with cycle_lock_ held.
  HRESULT RedrawIfZoneChanged();
  // The straight-alpha pass over the box; notes in drawn_ the part of the box it left drawn.
  HRESULT FinalizeGraphic();
  // Once on stage, the image held back goes up a moment from now (drawn for that moment). Called with
  // cycle_lock_ held.
  HRESULT SendHeldImage();
};

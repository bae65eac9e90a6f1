// QZBufferedActor; see qzbufferedactor.h.
#include "qzbufferedactor.h"

#include "base/clock.h"
#include "com/activation.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzmessagecodes.h"
#include "com/bstr.h"
#include "com/timeconv.h"
#include "actorframework/qzactorhelpers.h"

#include <chrono>
#include <climits>

namespace {

using Base = QZActorAggBase<CoQZAText>;

// An image held back for OnStage goes up this long after it (100 ms, in FILETIME ticks). The act puts its scene
// on stage right before it copies its own first picture; the clock's picture follows it, several scheduler
// passes on, never ahead of it.
constexpr uint64_t kHeldImageDelay = 100 * 10000ull;
// OffStage waits this long at the most for a copy to the stage under way (it takes milliseconds).
constexpr std::chrono::seconds kUpdateWait{10};

}  // namespace

// ---- the inner text actor and the clock ---------------------------------------------------------------------------

HRESULT QZBufferedActor::InternalCreate(IUnknown* owner) {
  CQZMethodContext ctx(GetObjectCLSID(), u"InternalCreate");
  return qz::FunctionFrame(ctx, [&] {
    HRESULT hr = owner->QueryInterface(&m_pIQZAText);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgInternalQueryInterface, hr, u"Query for aggregated object's IQZAText interface")
          .Param(u"IID", IID_IQZAText)
          .Throw();
    }
    // Reached only when the query succeeded; if it fails, the throw leaves the actor without a
    // buffer as well.
    CreateBuffer(ctx);
  });
}

void QZBufferedActor::SetCostumeSteps(const CQZMethodContext& ctx, IQZCostume* pIQZCostume) {
  qz::CheckPrecondition(ctx, m_dwStatus != AS_None_e, kNotCreated);
  qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
  qz::CheckParameter(ctx, pIQZCostume != nullptr, u"pIQZCostume");
  // The base step goes first, so a costume it refuses leaves clock_ as it was.
  qz::ChainIfFailed(Base::SetCostume(pIQZCostume), static_cast<IQZActor*>(this), ctx,
                    u"Set aggregated Text Actor's costume");
  clock_.ReadCostume(pIQZCostume);
}

void QZBufferedActor::InitContentSteps(const CQZMethodContext& ctx, IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow,
                                       LONG lMaxRows, FILETIME ftPlayTime, const char16_t* placeholder) {
  // The status must lie from AS_Created_e up to, but not including, AS_Built_e; content cannot be
  // changed once the buffer exists.
  qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
  qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
  qz::CheckParameter(ctx, pIQZTPDataSource != nullptr, u"pIQZTPDataSource");
  qz::CheckParameter(ctx, lBaseRow >= 0, u"lBaseRow");
  qz::ChainIfFailed(Base::InitContent(pIQZTPDataSource, lBaseRow, lMaxRows, ftPlayTime), static_cast<IQZActor*>(this),
                    ctx, u"Call base class InitContent");
  qz::CheckPointer(ctx, m_pIQZAText.Get(), u"m_pIQZAText");
  // The structure below carries only the raw pointer, so content has to stay alive until
  // SetAttributes returns.
  qz::Bstr content(placeholder);
  tagQZATextStruct text{};
  text.dwValidFields = 1;
  text.bstrContent = content.Get();
  qz::ChainIfFailed(m_pIQZAText->SetAttributes(&text), m_pIQZAText, ctx, u"Set aggregated Text Actor's content");
  // Works from the clock type and field that the costume left in clock_, so the costume has to be
  // set before the content. A clock reads nothing. For a countdown, the field "%start[2]%" with
  // base row 5 reads column "start" in row 7; a field that does not begin with a percent sign
  // leaves the target unset without an error.
  clock_.ReadTarget(ctx, pIQZTPDataSource, lBaseRow, lMaxRows);
}

void QZBufferedActor::ShowClockText(const CQZMethodContext& ctx, IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  qz::CheckPrecondition(ctx, m_dwStatus >= AS_Built_e, kNotBuiltLower);
  // The graphic is checked but not drawn on here; this method only changes the inner actor's text.
  qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
  qz::CheckPointer(ctx, m_pIQZAText.Get(), u"m_pIQZAText");
  // A countdown played 90 seconds before its target formats its origin plus 90 seconds, so the
  // pattern shows one minute thirty, followed by a space and the "before" text. From the target
  // on, the difference is turned round and the "after" text follows.
  clock_.ShowText(ctx, m_pIQZAText.Get(), ftPlayTime);
}

void QZBufferedActor::InitCloneSteps(const CQZMethodContext& ctx, QZBufferedActor* pOriginal, IUnknown* owner) {
  qz::CheckParameter(ctx, pOriginal != nullptr, u"pOriginal");
  qz::ChainIfFailed(Base::InitClone(pOriginal->InnerObject()), ctx, u"Initialize base class members");
  // The clone gets a buffer of its own here; no picture or cycle state comes from the original.
  qz::ChainIfFailed(InternalCreate(owner), ctx, u"Finish creating object");
  // The countdown's target is not copied: until InitContentSteps reads one for the clone, a
  // countdown clone shows empty text.
  clock_.CopyCostume(pOriginal->clock_);
}

HRESULT QZBufferedActor::MuppetAnswer() {
  return MethodOf<IQZMuppet>(u"IsMuppet", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPrecondition(ctx, m_dwStatus != AS_None_e, kNotCreated);
    // S_FALSE is a success code too, so callers have to compare with S_OK; SUCCEEDED is true for
    // both answers.
    return clock_.muppet ? S_OK : S_FALSE;
  });
}

// ---- the buffer -----------------------------------------------------------------------------------------------

void QZBufferedActor::CreateBuffer(const CQZMethodContext& ctx) {
  qz::CreateInstanceOrRaise(ctx, CLSID_QZOffScreenBuffer, &m_pIQZOSBRender, u"Create an OffScreenBuffer object");
  // Both pointers lead to the same buffer object: one controls it, the other is drawn on. It has
  // no size until BuildBuffer calls Create.
  HRESULT hr = m_pIQZOSBRender->QueryInterface(&buffer_surface_);
  if (FAILED(hr)) {
    qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Query for OffScreen Buffer's IQZGraphic interface")
        .Param(u"IID", IID_IQZGraphic)
        .Throw();
  }
}

void QZBufferedActor::BuildBuffer(const CQZMethodContext& ctx, IUnknown* owner) {
  RECT rc{};
  qz::ChainIfFailed(Base::GetBoundsRect(RT_Bounding_e, CS_StageRelative_e, &rc), static_cast<IQZActor*>(this), ctx,
                    u"Get bounding rectangle");
  qz::CheckPointer(ctx, m_pIQZOSBRender.Get(), u"m_pIQZOSBRender");
  // The subtraction is done in 64 bits because the edges can lie further apart than a LONG holds:
  // from -2000000000 to 2000000000 is 4000000000, which the next check refuses instead of
  // wrapping. Empty and inverted rectangles are refused there too.
  const int64_t width = int64_t(rc.right) - rc.left, height = int64_t(rc.bottom) - rc.top;
  qz::CheckParameter(ctx, width > 0 && width <= INT32_MAX && height > 0 && height <= INT32_MAX, u"rcBounds");
  qz::ChainIfFailed(m_pIQZOSBRender->Create(owner, rc.left, rc.top, LONG(width), LONG(height), 0x1F), m_pIQZOSBRender,
                    ctx, u"Call OffScreenBuffer's Create method");
  // Set only after Create succeeded, so a failed build leaves the old bounds and a status below
  // AS_Built_e.
  bounds_ = rc;
  m_dwStatus = AS_Built_e;
}

HRESULT QZBufferedActor::PreRenderNextImage(FILETIME time) {
  CQZMethodContext ctx(GetObjectCLSID(), u"PreRenderNextImage");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, buffer_surface_.Get(), u"m_pIQZGraphic");
    // Taken before the drawing: a zone that changes while it draws moves the number past it.
    pending_zone_ = qz::LocalZoneGeneration();
    pending_time_ = time;
    // The box becomes transparent black. Outside what the last image left drawn it still is: only that part is
    // cleared (all of it before the first image, and after an image that did not get through).
    const RECT box{0, 0, bounds_.right - bounds_.left, bounds_.bottom - bounds_.top};
    const RECT clear = drawn_known_ ? drawn_ : box;
    // Withdrawn before the first step that can fail; FinalizeGraphic alone sets it again, so a
    // throw in between makes the next image clear the whole box.
    drawn_known_ = false;
    // With drawn_ at {32, 10, 96, 40}, 64 by 30 pixels are cleared, starting 32 right and 10 down
    // from the corner of the box. An image that drew nothing leaves an empty rectangle, and the
    // call is skipped.
    if (clear.right > clear.left && clear.bottom > clear.top) {
      qz::ChainIfFailed(buffer_surface_->Clear(bounds_.left + clear.left, bounds_.top + clear.top,
                                               clear.right - clear.left, clear.bottom - clear.top, 0),
                        buffer_surface_, ctx, u"Clear offscreen buffer to transparent black");
    }
    // The class's Render runs with cycle_lock_ held. The mutex is not recursive, so Render must
    // not call anything that takes it, such as RefreshCycle or OnStage.
    qz::ChainIfFailed(static_cast<IQZActor*>(this)->Render(buffer_surface_.Get(), time), static_cast<IQZActor*>(this),
                      ctx, u"Render image onto render buffer");
    qz::ChainIfFailed(FinalizeGraphic(), ctx, u"Finalize our graphic.");
    RECT rc = bounds_;
    qz::ChainIfFailed(m_pIQZOSBRender->InvalidateRect(&rc, time, nullptr), m_pIQZOSBRender, ctx,
                      u"Invalidate OSB rectangle");
    // Set last: after a failed first image it is still false, and the next Refresh tries again.
    image_pending_ = true;
  });
}

HRESULT QZBufferedActor::RedrawIfZoneChanged() {
  // The generation is compared, not the zone itself, so in an unchanged zone this costs no
  // drawing. The redraw keeps pending_time_, so the same second is shown, only in the new zone.
  if (!image_pending_ || qz::LocalZoneGeneration() == pending_zone_) return S_OK;
  return PreRenderNextImage(pending_time_);
}

HRESULT QZBufferedActor::FinalizeGraphic() {
  CQZMethodContext ctx(GetObjectCLSID(), u"FinalizeGraphic");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZGraphic2> bits;
    HRESULT hr = m_pIQZOSBRender->QueryInterface(&bits);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Query for IQZGraphic2 interface.").Param(u"IID", IID_IQZGraphic2).Throw();
    }
    DWORD* p = nullptr;
    // StraightenRows steps a DWORD pointer by this value, so it counts pixels, not bytes: with a
    // pitch of 512, row 3 starts 1536 pixels in.
    DWORD pitch = 0;
    qz::ChainIfFailed(bits->GetBitsPtrLock(&p, &pitch, bounds_), bits, ctx, u"Get a pointer to our graphic memory.");
    const LONG width = bounds_.right - bounds_.left, height = bounds_.bottom - bounds_.top;
    // Must run exactly once on each drawn image. A channel of 64 under alpha 128 becomes (64 * 255
    // + 64) / 128 = 128; a second pass would push it to 255. That is also why leftovers of the
    // last image have to be cleared before drawing.
    const RECT drawn = qz::clockface::StraightenRows(p, width, height, pitch);
    qz::ChainIfFailed(bits->GetBitsPtrUnlock(p), bits, ctx, u"Free our pointer to our graphic memory.");
    // Noted only once the unlock has succeeded; otherwise the extent counts as unknown.
    drawn_ = drawn;
    drawn_known_ = true;
  });
}

HRESULT QZBufferedActor::SendHeldImage() {
  // Holding back and going on stage can happen in either order. OnPostUpdate and OnStage both call
  // this under cycle_lock_: the first finds its counterpart missing and does nothing, the second
  // sends the image.
  if (!held_ || m_dwStatus < AS_OnStage_e || m_dwStatus >= AS_OffStage_e) return S_OK;
  held_ = false;
  // The image is drawn afresh, since the moment it was first drawn for may be long past. Sent at
  // 12:00:05.950, it is drawn for 12:00:06.050 and so shows second 6.
  const uint64_t at = qz::FileTimeToTicks(CQZDateTime::Now().GetValue()) + kHeldImageDelay;
  return PreRenderNextImage(qz::TicksToFileTime(at));
}

void QZBufferedActor::RefreshCycle(const CQZMethodContext& ctx, FILETIME ftPlayTime, bool register_with_grid) {
  std::lock_guard hold(cycle_lock_);
  if (stopping_) return;
  // A Refresh while an image is still waiting draws nothing new. If drawing fails, the throw skips
  // both the status change and the grid notification.
  if (!image_pending_) {
    CQZDateTime now = CQZDateTime::Now();
    CQZDateTime play(ftPlayTime);
    qz::ChainIfFailed(PreRenderNextImage((play < now ? now : play).GetValue()), ctx,
                      u"PreRender next image onto internal buffer");
  }
  // The status is only ever raised here, so a Refresh of an actor already on stage does not take
  // it back to refreshed.
  if (m_dwStatus < AS_Refreshed_e) m_dwStatus = AS_Refreshed_e;
  if (register_with_grid && !grid_notified_) {
    qz::LoggingFrame(ctx, [&] {
      qz::ChainIfFailed(NotifyGridOfInterfaceChange(1), ctx, u"NotifyGridOfInterfaceChange(nAdd)");
    });
    // Set even when the notification failed, so later Refreshes do not repeat it.
    grid_notified_ = true;
  }
}

// ---- the stage ------------------------------------------------------------------------------------------------

HRESULT QZBufferedActor::OnStage() {
  return Method(u"OnStage", [&](const CQZMethodContext& ctx) {
    DWORD status = m_dwStatus;
    qz::CheckPrecondition(ctx, status >= AS_Refreshed_e, kNotRefreshed);
    // OffStage changes the status without taking cycle_lock_. If it gets in after the read above,
    // the exchange fails and the actor stays off stage.
    if (status < AS_OnStage_e) m_dwStatus.compare_exchange_strong(status, AS_OnStage_e);
    if (!WaitsForItsScene()) return;
    std::lock_guard hold(cycle_lock_);
    if (stopping_) return;
    qz::LoggingFrame(ctx, [&] { qz::ChainIfFailed(SendHeldImage(), ctx, u"Send the image held back"); });
  });
}

HRESULT QZBufferedActor::OffStage() {
  return Method(u"OffStage", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Refreshed_e, kNotRefreshed);
    {
      // No copy is let go from here on; one let go before ends first, so nothing of the actor (nor the
      // buffer's showing after the copy) reaches the stage after the hiding.
      std::unique_lock gate(stage_mutex_);
      // Written under the mutex that OnPreUpdate holds while it checks the status and sets
      // updating_. An update therefore either sees AS_OffStage_e and aborts, or has already set
      // updating_ and is waited for below.
      m_dwStatus = AS_OffStage_e;
      // The wait gives up the mutex so that OnPostUpdate can clear updating_. If the time runs
      // out, the surface is hidden all the same.
      stage_idle_.wait_for(gate, kUpdateWait, [&] { return !updating_; });
    }
    {
      CQZErrorInfoKeeper keep;
      qz::ComPtr<IQZShowHide> surface;
      if (SUCCEEDED(GetStageSurface(QZ_IID_PPV_ARGS(&surface))) && surface) surface->Hide();
      SetErrorInfo(0, nullptr);
    }
  });
}

HRESULT QZBufferedActor::StageSurface(REFIID iface, REFIID riid, void** ppInterface) {
  // iface only names the interface in error reports; riid is what the buffer is asked for.
  CQZMethodContext ctx(GetObjectCLSID(), iface, u"GetStageSurface");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Built_e, kNotBuiltLower);
    qz::CheckPointer(ctx, ppInterface, u"ppInterface");
    *ppInterface = nullptr;
    qz::CheckPointer(ctx, m_pIQZOSBRender.Get(), u"m_pIQZOSBRender");
    qz::ChainIfFailed(m_pIQZOSBRender->GetStageSurface(riid, ppInterface), m_pIQZOSBRender, ctx,
                      u"Query OSB for desired interface");
  });
}

// ---- the update cycle ---------------------------------------------------------------------------------------

HRESULT QZBufferedActor::OnPreUpdate(DWORD dwStatusIn, tagQZOSBNAction* peActionOut) {
  return MethodOf<IQZOSBNotification>(u"PreUpdateNotify", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, peActionOut, u"peActionOut");
    std::lock_guard hold(cycle_lock_);
    {
      // Where both locks are held, cycle_lock_ is taken first and stage_mutex_ second, here and in
      // ResetCycleMembers; the reverse order could deadlock.
      std::lock_guard gate(stage_mutex_);
      const DWORD status = m_dwStatus;
      if (!(dwStatusIn & QZOSBNS_Ok) || status >= AS_OffStage_e) {
        *peActionOut = OSBNA_Abort_e;
        return;
      }
      if (status < AS_OnStage_e && WaitsForItsScene()) {
        // Not ahead of the act: the image stays in the buffer until the scene is on stage.
        *peActionOut = OSBNA_Ignore_e;
        // Tells OnPostUpdate that this update showed nothing, so that it keeps the image instead
        // of moving on to the next second.
        skipped_ = true;
        return;
      }
      *peActionOut = OSBNA_Proceed_e;
      // Stays set after this method returns, until OnPostUpdate clears it; OffStage waits for
      // that.
      updating_ = true;
    }
    if (stopping_) return;
    // A failure is logged and leaves the image drawn before to go up.
    qz::LoggingFrame(ctx, [&] {
      qz::ChainIfFailed(RedrawIfZoneChanged(), ctx, u"Draw the image again in the zone now in force");
    });
  });
}

HRESULT QZBufferedActor::OnPostUpdate(FILETIME ftNotifyTime, DWORD dwStatusIn, tagQZOSBNAction* peActionOut) {
  return MethodOf<IQZOSBNotification>(u"PostUpdateNotify", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, peActionOut, u"peActionOut");
    *peActionOut = OSBNA_Abort_e;
    bool skipped = false;
    {
      // Done before the status is looked at and before cycle_lock_ is taken, so a failed update
      // also releases a waiting OffStage, and no drawing delays it.
      std::lock_guard gate(stage_mutex_);
      skipped = skipped_;
      skipped_ = false;
      updating_ = false;
    }
    stage_idle_.notify_all();
    if (!(dwStatusIn & QZOSBNS_Ok)) return;
    std::lock_guard hold(cycle_lock_);
    if (stopping_) return;
    if (skipped) {
      // The image was held back: it waits for OnStage (which may have come meanwhile).
      held_ = true;
      qz::ChainIfFailed(SendHeldImage(), ctx, u"Send the image held back");
      *peActionOut = OSBNA_Proceed_e;
      return;
    }
    // The image has been shown. Cleared before the next one is drawn, so if that fails, a Refresh
    // can start the cycle again.
    image_pending_ = false;
    // On time, counting goes on from the notified moment, so small delays do not add up. An update
    // for 12:00:05 that ends late at 12:00:08 counts on from 12:00:08, and the missed seconds are
    // not drawn.
    const CQZDateTime base = (dwStatusIn & QZOSBNS_OnTime) ? CQZDateTime(ftNotifyTime) : CQZDateTime::Now();
    qz::ChainIfFailed(PreRenderNextImage(CalcNextSecondTime(base).GetValue()), ctx,
                      u"PreRender next image onto internal buffer");
    *peActionOut = OSBNA_Proceed_e;
  });
}

// ---- the grid director and destruction ------------------------------------------------------------------------

HRESULT QZBufferedActor::FindGridDirector(const CQZMethodContext& ctx) {
  // Through IQZActor's QueryInterface: the whole object's (the outer one's when aggregated).
  HRESULT hr = static_cast<IQZActor*>(this)->QueryInterface(&own_actor_);
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for actor interface.").Param(u"IID", IID_IQZActor).Throw();
  // Each pointer found is kept in a member, even if a later step raises; ReleaseCycle drops them.
  qz::ChainIfFailed(own_actor_->GetParentScene(QZ_IID_PPV_ARGS(&parent_scene_)), own_actor_,
                    ctx, u"Getting parent scene.");
  qz::ChainIfFailed(parent_scene_->GetParentAct(QZ_IID_PPV_ARGS(&parent_act_)), parent_scene_,
                    ctx, u"Getting parent scene.");
  return parent_act_->QueryInterface(&m_pIQZActSizing);
}

HRESULT QZBufferedActor::Destroy() {
  CQZMethodContext ctx(GetObjectCLSID(), IID_IQZActor, u"Destroy");
  bool created = false;
  // From here on the buffer's thread draws nothing and ends the cycle.
  {
    // Drawing holds this lock, so an image in progress is finished before stopping_ is set.
    std::lock_guard hold(cycle_lock_);
    stopping_ = true;
    // Read before the next line overwrites the status, because WithdrawsOnDestroy needs to know
    // how far the actor had got.
    created = m_dwStatus >= AS_Created_e;
    if (m_dwStatus != AS_None_e) m_dwStatus = AS_OffStage_e;
  }
  // Comes before Reset, while the pointers from FindGridDirector are still held.
  if (WithdrawsOnDestroy(created)) {
    qz::LoggingFrame(ctx, [&] {
      qz::ChainIfFailed(NotifyGridOfInterfaceChange(0), ctx, u"NotifyGridOfInterfaceChange(nDelete)");
    });
  }
  // The buffer's thread is joined here, with no lock of ours held: a delivery in progress can still finish.
  qz::ComPtr<IQZOffScreenBuffer> buffer = m_pIQZOSBRender;
  // Joining under cycle_lock_ would hang if the thread were waiting for that lock in OnPostUpdate.
  // Each step has its own logging frame, so a failure does not keep the later ones from running.
  qz::LoggingFrame(ctx, [&] {
    qz::CheckPointer(ctx, buffer.Get(), u"m_pIQZOSBRender");
    qz::ChainIfFailed(buffer->Destroy(), buffer, ctx, u"Destroy OffscreenBuffer");
  });
  qz::LoggingFrame(ctx, [&] {
    qz::ChainIfFailed(Base::Destroy(), static_cast<IQZActor*>(this), ctx, u"Call base class Destroy");
  });
  qz::LoggingFrame(ctx, [&] { qz::ChainIfFailed(Reset(), ctx, u"Reset all member variables"); });
  m_dwStatus = AS_None_e;
  return S_OK;
}

void QZBufferedActor::ResetCycleMembers() {
  bounds_ = RECT{};
  drawn_ = RECT{};
  drawn_known_ = false;
  image_pending_ = false;
  pending_time_ = FILETIME{};
  pending_zone_ = 0;
  // Lets the cycle run again, so this must come only after the buffer's thread has been joined; a
  // late notification would otherwise draw into an actor being reset.
  stopping_ = false;
  grid_notified_ = false;
  held_ = false;
  clock_ = qz::clockface::Settings{};
  std::lock_guard gate(stage_mutex_);
  updating_ = false;
  skipped_ = false;
}

void QZBufferedActor::ReleaseCycle() {
  // This pointer and own_actor_ count on the actor itself, so it cannot reach a count of zero
  // until both are released.
  m_pIQZAText = nullptr;
  m_pIQZOSBRender = nullptr;
  buffer_surface_ = nullptr;
  m_pIQZActSizing = nullptr;
  own_actor_ = nullptr;
  parent_scene_ = nullptr;
  parent_act_ = nullptr;
}

// CoQZOffScreenBuffer: pending updates, the update thread, the stage update with its transitions; see
// coqzoffscreenbuffer.h.
#include "base/lasterror.h"
#include "coqzoffscreenbuffer.h"

#include "framework/qzmethodframe.h"
#include "halvora/qzmessagecodes.h"
#include "halvora/timeofday.h"
#include "kernel/thread.h"
#include "kernel/wait.h"
#include "osbsteps.h"

#include <algorithm>
#include <limits>
#include <mutex>

namespace {

// Right and bottom are exclusive, so no 1 is added: a rectangle from left 120 to right 140 is 20
// wide.
LONG Width(const RECT& rc) { return rc.right - rc.left; }
LONG Height(const RECT& rc) { return rc.bottom - rc.top; }

// Stage positions of IQZSizePos are 16-bit.
SHORT ToShort(LONG v) {
  // Values outside the range end at its edge instead of wrapping: 40000 becomes 32767, where a
  // bare cast would turn it negative.
  return static_cast<SHORT>(std::clamp<LONG>(v, std::numeric_limits<SHORT>::min(), std::numeric_limits<SHORT>::max()));
}

}  // namespace

LONG CoQZOffScreenBuffer::UpdateEventType() const {
  // The type chosen here comes back with the delivery. RunThread looks at it to decide whether the
  // track's sync lock has to be released after the update.
  return (m_dwOptions & QZOSBO_AsyncUpdate) ? SET_AsyncUpdate_e : SET_SyncUpdate_e;
}

// ---- marking rectangles ----------------------------------------------------------------------------------------------

HRESULT CoQZOffScreenBuffer::InvalidateRect(RECT* lprc, FILETIME ftPlayTime, LONG* pnCookie) {
  return MethodOf<IQZOffScreenBuffer>(u"InvalidateRect", [&](const CQZMethodContext& ctx) {
    // Checked here as well as in InvalidateRectEx, so that a null rectangle is reported under the
    // name of the method the caller used.
    qz::CheckParameter(ctx, lprc != nullptr, u"lprc");
    // A page copy has no duration, so interval and steps stay 0; UpdateStage reads them for fades
    // only.
    tagOSBTransition page{OSBTT_Page_e, 0, 0};
    qz::ChainIfFailed(InvalidateRectEx(lprc, ftPlayTime, &page, pnCookie), static_cast<IQZOffScreenBuffer2*>(this),
                      ctx, u"");
  });
}

HRESULT CoQZOffScreenBuffer::InvalidateRectEx(RECT* lprc, FILETIME ftPlayTime, tagOSBTransition* psTransition,
                                              LONG* pnCookie) {
  return Method(u"InvalidateRectEx", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, lprc != nullptr, u"lprc");
    // Has to come before the buffered check below, which reads through the pointer.
    qz::CheckParameter(ctx, psTransition != nullptr, u"psTransition");
    // Updates need the stage: a buffer created without an owner, or destroyed, has none.
    qz::CheckPointer(ctx, m_pSchedule.Get(), u"m_pSchedule");
    // A buffered stage surface is updated by one flip of its back buffer. No single rectangle is
    // copied at play time, so there is nothing a fade or dissolve could be applied to.
    if (m_bBuffered && psTransition->eTransitionType != OSBTT_Page_e) {
      qz::ErrorItem(ctx, qz::halvora::kMsgBufferedStage, E_INVALIDARG, u"Validating transition type")
          .Param(u"PARAM", u"psTransition")
          .Param(u"REASON", u"Only Page transitions are supported for buffered stage surfaces")
          .Throw();
    }
    // Local copies: the stored entry must not point into the caller's memory, because it is used
    // later on the update thread.
    const RECT rc = *lprc;
    const tagOSBTransition transition = *psTransition;

    {
      // Look-up, merge and insertion in one hold of the lock: the update thread takes updates out under it.
      std::lock_guard lock(ObjectLock());
      // An owner that draws its image again as it hears of the update adds to that update, not a new one.
      QZPendingUpdate* pending = m_updates.FindByTime(ftPlayTime);
      // The running update has already left the store, so FindByTime cannot see it. m_pAnnounced
      // is set only while PreUpdateNotify runs, and a rectangle added in that time is still copied
      // by the UpdateStage call that follows if the owner lets it proceed.
      if (!pending && m_pAnnounced && qz::FileTimeToTicks(m_pAnnounced->playTime) == qz::FileTimeToTicks(ftPlayTime))
        pending = m_pAnnounced;
      if (pending) {
        // In the buffered case the update carries no entries: the pixels go into the back buffer
        // further down, and the flip brings them to the stage.
        if (!m_bBuffered) QZPendingUpdates::Merge(*pending, rc, transition);
        // A caller that joins a pending update gets the cookie of the event already booked; no
        // second event is scheduled for that play time.
        if (pnCookie) *pnCookie = pending->cookie;
      } else {
        // There is one back buffer, so pixels for two play times would mix in it. With an update
        // pending for time 10, another call for 10 joins it, while a call for 20 ends here with
        // E_INVALIDARG.
        if (m_bBuffered && !m_updates.Empty()) {
          qz::ErrorItem(ctx, qz::halvora::kMsgBufferedStage, E_INVALIDARG, u"Validating update time")
              .Param(u"PARAM", u"ftPlayTime")
              .Param(u"REASON", u"Buffered stage surfaces support only a single scheduled update at a time")
              .Throw();
        }
        auto update = std::make_unique<QZPendingUpdate>();
        update->playTime = ftPlayTime;
        // A placeholder until the scheduler fills it in. The caller's pnCookie is written only
        // after booking and insertion have both succeeded.
        LONG cookie = -1;
        // An owner's play time counted from now keeps its interval; a take's (QZOSBO_TimeOfDay) is a time of day.
        const HRESULT booked =
            (m_dwOptions & QZOSBO_TimeOfDay)
                ? qz::halvora::ScheduleAtTimeOfDay(m_pSchedule.Get(), GetControllingUnknown(), ftPlayTime, m_lTrack,
                                                   UpdateEventType(), &cookie)
                : m_pSchedule->ScheduleEvent(GetControllingUnknown(), ftPlayTime, m_lTrack, UpdateEventType(), &cookie);
        // Booking comes before insertion because the store needs the cookie as a key. If booking
        // fails, the store is unchanged.
        qz::ChainIfFailed(booked, m_pSchedule, ctx, u"Schedule Event");
        update->cookie = cookie;
        if (!m_bBuffered) update->entries.push_back({rc, transition});
        // The lock has been held since the look-up, so the play time should still be free; both
        // refusals are treated as errors. The insertion moves the update away, which is why the
        // local cookie is used from here on.
        switch (m_updates.Insert(std::move(update))) {
          case QZPendingUpdates::InsertResult::kTimeTaken:
            qz::ErrorItem(ctx, qz::kMsgInsertPair, E_FAIL, u"Insert Time Entry").Throw();
          case QZPendingUpdates::InsertResult::kCookieTaken:
            qz::ErrorItem(ctx, qz::kMsgInsertPair, E_FAIL, u"Insert Cookie Entry").Throw();
          case QZPendingUpdates::InsertResult::kInserted:
            break;
        }
        if (pnCookie) *pnCookie = cookie;
      }
    }

    // Copied now, on the caller's thread, so the flip shows the drawing as it is at this moment.
    // Without a back buffer the pixels are read only when the update runs, and drawing done until
    // then shows up too.
    if (m_bBuffered) CopyToBackBuffer(ctx, rc);
    // Later calls before the next update may now copy just their own rectangle. UpdateStage clears
    // the flag again.
    m_bBackBufferStarted = true;
  });
}

void CoQZOffScreenBuffer::CopyToBackBuffer(const CQZMethodContext& ctx, const RECT& rc) {
  qz::ComPtr<IQZGraphic3> back;
  if (m_pFrameBuffer) m_pFrameBuffer->QueryInterface(&back);
  // A stage surface without IQZGraphic3 leaves the copy out silently; UpdateStage raises the error
  // when it needs the same interface for the flip.
  if (!back) return;
  qz::ComPtr<IQZGraphic> drawing = DrawingSurface(ctx);
  const POINT offset = StageOffset(ctx, drawing);

  // The first copy after a flip (or after Create) takes the whole drawing surface.
  LONG left = rc.left, top = rc.top, width = Width(rc), height = Height(rc);
  // The back buffer cannot be relied on to hold the current drawing at this point, so a small
  // rectangle alone could leave other content around it. For a drawing surface at (100, 50) of 200
  // x 100, a request for {120, 60, 140, 80} copies all 200 x 100 from (100, 50).
  if (!m_bBackBufferStarted) {
    qz::ChainIfFailed(drawing->GetOrigin(&left, &top), drawing, ctx, u"Get src graphic origin");
    qz::ChainIfFailed(drawing->GetSize(&width, &height), drawing, ctx, u"Get src graphic size");
  }
  qz::ChainIfFailed(back->BufCopyBits(left + offset.x, top + offset.y, width, height, drawing, left, top), back, ctx,
                    u"Copy To Stage Back Buffer");
}

POINT CoQZOffScreenBuffer::StageOffset(const CQZMethodContext& ctx, IQZGraphic* drawing) {
  // On a shared surface of fixed place, rectangles are already in its coordinates, so source and
  // destination positions are the same.
  if (!m_bLocalSurface && !m_bResizeable) return POINT{0, 0};
  LONG stageX = 0, stageY = 0, drawX = 0, drawY = 0;
  qz::ChainIfFailed(m_pFrameBuffer->GetOrigin(&stageX, &stageY), m_pFrameBuffer, ctx, u"Get dest graphic origin");
  qz::ChainIfFailed(drawing->GetOrigin(&drawX, &drawY), drawing, ctx, u"Get src graphic origin");
  // Adding this maps the drawing surface's origin onto the stage surface's origin. With the stage
  // surface at (0, 0) and the drawing at (100, 50) the offset is (-100, -50), and a rectangle at
  // left 120 goes to left 20.
  return POINT{stageX - drawX, stageY - drawY};
}

HRESULT CoQZOffScreenBuffer::SupportsTransition(tagQZOSBTransitionType eType) {
  return Method(u"SupportsTransition", [&](const CQZMethodContext& ctx) -> HRESULT {
    // The answer depends on the bound stage surface, so without one the call fails rather than
    // answering S_FALSE.
    qz::CheckPointer(ctx, m_pFrameBuffer.Get(), u"m_pFrameBuffer");
    switch (eType) {
      case OSBTT_Page_e: {
        if (m_bBuffered) return S_OK;
        qz::ComPtr<IQZGraphic> page;
        return SUCCEEDED(m_pFrameBuffer->QueryInterface(&page)) ? S_OK : S_FALSE;
      }
      case OSBTT_Fade_e: {
        // Matches InvalidateRectEx, which refuses everything but page transitions for a buffered
        // stage surface.
        if (m_bBuffered) return S_FALSE;
        qz::ComPtr<IQZGraphicFade> fade;
        return SUCCEEDED(m_pFrameBuffer->QueryInterface(&fade)) ? S_OK : S_FALSE;
      }
      default:
        // Dissolve ends here too. An unbuffered surface still accepts it in InvalidateRectEx, and
        // UpdateStage then copies the rectangle as a page.
        return S_FALSE;
    }
  });
}

// ---- the update thread -----------------------------------------------------------------------------------------------

DWORD CoQZOffScreenBuffer::RunThread() {
  CQZMethodContext ctx(CLSID_QZOffScreenBuffer, u"RunThread");
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
  // The order matters: when both events are signalled, the wait reports the lowest index, so a
  // stop request wins over a waiting delivery.
  const HANDLE handles[2] = {GetStopEvent(), GetNotifyEvent()};
  for (;;) {
    const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0) return 0;
    // Waiting again on handles that just failed could spin without end, so the thread logs the
    // error and ends.
    if (woken == WAIT_FAILED) {
      qz::ErrorItem(ctx, qz::kMsgWait, qz::HResultFromLastError(), u"Main wait in thread failed").Log();
      return static_cast<DWORD>(E_FAIL);
    }
    if (woken != WAIT_OBJECT_0 + 1) continue;

    // Taking the delivery frees the slot: the scheduler may deliver the next event while this one runs.
    const ScheduleDelivery delivery = TakeDelivery();
    // A failed update is logged and the loop goes on: one bad update must not end the thread, and
    // the release of the sync lock below must still be reached.
    qz::LogIfFailed(NotifyUpdate(delivery.kind, delivery.cookie, delivery.target), ctx, u"Notify Update");
    // Released only after the update has run, so the track stays locked while the stage changes.
    // Asynchronous events skip this, as a release without a lock would be a stray one.
    if (IsSyncScheduleEventType(delivery.type))
      qz::LogIfFailed(m_pSchedule->ReleaseSyncLock(m_lTrack), m_pSchedule.Get(), ctx, u"Release Sync Lock");
  }
}

// Moves the update out of the store under the object lock. From then on the update thread owns it
// and can work through its entries without the lock, since InvalidateRectEx no longer finds it by
// its play time.
HRESULT CoQZOffScreenBuffer::FindUpdateInfo(LONG cookie, std::unique_ptr<QZPendingUpdate>* taken) {
  CQZMethodContext ctx(CLSID_QZOffScreenBuffer, u"FindUpdateInfo");
  return qz::FunctionFrame(ctx, [&] {
    std::lock_guard lock(ObjectLock());
    *taken = m_updates.Remove(cookie);
    // A cookie can be taken once only; a second delivery of the same cookie fails here.
    if (!*taken)
      qz::ErrorItem(ctx, qz::halvora::kMsgFindCookie, E_FAIL, u"Find Cookie", qz::kCategoryStatus).Param(u"COOKIE", cookie).Throw();
  });
}

// Runs one delivered update: take it from the store, ask the owner, change the stage, report back.
// The step reached is recorded on the way, so that the failure path knows which notifications the
// owner has already had.
HRESULT CoQZOffScreenBuffer::NotifyUpdate(LONG status, LONG cookie, FILETIME playTime) {
  CQZMethodContext ctx(CLSID_QZOffScreenBuffer, u"NotifyUpdate");
  const bool wantPre = m_pNotify && (m_dwOptions & QZOSBO_PreNotify);
  const bool wantPost = m_pNotify && (m_dwOptions & QZOSBO_PostNotify);
  // Any other delivery kind still runs the update, but the owner is told so by the missing on-time
  // bit.
  const DWORD baseStatus = status == kNotified ? QZOSBNS_OnTime : 0;

  enum class Step { kFind, kPre, kUpdate, kPost };
  Step reached = Step::kFind;
  tagQZOSBNAction action = OSBNA_Abort_e;
  std::unique_ptr<QZPendingUpdate> update;
  auto announce = [&](QZPendingUpdate* announced) {
    // InvalidateRectEx reads m_pAnnounced and merges into the update under this same lock. Once
    // null is stored here, no other thread can be changing the entries that UpdateStage walks.
    std::lock_guard lock(ObjectLock());
    m_pAnnounced = announced;
  };

  HRESULT hr = qz::FunctionFrame(ctx, [&] {
    qz::ChainIfFailed(FindUpdateInfo(cookie, &update), ctx, u"Find Cookie");
    if (wantPre) {
      // Set before the call: if the owner's method itself fails, it counts as notified and is not
      // called a second time below.
      reached = Step::kPre;
      announce(update.get());
      const HRESULT pre = m_pNotify->PreUpdateNotify(playTime, cookie, baseStatus | QZOSBNS_Ok, &action);
      // Withdrawn before the result is checked. Otherwise a failure would leave m_pAnnounced
      // pointing at an update that is about to be freed.
      announce(nullptr);
      qz::ChainIfFailed(pre, m_pNotify, ctx, u"");
    }
    // Without a pre-notification the update goes ahead unasked. With one, any answer but proceed
    // leaves the stage as it is.
    if (!wantPre || action == OSBNA_Proceed_e) {
      reached = Step::kUpdate;
      qz::ChainIfFailed(UpdateStage(*update), ctx, u"Update stage");
    }
    if (wantPost) {
      reached = Step::kPost;
      const DWORD postStatus =
          action == OSBNA_Proceed_e || action == OSBNA_Ignore_e ? baseStatus | QZOSBNS_Ok : baseStatus;
      tagQZOSBNAction unused = OSBNA_Abort_e;
      qz::ChainIfFailed(m_pNotify->PostUpdateNotify(playTime, cookie, postStatus, &unused), m_pNotify, ctx, u"");
    }
  });

  if (FAILED(hr)) {
    // The owner hears of every update once before and once after; bit 0 clear says that it went wrong.
    CQZErrorInfoKeeper keep;
    update.reset();
    tagQZOSBNAction unused = OSBNA_Abort_e;
    // Makes up for the calls not yet made. If the cookie is not found, the owner gets both; if
    // UpdateStage fails, only the post-notification is left. Their results are ignored, because hr
    // already holds the failure to return.
    if (wantPre && reached < Step::kPre) m_pNotify->PreUpdateNotify(playTime, cookie, baseStatus, &unused);
    if (wantPost && reached < Step::kPost) m_pNotify->PostUpdateNotify(playTime, cookie, baseStatus, &unused);
  }
  return hr;
}

HRESULT CoQZOffScreenBuffer::UpdateStage(const QZPendingUpdate& update) {
  CQZMethodContext ctx(CLSID_QZOffScreenBuffer, u"UpdateStage");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZGraphic> drawing = DrawingSurface(ctx);

    // The pixels were placed in the back buffer by CopyToBackBuffer when the rectangles were
    // marked, so the flip is the whole copy.
    if (m_bBuffered) {
      qz::ComPtr<IQZGraphic3> back =
          qz::osb::QueryOrRaise<IQZGraphic3>(ctx, m_pFrameBuffer, u"Get stage surface IQZGraphic3 pointer");
      qz::ChainIfFailed(back->Flip(), back, ctx, u"Flip Back Buffer To Stage");
    } else {
      for (const QZUpdateEntry& entry : update.entries) {
        const POINT offset = StageOffset(ctx, drawing);
        const RECT& rc = entry.rect;
        const LONG left = rc.left + offset.x, top = rc.top + offset.y;
        bool page = false;
        switch (entry.transition.eTransitionType) {
          case OSBTT_Page_e:
            page = true;
            break;
          case OSBTT_Fade_e: {
            HRESULT faded = DoFadeTransition(left, top, Width(rc), Height(rc), drawing, rc.left, rc.top,
                                             entry.transition.lInterval, entry.transition.lSteps);
            qz::LogIfFailed(faded, ctx, u"Do a fade transition");
            // S_FALSE (no fade interface) and a real failure both lead to the page copy; only the
            // failure is logged.
            page = faded != S_OK;  // a surface that cannot fade gets the rectangle all the same
            break;
          }
          case OSBTT_Dissolve_e: {
            HRESULT dissolved = DoDissolveTransition(left, top, Width(rc), Height(rc), drawing, rc.left, rc.top);
            qz::LogIfFailed(dissolved, ctx, u"Do a dissolve transition");
            // DoDissolveTransition answers S_FALSE, so a dissolve entry reaches the stage as a
            // page copy without a log entry.
            page = dissolved != S_OK;
            break;
          }
          default:
            break;  // an unknown transition is skipped
        }
        if (page) {
          // The page copy has no fallback. A failure ends the update here, and the remaining
          // entries are not copied.
          qz::ChainIfFailed(DoPageTransition(left, top, Width(rc), Height(rc), drawing, rc.left, rc.top), ctx,
                            u"Do a page transition");
        }
      }
    }

    // Comes after the copies, whose offsets were worked out from the stage surface's origin before
    // the move.
    if (m_bResizeable && (m_dwOptions & QZOSBO_FitStageSurface)) {
      LONG width = 0, height = 0, x = 0, y = 0;
      qz::ChainIfFailed(drawing->GetSize(&width, &height), drawing, ctx, u"Get destination surface's size");
      qz::ChainIfFailed(drawing->GetOrigin(&x, &y), drawing, ctx, u"Get destination surface's origin");
      qz::ComPtr<IQZSizePos> placed =
          qz::osb::QueryOrRaise<IQZSizePos>(ctx, m_pFrameBuffer, u"Get stage surface IQZSizePos pointer");
      // The last two arguments are the right and bottom edges, not a size: origin (100, 50) with
      // 200 x 100 gives 100, 50, 300, 150. The sums are made in LONG and limited to 16 bits
      // afterwards.
      qz::ChainIfFailed(placed->SetSizePos(ToShort(x), ToShort(y), ToShort(x + width), ToShort(y + height)), placed,
                        ctx, u"Move/Resize stage surface");
    }

    // Shown only once the new picture is in place, so the surface does not appear with its old
    // content. A surface that cannot be shown answers S_FALSE, which does not count as a failure
    // here.
    if (m_dwOptions & QZOSBO_ShowAfterUpdate) qz::ChainIfFailed(Show(), ctx, u"Show OSB's surface");

    m_bBackBufferStarted = false;
  });
}

// ---- transitions -----------------------------------------------------------------------------------------------------

HRESULT CoQZOffScreenBuffer::DoPageTransition(LONG left, LONG top, LONG width, LONG height, IQZGraphic* source,
                                              LONG srcLeft, LONG srcTop) {
  CQZMethodContext ctx(CLSID_QZOffScreenBuffer, u"DoPageTransition");
  return qz::FunctionFrame(ctx, [&] {
    qz::ChainIfFailed(m_pFrameBuffer->CopyBits(left, top, width, height, source, srcLeft, srcTop), m_pFrameBuffer,
                      ctx, u"Copy To Stage");
  });
}

HRESULT CoQZOffScreenBuffer::DoFadeTransition(LONG left, LONG top, LONG width, LONG height, IQZGraphic* source,
                                              LONG srcLeft, LONG srcTop, LONG interval, LONG steps) {
  CQZMethodContext ctx(CLSID_QZOffScreenBuffer, u"DoFadeTransition");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    qz::ComPtr<IQZGraphicFade> fader;
    if (m_pFrameBuffer) m_pFrameBuffer->QueryInterface(&fader);
    // Not an error: S_FALSE tells UpdateStage to copy the rectangle as a page.
    if (!fader) return S_FALSE;
    // Steps and interval are set on the surface first, because FadeBits has no parameters for
    // them.
    qz::ChainIfFailed(fader->SetFadeTransitionSteps(steps), fader, ctx, u"Setting transition steps.");
    qz::ChainIfFailed(fader->SetFadeTransitionInterval(interval), fader, ctx, u"Setting transition interval.");
    // The fade runs on the stage surface's own thread; the buffer does not wait for its end.
    qz::ChainIfFailed(fader->FadeBits(RECT{left, top, left + width, top + height}, source, POINT{srcLeft, srcTop}),
                      fader, ctx, u"Fading bits.");
    // S_OK means that the fade was started. UpdateStage then leaves out the page copy, which would
    // put the finished picture there at once.
    return S_OK;
  });
}

HRESULT CoQZOffScreenBuffer::DoDissolveTransition(LONG, LONG, LONG, LONG, IQZGraphic*, LONG, LONG) {
  return S_FALSE;  // no stage surface dissolves: the caller copies the rectangle as a page
}

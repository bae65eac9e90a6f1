// CoQZVentryGrid's scrolling side: each built set is cut into strips (the header strip and the body rows its
// buffer descriptors name) that go into the card's hardware scroll buffers; strips with a cookie come back
// through the scroll notifications, and scheduler events with a cookie start and restart the body buffer.
//
// Cookies: a header strip goes into the header buffer (sink: the grid) and, under the same cookie, into the body
// buffer with the header buffer as its sink, so the header starts to move when the body brings its strip up. A
// body row that holds (action kScrollHold) stops the body for its pause; the display thread restarts it.
//
// Threads: PrepareFrameBuffersScrolling and CleanupContainers on the set build thread, the two notifications on
// the card's notifying thread, HandleScrollEvent on the display thread. Lock order: sets_lock_ (released before
// the next is taken), then buffers_lock_, then scroll_info_lock_, cookie_lock_ or rate_lock_; the notifications
// hold one lock at a time and never buffers_lock_, so the card is never blocked behind an append.
#include "coqzventrygrid.h"

#include "base/clock.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qztracestream.h"
#include "gridnumbers.h"
#include "gridtime.h"
#include "halvora/qzmessagecodes.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr DWORD kMsgScrollWithoutLocalSurface = 0xC0002100;
constexpr DWORD kMsgBadScrollCookie = 0x80002104;
constexpr DWORD kMsgBadSchedulerCookie = 0xC0002108;
constexpr DWORD kMsgExpiredScrollInfo = 0x80002146;
constexpr DWORD kMsgExpiredSchedulerScrollInfo = 0x80002176;

using qz::grid::Height;
using qz::grid::Width;

template <class I>
qz::ComPtr<I> Query(IUnknown* from, const CQZMethodContext& ctx, std::u16string_view what) {
  // Returns a usable pointer or throws, so callers go on without a null check.
  qz::ComPtr<I> out;
  const HRESULT hr = from->QueryInterface(&out);
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, what).Param(u"IID", qz::IidOf<I>()).Throw();
  return out;
}

// Every pixel of the locked rectangle of a surface through `rule`.
template <class Rule>
void ForEachPixel(IQZGraphic2* g, const RECT& rc, const CQZMethodContext& ctx, Rule&& rule) {
  DWORD* bits = nullptr;
  DWORD pitch = 0;
  qz::ChainIfFailed(g->GetBitsPtrLock(&bits, &pitch, rc), g, ctx, u"Get a pointer to our graphic memory.");
  // The row offset is y * pitch on a DWORD pointer, so the pitch counts pixels here, not bytes.
  for (LONG y = 0; y < Height(rc); ++y)
    for (LONG x = 0; x < Width(rc); ++x) bits[size_t(y) * pitch + x] = rule(bits[size_t(y) * pitch + x]);
  qz::ChainIfFailed(g->GetBitsPtrUnlock(bits), g, ctx, u"Free our pointer to our graphic memory.");
}

void LogExpired(const CQZMethodContext& ctx, DWORD code, std::u16string_view what, DWORD cookie,
                const CoQZVentryGrid::ScrollInfo& info) {
  const RECT& r = info.rect;
  qz::ErrorItem(ctx, code, S_OK, what, qz::halvora::kCategoryGrid)
      .Param(u"Cookie", cookie)
      .Param(u"Action", info.action)
      .Param(u"Pause", info.pause)
      .Param(u"Promo", static_cast<int64_t>(qz::grid::Ticks(info.promo)))
      .Param(u"Rect", r)
      .Param(u"Set", info.set)
      .Param(u"SceneID", info.scene_id)
      .Log();
}

}  // namespace

// Makes a cleared graphic of the rectangle's size. The caller's pointer is set only after every
// step has succeeded, so a failure leaves it as it was.
HRESULT CoQZVentryGrid::CreateGraphic(qz::ComPtr<IQZGraphic>* ppIQZGraphic, const RECT& rc) {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"CreateGraphic");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, ppIQZGraphic, u"ppIQZGraphic");
    qz::ComPtr<IQZGraphic> g;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZGraphic, g.ReleaseAndGetAddressOf(), u"CoCreate QZGraphic failed");
    qz::ChainIfFailed(g->Create(Width(rc), Height(rc), nullptr), g, ctx, u"Create on graphic.");
    // With the origin at the rectangle's corner, callers address the graphic in the rectangle's
    // own coordinates, as the Clear below and the CopyBits calls of PrepareFrameBuffersScrolling
    // do.
    qz::ChainIfFailed(g->SetOrigin(rc.left, rc.top), g, ctx, u"Set origin on graphic.");
    qz::ChainIfFailed(g->Clear(rc.left, rc.top, Width(rc), Height(rc), 0), g, ctx, u"Clear on graphic,");
    *ppIQZGraphic = std::move(g);
  });
}

// Files what a strip's notification will need under a new cookie and returns that cookie for
// Append. The record stays until Notify takes it, CleanupContainers finds it expired or
// DropScrollingState clears the map.
HRESULT CoQZVentryGrid::CreateScrollNotification(DWORD action, LONG pause, FILETIME promo, DWORD set, LONG sceneId,
                                                 LONG rotationItemId, DWORD* cookie) {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"CreateScrollNotification");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, cookie, u"pdwCookie");
    ScrollInfo info;
    info.action = action;
    info.pause = pause;
    info.promo = promo;
    info.set = set;
    info.scene_id = sceneId;
    info.rotation_item_id = rotationItemId;
    {
      std::lock_guard lock(cookie_lock_);
      // Cookie 0 means that a strip has no notification, so the count is raised before use and
      // starts again at 1. The highest cookie given out is kMaxScrollCookie + 1: at
      // kMaxScrollCookie the test is still false.
      if (scroll_cookie_counter_ > kMaxScrollCookie) scroll_cookie_counter_ = 0;
      *cookie = ++scroll_cookie_counter_;
    }
    std::lock_guard lock(scroll_info_lock_);
    // After the count has started again, a cookie may still belong to a strip under way; the
    // insert then fails instead of replacing that strip's record.
    if (!m_mapScrollInfo.emplace(*cookie, info).second) {
      qz::ErrorItem(ctx, qz::kMsgInsertPair, E_FAIL, u"Can't insert ScrollInfo in map", 1).Throw();
    }
  });
}

// Takes the oldest refreshed set, copies its header and body rows into graphics of their own and
// appends them to the scroll buffers in the order of the descriptors. An empty queue is an error,
// so the caller asks GetRefreshedSetCount first.
HRESULT CoQZVentryGrid::PrepareFrameBuffersScrolling() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"PrepareFrameBuffersScrolling");
  return qz::FunctionFrame(ctx, [&] {
    if (!m_bLocalSurfaceCapable.load()) {
      qz::ErrorItem(ctx, kMsgScrollWithoutLocalSurface, E_FAIL, u"Scroll called with Digimix?", qz::halvora::kCategoryGrid)
          .Param(u"LocalSurfaceCapable", static_cast<LONG>(m_bLocalSurfaceCapable.load()))
          .Param(u"ScrollCapable", static_cast<LONG>(m_bScrollCapable.load()))
          .Throw();
    }
    qz::ComPtr<IQZGraphicPair> pair;
    {
      std::lock_guard lock(sets_lock_);
      if (m_dqRefreshedSets.empty()) {
        qz::ErrorItem(ctx, qz::halvora::kMsgGridRefreshQueueEmpty, E_FAIL,
                      u"Refreshed Sets Queue is empty in prepare frame buffers for scrolling.", qz::halvora::kCategoryGrid)
            .Throw();
      }
      // The set leaves the queue before it is cut, and a failure further down does not put it
      // back; the next call goes on with the next set.
      pair = std::move(m_dqRefreshedSets.front());
      m_dqRefreshedSets.pop_front();
    }
    std::lock_guard buffers(buffers_lock_);
    qz::CheckPointer(ctx, m_pIQZHeaderScrollBuffer.Get(), u"m_pIQZHeaderScrollBuffer");
    qz::CheckPointer(ctx, m_pIQZBodyScrollBuffer.Get(), u"m_pIQZBodyScrollBuffer");
    FILETIME promo{};
    qz::ChainIfFailed(pair->GetPromoTime(&promo), pair, ctx, u"Getting promo time.");
    ULONG set = 0;
    qz::ChainIfFailed(pair->GetSetNumber(&set), pair, ctx, u"Getting set number.");
    LONG scene_id = -1;
    qz::ChainIfFailed(pair->GetSceneID(&scene_id), pair, ctx, u"Getting scene id.");
    qz::ComPtr<IQZGraphic> body_source;
    qz::ChainIfFailed(pair->GetGraphic(GP_Body_e, &body_source), pair, ctx, u"Getting body graphic.");
    qz::ComPtr<IQZEnumBufferDescriptors> descriptors;
    qz::ChainIfFailed(pair->GetEnumerator(&descriptors), pair, ctx, u"Getting enumerator.");
    auto pair2 = Query<IQZGraphicPair2>(pair.Get(), ctx, u"QI for IQZGraphicPair2 interface.");
    LONG rotation_item = 0;
    qz::ChainIfFailed(pair2->GetRotationItemId(&rotation_item), pair2, ctx, u"Getting rotation item id.");
    auto header_sink = Query<IQZEventScrollNotification>(m_pIQZHeaderScrollBuffer.Get(), ctx,
                                                         u"QI for Header Buffer IQZEventScrollNotification");

    const DWORD background = qz::grid::Premultiply(m_dwBackgroundColor);  // the costume's "background-color"
    LONG source_offset = 0;
    DWORD lines = 0;
    for (;;) {
      if (!descriptors) break;
      qz::ComPtr<IUnknown> element;
      ULONG fetched = 0;
      // Any result other than S_OK ends the set, as does an empty element.
      if (descriptors->Next(1, &element, &fetched) != S_OK || fetched == 0 || !element) break;
      auto descriptor = Query<IQZBufferDescriptor>(element.Get(), ctx, u"QI for descriptor");
      DWORD action = 0;
      qz::ChainIfFailed(descriptor->GetScrollAction(&action), descriptor, ctx, u"Getting scroll action");
      tagQZBufferType type{};
      qz::ChainIfFailed(descriptor->GetBufferType(&type), descriptor, ctx, u"Getting buffer type");
      RECT r{};
      qz::ChainIfFailed(descriptor->GetBufferRect(&r), descriptor, ctx, u"Getting buffer rect");
      if (type == BT_Header_e) {
        // The header strip takes its place and width from scene_header_rect_; the descriptor's
        // rectangle gives only the source line and the number of lines to copy.
        const RECT& hr_rect = scene_header_rect_;
        qz::ComPtr<IQZGraphic> g;
        qz::ChainIfFailed(CreateGraphic(std::addressof(g), hr_rect), ctx, u"Creating the header graphic.");
        qz::ChainIfFailed(g->CopyBits(hr_rect.left, hr_rect.top, Width(hr_rect), Height(r), body_source, hr_rect.left, r.top),
                          g, ctx, u"Copy entire header to QZGraphic.");
        if (m_bHeaderBlend || m_bBodyBlend) {
          auto g2 = Query<IQZGraphic2>(g.Get(), ctx, u"Query for IQZGraphic2 interface.");
          ForEachPixel(g2.Get(), hr_rect, ctx, [](DWORD p) { return qz::grid::Unpremultiply(p); });
        }
        DWORD cookie = 0;
        qz::ChainIfFailed(CreateScrollNotification(kScrollHeader, 0, promo, set, scene_id, rotation_item, &cookie), ctx,
                          u"Create and inserting scroll notification.");
        // The header buffer gets its strip first, so the body strip that sets it moving under the
        // same cookie cannot come up before it is queued.
        qz::ChainIfFailed(m_pIQZHeaderScrollBuffer->Append(g, cookie, m_pIQZScrollSink), m_pIQZHeaderScrollBuffer, ctx,
                          u"Append data for header.");
        qz::ChainIfFailed(m_pIQZBodyScrollBuffer->Append(g, cookie, header_sink), m_pIQZBodyScrollBuffer, ctx,
                          u"Append data for body.");
        // Assigned, not added: a header starts both counts anew, so `lines` ends as the height of
        // the last header and the rows after it.
        source_offset = Height(r);
        lines = static_cast<DWORD>(Height(r));
      } else if (type == BT_Body_e) {
        qz::ComPtr<IQZGraphic> g;
        qz::ChainIfFailed(CreateGraphic(std::addressof(g), r), ctx, u"Creating the body graphic.");
        qz::ChainIfFailed(g->CopyBits(r.left, r.top, Width(r), Height(r), body_source, r.left, r.top + source_offset), g,
                          ctx, u"Copy buffer to QZGraphic.");
        source_offset += Height(r);
        LONG w = 0, h = 0;
        qz::ChainIfFailed(g->GetSize(&w, &h), g, ctx, u"Get Set Size");
        DWORD* bits = nullptr;
        qz::ChainIfFailed(g->GetBitsPtr(&bits), g, ctx, u"Get Bits on Surface to be appended");
        qz::CheckPointer(ctx, bits, u"pBits");
        const size_t count = size_t(w) * size_t(h);
        qz::grid::BlendOverRow(bits, count, background);
        // Rows are turned back only if the background has some alpha of its own; over a fully
        // transparent background they stay as BlendOverRow left them.
        if (m_bBodyBlend && (background >> 24) != 0) {
          for (size_t i = 0; i < count; ++i) bits[i] = qz::grid::Unpremultiply(bits[i]);
        }
        // A row without an action goes out with cookie 0 and no sink, so it scrolls through
        // without a record or a notification.
        DWORD cookie = 0;
        IQZEventScrollNotification* sink = nullptr;
        if (action != 0) {
          LONG pause = 0;
          qz::ChainIfFailed(descriptor->GetPauseTime(&pause), descriptor, ctx, u"Getting pause time.");
          qz::ChainIfFailed(CreateScrollNotification(action, pause, promo, set, scene_id, rotation_item, &cookie), ctx,
                            u"Create and insert scroll notification.");
          sink = m_pIQZScrollSink;
        }
        qz::ChainIfFailed(m_pIQZBodyScrollBuffer->Append(g, cookie, sink), m_pIQZBodyScrollBuffer, ctx,
                          u"Append data for body.");
        lines += static_cast<DWORD>(Height(r));
      }
    }
    // The strips are copies, so the source set is no longer needed. A failure here is only logged,
    // because the strips are already queued.
    qz::LogIfFailed(pair->Destroy(), pair, ctx, u"Next graphic pair destroy");
    std::lock_guard rate(rate_lock_);
    // A negative value switches the recalculation off; 0 still allows it. The value is read under
    // rate_lock_, which CalcScrollRate then runs under as well.
    if (m_lLinesForScrollReCalc >= 0) {
      QZTraceStreams() << u"m_lLinesForScrollReCalc " << m_lLinesForScrollReCalc << QZTraceEndl;
      qz::LogIfFailed(CalcScrollRate(lines), ctx, u"From prepare buffers scrolling.");
    }
  });
}

// Called when a strip with a cookie has reached its place. It takes the strip's record out of the
// map, tells the card through pbStopScrolling whether the buffer has to stop, and for a hold asks
// the scheduler for the restart. A row whose action has neither the header nor the hold flag
// scrolls on.
HRESULT CoQZVentryGrid::Notify(DWORD dwNotificationCookie, LONG* pbStopScrolling) {
  return MethodOf<IQZEventScrollNotification>(u"Notify", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbStopScrolling, u"pbStopScrolling");
    *pbStopScrolling = 0;
    if (dwNotificationCookie == 0) return;
    ScrollInfo info;
    {
      std::lock_guard lock(scroll_info_lock_);
      auto it = m_mapScrollInfo.find(dwNotificationCookie);
      if (it == m_mapScrollInfo.end()) {
        qz::ErrorItem(ctx, kMsgBadScrollCookie, E_FAIL, u"Bad cookie, cookie", qz::halvora::kCategoryGrid)
            .Param(u"Notification cookie", dwNotificationCookie)
            .Throw();
      }
      // Copied and erased under the lock, so the rest runs without it; a second notification with
      // the same cookie is reported as a bad cookie.
      info = it->second;
      m_mapScrollInfo.erase(it);
    }
    if (info.action & kScrollHeader) {
      *pbStopScrolling = 1;
      header_transition_.store(false);
      std::lock_guard rate(rate_lock_);
      // Positive when the header arrived late: one that is in place 1500 ms after its promo time
      // gives 1500. The clamp keeps a far-off promo time from wrapping round in the LONG.
      const int64_t drift = qz::grid::DiffMs(info.promo, qz::CurrentFileTime());
      m_lCurrentDrift.store(static_cast<LONG>(std::clamp<int64_t>(drift, INT32_MIN, INT32_MAX)));
    }
    if (info.action & kScrollHold) {
      *pbStopScrolling = 1;
      qz::CheckPointer(ctx, m_pIQZScheduler.Get(), u"m_pIQZScheduler");
      // The copy keeps the promo time, by which CleanupContainers judges its age. Its action is
      // replaced as a whole, so HandleScrollEvent does nothing but restart the body.
      ScrollInfo restart = info;
      restart.action = kScrollRestart;
      // The pause is in seconds: 5 gives a restart 5000 ms from now.
      const FILETIME when = qz::grid::AddMs(qz::CurrentFileTime(), static_cast<int64_t>(info.pause) * 1000);
      LONG cookie = 0;
      qz::ChainIfFailed(m_pIQZScheduler->ScheduleEvent(static_cast<IQZScheduleEvent*>(this), when, m_lTrack,
                                                      SET_SyncUpdate_e, &cookie),
                        m_pIQZScheduler, ctx, u"Scheduling start of scroll buffer after hold.");
      {
        std::lock_guard lock(scheduler_scroll_info_lock_);
        // The scheduler chooses this cookie, so the record can only be filed after the event has
        // been scheduled. These cookies are separate from those of m_mapScrollInfo.
        if (!m_mapSchedulerScrollInfo.emplace(cookie, restart).second) {
          qz::ErrorItem(ctx, qz::kMsgInsertPair, E_FAIL, u"Can't insert SchedulerScrollInfo in map", 1).Throw();
        }
      }
      std::lock_guard rate(rate_lock_);
      if (m_lLinesForScrollReCalc > 0 && m_lLinesForScrollReCalc < 10000 && info.pause > 0) {
        // Added up in 64 bits and capped, because a DWORD of milliseconds would wrap after about
        // 49.7 days of holds. A pause of 5 adds 5000.
        const uint64_t hold = static_cast<uint64_t>(m_dwHoldTime) + static_cast<uint64_t>(info.pause) * 1000u;
        m_dwHoldTime = static_cast<DWORD>(std::min<uint64_t>(hold, 0xFFFFFFFFu));
      }
    }
  });
}

// Called when a header strip begins to move in. It marks the transition and, for the first set of
// a scene, closes the time measurement of the scene before and starts that of the new one;
// ReferenceTime builds on these values.
HRESULT CoQZVentryGrid::NotifyHeaderScrollIn(DWORD dwNotificationCookie) {
  return MethodOf<IQZEventScrollNotification2>(u"NotifyHeaderScrollIn", [&](const CQZMethodContext& ctx) {
    if (dwNotificationCookie == 0) return;
    ScrollInfo info;
    {
      std::lock_guard lock(scroll_info_lock_);
      auto it = m_mapScrollInfo.find(dwNotificationCookie);
      if (it == m_mapScrollInfo.end()) {
        qz::ErrorItem(ctx, kMsgBadScrollCookie, E_FAIL, u"Bad cookie, cookie", qz::halvora::kCategoryGrid)
            .Param(u"Notification cookie", dwNotificationCookie)
            .Throw();
      }
      // Copied but not erased: Notify needs the same record when the header has arrived.
      info = it->second;
    }
    if (info.action != kScrollHeader) return;
    header_transition_.store(true);
    if (info.set != 0) return;
    // The first set of a scene instance: the scene before it has left the screen.
    const LONG last = last_scene_instance_id_.load();
    // One lock for the records, the expected show time of the item on screen and its timer: a fetch on
    // another thread reads them together for its reference time.
    std::lock_guard lock(timing_lock_);
    // -1 stands for no scene shown so far, so there is nothing to measure yet.
    if (last != -1) {
      scene_timer_.Stop();
      uint64_t elapsed = 0;
      if (scene_timer_.GetElapsed(&elapsed) == 0) {
        // The measured time becomes the expected time for the next fetch of the same scene in
        // GetNextRotationItemToCache.
        scene_show_ms_[last] = static_cast<LONG>(std::min<uint64_t>(elapsed, INT32_MAX));
      }
    }
    if (m_bTimingCorrection.load()) {
      // Records of older items that did not come up are dropped first, so their time no longer
      // counts in ReferenceTime. With records 7, 8, 9 and item 8 coming in, 7 is dropped, 8 gives
      // the current show time and 9 stays waiting.
      while (!timing_records_.empty() && timing_records_.front().item_number < info.rotation_item_id) {
        timing_records_.pop_front();
      }
      if (!timing_records_.empty()) {
        m_lCurrentShowTime.store(timing_records_.front().expected_show_ms);
        timing_records_.pop_front();
      } else {
        // With no record the item's length is unknown, and ReferenceTime counts only what is still
        // waiting.
        m_lCurrentShowTime.store(0);
      }
    }
    last_scene_instance_id_.store(info.scene_id);
    scene_timer_.Reset();
    scene_timer_.Start();
  });
}

// Drops records whose promo time lies more than kScrollInfoLifetimeMs back and logs each of them.
// The two maps are handled one after the other, so their locks are not held together.
HRESULT CoQZVentryGrid::CleanupContainers() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"CleanupContainers");
  return qz::FunctionFrame(ctx, [&] {
    const FILETIME now = qz::CurrentFileTime();
    auto expired = [&](const ScrollInfo& info) { return qz::grid::DiffMs(info.promo, now) > kScrollInfoLifetimeMs; };
    {
      std::lock_guard lock(scroll_info_lock_);
      for (auto it = m_mapScrollInfo.begin(); it != m_mapScrollInfo.end();) {
        if (expired(it->second)) {
          LogExpired(ctx, kMsgExpiredScrollInfo, u"Expired scroll info", it->first, it->second);
          // erase returns the next entry, so the loop goes on without touching the removed one.
          it = m_mapScrollInfo.erase(it);
        } else {
          ++it;
        }
      }
    }
    std::lock_guard lock(scheduler_scroll_info_lock_);
    for (auto it = m_mapSchedulerScrollInfo.begin(); it != m_mapSchedulerScrollInfo.end();) {
      if (expired(it->second)) {
        LogExpired(ctx, kMsgExpiredSchedulerScrollInfo, u"Removing ScrollInfo from Scheduler Scroll Info",
                   static_cast<DWORD>(it->first), it->second);
        // Only the record goes; the event stays with the scheduler. If it still arrives,
        // HandleScrollEvent finds no record, logs a bad cookie and sets the body scrolling all the
        // same.
        it = m_mapSchedulerScrollInfo.erase(it);
      } else {
        ++it;
      }
    }
  });
}

// Asks the scheduler for a sync update at `when` and files a start record under the cookie it
// returns; HandleScrollEvent does the actual start when that event is delivered.
HRESULT CoQZVentryGrid::ScheduleScrollStart(FILETIME when) {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"ScheduleScrollStart");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, m_pIQZScheduler.Get(), u"m_pIQZScheduler");
    LONG cookie = 0;
    qz::ChainIfFailed(m_pIQZScheduler->ScheduleEvent(static_cast<IQZScheduleEvent*>(this), when, m_lTrack,
                                                    SET_SyncUpdate_e, &cookie),
                      m_pIQZScheduler, ctx, u"Scheduling start of scroll buffer");
    ScrollInfo start;
    start.action = kScrollStartBuffer;
    std::lock_guard lock(scheduler_scroll_info_lock_);
    if (!m_mapSchedulerScrollInfo.emplace(cookie, start).second) {
      qz::ErrorItem(ctx, qz::kMsgInsertPair, E_FAIL, u"Can't insert SchedulerScrollInfo in map", 1).Throw();
    }
  });
}

// Carries out a delivered scheduler event on the display thread: starts or restarts the body, or
// applies a new grid size, as the record's action flags say.
HRESULT CoQZVentryGrid::HandleScrollEvent(LONG cookie) {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"RunThread");
  return qz::FunctionFrame(ctx, [&] {
    ScrollInfo info;
    bool found = false;
    {
      std::lock_guard lock(scheduler_scroll_info_lock_);
      auto it = m_mapSchedulerScrollInfo.find(cookie);
      if (it != m_mapSchedulerScrollInfo.end()) {
        info = it->second;
        // Removed before the work is done: TrackLockCheck takes a delivered cookie still in this
        // map for an event that nobody has handled.
        m_mapSchedulerScrollInfo.erase(it);
        found = true;
      }
    }
    if (!found) {
      qz::ErrorItem(ctx, kMsgBadSchedulerCookie, E_FAIL, u"Bad cookie from scheduler.", qz::halvora::kCategoryGrid)
          .Param(u"Notification cookie", cookie)
          .Log();
      std::lock_guard lock(buffers_lock_);
      if (m_pIQZBodyScrollBuffer) {
        // The event may have been the restart after a hold. Scrolling anyway keeps the body from
        // standing still because its record is gone; 1 starts a buffer and 0 stops it.
        qz::LogIfFailed(m_pIQZBodyScrollBuffer->Scroll(1), m_pIQZBodyScrollBuffer, ctx,
                        u"Scroll body in run thread after bad cookie.");
      }
      return;
    }
    if (info.action & (kScrollStartBuffer | kScrollRestart)) {
      std::lock_guard lock(buffers_lock_);
      if (m_pIQZBodyScrollBuffer) {
        qz::LogIfFailed(m_pIQZBodyScrollBuffer->Scroll(1), m_pIQZBodyScrollBuffer, ctx,
                        (info.action & kScrollStartBuffer) ? u"Starting Scroll in run thread." : u"Scroll body in run thread.");
      }
      if (info.action & kScrollStartBuffer) {
        QZTraceStreams() << u"Starting scroll from RunThread at " << qz::grid::Ticks(qz::CurrentFileTime()) << QZTraceEndl;
      }
    }
    if (info.action & kScrollResize) {
      {
        std::lock_guard lock(scheduler_scroll_info_lock_);
        // The sizing entries are keyed by the ticks of their promo time and share the lock of the
        // scheduler records.
        m_GridSizingInfo.erase(qz::grid::Ticks(info.promo));
      }
      {
        std::lock_guard lock(buffers_lock_);
        // The new rectangle is stored even if the grid is not shown; only the resize itself
        // depends on that. Both locks are free again before HandleResizeNotification runs.
        m_rcShown = info.rect;
      }
      if (m_bGridShown.load()) qz::LogIfFailed(HandleResizeNotification(&info.rect, false, true), ctx, u"");
    }
  });
}

// Keeps the body buffer supplied: as long as fewer than m_lScrollQueueSize lines are queued, it
// builds a set if none is ready and cuts up all that are. Without a body buffer it does nothing.
HRESULT CoQZVentryGrid::FeedScrollBuffers() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"FeedScrollBuffers");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZGraphicScroll2> body = BodyScrollBuffer();
    if (!body) return;
    // Records whose strips never came back are dropped once an hour.
    const uint64_t now_ms = qz::MonotonicNanos() / 1000000;
    // 0 means not yet set, so the first call only starts the hour and the first cleanup comes a
    // full lifetime later.
    if (last_cleanup_ms_ == 0) last_cleanup_ms_ = now_ms;
    if (now_ms - last_cleanup_ms_ >= static_cast<uint64_t>(kScrollInfoLifetimeMs)) {
      last_cleanup_ms_ = now_ms;
      qz::LogIfFailed(CleanupContainers(), ctx, u"Cleaning up the scroll containers.");
    }
    // The limit on rounds ends the call even if the sets built bring no lines and the queue does
    // not grow; the next call goes on from there.
    for (LONG round = 0; round < kMaxScenePasses; ++round) {
      LONG queued = 0;
      qz::ChainIfFailed(body->GetBufferQueueLines(&queued), body, ctx, u"Getting the body queue.");
      if (queued >= m_lScrollQueueSize.load()) return;
      if (GetRefreshedSetCount() == 0) {
        qz::ChainIfFailed(BuildAndRefreshNextSet(FILETIME{0, 0}), ctx, u"Building and refreshing next set.");
      }
      // All ready sets are cut up before the queue is measured again, so the queue may end above
      // the wanted size by more than one set.
      while (GetRefreshedSetCount() > 0) {
        qz::ChainIfFailed(PrepareFrameBuffersScrolling(), ctx, u"Prepare frame buffers scrolling.");
      }
    }
  });
}

// Stops both buffers before their records go, then clears the records and cancels the scheduler
// events still pending. Failures are logged and the remaining steps still run, so the result is
// S_OK.
HRESULT CoQZVentryGrid::DropScrollingState(const CQZMethodContext& ctx) {
  {
    std::lock_guard lock(buffers_lock_);
    if (m_pIQZHeaderScrollBuffer) {
      qz::LogIfFailed(m_pIQZHeaderScrollBuffer->Scroll(0), m_pIQZHeaderScrollBuffer, ctx, u"Stopping header scroll");
    }
    if (m_pIQZBodyScrollBuffer) {
      qz::LogIfFailed(m_pIQZBodyScrollBuffer->Scroll(0), m_pIQZBodyScrollBuffer, ctx, u"Stopping body scroll");
    }
  }
  {
    std::lock_guard lock(scroll_info_lock_);
    m_mapScrollInfo.clear();
  }
  std::map<LONG, ScrollInfo> scheduled;
  {
    std::lock_guard lock(scheduler_scroll_info_lock_);
    // The records are moved into a local map, so the calls into the scheduler are made without the
    // lock, which its deliveries may need on other threads.
    scheduled.swap(m_mapSchedulerScrollInfo);
    m_GridSizingInfo.clear();
  }
  for (const auto& [cookie, info] : scheduled) {
    if (m_pIQZScheduler) {
      // An event that cannot be cancelled has lost its record by now and will be treated as a bad
      // cookie if HandleScrollEvent gets it.
      qz::LogIfFailed(m_pIQZScheduler->CancelEvent(m_lTrack, SET_SyncUpdate_e, cookie), m_pIQZScheduler, ctx,
                      u"Cancelling SyncRefreshes for refreshed sets.");
    }
  }
  return S_OK;
}

size_t CoQZVentryGrid::ScrollInfoCount() const {
  std::lock_guard lock(scroll_info_lock_);
  return m_mapScrollInfo.size();
}

size_t CoQZVentryGrid::SchedulerScrollInfoCount() const {
  std::lock_guard lock(scheduler_scroll_info_lock_);
  return m_mapSchedulerScrollInfo.size();
}

// Copies the record out under the lock; `info` may be null if only its presence matters.
bool CoQZVentryGrid::SchedulerScrollInfoOf(LONG cookie, ScrollInfo* info) const {
  std::lock_guard lock(scheduler_scroll_info_lock_);
  auto it = m_mapSchedulerScrollInfo.find(cookie);
  if (it == m_mapSchedulerScrollInfo.end()) return false;
  if (info) *info = it->second;
  return true;
}

qz::ComPtr<IQZGraphicScroll2> CoQZVentryGrid::HeaderScrollBuffer() const {
  std::lock_guard lock(buffers_lock_);
  return m_pIQZHeaderScrollBuffer;
}

// The counted copy keeps the buffer alive after the lock is released, so FeedScrollBuffers can ask
// for its queue without holding buffers_lock_, which PrepareFrameBuffersScrolling takes itself.
qz::ComPtr<IQZGraphicScroll2> CoQZVentryGrid::BodyScrollBuffer() const {
  std::lock_guard lock(buffers_lock_);
  return m_pIQZBodyScrollBuffer;
}

void CoQZVentryGrid::SetCurrentScene(IQZGridScene* scene) {
  std::lock_guard lock(scenes_lock_);
  current_scene_ = scene;
}

void CoQZVentryGrid::SetScrollCookieCounter(DWORD value) {
  std::lock_guard lock(cookie_lock_);
  // The next cookie is value + 1, or 1 if the value is above kMaxScrollCookie.
  scroll_cookie_counter_ = value;
}

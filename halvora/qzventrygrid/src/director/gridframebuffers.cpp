// CoQZVentryGrid's frame buffers and the paging cycle: what the track's stage can do, the header and body
// frame buffers (local surfaces of the track, or the stage's global surface without them), the built sets
// waiting for their page, and the copy of a prepared page into the frame buffers.
//
// Paging: a built set enters the refreshed-sets map under the cookie of its sync-refresh event (type 4); at
// that event the display thread prepares the page and schedules its stage update (type 3) at the set's promo
// time; at the update the prepared graphics are copied into the frame buffers and the set is destroyed.
#include "coqzventrygrid.h"

#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qztracestream.h"
#include "gridnumbers.h"
#include "halvora/qzmessagecodes.h"
#include "halvora/timeofday.h"
#include "registry/scopedregkey.h"

#include <memory>

namespace {

// SetCardCapabilities throws this with E_FAIL when the track gives no local surface. HandleStartUp
// only logs that failure, so the start goes on and InitializeFrameBuffers falls back to the
// stage's global surface.
constexpr DWORD kMsgNoLocalSurface = 0x8000209F;
constexpr DWORD kMsgBadCookie = 0x8000204B;

using qz::grid::Height;
using qz::grid::Width;

}  // namespace

// Probes the track with a throwaway 1x1 surface and keeps two answers: whether local surfaces
// exist, and whether they offer the scroll interface. InitializeFrameBuffers reads the first and
// HandleStartUp reads the second to choose the scenes' mode, so this has to run before both.
HRESULT CoQZVentryGrid::SetCardCapabilities() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"SetCardCapabilities");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, m_pIQZStageManager.Get(), u"m_pIQZStageManager");
    qz::ComPtr<IQZGraphic> surface;
    const HRESULT hr = m_pIQZStageManager->GetLocalSurface(m_lTrack, QZ_IID_PPV_ARGS(&surface));
    qz::ChainIfFailed(hr, m_pIQZStageManager, ctx, u"Gettng local surface.");
    // A success code other than S_OK, such as S_FALSE, counts as no local surface, and so does
    // S_OK with a null pointer.
    if (hr != S_OK || !surface) {
      m_bLocalSurfaceCapable.store(false);
      qz::ErrorItem(ctx, kMsgNoLocalSurface, E_FAIL, u"Digimix card?", qz::halvora::kCategoryGrid).Throw();
    }
    m_bLocalSurfaceCapable.store(true);
    qz::ChainIfFailed(surface->Create(1, 1, nullptr), surface, ctx, u"Create while setting card capabilities.");
    qz::ChainIfFailed(surface->SetOrigin(0, 0), surface, ctx, u"Set origin while setting card capabilities");
    qz::ComPtr<IQZGraphicScroll> scroll;
    // A missing scroll interface is an answer here, not an error: the flag becomes false and
    // HandleStartUp then gives each scene mode 1, even if GetMode did not report paging.
    m_bScrollCapable.store(SUCCEEDED(surface->QueryInterface(&scroll)));
    qz::ChainIfFailed(m_pIQZStageManager->ReleaseLocalSurface(surface), m_pIQZStageManager, ctx, u"Release local surface");
  });
}

// Makes one frame buffer from scratch: gets a surface, creates it, gives it a view and speed when
// scrolling, then places, clears and shows it. The surface's height comes from FrameBufferHeight
// and may differ from that of rc, while the scroll view is always rc itself.
HRESULT CoQZVentryGrid::BuildFrameBuffer(qz::ComPtr<IQZGraphic2>* frame, const RECT& rc, LONG quarterHeights,
                                         LONG zOrder) {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"BuildFrameBuffer");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, frame != nullptr, u"pFrameBuffer");
    const LONG width = Width(rc);
    const LONG height = qz::grid::FrameBufferHeight(Height(rc), quarterHeights);
    // ReleaseAndGetAddressOf drops the pointer's old reference but does not hand the old surface
    // back to the stage manager. InitializeFrameBuffers does that first, through
    // FreeSurfacePointers.
    qz::ChainIfFailed(m_pIQZStageManager->GetLocalSurface(m_lTrack, QZ_IID_PPV_ARGS(frame->ReleaseAndGetAddressOf())),
                      m_pIQZStageManager, ctx, u"Getting local surface");
    qz::CheckPointer(ctx, frame->Get(), u"pFrameBuffer");
    IQZGraphic2* f = frame->Get();
    qz::ChainIfFailed(f->Create(width, height, nullptr), f, ctx, u"Create");
    // When scrolling, a surface without the scroll interface fails the whole build. The z-order
    // and show interfaces further down are optional and are skipped when absent.
    if (!IsPaging()) {
      qz::ComPtr<IQZGraphicScroll> scroll;
      HRESULT hr = f->QueryInterface(&scroll);
      if (FAILED(hr)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for scroll interface").Param(u"IID", IID_IQZGraphicScroll).Throw();
      }
      qz::ChainIfFailed(scroll->SetViewSize(rc, -1, 0, nullptr), scroll, ctx, u"Set view size.");
      qz::ChainIfFailed(scroll->SetScrollSpeed(static_cast<LONG>(ScrollSpeedForSizeMode())), scroll, ctx,
                        u"Set scroll speed.");
    }
    qz::ChainIfFailed(f->SetOrigin(rc.left, rc.top), f, ctx, u"Set origin");
    qz::ComPtr<IQZZOrder> z;
    if (SUCCEEDED(f->QueryInterface(&z))) {
      qz::ChainIfFailed(z->SetZOrder(zOrder), z, ctx, u"SetZOrder");
    }
    // Clear is given the same left and top as SetOrigin, so the origin is set first. It covers the
    // full buffer height, not just the visible rectangle, and comes before Show so that the new
    // buffer is blank when it appears.
    qz::ChainIfFailed(f->Clear(rc.left, rc.top, width, height, 0), f, ctx, u"Clear just made frame buffer.");
    qz::ComPtr<IQZShowHide> show;
    if (SUCCEEDED(f->QueryInterface(&show))) {
      qz::ChainIfFailed(show->Show(), show, ctx, u"Show just made frame buffer.");
    }
  });
}

// Registry counterpart of BuildFrameBuffer: the surface is created from the settings under the
// key, and rc serves only for its origin and, when scrolling, its view. The blend setting is read
// back from the surface and returned to the caller instead of being chosen here.
HRESULT CoQZVentryGrid::BuildRegistryFrameBuffer(qz::ComPtr<IQZGraphic2>* frame, const std::u16string& key,
                                                 const RECT& rc, bool* blend) {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"BuildFrameBuffer");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, frame, u"ppFrameBuffer");
    qz::ChainIfFailed(m_pIQZStageManager->GetLocalSurface(m_lTrack, QZ_IID_PPV_ARGS(frame->ReleaseAndGetAddressOf())),
                      m_pIQZStageManager, ctx, u"Get local surface");
    qz::CheckPointer(ctx, frame->Get(), u"ppFrameBuffer");
    qz::ComPtr<IQZGraphicRegistry> reg;
    HRESULT hr = frame->Get()->QueryInterface(&reg);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for graphic registry interface")
          .Param(u"IID", IID_IQZGraphicRegistry)
          .Throw();
    }
    // CreateFromRegistry takes a writable string pointer, so it gets a copy and the caller's const
    // key stays untouched.
    std::u16string path = key;
    qz::ChainIfFailed(reg->CreateFromRegistry(path.data()), reg, ctx, u"Create surface from registry");
    *blend = false;
    qz::ComPtr<IQZZOrder> z;
    if (SUCCEEDED(frame->Get()->QueryInterface(&z))) {
      LONG b = 0;
      qz::ChainIfFailed(z->GetBlend(&b), z, ctx, u"Get blend setting");
      *blend = b == 1;
    }
    if (!IsPaging()) {
      qz::ComPtr<IQZGraphicScroll> scroll;
      hr = frame->Get()->QueryInterface(&scroll);
      if (FAILED(hr)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for scroll interface").Param(u"IID", IID_IQZGraphicScroll).Throw();
      }
      qz::ChainIfFailed(scroll->SetViewSize(rc, -1, 0, nullptr), scroll, ctx, u"Set view size.");
      qz::ChainIfFailed(scroll->SetScrollSpeed(static_cast<LONG>(ScrollSpeedForSizeMode())), scroll, ctx,
                        u"Set scroll speed.");
    }
    qz::ChainIfFailed(frame->Get()->SetOrigin(rc.left, rc.top), frame->Get(), ctx, u"Set origin");
  });
}

// Rebuilds all the frame buffers for the first scene's rectangles. The mode and the capability
// flag select one of the paths: the global surface alone, registry surfaces, plain paging buffers,
// or scrolling buffers with an optional background. A failure part way leaves the buffers built so
// far in their members, where the next FreeSurfacePointers finds them.
HRESULT CoQZVentryGrid::InitializeFrameBuffers(IQZGridScene* firstScene) {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"InitializeFrameBuffers");
  return qz::FunctionFrame(ctx, [&] {
    // Hands the old surfaces back before their pointers are overwritten. It takes buffers_lock_
    // itself, so it is called before the lock is taken below.
    qz::LogIfFailed(FreeSurfacePointers(), ctx, u"FreeSurfacePointers");
    qz::CheckPointer(ctx, m_pIQZTake.Get(), u"m_pIQZTake");
    LONG priority = 0;
    qz::ChainIfFailed(m_pIQZTake->GetPriority(&priority), m_pIQZTake, ctx, u"Get priority from take");
    qz::CheckPointer(ctx, firstScene, u"first scene");
    RECT header{}, body{};
    qz::ChainIfFailed(firstScene->GetRects(CS_StageRelative_e, &header, &body), firstScene, ctx, u"Getting rects.");
    std::lock_guard lock(buffers_lock_);
    // The display rects keep the displacement a resize gave them.
    const LONG dy_header = header_display_rect_.top - scene_header_rect_.top;
    const LONG dy_body = body_display_rect_.top - scene_body_rect_.top;
    scene_header_rect_ = header;
    scene_body_rect_ = body;
    header_display_rect_ = RECT{header.left, header.top + dy_header, header.right, header.bottom + dy_header};
    body_display_rect_ = RECT{body.left, body.top + dy_body, body.right, body.bottom + dy_body};
    // Surfaces described in the registry belong to this grid's own key (each producer's grid has its own).
    const std::u16string surfaces = m_strRegKey + u"\\Surfaces";
    // Registry surfaces are used only when the Surfaces key can be opened for reading and m_lActID
    // is -1. With any other act ID the buffers are built in code, even if the key exists.
    bool registry_surfaces = false;
    {
      qz::ScopedRegKey key;
      registry_surfaces = key.OpenForRead(HKEY_LOCAL_MACHINE, surfaces.c_str()) == ERROR_SUCCESS && m_lActID.load() == -1;
    }
    // Header and body built in code share this z-order, and the background gets the value one
    // below. Priority 3 gives 301 for them and 300 for the background, so the gap between two
    // priorities leaves room for both layers.
    const LONG z = priority * 100 + 1;
    // Records the mode these buffers are built for. It is set before the early return, so it also
    // holds for the global surface.
    frame_buffers_paging_ = IsPaging();
    // Without local surfaces, header and body share the one global surface. No scroll buffers are
    // taken on this path, and UpdateStage copies both parts of a page into act_frame_buffer_.
    if (!m_bLocalSurfaceCapable.load()) {
      qz::ChainIfFailed(m_pIQZStageManager->GetGlobalSurface(QZ_IID_PPV_ARGS(&act_frame_buffer_)),
                        m_pIQZStageManager, ctx, u"Building act frame buffer.");
      return;
    }
    const bool paging = IsPaging();
    // Only scrolling buffers are placed at the displaced display rectangles; paging buffers use
    // the scene's own rectangles.
    const RECT header_at = paging ? header : header_display_rect_;
    const RECT body_at = paging ? body : body_display_rect_;
    QZTraceStreams() << u"** Building Header Frame Buffer **" << QZTraceEndl;
    if (registry_surfaces) {
      // std::addressof yields the address of the smart pointer itself, which the builders expect.
      // Its overloaded & is the one used for interface out parameters, as in the GetGlobalSurface
      // call above.
      qz::ChainIfFailed(BuildRegistryFrameBuffer(std::addressof(header_frame_buffer_), surfaces + u"\\Header", header_at,
                                                 &m_bHeaderBlend),
                        ctx, u"Building header frame buffer.");
      qz::ChainIfFailed(BuildRegistryFrameBuffer(std::addressof(body_frame_buffer_), surfaces + u"\\Body", body_at,
                                                 &m_bBodyBlend),
                        ctx, u"Building body frame buffer.");
    } else if (paging) {
      qz::ChainIfFailed(BuildFrameBuffer(std::addressof(header_frame_buffer_), header, 4, z), ctx, u"Building header frame buffer.");
      qz::ChainIfFailed(BuildFrameBuffer(std::addressof(body_frame_buffer_), body, 4, z), ctx, u"Building body frame buffer.");
    } else {
      auto blend = [&](IQZGraphic2* frame, bool* flag) {
        *flag = m_bBlendedScrollBuffers.load();
        qz::ComPtr<IQZZOrder> zorder;
        if (SUCCEEDED(frame->QueryInterface(&zorder))) {
          qz::ChainIfFailed(zorder->SetBlend(*flag ? 1 : 0), zorder, ctx, u"SetBlend");
        }
      };
      qz::ChainIfFailed(BuildFrameBuffer(std::addressof(header_frame_buffer_), header_at, 10, z), ctx,
                        u"Building header frame buffer.");
      blend(header_frame_buffer_.Get(), &m_bHeaderBlend);
      // The header always asks for 10 quarter heights, while the body's count is worked out from
      // its own height by BodyQuarterHeights.
      qz::ChainIfFailed(BuildFrameBuffer(std::addressof(body_frame_buffer_), body_at,
                                         qz::grid::BodyQuarterHeights(Height(body_at)), z),
                        ctx, u"Building body frame buffer.");
      blend(body_frame_buffer_.Get(), &m_bBodyBlend);
    }
    if (!paging && m_pIQZStaticBackground) {
      // Scrolling over the costume's image: a background surface under the header and body, the image in it.
      const RECT background{body_display_rect_.left, header_display_rect_.top, body_display_rect_.right,
                            body_display_rect_.bottom};
      m_rcBackgroundDisplay = background;
      if (registry_surfaces) {
        qz::ChainIfFailed(BuildRegistryFrameBuffer(std::addressof(background_frame_buffer_), surfaces + u"\\Background",
                                                   background, &m_bBackgroundBlend),
                          ctx, u"Building background frame buffer.");
      } else {
        qz::ChainIfFailed(BuildFrameBuffer(std::addressof(background_frame_buffer_), background, 4, priority * 100), ctx,
                          u"Building background frame buffer.");
        m_bBackgroundBlend = true;
      }
    }
    // This waits until the background exists, because TakeScrollBuffers also picks up the
    // background's scroll interface when there is one.
    if (!paging) TakeScrollBuffers(ctx);
    if (!paging && background_frame_buffer_) {
      const RECT& rc = m_rcBackgroundDisplay;
      qz::LogIfFailed(background_frame_buffer_->CopyBits(rc.left, rc.top, Width(rc), Height(rc), m_pIQZStaticBackground, 0, 0),
                      background_frame_buffer_, ctx, u"Copy Bits");
      // Reached only for a registry background whose blend setting is not 1, as the one built in
      // code sets the flag to true. The pixels are changed in place, so this must run once per
      // copy of the image: a second pass would scale the colours again.
      if (!m_bBackgroundBlend) {
        DWORD* bits = nullptr;
        DWORD pitch = 0;
        qz::ChainIfFailed(background_frame_buffer_->GetBitsPtrLock(&bits, &pitch, rc), background_frame_buffer_, ctx,
                          u"Get a pointer to our graphic memory.");
        // The pitch counts DWORDs, not bytes, since it indexes a DWORD pointer. With a pitch of
        // 720, the pixel at x 5 in row 2 is element 1445.
        for (LONG y = 0; y < Height(rc); ++y)
          for (LONG x = 0; x < Width(rc); ++x) bits[size_t(y) * pitch + x] = qz::grid::Premultiply(bits[size_t(y) * pitch + x]);
        qz::ChainIfFailed(background_frame_buffer_->GetBitsPtrUnlock(bits), background_frame_buffer_, ctx,
                          u"Free our pointer to our graphic memory.");
      }
    }
  });
}

// Undoes InitializeFrameBuffers: empties the scroll queues, drops the scroll interfaces, then
// returns the surfaces to the stage manager. Null members are skipped, so it can run before the
// first build or twice in a row.
HRESULT CoQZVentryGrid::FreeSurfacePointers() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"FreeSurfacePointers");
  return qz::FunctionFrame(ctx, [&] {
    std::lock_guard lock(buffers_lock_);
    auto clear_queue = [&](qz::ComPtr<IQZGraphicScroll2>& buffer, std::u16string_view step) {
      if (buffer) qz::LogIfFailed(buffer->ClearBufferQueue(), buffer, ctx, step);
    };
    clear_queue(m_pIQZBodyScrollBuffer, u"Clearing body buffer queue");
    clear_queue(m_pIQZHeaderScrollBuffer, u"Clearing header buffer queue");
    clear_queue(m_pIQZBackgroundScrollBuffer, u"Clearing background buffer queue");
    // The scroll buffers are interfaces of the same surfaces that are given back below, so these
    // references go first. The sink is this object itself, set in TakeScrollBuffers.
    m_pIQZHeaderScrollBuffer = nullptr;
    m_pIQZBodyScrollBuffer = nullptr;
    m_pIQZBackgroundScrollBuffer = nullptr;
    m_pIQZScrollSink = nullptr;
    auto give_back = [&](qz::ComPtr<IQZGraphic2>& frame, const RECT* rc) {
      if (!frame) return;
      if (rc) {
        qz::ChainIfFailed(frame->Clear(rc->left, rc->top, Width(*rc), Height(*rc), 0), frame, ctx, u"Clear buffer");
      }
      if (m_pIQZStageManager) {
        qz::LogIfFailed(m_pIQZStageManager->ReleaseLocalSurface(frame), m_pIQZStageManager, ctx, u"Release local surface");
      }
      frame = nullptr;
    };
    give_back(header_frame_buffer_, &scene_header_rect_);
    give_back(body_frame_buffer_, &scene_body_rect_);
    // A null rectangle means the background is handed back without being cleared.
    give_back(background_frame_buffer_, nullptr);
  });
}

// ---- the paging cycle -------------------------------------------------------------------------------------------

HRESULT CoQZVentryGrid::AddGraphicPairToQueue(IQZGraphicPair* pair) {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"AddGraphicPairToQueue");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, pair, u"pIQZGraphic");
    qz::CheckPointer(ctx, m_pIQZScheduler.Get(), u"m_pIQZScheduler");
    // The lock is held across both the scheduling and the insert. The refresh event could
    // otherwise reach the display thread before the set is in the map, and the cookie would be
    // reported as bad.
    std::lock_guard lock(sets_lock_);
    if (!IsPaging()) {
      m_dqRefreshedSets.emplace_back(pair);  // the build thread moves it into the scroll buffers
      sets_queued_.fetch_add(1);
      return;
    }
    FILETIME promo{};
    qz::ChainIfFailed(pair->GetPromoTime(&promo), pair, ctx, u"Getting promo time in add graphic pair to queue.");
    LONG cookie = 0;
    // The promo time is a time of day (the take's): the refresh moves with the clock when it is set.
    qz::ChainIfFailed(qz::halvora::ScheduleAtTimeOfDay(m_pIQZScheduler.Get(), static_cast<IQZScheduleEvent*>(this),
                                                      promo, m_lTrack, SET_SyncRefresh_e, &cookie),
                      m_pIQZScheduler, ctx, u"Scheduling SyncRefresh for AddGraphicPairToQueue");
    // A cookie already in the map is an error: the waiting set stays and the new one is not
    // stored.
    if (!refreshed_sets_.emplace(cookie, pair).second) {
      qz::ErrorItem(ctx, qz::kMsgInsertPair, E_FAIL, u"Can't insert GraphicPair in map").Throw();
    }
    // This counts the sets ever queued, in both modes. The number still waiting comes from
    // GetRefreshedSetCount.
    sets_queued_.fetch_add(1);
  });
}

// Looks at the container of the current mode only, so sets left in the other one are not counted.
// HandleScheduledEvent uses it to skip a refresh when nothing is waiting.
LONG CoQZVentryGrid::GetRefreshedSetCount() const {
  std::lock_guard lock(sets_lock_);
  return static_cast<LONG>(IsPaging() ? refreshed_sets_.size() : m_dqRefreshedSets.size());
}

// First half of showing a page, run on the refresh event: moves the set from the map to
// prepared_pair_, fetches its header and body, and schedules the update that makes UpdateStage
// copy them. Nothing on the stage changes yet.
HRESULT CoQZVentryGrid::PrepareFrameBuffersPaging(LONG cookie) {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"PrepareFrameBuffersPaging");
  return qz::FunctionFrame(ctx, [&] {
    FILETIME promo{};
    {
      std::lock_guard lock(sets_lock_);
      auto it = refreshed_sets_.find(cookie);
      if (it == refreshed_sets_.end()) {
        qz::ErrorItem(ctx, kMsgBadCookie, E_FAIL, u"Bad cookie, cookie", qz::halvora::kCategoryGrid)
            .Param(u"Notification cookie", cookie)
            .Throw();
      }
      // The set is held by prepared_pair_ before its map entry is erased, so a reference to it
      // exists throughout. From here on UpdateStage or DropPagingState destroys it.
      prepared_pair_ = it->second;
      refreshed_sets_.erase(it);
      qz::ChainIfFailed(prepared_pair_->GetPromoTime(&promo), prepared_pair_, ctx, u"Getting promo time.");
      prepared_header_ = nullptr;
      prepared_body_ = nullptr;
      qz::ChainIfFailed(prepared_pair_->GetRectAndGraphic(GP_Header_e, &paging_header_rect_, &prepared_header_),
                        prepared_pair_, ctx, u"Getting rect and graphic for header.");
      qz::ChainIfFailed(prepared_pair_->GetRectAndGraphic(GP_Body_e, &paging_body_rect_, &prepared_body_),
                        prepared_pair_, ctx, u"Getting rect and graphic for body.");
    }
    LONG update = -1;
    qz::ChainIfFailed(qz::halvora::ScheduleAtTimeOfDay(m_pIQZScheduler.Get(), static_cast<IQZScheduleEvent*>(this),
                                                      promo, m_lTrack, SET_SyncUpdate_e, &update),
                      m_pIQZScheduler, ctx, u"Scheduling SyncUpdate for stage update.");
    m_lStageUpdateCookie.store(update);
  });
}

// Second half of showing a page: copies the prepared graphics into the frame buffers and destroys
// the set. On success or failure nothing stays prepared, so a page that failed is not tried again
// at the next update.
HRESULT CoQZVentryGrid::UpdateStage() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"UpdateStage");
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    // Both locks are needed, as the graphics belong to the sets and the targets to the buffers.
    // Other code that holds both must take them in this order, or two threads could deadlock.
    std::lock_guard sets(sets_lock_);
    std::lock_guard buffers(buffers_lock_);
    const bool local = m_bLocalSurfaceCapable.load();
    auto copy = [&](qz::ComPtr<IQZGraphic>& source, const RECT& rc, IQZGraphic* target, std::u16string_view step) {
      // A set may lack a header or a body, and that part of the stage then keeps its picture. The
      // target is checked only when there is something to copy.
      if (!source) return;
      qz::CheckPointer(ctx, target, u"frame buffer");
      // Source and target use the same left and top, so the graphic is addressed in the same
      // coordinates as the frame buffer, not from 0, 0.
      qz::ChainIfFailed(target->CopyBits(rc.left, rc.top, Width(rc), Height(rc), source, rc.left, rc.top), target, ctx,
                        step);
      source = nullptr;
    };
    copy(prepared_header_, paging_header_rect_,
         local ? static_cast<IQZGraphic*>(header_frame_buffer_.Get()) : act_frame_buffer_.Get(),
         local ? u"Copy header to frame buffer (local surface)." : u"Copy header to frame buffer (not local surface.");
    copy(prepared_body_, paging_body_rect_,
         local ? static_cast<IQZGraphic*>(body_frame_buffer_.Get()) : act_frame_buffer_.Get(),
         local ? u"Copy body to frame buffer (local surface)." : u"Copy body to frame buffer (not local surface).");
    if (prepared_pair_) {
      qz::LogIfFailed(prepared_pair_->Destroy(), prepared_pair_, ctx, u"Next graphic pair destroy");
      prepared_pair_ = nullptr;
    }
    pages_shown_.fetch_add(1);
  });
  if (FAILED(hr)) {
    CQZErrorInfoKeeper keep;
    // The locks taken inside the frame were released when it ended, so sets_lock_ can be taken
    // again here.
    std::lock_guard sets(sets_lock_);
    prepared_header_ = nullptr;
    prepared_body_ = nullptr;
    if (prepared_pair_) {
      qz::LogIfFailed(prepared_pair_->Destroy(), prepared_pair_, ctx, u"Next graphic pair destroy");
      prepared_pair_ = nullptr;
    }
  }
  return hr;
}

// Throws away every waiting set and the prepared page. Failures are only logged and the result is
// always S_OK, so one bad set does not keep the rest from being destroyed. The scrolling queue is
// not touched.
HRESULT CoQZVentryGrid::DropPagingState(const CQZMethodContext& ctx) {
  std::map<LONG, qz::ComPtr<IQZGraphicPair>> sets;
  qz::ComPtr<IQZGraphicPair> prepared;
  {
    std::lock_guard lock(sets_lock_);
    // The sets are moved out under the lock, and the scheduler and the sets are called after it is
    // released. A refresh event already on its way then finds an empty map, and a late stage
    // update finds nothing to copy.
    sets.swap(refreshed_sets_);
    prepared = std::move(prepared_pair_);
    prepared_header_ = nullptr;
    prepared_body_ = nullptr;
  }
  for (auto& [cookie, pair] : sets) {
    if (m_pIQZScheduler) {
      qz::LogIfFailed(m_pIQZScheduler->CancelEvent(m_lTrack, SET_SyncRefresh_e, cookie), m_pIQZScheduler, ctx,
                      u"Cancelling SyncRefreshes for refreshed sets.");
    }
    qz::LogIfFailed(pair->Destroy(), pair, ctx, u"Destroy on entries in map of refreshed sets.");
  }
  if (prepared) qz::LogIfFailed(prepared->Destroy(), prepared, ctx, u"Next graphic pair destroy");
  return S_OK;
}

// ---- the scroll buffers of the frame buffers ----------------------------------------------------------------------

DWORD CoQZVentryGrid::ScrollSpeedForSizeMode() const {
  const LONG mode = m_lSizeMode.load();
  if (mode == 1 && m_bEVDScrollSpeedValid.load() && m_bVariableScrollSpeed.load()) return m_dwEVDScrollSpeed.load();
  if (mode == 2 && m_bFullScrollSpeedValid.load() && m_bVariableScrollSpeed.load()) return m_dwFullScrollSpeed.load();
  return m_dwScrollSpeed.load();
}

// Called with buffers_lock_ held, once the scrolling frame buffers are built.
void CoQZVentryGrid::TakeScrollBuffers(const CQZMethodContext& ctx) {
  auto take = [&](IQZGraphic2* frame, qz::ComPtr<IQZGraphicScroll2>* buffer) {
    qz::CheckPointer(ctx, frame, u"frame buffer");
    // The scroll interface is mandatory here: a failed query throws and so ends
    // InitializeFrameBuffers with that error.
    const HRESULT hr = frame->QueryInterface(buffer->ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for scroll interface").Param(u"IID", IID_IQZGraphicScroll2).Throw();
    }
  };
  take(header_frame_buffer_.Get(), std::addressof(m_pIQZHeaderScrollBuffer));
  take(body_frame_buffer_.Get(), std::addressof(m_pIQZBodyScrollBuffer));
  if (background_frame_buffer_) take(background_frame_buffer_.Get(), std::addressof(m_pIQZBackgroundScrollBuffer));
  // The cast goes through IQZEventScrollNotification2 to name the base path by which this object
  // becomes the sink.
  m_pIQZScrollSink = static_cast<IQZEventScrollNotification*>(static_cast<IQZEventScrollNotification2*>(this));
}

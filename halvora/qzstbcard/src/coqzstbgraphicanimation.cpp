// CoQZSTBGraphic's animations: Grow and Shrink open and close the overlay from an edge or corner (push, wipe or
// stretch), Slide moves it. Each runs on the caller's thread, one overlay update of the kit a step, steps 12 ms
// apart and timed by the elapsed time, so the animation ends near its duration whatever the steps cost.
// Meanwhile the process runs in the high priority class (raised by the first running animation, restored by
// the last) and the calling thread at the highest thread priority.
#include "coqzstbgraphic.h"

#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "kernel/wait.h"
#include "stbcodes.h"

#include <algorithm>
#include <mutex>

namespace {

constexpr DWORD kStepSleepMs = 12;
constexpr DWORD kShowFlags = DDOVER_SHOW | DDOVER_ALPHASRC;
constexpr DWORD kHideFlags = DDOVER_HIDE | DDOVER_ALPHASRC;

// The process's class is shared by all animations: the first raises it, the last puts the saved class back.
std::mutex g_boostMutex;
int g_boosts = 0;                             // guarded by g_boostMutex
DWORD g_savedClass = NORMAL_PRIORITY_CLASS;  // guarded by g_boostMutex

class PriorityBoost {
 public:
  PriorityBoost() {
    {
      std::lock_guard lock(g_boostMutex);
      if (g_boosts++ == 0) {
        const DWORD saved = GetPriorityClass(GetCurrentProcess());
        g_savedClass = saved ? saved : NORMAL_PRIORITY_CLASS;
        SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
      }
    }
    savedThread_ = GetThreadPriority(GetCurrentThread());
    threadRaised_ = savedThread_ != THREAD_PRIORITY_ERROR_RETURN &&
                    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
  }
  ~PriorityBoost() {
    if (threadRaised_) SetThreadPriority(GetCurrentThread(), savedThread_);
    std::lock_guard lock(g_boostMutex);
    if (--g_boosts == 0) SetPriorityClass(GetCurrentProcess(), g_savedClass);
  }
  PriorityBoost(const PriorityBoost&) = delete;
  PriorityBoost& operator=(const PriorityBoost&) = delete;

 private:
  int savedThread_ = 0;
  bool threadRaised_ = false;
};

// Which edges a direction moves: vertical -1 up, +1 down, 0 none; horizontal +1 right, -1 left, 0 none.
struct Edges {
  int vertical, horizontal;
};
constexpr Edges kDirections[8] = {{-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}};

// One animation: the overlay's source and destination rectangles (inclusive edges), stepped on the clock.
class QZOverlayAnimator {
 public:
  QZOverlayAnimator(IDirectDrawSurface* primary, IDirectDrawSurface* surface) : primary_(primary), surface_(surface) {}

  // Full rectangles for the working rectangle (right and bottom one past it), clamped to the surface.
  void InitAnimation(const RECT& rc, LONG duration) {
    CQZMethodContext ctx(u"QZOverlayAnimator::InitAnimation");
    DDSURFACEDESC desc{};
    desc.dwSize = 108;
    const HRESULT hr = surface_->GetSurfaceDesc(&desc);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::stb::kMsgKitCall, hr, u"GetSurfaceDesc", qz::stb::kCategoryKit).Throw();
    wf_ = std::min<int64_t>(int64_t{rc.right} - rc.left - 1, desc.dwWidth);
    hf_ = std::min<int64_t>(int64_t{rc.bottom} - rc.top - 1, desc.dwHeight);
    left_ = rc.left;
    top_ = rc.top;
    source_ = RECT{0, 0, static_cast<LONG>(wf_), static_cast<LONG>(hf_)};
    destination_ = RECT{left_, top_, static_cast<LONG>(left_ + wf_), static_cast<LONG>(top_ + hf_)};
    duration_ = duration;
    start_ = qz::MonotonicNanos();
  }

  // An extent after e ms, in 16.16 arithmetic on 64 bits: the full extent at once for a duration of 0 or less.
  int64_t Grown(int64_t full, int64_t e) const {
    if (duration_ <= 0) return full;
    const int64_t rate = (full << 16) / duration_;
    return std::min(rate * e, full << 16) >> 16;
  }
  int64_t Remaining(int64_t full, int64_t e) const {
    if (duration_ <= 0) return 0;
    const int64_t rate = (full << 16) / duration_;
    const int64_t r = (full << 16) - rate * e;
    return r > 0 ? r >> 16 : 0;
  }
  int64_t Elapsed() const { return static_cast<int64_t>((qz::MonotonicNanos() - start_) / 1000000); }

  void Update(const CQZMethodContext& ctx, DWORD flags) {
    RECT src = source_, dst = destination_;
    const HRESULT hr = surface_->UpdateOverlay(&src, primary_, &dst, flags, nullptr);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::stb::kMsgKitCall, hr, u"UpdateOverlay", qz::stb::kCategoryKit).Throw();
  }

  // Grow or shrink in a direction with an effect (0 push, 1 wipe, any other stretch).
  void Run(LPCWSTR name, bool grow, const RECT& rc, LONG direction, LONG effect, LONG duration) {
    CQZMethodContext ctx(name);
    qz::ChainIfFailed(qz::FunctionFrame(ctx, [&] { InitAnimation(rc, duration); }), ctx, u"Initialize animation");
    // A shrink places the edges a grow of the opposite direction would move.
    const Edges d = kDirections[direction];
    const int v = grow ? d.vertical : -d.vertical, hz = grow ? d.horizontal : -d.horizontal;
    const LONG right = static_cast<LONG>(left_ + wf_), bottom = static_cast<LONG>(top_ + hf_);
    for (;;) {
      const int64_t e = Elapsed();
      const int64_t h = grow ? Grown(hf_, e) : Remaining(hf_, e);
      const int64_t w = grow ? Grown(wf_, e) : Remaining(wf_, e);
      const LONG H = static_cast<LONG>(h), W = static_cast<LONG>(w), Hf = static_cast<LONG>(hf_),
                 Wf = static_cast<LONG>(wf_);
      const bool push = effect == 0, wipe = effect == 1;
      if (v < 0) {  // the top edge moves
        destination_.top = bottom - H;
        if (push) source_.bottom = H;
        if (wipe) source_.top = Hf - H;
      } else if (v > 0) {  // the bottom edge moves
        destination_.bottom = top_ + H;
        if (push) source_.top = Hf - H;
        if (wipe) source_.bottom = H;
      }
      if (hz > 0) {  // the right edge moves
        destination_.right = left_ + W;
        if (push) source_.left = Wf - W;
        if (wipe) source_.right = W;
      } else if (hz < 0) {  // the left edge moves
        destination_.left = right - W;
        if (push) source_.right = W;
        if (wipe) source_.left = Wf - W;
      }
      Update(ctx, kShowFlags);
      const bool more = grow ? (v && h < hf_) || (hz && w < wf_) : (v && h > 0) || (hz && w > 0);
      if (!more) break;
      Sleep(kStepSleepMs);
    }
    if (!grow) Update(ctx, kHideFlags);
  }

  void Slide(const RECT& rc, LONG x, LONG y, LONG duration) {
    CQZMethodContext ctx(u"QZOverlayAnimator::Slide");
    qz::ChainIfFailed(qz::FunctionFrame(ctx, [&] { InitAnimation(rc, duration); }), ctx, u"Initialize animation");
    const int64_t travelY = (int64_t{y} - top_) << 16, travelX = (int64_t{x} - left_) << 16;
    const auto offset = [&](int64_t travel, int64_t e) {
      if (duration_ <= 0) return travel;
      const int64_t moved = travel / duration_ * e;  // the rate in 16.16 per millisecond, truncated
      return travel < 0 ? std::max(moved, travel) : std::min(moved, travel);
    };
    for (;;) {
      const int64_t e = Elapsed();
      const int64_t oy = offset(travelY, e), ox = offset(travelX, e);
      const LONG nx = static_cast<LONG>(((int64_t{left_} << 16) + ox) >> 16);
      const LONG ny = static_cast<LONG>(((int64_t{top_} << 16) + oy) >> 16);
      const LONG dx = nx - destination_.left, dy = ny - destination_.top;
      destination_.left += dx;
      destination_.right += dx;
      destination_.top += dy;
      destination_.bottom += dy;
      Update(ctx, kShowFlags);
      if (oy == travelY && ox == travelX) break;
      Sleep(kStepSleepMs);
    }
  }

 private:
  qz::ComPtr<IDirectDrawSurface> primary_;
  qz::ComPtr<IDirectDrawSurface> surface_;
  RECT source_{}, destination_{};
  LONG left_ = 0, top_ = 0;
  int64_t wf_ = 0, hf_ = 0;
  LONG duration_ = 0;
  uint64_t start_ = 0;
};

constexpr LPCWSTR kGrowNames[8] = {u"QZOverlayAnimator::GrowUp",   u"QZOverlayAnimator::GrowUpRt",
                                   u"QZOverlayAnimator::GrowRt",   u"QZOverlayAnimator::GrowDnRt",
                                   u"QZOverlayAnimator::GrowDn",   u"QZOverlayAnimator::GrowDnLt",
                                   u"QZOverlayAnimator::GrowLt",   u"QZOverlayAnimator::GrowUpLt"};
constexpr LPCWSTR kShrinkNames[8] = {u"QZOverlayAnimator::ShrinkUp", u"QZOverlayAnimator::ShrinkUpRt",
                                     u"QZOverlayAnimator::ShrinkRt", u"QZOverlayAnimator::ShrinkDnRt",
                                     u"QZOverlayAnimator::ShrinkDn", u"QZOverlayAnimator::ShrinkDnLt",
                                     u"QZOverlayAnimator::ShrinkLt", u"QZOverlayAnimator::ShrinkUpLt"};

}  // namespace

HRESULT CoQZSTBGraphic::Animate(LPCWSTR method, bool grow, RECT* prcArea, LONG adDirection, LONG aeEffect,
                                LONG lDuration) {
  return MethodOf<IQZGraphicAnimation>(method, [&](const CQZMethodContext& ctx) {
    qz::ComPtr<IDirectDrawSurface> surface = m_pSurface, primary = m_pPrimarySurface;
    qz::CheckPointer(ctx, surface.Get(), u"m_pSurface");
    qz::CheckPointer(ctx, primary.Get(), u"m_pPrimarySurface");
    RECT rc{};
    if (prcArea) {
      rc = *prcArea;
      qz::CheckParameter(ctx, rc.right > rc.left && rc.bottom > rc.top, u"prcArea");
      const LONG w = std::min<LONG>(rc.right - rc.left, m_nWidth), h = std::min<LONG>(rc.bottom - rc.top, m_nHeight);
      source_width_ = w;
      source_height_ = h;
      dest_width_ = w;
      dest_height_ = h;
      qz::ChainIfFailed(SetOrigin(rc.left, rc.top), OwnKey(), ctx, u"SetOrigin");
    } else {
      LONG x = 0, y = 0;
      qz::ChainIfFailed(GetOrigin(&x, &y), OwnKey(), ctx, u"GetOrigin");
      rc = RECT{x, y, x + dest_width_, y + dest_height_};
      qz::CheckParameter(ctx, rc.right > rc.left && rc.bottom > rc.top, u"prcArea");
    }
    const DWORD direction = static_cast<DWORD>(adDirection);
    if (direction < 8) {
      PriorityBoost boost;
      QZOverlayAnimator animator(primary.Get(), surface.Get());
      const HRESULT hr = qz::FunctionFrame(ctx, [&] {
        animator.Run(grow ? kGrowNames[direction] : kShrinkNames[direction], grow, rc, static_cast<LONG>(direction),
                     aeEffect, lDuration);
      });
      qz::ChainIfFailed(hr, ctx, u"Animate surface");
    }
    visibility_ = grow ? DDOVER_SHOW : DDOVER_HIDE;
  });
}

HRESULT CoQZSTBGraphic::Grow(RECT* prcArea, LONG adDirection, LONG aeEffect, LONG lDuration) {
  return Animate(u"Grow", true, prcArea, adDirection, aeEffect, lDuration);
}

HRESULT CoQZSTBGraphic::Shrink(RECT* prcArea, LONG adDirection, LONG aeEffect, LONG lDuration) {
  return Animate(u"Shrink", false, prcArea, adDirection, aeEffect, lDuration);
}

HRESULT CoQZSTBGraphic::Slide(RECT* prcArea, POINT ptDest, LONG lDuration) {
  return MethodOf<IQZGraphicAnimation>(u"Slide", [&](const CQZMethodContext& ctx) {
    qz::ComPtr<IDirectDrawSurface> surface = m_pSurface, primary = m_pPrimarySurface;
    qz::CheckPointer(ctx, surface.Get(), u"m_pSurface");
    qz::CheckPointer(ctx, primary.Get(), u"m_pPrimarySurface");
    RECT rc{};
    if (prcArea) {
      rc = *prcArea;
      qz::CheckParameter(ctx, rc.right > rc.left && rc.bottom > rc.top, u"prcArea");
      const LONG w = std::min<LONG>(rc.right - rc.left, m_nWidth), h = std::min<LONG>(rc.bottom - rc.top, m_nHeight);
      source_width_ = w;
      source_height_ = h;
      dest_width_ = w;
      dest_height_ = h;
    } else {
      LONG x = 0, y = 0;
      qz::ChainIfFailed(GetOrigin(&x, &y), OwnKey(), ctx, u"GetOrigin");
      rc = RECT{x, y, x + dest_width_, y + dest_height_};
      qz::CheckParameter(ctx, rc.right > rc.left && rc.bottom > rc.top, u"prcArea");
    }
    qz::ChainIfFailed(SetOrigin(ptDest.x, ptDest.y), OwnKey(), ctx, u"SetOrigin");
    PriorityBoost boost;
    QZOverlayAnimator animator(primary.Get(), surface.Get());
    const HRESULT hr = qz::FunctionFrame(ctx, [&] { animator.Slide(rc, ptDest.x, ptDest.y, lDuration); });
    qz::ChainIfFailed(hr, ctx, u"Animate surface");
    visibility_ = DDOVER_SHOW;
  });
}

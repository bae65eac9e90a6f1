// A test double of a stage surface, the surface of a track that the viewer sees (the card's frame buffer or one
// of its overlay surfaces), for the off-screen buffer and the act. It answers IQZGraphic always and, as the test
// chooses, the stage-surface interfaces: IQZGraphic3 with one back buffer (double-buffered), IQZGraphic2 (its
// pointer lock answers E_NOTIMPL), IQZGraphicFade,
// IQZSizePos, IQZZOrder, IQZShowHide and IQZGraphicAnimation. Every call that changes it is recorded as one line,
// and it keeps its pixels, so a test sees both what was asked and what landed:
//   - CopyBits reads the source through its IQZGraphic::GetBits row by row (stage coordinates on both sides) into
//     the front pixels, BufCopyBits into the back pixels, and Flip makes the back pixels the front ones;
//   - FadeBits records the fade and puts the source's pixels in place at once (the state at the fade's end);
//   - Create, SetOrigin, Clear (no premultiplication), SetSizePos, SetZOrder, SetBlend, Show and Hide are
//     recorded and kept.
//   - Grow and Shrink step the shown rectangle every 12 ms of the platform clock (Sleep, so a virtual clock must be
//     moved while they run) until the duration is over, and keep each step as a frame (milliseconds since the
//     call, rectangle). The moving edges follow the direction codes: 0 up, 1 up-right, 2 right, 3 down-right,
//     4 down, 5 down-left, 6 left, 7 up-left; a grow opens from the opposite edges towards the named ones, a
//     shrink closes towards the named edges and hides the surface at the end. The effect is recorded only.
// A test makes an operation fail with FailOperation. Pixels are read with Pixel (stage coordinates). The read and
// write locks do nothing.
//
// Its constructors and destructor, and with them its vtable and virtual methods, are compiled once in
// halvoratestdoubles (halvora/testing/doubles/): a test that makes one links halvoratestdoubles.
#pragma once

#include "base/clock.h"
#include "com/object.h"
#include "idl/halvora.h"
#include "kernel/wait.h"
#include "testing/callrecorder.h"
#include "testing/doublereturns.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qz::testing {

class TestStageSurface
    : public qz::ComClass<TestStageSurface, IQZGraphic3, IQZGraphicFade, IQZSizePos, IQZZOrder, IQZShowHide,
                          IQZGraphicAnimation> {
 public:
  // Optional interfaces.
  enum Feature : unsigned {
    kBuffered = 0x01,  // IQZGraphic3, one back buffer
    kFade = 0x02,
    kSizePos = 0x04,
    kZOrder = 0x08,
    kShowHide = 0x10,
    kAnimation = 0x20,
    kGraphic2 = 0x40,  // IQZGraphic2 (the pointer lock), as the stage device's own surfaces answer it
  };
  // One step of an animation: the rectangle shown, ms milliseconds after the call began.
  struct Frame {
    LONG ms;
    RECT rc;
  };

  explicit TestStageSurface(unsigned features = 0);
  ~TestStageSurface() override;

  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if ((iid == IID_IQZGraphic2 && !(features_ & kGraphic2)) || (iid == IID_IQZGraphic3 && !(features_ & kBuffered)) ||
        (iid == IID_IQZGraphicFade && !(features_ & kFade)) || (iid == IID_IQZSizePos && !(features_ & kSizePos)) ||
        (iid == IID_IQZZOrder && !(features_ & kZOrder)) || (iid == IID_IQZShowHide && !(features_ & kShowHide)) ||
        (iid == IID_IQZGraphicAnimation && !(features_ & kAnimation)))
      return E_NOINTERFACE;
    return ComClass::QueryInterface(iid, ppv);
  }

  // ---- IQZGraphic ------------------------------------------------------------------------------------------
  HRESULT Create(LONG nWidth, LONG nHeight, DWORD*) override {
    if (HRESULT hr = Failure("Create"); FAILED(hr)) return hr;
    if (nWidth < 1 || nHeight < 1) return E_INVALIDARG;
    {
      std::lock_guard lock(mutex_);
      width_ = nWidth;
      height_ = nHeight;
      front_.assign(size_t(nWidth) * nHeight, 0);
      back_ = front_;
    }
    Record("Create " + Ints({nWidth, nHeight}));
    return S_OK;
  }
  HRESULT Clear(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD nColor) override {
    if (HRESULT hr = Failure("Clear"); FAILED(hr)) return hr;
    Fill(front_, nLeft, nTop, nWidth, nHeight, nColor);
    Record("Clear " + Ints({nLeft, nTop, nWidth, nHeight}) + " " + Hex(nColor));
    return S_OK;
  }
  HRESULT CopyBits(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, IQZGraphic* pSource, LONG nSrcLeft,
                   LONG nSrcTop) override {
    if (HRESULT hr = Failure("CopyBits"); FAILED(hr)) return hr;
    Copy(front_, nLeft, nTop, nWidth, nHeight, pSource, nSrcLeft, nSrcTop);
    Record("CopyBits " + Ints({nLeft, nTop, nWidth, nHeight}) + " from " + Ints({nSrcLeft, nSrcTop}));
    return S_OK;
  }
  HRESULT GetBits(LONG nLeft, LONG nTop, LONG nWidth, DWORD* pBits, LONG* pnCount) override {
    if (!pBits || !pnCount) return E_POINTER;
    LONG n = 0;
    for (LONG i = 0; i < nWidth; ++i) pBits[n++] = Pixel(nLeft + i, nTop);
    *pnCount = n;
    return S_OK;
  }
  HRESULT GetSize(LONG* pnWidth, LONG* pnHeight) override {
    if (!pnWidth || !pnHeight) return E_POINTER;
    std::lock_guard lock(mutex_);
    *pnWidth = width_;
    *pnHeight = height_;
    return S_OK;
  }
  HRESULT SetOrigin(LONG nX, LONG nY) override {
    if (HRESULT hr = Failure("SetOrigin"); FAILED(hr)) return hr;
    {
      std::lock_guard lock(mutex_);
      origin_ = {nX, nY};
    }
    Record("SetOrigin " + Ints({nX, nY}));
    return S_OK;
  }
  HRESULT GetOrigin(LONG* pnX, LONG* pnY) override {
    if (!pnX || !pnY) return E_POINTER;
    std::lock_guard lock(mutex_);
    *pnX = origin_.x;
    *pnY = origin_.y;
    return S_OK;
  }
  HRESULT GetBitsPtr(DWORD**) override { return E_NOTIMPL; }
  HRESULT ReadLock() override { return S_OK; }
  HRESULT ReadUnlock() override { return S_OK; }
  HRESULT WriteLock() override { return S_OK; }
  HRESULT WriteUnlock() override { return S_OK; }

  // ---- IQZGraphic2 (not answered) ----------------------------------------------------------------------------
  HRESULT GetBitsPtrLock(DWORD**, DWORD*, RECT) override { return E_NOTIMPL; }
  HRESULT GetBitsPtrUnlock(DWORD*) override { return E_NOTIMPL; }

  // ---- IQZGraphic3 -------------------------------------------------------------------------------------------
  HRESULT CreateBuffered(LONG nWidth, LONG nHeight, LONG, DWORD* pUserBits) override {
    return Create(nWidth, nHeight, pUserBits);
  }
  HRESULT GetBufCount(LONG* plBufCount) override {
    if (!plBufCount) return E_POINTER;
    *plBufCount = 1;
    return S_OK;
  }
  HRESULT BufClear(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD nColor) override {
    Fill(back_, nLeft, nTop, nWidth, nHeight, nColor);
    Record("BufClear " + Ints({nLeft, nTop, nWidth, nHeight}) + " " + Hex(nColor));
    return S_OK;
  }
  HRESULT BufCopyBits(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, IQZGraphic* pSource, LONG nSrcLeft,
                      LONG nSrcTop) override {
    if (HRESULT hr = Failure("BufCopyBits"); FAILED(hr)) return hr;
    Copy(back_, nLeft, nTop, nWidth, nHeight, pSource, nSrcLeft, nSrcTop);
    Record("BufCopyBits " + Ints({nLeft, nTop, nWidth, nHeight}) + " from " + Ints({nSrcLeft, nSrcTop}));
    return S_OK;
  }
  HRESULT BufIsDirty(LONG* pbDirty) override {
    if (!pbDirty) return E_POINTER;
    *pbDirty = 0;
    return S_OK;
  }
  HRESULT Flip() override {
    if (HRESULT hr = Failure("Flip"); FAILED(hr)) return hr;
    {
      std::lock_guard lock(mutex_);
      front_ = back_;
    }
    Record("Flip");
    return S_OK;
  }

  // ---- IQZGraphicFade ----------------------------------------------------------------------------------------
  HRESULT FadeBits(RECT rcDest, IQZGraphic* pSource, POINT ptSource) override {
    if (HRESULT hr = Failure("FadeBits"); FAILED(hr)) return hr;
    Copy(front_, rcDest.left, rcDest.top, rcDest.right - rcDest.left, rcDest.bottom - rcDest.top, pSource,
         ptSource.x, ptSource.y);
    Record("FadeBits " + Ints({rcDest.left, rcDest.top, rcDest.right, rcDest.bottom}) + " from " +
           Ints({ptSource.x, ptSource.y}));
    return S_OK;
  }
  HRESULT SetFadeTransitionSteps(LONG lSteps) override {
    if (HRESULT hr = Failure("SetFadeTransitionSteps"); FAILED(hr)) return hr;
    Record("SetFadeTransitionSteps " + std::to_string(lSteps));
    return S_OK;
  }
  HRESULT SetFadeTransitionInterval(LONG lInterval) override {
    Record("SetFadeTransitionInterval " + std::to_string(lInterval));
    return S_OK;
  }

  // ---- IQZSizePos --------------------------------------------------------------------------------------------
  HRESULT SetSizePos(SHORT x1, SHORT y1, SHORT x2, SHORT y2) override {
    {
      std::lock_guard lock(mutex_);
      size_pos_ = {x1, y1, x2, y2};
    }
    Record("SetSizePos " + Ints({x1, y1, x2, y2}));
    return S_OK;
  }
  HRESULT GetSizePos(SHORT* x1, SHORT* y1, SHORT* x2, SHORT* y2) override {
    if (!x1 || !y1 || !x2 || !y2) return E_POINTER;
    std::lock_guard lock(mutex_);
    *x1 = SHORT(size_pos_.left);
    *y1 = SHORT(size_pos_.top);
    *x2 = SHORT(size_pos_.right);
    *y2 = SHORT(size_pos_.bottom);
    return S_OK;
  }

  // ---- IQZZOrder ---------------------------------------------------------------------------------------------
  HRESULT GetZOrder(LONG* pdwZOrder) override {
    if (!pdwZOrder) return E_POINTER;
    std::lock_guard lock(mutex_);
    *pdwZOrder = z_order_;
    return S_OK;
  }
  HRESULT SetZOrder(LONG lZOrder) override {
    {
      std::lock_guard lock(mutex_);
      z_order_ = lZOrder;
    }
    Record("SetZOrder " + std::to_string(lZOrder));
    return S_OK;
  }
  HRESULT GetCollection(REFIID, void** ppInterface) override {
    if (ppInterface) *ppInterface = nullptr;
    return E_NOTIMPL;
  }
  HRESULT SetCollection(IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetBlend(LONG* pbBlend) override {
    if (!pbBlend) return E_POINTER;
    std::lock_guard lock(mutex_);
    *pbBlend = blend_;
    return S_OK;
  }
  HRESULT SetBlend(LONG bBlend) override {
    {
      std::lock_guard lock(mutex_);
      blend_ = bBlend;
    }
    Record("SetBlend " + std::to_string(bBlend));
    return S_OK;
  }

  // ---- IQZShowHide -------------------------------------------------------------------------------------------
  HRESULT Show() override {
    if (HRESULT hr = Failure("Show"); FAILED(hr)) return hr;
    Record("Show");
    return S_OK;
  }
  HRESULT Hide() override {
    if (HRESULT hr = Failure("Hide"); FAILED(hr)) return hr;
    Record("Hide");
    return S_OK;
  }

  // ---- IQZGraphicAnimation ----------------------------------------------------------------------------------
  HRESULT Grow(RECT* prcArea, LONG adDirection, LONG aeEffect, LONG lDuration) override {
    return Animate("Grow", true, prcArea, adDirection, aeEffect, lDuration);
  }
  HRESULT Shrink(RECT* prcArea, LONG adDirection, LONG aeEffect, LONG lDuration) override {
    return Animate("Shrink", false, prcArea, adDirection, aeEffect, lDuration);
  }
  HRESULT Slide(RECT*, POINT, LONG) override { return E_NOTIMPL; }

  // The rectangle shown at `progress` (0 to 1) of a grow or shrink of `full` in a direction.
  static RECT Shown(RECT full, LONG direction, bool grow, double progress) {
    const double open = grow ? progress : 1.0 - progress;
    const LONG w = static_cast<LONG>((full.right - full.left) * open + 0.5);
    const LONG h = static_cast<LONG>((full.bottom - full.top) * open + 0.5);
    // Whether the rectangle hangs from its top and left edges (they stay) for this direction.
    const bool up = direction == 0 || direction == 1 || direction == 7;
    const bool down = direction == 3 || direction == 4 || direction == 5;
    const bool right = direction == 1 || direction == 2 || direction == 3;
    const bool left = direction == 5 || direction == 6 || direction == 7;
    // A grow moves the named edges (the opposite ones stay); a shrink keeps the named edges.
    const bool keepTop = grow ? !up : !down;
    const bool keepLeft = grow ? !left : !right;
    RECT rc = full;
    if (up || down) {
      if (keepTop) rc.bottom = full.top + h; else rc.top = full.bottom - h;
    }
    if (left || right) {
      if (keepLeft) rc.right = full.left + w; else rc.left = full.right - w;
    }
    return rc;
  }

  // ---- for the test ------------------------------------------------------------------------------------------
  // Whether a Grow or Shrink is under way (its thread sleeps on the platform clock between steps).
  bool Animating() const { return animating_.load() > 0; }
  std::vector<Frame> Frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  // Makes every later call of the named operation fail with hr (S_OK serves again).
  void FailOperation(const std::string& op, HRESULT hr) {
    std::lock_guard lock(mutex_);
    failures_[op] = hr;
  }
  // The front pixel at stage position (x, y); 0xDEADBEEF outside the surface.
  DWORD Pixel(LONG x, LONG y) const {
    std::lock_guard lock(mutex_);
    const LONG sx = x - origin_.x, sy = y - origin_.y;
    if (sx < 0 || sy < 0 || sx >= width_ || sy >= height_) return 0xDEADBEEF;
    return front_[size_t(sy) * width_ + sx];
  }
  CallRecorder& Calls() { return calls_; }

 private:
  HRESULT Failure(const std::string& op) const {
    std::lock_guard lock(mutex_);
    auto it = failures_.find(op);
    return it == failures_.end() ? S_OK : it->second;
  }
  void Record(std::string call) { calls_.Add(std::move(call)); }

  HRESULT Animate(const std::string& name, bool grow, RECT* prc, LONG direction, LONG effect, LONG duration) {
    if (HRESULT hr = Failure(name); FAILED(hr)) return hr;
    if (!prc) return E_POINTER;
    const RECT full = *prc;
    ++animating_;
    Record(name + " " + Ints({full.left, full.top, full.right, full.bottom}) + " " +
           Ints({direction, effect, duration}));
    {
      std::lock_guard lock(mutex_);
      frames_.clear();
      frames_.push_back({0, Shown(full, direction, grow, 0.0)});
    }
    const uint64_t start = qz::MonotonicNanos();
    const LONG total = duration > 0 ? duration : 0;
    for (LONG at = 12; total > 0; at += 12) {
      const LONG step = at < total ? at : total;
      const uint64_t due = start + static_cast<uint64_t>(step) * 1000000u;
      const uint64_t now = qz::MonotonicNanos();
      if (due > now) Sleep(static_cast<DWORD>((due - now + 999999u) / 1000000u));
      {
        std::lock_guard lock(mutex_);
        frames_.push_back({step, Shown(full, direction, grow, static_cast<double>(step) / total)});
      }
      if (step == total) break;
    }
    if (!grow) Record("Hide");
    --animating_;
    return S_OK;
  }

  void Fill(std::vector<DWORD>& pixels, LONG left, LONG top, LONG width, LONG height, DWORD color) {
    std::lock_guard lock(mutex_);
    for (LONG y = top; y < top + height; ++y)
      for (LONG x = left; x < left + width; ++x)
        if (DWORD* p = At(pixels, x, y)) *p = color;
  }
  // Reads the source row by row (its own lock) before taking this surface's.
  void Copy(std::vector<DWORD>& pixels, LONG left, LONG top, LONG width, LONG height, IQZGraphic* source,
            LONG srcLeft, LONG srcTop) {
    if (!source || width <= 0 || height <= 0) return;
    std::vector<std::vector<DWORD>> rows(height, std::vector<DWORD>(width, 0));
    for (LONG y = 0; y < height; ++y) {
      LONG got = 0;
      if (FAILED(source->GetBits(srcLeft, srcTop + y, width, rows[y].data(), &got))) rows[y].assign(width, 0);
    }
    std::lock_guard lock(mutex_);
    for (LONG y = 0; y < height; ++y)
      for (LONG x = 0; x < width; ++x)
        if (DWORD* p = At(pixels, left + x, top + y)) *p = rows[y][x];
  }
  // The pixel at a stage position, or null outside; with mutex_ held.
  DWORD* At(std::vector<DWORD>& pixels, LONG x, LONG y) {
    const LONG sx = x - origin_.x, sy = y - origin_.y;
    if (sx < 0 || sy < 0 || sx >= width_ || sy >= height_ || pixels.empty()) return nullptr;
    return &pixels[size_t(sy) * width_ + sx];
  }

  const unsigned features_;
  mutable std::mutex mutex_;
  LONG width_ = 0;                         // guarded by mutex_
  LONG height_ = 0;                        // guarded by mutex_
  POINT origin_{0, 0};                     // guarded by mutex_
  std::vector<DWORD> front_, back_;        // guarded by mutex_
  RECT size_pos_{};                        // guarded by mutex_
  LONG z_order_ = 0;                       // guarded by mutex_
  LONG blend_ = 0;                         // guarded by mutex_
  std::map<std::string, HRESULT> failures_;  // guarded by mutex_
  std::vector<Frame> frames_;                // guarded by mutex_; the last animation's steps
  std::atomic<int> animating_{0};
  CallRecorder calls_;
};

}  // namespace qz::testing

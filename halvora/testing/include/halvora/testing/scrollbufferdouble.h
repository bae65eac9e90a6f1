// A test double of the card's hardware scroll buffer: a local surface of a track that also answers the scroll
// interfaces (IQZGraphicScroll2), the registry form (IQZGraphicRegistry), z-order and blend (IQZZOrder), Show and
// Hide (IQZShowHide) and the scroll notification a buffer answers as a sink (IQZEventScrollNotification2).
//
// The scroll: every appended graphic becomes a strip at the end of a tape (its pixels are copied at Append, so
// the caller may let the graphic go). The view (SetViewSize, TransitionViewSize) shows view-height lines of the
// tape; the scroll position P counts the lines that have entered the view at its bottom edge, so the view's row r
// shows tape line P - viewHeight + r. Scroll(1) moves P on the platform's monotonic clock at the rate of the
// speed (lines per 1000 s, the grid's default rates: speed 6 is 39960), or at the rate a test sets; Scroll(0)
// stops it. A strip with a cookie:
//   - entering the view (P reaches its first line): NotifyHeaderScrollIn of its sink, when the sink answers
//     IQZEventScrollNotification2;
//   - reaching the view's top (P reaches its first line + view height): Notify of its sink; an answer of 1 stops
//     the scroll there.
// A buffer used as a sink (the body buffer hands the header strip's arrival to the header buffer) starts its own
// scroll in Notify, and hands NotifyHeaderScrollIn on to the sink its own strip of that cookie has.
//
// The buffer moves only on a virtual clock (base/clock.h): it is a ClockListener whose deadline is its next
// notification, so VirtualClock::Advance delivers each one at its exact time, on the advancing thread, with no
// lock of the buffer held. It registers with the first view or scroll call; a buffer used as a plain memory
// surface never does.
//
// Every call is recorded ("Append 3 40", "Scroll 1", "Notify 3 -> 1"); RenderView gives the view's pixels as a
// frame; FailOperation makes a named method fail. GetBufferQueueLines answers the appended lines that have not
// entered the view yet.
//
// Its constructors and destructor, and with them its vtable and virtual methods, are compiled once in
// halvoratestdoubles (halvora/testing/doubles/): a test that makes one links halvoratestdoubles.
#pragma once

#include "base/clock.h"
#include "com/object.h"
#include "idl/halvora.h"
#include "testing/callrecorder.h"
#include "testing/doublereturns.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qz::testing {

// The descriptors of a set's strips in order, as a grid scene hands them to the director.
class BufferDescriptorList : public qz::ComClass<BufferDescriptorList, IQZEnumBufferDescriptors> {
 public:
  explicit BufferDescriptorList(std::vector<qz::ComPtr<IUnknown>> items) : items_(std::move(items)) {}
  HRESULT Next(ULONG, IUnknown** out, ULONG* fetched) override {
    if (at_ >= items_.size()) {
      *fetched = 0;
      return S_FALSE;
    }
    *out = items_[at_++].Get();
    (*out)->AddRef();
    *fetched = 1;
    return S_OK;
  }
  HRESULT Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT Reset() override { return at_ = 0, S_OK; }
  HRESULT Clone(IQZEnumBufferDescriptors**) override { return E_NOTIMPL; }

 private:
  std::vector<qz::ComPtr<IUnknown>> items_;
  size_t at_ = 0;
};

class ScrollBufferDouble
    : public qz::ComClass<ScrollBufferDouble, IQZGraphic2, IQZGraphicScroll2, IQZGraphicRegistry, IQZZOrder,
                          IQZShowHide, IQZEventScrollNotification2>,
      public qz::ClockListener {
 public:
  // Lines per 1000 s at speeds 0 to 9 (any other speed as 9).
  static DWORD RateOfSpeed(LONG speed) {
    static constexpr DWORD kRates[10] = {17126, 19980, 19980, 23976, 29970, 29970, 39960, 59940, 59940, 119880};
    return speed >= 0 && speed <= 9 ? kRates[speed] : kRates[9];
  }
  static constexpr __int128 kUnitsPerLine = 1000000000000;  // position units: lines x 10^12 (ns x lines/1000 s)

  ScrollBufferDouble();
  ~ScrollBufferDouble() override;

  // ---- IQZGraphic, IQZGraphic2: a plain memory surface in stage coordinates --------------------------------
  HRESULT Create(LONG nWidth, LONG nHeight, DWORD*) override {
    if (HRESULT hr = Failure("Create"); FAILED(hr)) return hr;
    if (nWidth < 1 || nHeight < 1) return E_INVALIDARG;
    {
      std::lock_guard lock(mutex_);
      width_ = nWidth;
      height_ = nHeight;
      pixels_.assign(size_t(nWidth) * nHeight, 0);
    }
    Record("Create " + Ints({nWidth, nHeight}));
    return S_OK;
  }
  HRESULT Clear(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD nColor) override {
    if (HRESULT hr = Failure("Clear"); FAILED(hr)) return hr;
    {
      std::lock_guard lock(mutex_);
      for (LONG y = nTop; y < nTop + nHeight; ++y)
        for (LONG x = nLeft; x < nLeft + nWidth; ++x)
          if (DWORD* p = At(x, y)) *p = nColor;
    }
    Record("Clear " + Ints({nLeft, nTop, nWidth, nHeight}));
    return S_OK;
  }
  HRESULT CopyBits(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, IQZGraphic* pSource, LONG nSrcLeft,
                   LONG nSrcTop) override {
    if (HRESULT hr = Failure("CopyBits"); FAILED(hr)) return hr;
    if (!pSource) return E_POINTER;
    std::vector<DWORD> row(size_t(std::max<LONG>(nWidth, 0)));
    for (LONG y = 0; y < nHeight; ++y) {
      LONG n = 0;
      if (FAILED(pSource->GetBits(nSrcLeft, nSrcTop + y, nWidth, row.data(), &n))) continue;
      std::lock_guard lock(mutex_);
      for (LONG x = 0; x < n; ++x)
        if (DWORD* p = At(nLeft + x, nTop + y)) *p = row[size_t(x)];
    }
    Record("CopyBits " + Ints({nLeft, nTop, nWidth, nHeight}) + " from " + Ints({nSrcLeft, nSrcTop}));
    return S_OK;
  }
  HRESULT GetBits(LONG nLeft, LONG nTop, LONG nWidth, DWORD* pBits, LONG* pnCount) override {
    if (!pBits || !pnCount) return E_POINTER;
    std::lock_guard lock(mutex_);
    LONG n = 0;
    for (LONG i = 0; i < nWidth; ++i) {
      const DWORD* p = At(nLeft + i, nTop);
      pBits[n++] = p ? *p : 0;
    }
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
  HRESULT GetBitsPtr(DWORD** ppBits) override {
    if (!ppBits) return E_POINTER;
    std::lock_guard lock(mutex_);
    *ppBits = pixels_.empty() ? nullptr : pixels_.data();
    return pixels_.empty() ? E_FAIL : S_OK;
  }
  HRESULT ReadLock() override { return S_OK; }
  HRESULT ReadUnlock() override { return S_OK; }
  HRESULT WriteLock() override { return S_OK; }
  HRESULT WriteUnlock() override { return S_OK; }
  HRESULT GetBitsPtrLock(DWORD** ppBits, DWORD* pdwPitch, RECT rc) override {
    if (!ppBits || !pdwPitch) return E_POINTER;
    std::lock_guard lock(mutex_);
    DWORD* p = At(rc.left, rc.top);
    if (!p) return E_INVALIDARG;
    *ppBits = p;
    *pdwPitch = static_cast<DWORD>(width_);
    return S_OK;
  }
  HRESULT GetBitsPtrUnlock(DWORD*) override { return S_OK; }

  // ---- IQZGraphicRegistry ----------------------------------------------------------------------------------
  // Records the key; the surface takes the size of Width and Height when the test set them (SetRegistrySize).
  HRESULT CreateFromRegistry(LPWSTR strRegistryKey) override {
    if (HRESULT hr = Failure("CreateFromRegistry"); FAILED(hr)) return hr;
    std::u16string key = strRegistryKey ? strRegistryKey : u"";
    Record("CreateFromRegistry " + std::string(key.begin(), key.end()));
    std::lock_guard lock(mutex_);
    if (registry_width_ > 0 && registry_height_ > 0) {
      width_ = registry_width_;
      height_ = registry_height_;
      pixels_.assign(size_t(width_) * height_, 0);
    }
    return S_OK;
  }

  // ---- IQZZOrder ---------------------------------------------------------------------------------------------
  HRESULT GetZOrder(LONG* p) override {
    if (!p) return E_POINTER;
    *p = z_order_.load();
    return S_OK;
  }
  HRESULT SetZOrder(LONG lZOrder) override {
    if (HRESULT hr = Failure("SetZOrder"); FAILED(hr)) return hr;
    z_order_.store(lZOrder);
    Record("SetZOrder " + std::to_string(lZOrder));
    return S_OK;
  }
  HRESULT GetCollection(REFIID, void** pp) override {
    if (pp) *pp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT SetCollection(IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetBlend(LONG* p) override {
    if (!p) return E_POINTER;
    *p = blend_.load();
    return S_OK;
  }
  HRESULT SetBlend(LONG b) override {
    if (HRESULT hr = Failure("SetBlend"); FAILED(hr)) return hr;
    blend_.store(b);
    Record("SetBlend " + std::to_string(b));
    return S_OK;
  }

  // ---- IQZShowHide -------------------------------------------------------------------------------------------
  HRESULT Show() override {
    if (HRESULT hr = Failure("Show"); FAILED(hr)) return hr;
    shown_.store(true);
    Record("Show");
    return S_OK;
  }
  HRESULT Hide() override {
    if (HRESULT hr = Failure("Hide"); FAILED(hr)) return hr;
    shown_.store(false);
    Record("Hide");
    return S_OK;
  }

  // ---- IQZGraphicScroll, IQZGraphicScroll2 -------------------------------------------------------------------
  HRESULT SetViewSize(RECT rcView, LONG, LONG, IQZEventScrollNotification*) override {
    if (HRESULT hr = Failure("SetViewSize"); FAILED(hr)) return hr;
    Listen();
    {
      std::lock_guard lock(mutex_);
      view_ = rcView;
    }
    Record("SetViewSize " + Ints({rcView.left, rcView.top, rcView.right, rcView.bottom}));
    return S_OK;
  }
  HRESULT Append(IQZGraphic* pGraphic, DWORD dwCookie, IQZEventScrollNotification* pNotify) override {
    if (!pGraphic) return E_POINTER;
    if ((dwCookie != 0) != (pNotify != nullptr)) return E_POINTER;  // "pNotify / dwCookie Mismatch"
    if (HRESULT hr = Failure("Append"); FAILED(hr)) return hr;
    LONG w = 0, h = 0, x = 0, y = 0;
    if (HRESULT hr = pGraphic->GetSize(&w, &h); FAILED(hr)) return hr;
    if (HRESULT hr = pGraphic->GetOrigin(&x, &y); FAILED(hr)) return hr;
    std::vector<DWORD> rows(size_t(std::max<LONG>(w, 0)) * std::max<LONG>(h, 0));
    for (LONG r = 0; r < h; ++r) {
      LONG n = 0;
      pGraphic->GetBits(x, y + r, w, rows.data() + size_t(r) * w, &n);
    }
    {
      std::lock_guard lock(mutex_);
      if (dwCookie != 0) {
        for (const auto& s : strips_)
          if (s.cookie == dwCookie && !s.arrived) return E_INVALIDARG;  // "Duplicate Cookie"
      }
      Strip s;
      s.start = tape_lines_;
      s.height = h;
      s.width = w;
      s.pixels = std::move(rows);
      s.cookie = dwCookie;
      s.sink = pNotify;
      tape_lines_ += h;
      strips_.push_back(std::move(s));
    }
    Record("Append " + std::to_string(dwCookie) + " " + std::to_string(h));
    return S_OK;
  }
  // A start delivers what is due at once on the caller's thread (a strip waiting at the view's bottom edge), so
  // a buffer started from inside another buffer's notification hears its own at the same moment.
  HRESULT Scroll(LONG bScroll) override {
    if (HRESULT hr = Failure("Scroll"); FAILED(hr)) return hr;
    Listen();
    const uint64_t now = qz::MonotonicNanos();
    {
      std::lock_guard lock(mutex_);
      Settle(now);
      running_ = bScroll != 0;
    }
    Record("Scroll " + std::to_string(bScroll != 0 ? 1 : 0));
    if (bScroll != 0) Deliver(now);
    return S_OK;
  }
  HRESULT SetScrollSpeed(LONG dwSpeed) override {
    if (HRESULT hr = Failure("SetScrollSpeed"); FAILED(hr)) return hr;
    {
      std::lock_guard lock(mutex_);
      Settle(qz::MonotonicNanos());
      speed_ = dwSpeed;
    }
    Record("SetScrollSpeed " + std::to_string(dwSpeed));
    return S_OK;
  }
  HRESULT GetBufferQueueLines(LONG* pdwQueueSize) override {
    if (!pdwQueueSize) return E_POINTER;
    if (HRESULT hr = Failure("GetBufferQueueLines"); FAILED(hr)) return hr;
    std::lock_guard lock(mutex_);
    Settle(qz::MonotonicNanos());
    *pdwQueueSize = static_cast<LONG>(std::max<int64_t>(0, tape_lines_ - Lines()));
    return S_OK;
  }
  HRESULT ClearBufferQueue() override {
    if (HRESULT hr = Failure("ClearBufferQueue"); FAILED(hr)) return hr;
    {
      std::lock_guard lock(mutex_);
      Settle(qz::MonotonicNanos());
      // What has not entered the view goes, with every notification still pending.
      const int64_t lines = Lines();
      while (!strips_.empty() && strips_.back().start >= lines) {
        tape_lines_ = strips_.back().start;
        strips_.pop_back();
      }
      for (auto& s : strips_) {
        s.sink = nullptr;
        s.arrived = true;
        s.entered = true;
      }
    }
    Record("ClearBufferQueue");
    return S_OK;
  }
  HRESULT TransitionViewSize(RECT rcView, LONG, LONG, IQZEventScrollNotification*) override {
    if (HRESULT hr = Failure("TransitionViewSize"); FAILED(hr)) return hr;
    {
      std::lock_guard lock(mutex_);
      // The view may shrink, never grow past the surface; it keeps its place on the tape.
      view_.left = rcView.left;
      view_.top = rcView.top;
      view_.right = rcView.left + std::min<LONG>(rcView.right - rcView.left, ViewWidth());
      view_.bottom = rcView.top + std::min<LONG>(rcView.bottom - rcView.top, ViewHeight());
    }
    Record("TransitionViewSize " + Ints({rcView.left, rcView.top, rcView.right, rcView.bottom}));
    return S_OK;
  }
  HRESULT SuspendUpdates(LONG bSuspend) override {
    if (HRESULT hr = Failure("SuspendUpdates"); FAILED(hr)) return hr;
    suspended_.store(bSuspend != 0);
    Record("SuspendUpdates " + std::to_string(bSuspend != 0 ? 1 : 0));
    return S_OK;
  }

  // ---- IQZEventScrollNotification2: the buffer as the sink of another buffer's strip ------------------------
  // The other buffer reached the strip: this buffer starts scrolling (its own strip of the cookie follows).
  HRESULT Notify(DWORD dwNotificationCookie, LONG* pbStopScrolling) override {
    if (!pbStopScrolling) return E_POINTER;
    *pbStopScrolling = 0;
    Record("Synchronise " + std::to_string(dwNotificationCookie));
    {
      std::lock_guard lock(mutex_);
      const bool held = std::any_of(strips_.begin(), strips_.end(),
                                    [&](const Strip& s) { return s.cookie == dwNotificationCookie && !s.arrived; });
      if (!held) return S_OK;  // a cookie this buffer does not hold does not start it
    }
    return Scroll(1);
  }
  // Handed on to the sink of this buffer's own strip of the cookie.
  HRESULT NotifyHeaderScrollIn(DWORD dwNotificationCookie) override {
    qz::ComPtr<IQZEventScrollNotification> sink;
    {
      std::lock_guard lock(mutex_);
      for (const auto& s : strips_)
        if (s.cookie == dwNotificationCookie && s.sink) sink = s.sink;
    }
    qz::ComPtr<IQZEventScrollNotification2> sink2;
    if (!sink || FAILED(sink->QueryInterface(IID_IQZEventScrollNotification2, sink2.ReleaseAndGetVoidAddress())))
      return S_OK;
    return sink2->NotifyHeaderScrollIn(dwNotificationCookie);
  }

  // ---- ClockListener -----------------------------------------------------------------------------------------
  uint64_t NextDeadline() override {
    std::lock_guard lock(mutex_);
    return NextEventNanos();
  }
  void TimeReached(uint64_t now) override { Deliver(now); }
  void WallClockStepped() override {}
  void SourceChanged() override {
    std::lock_guard lock(mutex_);
    anchor_ns_ = qz::MonotonicNanos();
  }
  size_t TimedWaiters() override { return 0; }

  // ---- for the test ------------------------------------------------------------------------------------------
  // The scroll rate in lines per 1000 s, in place of the speed's (0: the speed's again).
  void SetRate(DWORD linesPer1000s) {
    std::lock_guard lock(mutex_);
    Settle(qz::MonotonicNanos());
    rate_override_ = linesPer1000s;
  }
  DWORD Rate() const {
    std::lock_guard lock(mutex_);
    return CurrentRate();
  }
  LONG Speed() const {
    std::lock_guard lock(mutex_);
    return speed_;
  }
  bool Scrolling() const {
    std::lock_guard lock(mutex_);
    return running_;
  }
  // Lines that have entered the view since the start.
  int64_t Position() {
    std::lock_guard lock(mutex_);
    Settle(qz::MonotonicNanos());
    return Lines();
  }
  int64_t TapeLines() const {
    std::lock_guard lock(mutex_);
    return tape_lines_;
  }
  RECT View() const {
    std::lock_guard lock(mutex_);
    return view_;
  }
  bool Shown() const { return shown_.load(); }
  bool Suspended() const { return suspended_.load(); }
  LONG ZOrderValue() const { return z_order_.load(); }
  LONG BlendValue() const { return blend_.load(); }
  void SetRegistrySize(LONG width, LONG height) {
    std::lock_guard lock(mutex_);
    registry_width_ = width;
    registry_height_ = height;
  }
  // The appended strips as (cookie, lines), in order.
  std::vector<std::pair<DWORD, LONG>> Strips() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<DWORD, LONG>> out;
    for (const auto& s : strips_) out.emplace_back(s.cookie, s.height);
    return out;
  }
  // A pixel of an appended strip (its index in append order; x and row from the strip's top left).
  DWORD StripPixel(size_t strip, LONG x, LONG row) const {
    std::lock_guard lock(mutex_);
    if (strip >= strips_.size()) return 0;
    const Strip& s = strips_[strip];
    if (x < 0 || row < 0 || x >= s.width || row >= s.height) return 0;
    return s.pixels[size_t(row) * s.width + x];
  }
  // Whether the strip of a cookie was appended with `sink` as its sink.
  bool StripSinkIs(DWORD cookie, IUnknown* sink) const {
    std::lock_guard lock(mutex_);
    for (const auto& s : strips_)
      if (s.cookie == cookie && s.sink && qz::IsSameObject(s.sink.Get(), sink)) return true;
    return false;
  }
  // The view as it shows now: view width x view height pixels, row by row (0 where no strip is).
  std::vector<DWORD> RenderView() {
    std::lock_guard lock(mutex_);
    Settle(qz::MonotonicNanos());
    const LONG w = ViewWidth(), h = ViewHeight();
    std::vector<DWORD> frame(size_t(std::max<LONG>(w, 0)) * std::max<LONG>(h, 0), 0);
    const int64_t first = Lines() - h;
    for (LONG r = 0; r < h; ++r) {
      const int64_t line = first + r;
      if (line < 0) continue;
      for (const auto& s : strips_) {
        if (line < s.start || line >= s.start + s.height) continue;
        const LONG sr = static_cast<LONG>(line - s.start);
        for (LONG x = 0; x < std::min(w, s.width); ++x) frame[size_t(r) * w + x] = s.pixels[size_t(sr) * s.width + x];
      }
    }
    return frame;
  }
  // Makes the named method ("Append", "Scroll", ...) answer hr until cleared with S_OK.
  void FailOperation(const std::string& name, HRESULT hr) {
    std::lock_guard lock(mutex_);
    if (hr == S_OK) {
      failing_.erase(name);
    } else {
      failing_[name] = hr;
    }
  }
  DWORD Pixel(LONG x, LONG y) {
    std::lock_guard lock(mutex_);
    const DWORD* p = At(x, y);
    return p ? *p : 0;
  }
  const CallRecorder& Calls() const { return calls_; }
  CallRecorder& Calls() { return calls_; }

 private:
  struct Strip {
    int64_t start = 0;  // first tape line
    LONG height = 0, width = 0;
    std::vector<DWORD> pixels;
    DWORD cookie = 0;
    qz::ComPtr<IQZEventScrollNotification> sink;
    bool entered = false;  // NotifyHeaderScrollIn delivered (or not due: no cookie)
    bool arrived = false;  // Notify delivered
  };
  struct Due {
    qz::ComPtr<IQZEventScrollNotification> sink;
    DWORD cookie;
    bool arrival;
  };

  void Listen() {
    bool add = false;
    {
      std::lock_guard lock(mutex_);
      if (!listening_) {
        listening_ = true;
        anchor_ns_ = qz::MonotonicNanos();
        add = true;
      }
    }
    if (add) qz::AddClockListener(this);
  }
  DWORD CurrentRate() const { return rate_override_ ? rate_override_ : RateOfSpeed(speed_); }
  int64_t Lines() const { return static_cast<int64_t>(position_ / kUnitsPerLine); }
  LONG ViewHeight() const { return view_.bottom - view_.top; }
  LONG ViewWidth() const { return view_.right - view_.left; }
  // Moves the position to `now` at the running rate.
  void Settle(uint64_t now) {
    if (now > anchor_ns_ && running_) position_ += static_cast<__int128>(now - anchor_ns_) * CurrentRate();
    if (now > anchor_ns_) anchor_ns_ = now;
  }
  // The tape line at which the next notification is due, or -1.
  int64_t NextEventLine() const {
    int64_t best = -1;
    for (const auto& s : strips_) {
      if (!s.sink) continue;
      if (!s.entered && (best < 0 || s.start < best)) best = s.start;
      if (!s.arrived && (best < 0 || s.start + ViewHeight() < best)) best = s.start + ViewHeight();
    }
    return best;
  }
  uint64_t NextEventNanos() const {
    const int64_t line = NextEventLine();
    if (line < 0 || !running_) return qz::kNoDeadline;
    const __int128 target = static_cast<__int128>(line) * kUnitsPerLine;
    if (target <= position_) return anchor_ns_;
    if (CurrentRate() == 0) return qz::kNoDeadline;
    const __int128 rate = CurrentRate();
    return anchor_ns_ + static_cast<uint64_t>((target - position_ + rate - 1) / rate);
  }
  // Delivers every notification due at `now`, in tape order; a stop answer stops the scroll where it is.
  void Deliver(uint64_t now) {
    for (;;) {
      Due due{};
      {
        std::lock_guard lock(mutex_);
        Settle(now);
        if (!running_) return;  // a standing buffer notifies nothing
        const int64_t lines = Lines();
        Strip* next = nullptr;
        bool arrival = false;
        int64_t at = -1;
        for (auto& s : strips_) {
          if (!s.sink) continue;
          if (!s.entered && s.start <= lines && (at < 0 || s.start < at)) {
            next = &s, arrival = false, at = s.start;
          }
          if (!s.arrived && s.start + ViewHeight() <= lines && (at < 0 || s.start + ViewHeight() < at)) {
            next = &s, arrival = true, at = s.start + ViewHeight();
          }
        }
        if (!next) return;
        if (arrival) {
          next->arrived = true;
          next->entered = true;
          // The scroll halts at the arrival; it goes on once the sink has answered.
          position_ = static_cast<__int128>(at) * kUnitsPerLine;
        } else {
          next->entered = true;
        }
        due = {next->sink, next->cookie, arrival};
      }
      if (due.arrival) {
        LONG stop = 0;
        const HRESULT hr = due.sink->Notify(due.cookie, &stop);
        Record("Notify " + std::to_string(due.cookie) + " -> " + std::to_string(SUCCEEDED(hr) ? stop : -1));
        if (SUCCEEDED(hr) && stop == 1) {
          std::lock_guard lock(mutex_);
          running_ = false;
        }
      } else {
        qz::ComPtr<IQZEventScrollNotification2> sink2;
        if (SUCCEEDED(due.sink->QueryInterface(IID_IQZEventScrollNotification2, sink2.ReleaseAndGetVoidAddress()))) {
          sink2->NotifyHeaderScrollIn(due.cookie);
          Record("NotifyHeaderScrollIn " + std::to_string(due.cookie));
        }
      }
    }
  }

  DWORD* At(LONG x, LONG y) {
    const LONG lx = x - origin_.x, ly = y - origin_.y;
    if (lx < 0 || ly < 0 || lx >= width_ || ly >= height_) return nullptr;
    return &pixels_[size_t(ly) * width_ + lx];
  }
  HRESULT Failure(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = failing_.find(name);
    return it == failing_.end() ? S_OK : it->second;
  }
  void Record(std::string call) { calls_.Add(std::move(call)); }

  mutable std::mutex mutex_;
  // Surface (guarded by mutex_).
  LONG width_ = 0, height_ = 0;
  POINT origin_{0, 0};
  std::vector<DWORD> pixels_;
  LONG registry_width_ = 0, registry_height_ = 0;
  // Scroll (guarded by mutex_).
  RECT view_{0, 0, 0, 0};
  std::vector<Strip> strips_;
  int64_t tape_lines_ = 0;
  __int128 position_ = 0;  // units of kUnitsPerLine
  uint64_t anchor_ns_ = 0;  // monotonic time the position was last settled at
  bool running_ = false;
  LONG speed_ = 5;
  DWORD rate_override_ = 0;
  bool listening_ = false;
  std::map<std::string, HRESULT> failing_;
  std::atomic<LONG> z_order_{0};
  std::atomic<LONG> blend_{0};
  std::atomic<bool> shown_{false};
  std::atomic<bool> suspended_{false};
  CallRecorder calls_;
};

}  // namespace qz::testing
